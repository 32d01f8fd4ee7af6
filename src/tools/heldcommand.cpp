#include "tools/heldcommand.h"

#include "tools/controlclient.h"
#include "tools/exitstatus.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// The longest time between two looks at the process group, and at the lease.
constexpr std::chrono::seconds longestLook(1);
/// The shortest, when the lease comes to its end.
constexpr std::chrono::milliseconds shortestLook(10);

/// For the kernel to end the command's processes, besides the grace.
constexpr std::chrono::milliseconds timeToKill(200);

/// For the kernel to carry SIGKILL out, as far as this process waits for it.
constexpr std::chrono::seconds timeToEndKilled(1);

/// What startOf() counts in.
constexpr std::chrono::milliseconds tickOfStarts(10);

/// So much later than this process the guardian ends the group: it need not if this one can.
constexpr std::chrono::milliseconds guardianDelay(500);

/// Pointers to the words and a null pointer, as execve() wants them.
std::vector<char*> pointersTo(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const auto& word : words)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentOfCommand() {
    std::vector<std::string> variables{"TOKEN_HELD=1"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind("TOKEN_HELD=", 0) != 0)
            variables.emplace_back(*variable);
    return variables;
}

int shellStatus(int status) {
    return WIFSIGNALED(status) ? exitSignal + WTERMSIG(status) : WEXITSTATUS(status);
}

bool hasChildren() {
    siginfo_t ignored{};
    return waitid(P_ALL, 0, &ignored, WEXITED | WNOHANG | WNOWAIT) == 0;
}

} // namespace

HeldCommand::HeldCommand(const CommandOptions& options, const HostTokenClient& holder,
                         const Signals& signals, const TokenLoss& loss)
    : options(options), holder(holder), signals(signals), loss(loss), hasStrangers(hasChildren()) {
    // The command's orphans become children of this process, so that it can see them end, and find
    // them where they have left the command's group.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    begin();
}

HeldCommand::~HeldCommand() {
    terminal.takeFrom(id);
    if (reportSocket >= 0)
        close(reportSocket);
}

BootClock::duration HeldCommand::timeToEnd(const CommandOptions& options) {
    return options.grace + timeToKill + guardianDelay;
}

void HeldCommand::begin() {
    // Between fork and exec nothing may allocate: another thread may hold the heap's lock.
    const auto variables = environmentOfCommand();
    const auto wordPointers = pointersTo(options.words);
    const auto variablePointers = pointersTo(variables);
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    // Their starts are to differ from that of the command, as findOthers() tells them by that.
    if (hasStrangers)
        std::this_thread::sleep_for(tickOfStarts);
    const pid_t self = getpid();
    id = fork();
    const int reason = errno;
    if (id == 0)
        execute(wordPointers, variablePointers, self, ends[0], ends[1]);
    close(ends[1]);
    if (id < 0) {
        close(ends[0]);
        throw std::system_error(reason, std::generic_category(), "fork");
    }
    reportSocket = ends[0];
    setpgid(id, id); // as the child does: whoever is first
    start = startOf(id);
    tellGuardian();
    // Who is in the background of a script ignores what is typed, which is meant for the rest.
    if (JobTerminal::isAtBothEnds() && signals.hears(SIGINT))
        terminal.giveTo(id);
    // Not with a lease that is over by now: wait() ends the command, which has not begun.
    if (BootClock::now() < holder.getRefreshDeadline() &&
        send(reportSocket, "", 1, MSG_NOSIGNAL) < 0) {
        // It has been killed, and will be reaped.
    }
}

void HeldCommand::execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                          pid_t parent, int parentsEnd, int childsEnd) const {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) // it has died before
        _exit(exitCannotRun);
    // What the death of the parent is recognised by, here and by the guardian.
    close(parentsEnd);
    close(guardian.getDescriptor());
    char go = 0;
    if (read(childsEnd, &go, 1) != 1)
        _exit(exitCannotRun);
    signals.restore();
    execvpe(words[0], words.data(), variables.data());
    const int reason = errno;
    if (send(childsEnd, &reason, sizeof reason, MSG_NOSIGNAL) < 0) {
        // The parent is gone, nobody wants to know.
    }
    _exit(exitCannotRun);
}

void HeldCommand::tellGuardian() {
    const auto end = holder.getLeaseEnd();
    const auto killAt = end - timeToKill;
    const auto deadline = holder.getRefreshDeadline();
    // Not before this process itself, which would take it for the command's own end.
    const auto delay = std::clamp<BootClock::duration>((killAt - deadline) / 2,
                                                       BootClock::duration::zero(), guardianDelay);
    const auto endAt = deadline + delay;
    if (end != toldEnd && guardian.tell({id, start, endAt, killAt, options.grace}))
        toldEnd = end;
}

void HeldCommand::keepGuardian() {
    if (!lostGuardian)
        return;
    lostGuardian = false;
    guardian.replace();
    toldEnd = BootClock::time_point();
    tellGuardian();
}

std::optional<int> HeldCommand::wait() {
    for (;;) {
        // Before the guardian is told: what it knows is no older than what is waited for.
        const auto deadline = holder.getRefreshDeadline();
        tellGuardian();
        const auto left = deadline - BootClock::now();
        const auto signal = signals.wait(
            std::clamp<BootClock::duration>(left / 10, shortestLook, longestLook), reportSocket);
        // The end of a thread: one that was told to end earlier.
        if (signal && *signal != Signals::threadDone && *signal != SIGCHLD)
            pass(*signal);
        reap();
        readReport();
        // Also of a command that has ended: the guardian may have been the reason.
        if (loss.isKnown() || BootClock::now() >= holder.getRefreshDeadline())
            return std::nullopt;
        if (hasEnded())
            return status;
        keepGuardian();
    }
}

