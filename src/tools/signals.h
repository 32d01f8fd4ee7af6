#pragma once

#include <chrono>
#include <csignal>
#include <optional>

namespace norvane::tools {

/// The signals that tokenctl waits for in one place instead of being interrupted by them: those
/// that go on to the command, those of the terminal, the end of a child, and the end of a thread of
/// its own. To be created before the first thread: threads inherit that they are blocked. A signal
/// that is ignored (nohup) stays so.
class Signals {
public:
    /// Sent to the process by its own threads.
    static const int threadDone;

    Signals();

    /// Waits for the next; nothing if it does not come in time. Without a limit, for ever.
    int wait() const;
    std::optional<int> wait(std::chrono::duration<double> limit) const;

    /// The mask that the process had before, for the command. Async-signal-safe.
    void restore() const;

private:
    sigset_t waited;
    sigset_t before;
};

/// Stops this process as a shell stops a job; returns when it is continued.
void stopSelf();

} // namespace norvane::tools
