#pragma once

#include <chrono>
#include <csignal>
#include <optional>

namespace norvane::tools {

/// The signals that tokenctl waits for in one place instead of being interrupted by them: those
/// that go on to the command, those of job control, the end of a child, and the end of a thread of
/// its own. To be created before the first thread: threads inherit that they are blocked. A signal
/// that is ignored (nohup) stays so; but for SIGCHLD and SIGCONT, or the end of a child and the
/// end of a stop would not be heard of.
class Signals {
public:
    /// Sent to the process by its own threads.
    static const int threadDone;

    Signals();
    ~Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    /// Waits for the next. Nothing if it does not come in time, or if there is something to be read
    /// from the other descriptor before (-1: there is none). Without a limit, for ever.
    int wait() const;
    std::optional<int> wait(std::chrono::duration<double> limit, int other = -1) const;

    /// False for one that is ignored.
    bool hears(int signal) const { return sigismember(&waited, signal) == 1; }

    /// Sends the signal to all others of this process's group.
    void sendToNeighbours(int signal) const;

    /// The mask that the process had before, for the command. Async-signal-safe.
    void restore() const;

private:
    sigset_t waited;
    sigset_t before;
    int descriptor; ///< gives the signals that have come
};

/// How this process is to end: with a status; or by a signal, if there is one that endsByIt().
struct Outcome {
    int status = 0;
    int signal = 0;
};

/// Whether a process whose command was killed by the signal, or that the signal has ended, has to
/// be seen to have been killed by it too, as the loop of a shell ends then: SIGINT and SIGQUIT.
bool endsByIt(int signal);

/// Ends this process by the signal, as if nothing had been done about that.
[[noreturn]] void endBySignal(int signal);

/// Stops this process with the signal: SIGTSTP, SIGTTIN or SIGTTOU; and with wholeGroup all of its
/// process group, as a terminal does. Returns true when it has been
/// continued, with SIGCONT still to be waited for; false at once where no shell could continue it:
/// there these signals have no effect.
bool stopSelf(int signal, bool wholeGroup);

} // namespace norvane::tools
