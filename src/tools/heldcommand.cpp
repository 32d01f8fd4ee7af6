#include "tools/heldcommand.h"

#include "tools/exitstatus.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvane::tools {

namespace {

using std::chrono::steady_clock;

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

} // namespace

HeldCommand::HeldCommand(const std::vector<std::string>& words, const Signals& signals)
    : signals(signals), terminal(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    // Between fork and exec nothing may allocate: another thread may hold the heap's lock.
    const auto variables = environmentOfCommand();
    const auto wordPointers = pointersTo(words);
    const auto variablePointers = pointersTo(variables);
    // The command's orphans become children of this process, so that end() can see them end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        failure = errno;
        return;
    }
    const pid_t parent = getpid();
    id = fork();
    if (id == 0)
        execute(wordPointers, variablePointers, parent, report[1]);
    if (id < 0)
        failure = errno;
    else
        setpgid(id, id); // as the child does: whoever is first
    close(report[1]);
    if (id > 0 && read(report[0], &failure, sizeof failure) > 0)
        waitpid(id, nullptr, 0);
    close(report[0]);
}

HeldCommand::~HeldCommand() {
    if (terminal >= 0)
        close(terminal);
}

void HeldCommand::execute(const std::vector<char*>& words, const std::vector<char*>& variables,
                          pid_t parent, int report) const {
    setpgid(0, 0);
    signals.restore();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) // it died before it could be noticed
        _exit(exitSignal + SIGTERM);
    execvpe(words[0], words.data(), variables.data());
    const int reason = errno;
    if (write(report, &reason, sizeof reason) < 0) {
        // The parent is gone, nobody wants to know.
    }
    _exit(exitCannotRun);
}

std::optional<int> HeldCommand::wait(const HostTokenClient& holder) const {
    for (;;) {
        const auto left = holder.getRefreshDeadline() - steady_clock::now();
        if (left <= left.zero())
            return std::nullopt;
        const auto signal = signals.wait(left);
        // The end of a thread: one that was told to end earlier.
        if (!signal || *signal == Signals::threadDone)
            continue;
        if (*signal != SIGCHLD)
            pass(*signal);
        else if (const auto status = reap())
            return status;
    }
}

std::optional<int> HeldCommand::reap() const {
    int status = 0;
    // Any child: the command's orphans are this process's to reap.
    for (pid_t child = 0; (child = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0;) {
        if (child != id)
            continue;
        if (!WIFSTOPPED(status)) {
            takeTerminal();
            return shellStatus(status);
        }
        handleStop(WSTOPSIG(status));
    }
    return std::nullopt;
}

void HeldCommand::pass(int signal) const {
    // What a terminal sends goes to all of the job, anything else to the command alone.
    const bool toJob =
        signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP || signal == SIGCONT;
    kill(toJob ? -id : id, signal);
}

void HeldCommand::handleStop(int signal) const {
    const bool ownedTerminal = ownsTerminal();
    // Somebody stopped the command, and may continue it, behind the shell's back: the token has to
    // be refreshed on. And who is being ended is not to stop this process with it.
    if ((signal == SIGSTOP && !ownedTerminal) || ending)
        return;
    const bool wantsTerminal = signal == SIGTTIN || signal == SIGTTOU;
    if (!wantsTerminal || !giveTerminal()) {
        // Nobody refreshes the token now, so nobody of the group may work on.
        kill(-id, SIGSTOP);
        takeTerminal();
        const bool continued = stopSelf(signal == SIGSTOP ? SIGTSTP : signal);
        if (ownedTerminal || wantsTerminal)
            giveTerminal();
        if (continued) // the signal for that goes on to the group, unless the token is lost by now
            return;
        if (wantsTerminal)
            kill(-id, SIGHUP); // as the system does for those whose terminal is out of reach
    }
    kill(-id, SIGCONT);
}

bool HeldCommand::ownsTerminal() const { return terminal >= 0 && tcgetpgrp(terminal) == id; }

bool HeldCommand::giveTerminal() const {
    return terminal >= 0 && tcgetpgrp(terminal) == getpgrp() && tcsetpgrp(terminal, id) == 0;
}

void HeldCommand::takeTerminal() const {
    if (ownsTerminal())
        tcsetpgrp(terminal, getpgrp());
}

bool HeldCommand::end(std::chrono::duration<double> grace) const {
    ending = true;
    if (grace > grace.zero()) {
        signalAll(SIGTERM);
        signalAll(SIGCONT); // who is stopped does not hear it
    }
    bool ended = endsWithin(grace);
    if (!ended) {
        signalAll(SIGKILL);
        ended = endsWithin(std::chrono::seconds(1)); // for the kernel to carry it out
    }
    takeTerminal();
    return ended;
}

void HeldCommand::signalAll(int signal) const {
    kill(-id, signal);
    kill(id, signal); // it may have joined another group
}

bool HeldCommand::endsWithin(std::chrono::duration<double> limit) const {
    const auto isGone = [](pid_t who) { return kill(who, 0) != 0 && errno == ESRCH; };
    const auto end = steady_clock::now() + limit;
    for (;;) {
        // Who has ended belongs to the group until it is reaped; see the constructor.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (isGone(-id) && isGone(id))
            return true;
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace norvane::tools
