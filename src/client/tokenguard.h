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
/// The client must outlive the guard, and hold no token before. Who wants to know how the release
/// ends calls the client's releaseToken() before: the guard then finds nothing to do.
class TokenGuard : boost::noncopyable {
public:
    explicit TokenGuard(HostTokenClient& client) : client(client) { client.takeToken(); }
    /// As long as waitForToken() with that limit; throws what that throws.
    TokenGuard(HostTokenClient& client, BootClock::duration limit) : client(client) {
        client.waitForToken(limit);
    }

    /// Gives the token back; where that fails, gives up the lease, which lapses by itself. Blocks
    /// for as long as releaseToken() and then abandonToken(). In a forked child it does neither.
    ~TokenGuard() {
        try {
            client.releaseToken();
        } catch (...) {
            // A destructor has nobody to tell, and the work is done: nothing depends on the token.
            client.abandonToken();
        }
    }

private:
    HostTokenClient& client;
};

} // namespace norvane
