#include "tools/signals.h"

#include "tools/exitstatus.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace norvane::tools {

const int Signals::threadDone = SIGRTMIN;

Signals::Signals() {
    sigemptyset(&waited);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTSTP}) {
        struct sigaction action {};
        sigaction(number, nullptr, &action);
        if (action.sa_handler != SIG_IGN)
            sigaddset(&waited, number);
    }
    for (const int number : {SIGCHLD, SIGCONT}) {
        std::signal(number, SIG_DFL);
        sigaddset(&waited, number);
    }
    sigaddset(&waited, threadDone);
    sigset_t blocked = waited;
    // Not waited for: so that the terminal can be handed over from the background too.
    sigaddset(&blocked, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    descriptor = signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

Signals::~Signals() { close(descriptor); }

int Signals::wait() const {
    for (;;)
        if (const auto signal = wait(std::chrono::hours(1)))
            return *signal;
}

std::optional<int> Signals::wait(std::chrono::duration<double> limit, int other) const {
    const double seconds = std::max(limit.count(), 0.0);
    timespec time{};
    time.tv_sec = static_cast<time_t>(std::floor(seconds));
    time.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    pollfd ready[] = {{descriptor, POLLIN, 0}, {other, POLLIN, 0}};
    ppoll(ready, 2, &time, nullptr);
    signalfd_siginfo signal{};
    return read(descriptor, &signal, sizeof signal) == sizeof signal
               ? std::optional<int>(static_cast<int>(signal.ssi_signo))
               : std::nullopt;
}

void Signals::restore() const { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

void Signals::sendToNeighbours(int signal) const {
    kill(0, signal);
    // What this process has sent itself is pending, as it is waited for, unless it is ignored.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    const timespec now{};
    if (hears(signal))
        sigtimedwait(&own, nullptr, &now);
}

bool endsByIt(int signal) { return signal == SIGINT || signal == SIGQUIT; }

void endBySignal(int signal) {
    prctl(PR_SET_DUMPABLE, 0); // its memory is of no interest to anybody
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    std::_Exit(exitSignal + signal); // as process 1 it is spared what it sends itself
}

bool stopSelf(int signal, bool wholeGroup) {
    sigset_t only;
    sigset_t before;
    sigset_t pending;
    sigemptyset(&only);
    sigaddset(&only, signal);
    kill(wholeGroup ? 0 : getpid(), signal);
    // Where it was blocked, it takes effect here.
    pthread_sigmask(SIG_UNBLOCK, &only, &before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigpending(&pending);
    return sigismember(&pending, SIGCONT) == 1;
}

} // namespace norvane::tools