void HeldCommand::reap() {
    int result = 0;
    // Any child: the command's orphans are this process's to reap.
    for (pid_t child = 0; (child = waitpid(-1, &result, WNOHANG | WUNTRACED)) > 0;) {
        if (WIFSTOPPED(result)) {
            if (child == guardian.getId())
                guardian.kill();
            else if (child == id || (isReaped && getpgid(child) == id))
                handleStop(WSTOPSIG(result));
        } else if (child == id) {
            status = shellStatus(result);
            deathSignal = WIFSIGNALED(result) ? WTERMSIG(result) : 0;
            // Who shares this process's group would have heard what was typed.
            if (endsByIt(deathSignal) && terminal.isOwnedBy(id))
                signals.sendToNeighbours(deathSignal);
            isReaped = true;
            terminal.takeFrom(id);
        } else if (child == guardian.getId()) {
            guardian.forget();
            lostGuardian = true;
        }
    }
}

void HeldCommand::readReport() {
    if (reportSocket < 0 ||
        recv(reportSocket, &executionError, sizeof executionError, MSG_DONTWAIT) < 0)
        return;
    close(reportSocket);
    reportSocket = -1;
}

bool HeldCommand::hasEnded() { return isReaped && (options.releaseEarly || isGroupGone()); }

bool HeldCommand::isGroupGone() {
    groupIsGone = groupIsGone || (isReaped && isGone(id));
    return groupIsGone;
}

void HeldCommand::pass(int signal) {
    if (isGroupGone())
        return;
    if (signal != SIGUSR1 && signal != SIGUSR2)
        signalGroup(signal);
    else if (!isReaped)
        kill(id, signal);
    if (signal == SIGTERM || signal == SIGHUP)
        signalGroup(SIGCONT); // who is stopped does not hear it
}

void HeldCommand::handleStop(int signal) const {
    const bool ownedTerminal = terminal.isOwnedBy(id);
    // Somebody stopped the command, and may continue it, behind the shell's back: the token has to
    // be refreshed on. And who is being ended is not to stop this process with it.
    if ((signal == SIGSTOP && !ownedTerminal) || ending)
        return;
    const bool wantsTerminal = signal == SIGTTIN || signal == SIGTTOU;
    if (!wantsTerminal || !terminal.giveTo(id)) {
        if (stopJob(signal == SIGSTOP ? SIGTSTP : signal, ownedTerminal))
            return; // the signal for that goes on to the group, unless the token is lost by now
        if (wantsTerminal)
            kill(-id, SIGHUP); // as the system does for those whose terminal is out of reach
    }
    kill(-id, SIGCONT);
}

bool HeldCommand::stopJob(int signal, bool ownedTerminal) const {
    // Nobody refreshes the token now, so nobody of the group may work on.
    kill(-id, SIGSTOP);
    terminal.takeFrom(id);
    // Who shares this process's group has not heard what was typed, if the command's group did.
    const bool continued = stopSelf(signal, ownedTerminal);
    if (ownedTerminal || signal != SIGTSTP)
        terminal.giveTo(id);
    // Others of the group have stopped too: that they did is over.
    siginfo_t stopped{};
    do
        stopped.si_pid = 0;
    while (waitid(P_PGID, static_cast<id_t>(id), &stopped, WSTOPPED | WNOHANG) == 0 &&
           stopped.si_pid != 0);
    return continued;
}

std::string HeldCommand::end() {
    ending = true;
    reserve.release();
    const auto killAt = holder.getLeaseEnd() - timeToKill;
    // From now on only if this process does not come to it.
    guardian.tell({id, start, killAt, killAt, options.grace});
    // On a machine of many processes to signal all of them takes its time, too.
    const auto begin = BootClock::now();
    const auto graceEnd = begin + std::min(options.grace, killAt - begin);
    bool ended = false;
    if (graceEnd > begin) {
        signalAll(SIGTERM);
        signalAll(SIGCONT);
        ended = endsBy(graceEnd, 0);
    }
    if (!ended)
        ended = endsBy(BootClock::now() + timeToEndKilled, SIGKILL);
    terminal.takeFrom(id);
    return ended ? "" : nameLeft();
}

void HeldCommand::signalGroup(int signal) const {
    kill(-id, signal);
    if (!isReaped && getpgid(id) != id) // it has joined another group
        kill(id, signal);
}

void HeldCommand::signalAll(int signal) {
    if (!isGroupGone())
        signalGroup(signal);
    findOthers(id).signal(signal);
}

Descendants HeldCommand::findOthers(pid_t group) const {
    return {getpid(), guardian.getId(), group, start};
}

bool HeldCommand::endsBy(BootClock::time_point end, int signal) {
    for (;;) {
        // Again and again: who is being ended may have started another meanwhile.
        if (signal != 0)
            signalAll(signal);
        // Who has ended belongs to the group until it is reaped; see the constructor.
        reap();
        if (isGroupGone() && findOthers(id).signal(0).isNobody()) {
            reap(); // those that have ended between the two looks
            return true;
        }
        if (BootClock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string HeldCommand::nameLeft() {
    std::string names;
    const auto add = [](const Descendants::Member& member, void* context) {
        auto& text = *static_cast<std::string*>(context);
        text += (text.empty() ? "" : ", ") + std::to_string(member.id) + " (" +
                printable(member.name) + ")";
    };
    lookError = findOthers(0).visit(add, &names).error;
    return names.empty() && !isGroupGone() ? "its group " + std::to_string(id) : names;
}

} // namespace norvane::tools
