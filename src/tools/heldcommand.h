#pragma once

#include "client/hosttokenclient.h"
#include "tools/descendants.h"
#include "tools/guardian.h"
#include "tools/jobterminal.h"
#include "tools/signals.h"
#include "tools/tokenloss.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane::tools {

/// What of run's options concerns the command.
struct CommandOptions {
    std::vector<std::string> words;
    /// Between SIGTERM and SIGKILL when the token is lost.
    BootClock::duration grace{};
    /// Whether the token is free when the command ends, whoever of its process group lives on.
    bool releaseEarly = false;
};

/// A command run in a process group of its own, with this process's standard streams and
/// TOKEN_HELD=1 in its environment, under the eyes of a Guardian. It gets SIGTERM if this process
/// is killed. All on the main thread: that signal comes at the end of the thread which has started
/// the command, and two threads that reap would take each other's children.
///
/// It has the terminal from the beginning if this process reads from it and writes to it in its
/// foreground and hears SIGINT; otherwise when it first wants to read from or change it, so that it
/// stays with the rest of a pipeline until then.
class HeldCommand {
public:
    /// How long before the end of the lease its end has to begin: the grace, and the time for this
    /// process, the guardian and the kernel to act.
    static BootClock::duration timeToEnd(const CommandOptions& options);

    /// Begins to execute it. Throws std::system_error, with nothing left running, if the guardian
    /// or the command has no process. What is handed in must outlive it.
    HeldCommand(const CommandOptions& options, const HostTokenClient& holder,
                const Signals& signals, const TokenLoss& loss);
    ~HeldCommand();
    HeldCommand(const HeldCommand&) = delete;
    HeldCommand& operator=(const HeldCommand&) = delete;

    /// Passes signals on and waits for the end of the command and of all of its process group: the
    /// command's exit status as a shell gives it. Nothing if the holder's token counts as lost
    /// before: then some may still run, or be stopped. Throws std::system_error, likewise, if the
    /// guardian has ended and there can be no other.
    std::optional<int> wait();

    /// After wait(): the signal that killed the command; 0 if none did.
    int getSignal() const { return deathSignal; }

    /// After wait(): the errno of an execution that has failed; 0 if the command was executed.
    int getExecutionError() const { return executionError; }

    /// Ends the whole process group and all else that descends from the command: SIGTERM, after the
    /// grace SIGKILL; SIGKILL at once if there is none, or no time left before the lease can lapse.
    /// Returns who is left, by number and name, or an empty text: a process that has become another
    /// user's cannot be ended.
    std::string end();

    /// After end(): the errno because of which there may be descendants that were not found; 0 if
    /// there are none of those.
    int getLookError() const { return lookError; }

private:
    void begin();
    [[noreturn]] void execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                              pid_t parent, int parentsEnd, int childsEnd) const;
    void tellGuardian();
    /// Throws std::system_error if there can be no guardian any more.
    void keepGuardian();
    void reap();
    /// Looks whether the execution has failed.
    void readReport();
    bool hasEnded();
    /// Whether the group has nobody left; from then on its id may be another's.
    bool isGroupGone();
    void pass(int signal);
    void handleStop(int signal) const;
    /// Stops the job: this process and the command. Returns as stopSelf() does.
    bool stopJob(int signal, bool ownedTerminal) const;
    void signalGroup(int signal) const;
    /// Also the descendants out of the group.
    void signalAll(int signal);
    /// All that descends from the command, but for those of the group.
    Descendants findOthers(pid_t group) const;
    /// Whether nobody is left in time; each look is followed by the signal, if it is not 0.
    bool endsBy(BootClock::time_point end, int signal);
    std::string nameLeft();

    const CommandOptions& options;
    const HostTokenClient& holder;
    const Signals& signals;
    const TokenLoss& loss;
    const JobTerminal terminal;
    const bool hasStrangers; ///< children that this process had when it became tokenctl
    DescriptorReserve reserve;
    Guardian guardian;
    BootClock::time_point toldEnd; ///< the end of the lease that the guardian knows
    pid_t id = -1;
    int reportSocket = -1; ///< to the command's process until it is executed
    int executionError = 0;
    int lookError = 0;
    std::uint64_t start = 0; ///< of the command's process, as startOf() gives it
    int status = 0;          ///< as a shell gives it, once isReaped is set
    int deathSignal = 0;
    bool lostGuardian = false;
    bool isReaped = false;
    bool groupIsGone = false;
    bool ending = false;
};

} // namespace norvane::tools
