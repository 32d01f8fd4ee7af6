#pragma once

#include "hosttokenclient.h"

namespace norvane {

/// Holds a token for as long as it lives, so that a return or an exception gives the token back.
///
///     TcpTokenClient client;
///     TokenGuard token(client);  // throws what takeToken() throws
///     work();
///
/// With a limit it waits for the token: TokenGuard token(client, std::chrono::minutes(10)).
///
/// The client must outlive the guard, and hold no token before; a second guard is refused while one
/// holds the client's token, as it would give back that of the first. Who wants to know how the
/// release ends calls the client's releaseToken() before: the guard then finds nothing to do.
///
/// Any thread may make a guard, and any may destroy it. While one is being destroyed no other
/// thread may call the client's releaseToken() or abandonToken(): a guard that is made right after
/// that could lose its token to the first.
class TokenGuard : boost::noncopyable {
public:
    /// Throws what takeToken() throws, and TokenException "Another guard holds the client's
    /// token.".
    explicit TokenGuard(HostTokenClient& holder) : TokenGuard(holder, BootClock::duration()) {}
    /// As long as waitForToken() with that limit; throws what that throws, and as above.
    TokenGuard(HostTokenClient& holder, BootClock::duration limit);
    template <typename Rep, typename Period>
    TokenGuard(HostTokenClient& holder, const std::chrono::duration<Rep, Period>& limit)
        : TokenGuard(holder, BootClock::from(limit)) {}

    /// Gives the token back; where that fails, gives up the lease, which lapses by itself. Blocks
    /// for as long as releaseToken() and then abandonToken(). In a forked child it does neither.
    ~TokenGuard();

private:
    HostTokenClient& client;
};

} // namespace norvane
