#pragma once

#include "tools/controlclient.h"
#include "tools/run.h"
#include "tools/signals.h"

#include <atomic>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <optional>

namespace norvane::tools {

/// Takes a token on a thread of its own, so that a signal ends the wait for it at once.
class TokenTaker {
public:
    TokenTaker(HostTokenClient& client, const Endpoint& endpoint, const RunOptions& options,
               const Signals& signals);

    /// Takes a token, or waits for one: then nothing. Else how to end; the client may have got a
    /// token nevertheless, at the last moment. It does not wait where the system lets no thread
    /// begin, as none may be there to keep the next token either. Where an attempt hangs in the
    /// network it ends the process itself so; should the server grant that attempt a token all the
    /// same, its lease lapses.
    std::optional<Outcome> take();

private:
    /// What the last attempt failed of.
    enum class Failure { unreachable, refused, system };

    void run();
    /// How the wait goes on, on the thread.
    void note(const WaitNews& news);
    /// For how long to wait.
    BootClock::duration limit() const;
    /// Returns when the thread is done or the time is over: then 0. Else the signal because of
    /// which to give up.
    int waitForThread();
    /// As Signals::wait(); forever without an end.
    std::optional<int> waitForSignal(BootClock::time_point end) const;
    int failureStatus() const;
    void tellOfFailure(const std::string& reason) const;
    /// Unless why is known already.
    void tellThatItWaits();
    /// Once for each reason; onTerminal: only there.
    void tellOfWaiting(const std::string& reason, bool onTerminal);
    void tell(const std::string& text) const;

    HostTokenClient& client;
    const Endpoint& endpoint;
    const RunOptions& options;
    const Signals& signals;
    boost::mutex tellMutex;
    std::string told; ///< under that mutex
    bool taken = false;
    /// Set by the thread, read by take() too while the thread may hang.
    std::atomic<Failure> failure{Failure::unreachable};
};

} // namespace norvane::tools
