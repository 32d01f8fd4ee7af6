#include "tools/heldcommand.h"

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

/// How often the process group is looked at whose command has ended, and the guardian told.
constexpr std::chrono::seconds groupLook(1);

/// So much later than tokenctl the guardian ends the group: it need not if tokenctl can.
constexpr std::chrono::milliseconds guardianDelay(100);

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

BootClock::duration graceOf(const CommandOptions& options) {
    return std::chrono::duration_cast<BootClock::duration>(options.grace);
}

} // namespace

HeldCommand::HeldCommand(const CommandOptions& options, const HostTokenClient& holder,
                         const Signals& signals)
    : options(options), holder(holder), signals(signals) {
    // The command's orphans become children of this process, so that it can see them end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    start();
}

HeldCommand::~HeldCommand() {
    if (report >= 0)
        close(report);
}

void HeldCommand::start() {
    // Between fork and exec nothing may allocate: another thread may hold the heap's lock.
    const auto variables = environmentOfCommand();
    const auto wordPointers = pointersTo(options.words);
    const auto variablePointers = pointersTo(variables);
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    id = fork();
    const int reason = errno;
    if (id == 0)
        execute(wordPointers, variablePointers, ends[0], ends[1]);
    close(ends[1]);
    report = ends[0];
    if (id < 0)
        throw std::system_error(reason, std::generic_category(), "fork");
    setpgid(id, id); // as the child does: whoever is first
    tellGuardian();
    if (JobTerminal::isOursAlone())
        terminal.giveTo(id);
    if (send(report, "", 1, MSG_NOSIGNAL) < 0) {
        // It has been killed, and will be reaped.
    }
}

void HeldCommand::execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                          int parentsEnd, int childsEnd) const {
    setpgid(0, 0);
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
    if (end == toldEnd)
        return;
    toldEnd = end;
    const auto killAt = end - timeToKill;
    guardian.tell({id, std::min(holder.getRefreshDeadline() + guardianDelay, killAt), killAt,
                   graceOf(options)});
}

std::optional<int> HeldCommand::wait() {
    for (;;) {
        // Before the guardian is told: what it knows is no older than what is waited for.
        const auto deadline = holder.getRefreshDeadline();
        tellGuardian();
        const auto left = deadline - BootClock::now();
        const auto signal = signals.wait(std::min<BootClock::duration>(left, groupLook), report);
        // The end of a thread: one that was told to end earlier.
        if (signal && *signal != Signals::threadDone && *signal != SIGCHLD)
            pass(*signal);
        reap();
        readReport();
        // Also of a command that has ended: the guardian may have been the reason.
        if (BootClock::now() >= holder.getRefreshDeadline())
            return std::nullopt;
        if (hasEnded())
            return status;
    }
}

void HeldCommand::reap() {
    int result = 0;
    // Any child: the command's orphans are this process's to reap.
    for (pid_t child = 0; (child = waitpid(-1, &result, WNOHANG | WUNTRACED)) > 0;) {
        if (WIFSTOPPED(result)) {
            if (child == id || (isReaped && getpgid(child) == id))
                handleStop(WSTOPSIG(result));
        } else if (child == id) {
            status = shellStatus(result);
            isReaped = true;
            terminal.takeFrom(id);
        } else if (child == guardian.getId() && !ending) {
            guardian.replace();
            toldEnd = BootClock::time_point();
            tellGuardian();
        }
    }
}

void HeldCommand::readReport() {
    if (report < 0 || recv(report, &failure, sizeof failure, MSG_DONTWAIT) < 0)
        return;
    close(report);
    report = -1;
}

bool HeldCommand::hasEnded() const {
    return isReaped && (options.releaseEarly || (kill(-id, 0) != 0 && errno == ESRCH));
}

void HeldCommand::pass(int signal) const {
    if (signal != SIGUSR1 && signal != SIGUSR2)
        signalAll(signal);
    else if (!isReaped)
        kill(id, signal);
    if (signal == SIGTERM || signal == SIGHUP)
        signalAll(SIGCONT); // who is stopped does not hear it
}

void HeldCommand::handleStop(int signal) const {
    const bool ownedTerminal = terminal.isOwnedBy(id);
    // Somebody stopped the command, and may continue it, behind the shell's back: the token has to
    // be refreshed on. And who is being ended is not to stop this process with it.
    if ((signal == SIGSTOP && !ownedTerminal) || ending)
        return;
    const bool wantsTerminal = signal == SIGTTIN || signal == SIGTTOU;
    if (!wantsTerminal || !terminal.giveTo(id)) {
        // Nobody refreshes the token now, so nobody of the group may work on.
        kill(-id, SIGSTOP);
        terminal.takeFrom(id);
        const bool continued = stopSelf(signal == SIGSTOP ? SIGTSTP : signal);
        if (ownedTerminal || wantsTerminal)
            terminal.giveTo(id);
        if (continued) // the signal for that goes on to the group, unless the token is lost by now
            return;
        if (wantsTerminal)
            kill(-id, SIGHUP); // as the system does for those whose terminal is out of reach
    }
    kill(-id, SIGCONT);
}

bool HeldCommand::end() {
    ending = true;
    const auto killAt = holder.getLeaseEnd() - timeToKill;
    // From now on only if this process does not come to it.
    guardian.tell({id, killAt, killAt, graceOf(options)});
    const std::chrono::duration<double> left = killAt - BootClock::now();
    const auto grace = std::min(options.grace, left);
    bool ended = false;
    if (grace > grace.zero()) {
        signalAll(SIGTERM);
        signalAll(SIGCONT);
        ended = endsWithin(grace);
    }
    if (!ended) {
        signalAll(SIGKILL);
        ended = endsWithin(std::chrono::seconds(1)); // for the kernel to carry it out
    }
    terminal.takeFrom(id);
    return ended;
}

void HeldCommand::signalAll(int signal) const {
    kill(-id, signal);
    if (!isReaped && getpgid(id) != id) // it has joined another group
        kill(id, signal);
}

bool HeldCommand::endsWithin(std::chrono::duration<double> limit) {
    const auto isGone = [](pid_t who) { return kill(who, 0) != 0 && errno == ESRCH; };
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Who has ended belongs to the group until it is reaped; see the constructor.
        reap();
        if (isReaped && isGone(-id))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace norvane::tools
