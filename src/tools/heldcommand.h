#pragma once

#include "tools/signals.h"

#include <atomic>
#include <chrono>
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
    int wait();

    /// Ends the whole process group: SIGTERM, after the grace SIGKILL. Returns when nobody is left.
    /// From any thread, while another is in wait(). A grace below zero is none.
    void end(std::chrono::duration<double> grace) const;

private:
    [[noreturn]] void execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                              pid_t parent, int report) const;
    void pass(int signal) const;
    void handleStop(int signal) const;
    bool giveTerminal() const;
    void takeTerminal() const;
    bool groupEndsWithin(std::chrono::duration<double> limit) const;

    const Signals& signals;
    const int terminal;
    pid_t id = -1;
    int failure = 0;
};

} // namespace norvane::tools
