#pragma once

#include "client/hosttokenclient.h"
#include "tools/signals.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane::tools {

/// A command run in a process group of its own, with this process's standard streams and
/// TOKEN_HELD=1 in its environment. If this process dies, the kernel sends it SIGTERM.
///
/// It gets the terminal when it first wants to read from or change it, if this process has it:
/// until then the terminal stays with the rest of a pipeline.
class HeldCommand {
public:
    /// Does not return before the command is executed. If that fails, getFailure() tells, and
    /// nothing runs. To be called on the main thread: the end of the thread that forks would end
    /// the command.
    HeldCommand(const std::vector<std::string>& words, const Signals& signals);
    ~HeldCommand();
    HeldCommand(const HeldCommand&) = delete;
    HeldCommand& operator=(const HeldCommand&) = delete;

    /// The errno of the failed execution; 0 if the command runs.
    int getFailure() const { return failure; }

    /// Passes signals on and waits for the end of the command: its exit status as a shell gives it.
    /// Nothing if the holder's token counts as lost before: the command still runs, or is stopped.
    std::optional<int> wait(const HostTokenClient& holder) const;

    /// Ends the whole process group: SIGTERM, after the grace SIGKILL; SIGKILL at once if there is
    /// none. Returns whether nobody is left: a process that has become another user's cannot be
    /// ended. From any thread, while another is in wait().
    bool end(std::chrono::duration<double> grace) const;

private:
    [[noreturn]] void execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                              pid_t parent, int report) const;
    /// Reaps who has ended: the command's exit status if it has.
    std::optional<int> reap() const;
    void pass(int signal) const;
    void handleStop(int signal) const;
    bool ownsTerminal() const;
    bool giveTerminal() const;
    void takeTerminal() const;
    void signalAll(int signal) const;
    bool endsWithin(std::chrono::duration<double> limit) const;

    const Signals& signals;
    const int terminal;
    pid_t id = -1;
    int failure = 0;
    mutable std::atomic<bool> ending{false};
};

} // namespace norvane::tools
