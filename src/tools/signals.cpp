#include "tools/signals.h"

#include <algorithm>
#include <cmath>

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
}

int Signals::wait() const {
    int number = 0;
    while (sigwait(&waited, &number) != 0) {
    }
    return number;
}

std::optional<int> Signals::wait(std::chrono::duration<double> limit) const {
    const double seconds = std::max(limit.count(), 0.0);
    timespec time{};
    time.tv_sec = static_cast<time_t>(std::floor(seconds));
    time.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    const int number = sigtimedwait(&waited, nullptr, &time);
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

void Signals::restore() const { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

bool stopSelf(int signal) {
    sigset_t only;
    sigset_t before;
    sigset_t pending;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    // Where it was blocked, it takes effect here.
    pthread_sigmask(SIG_UNBLOCK, &only, &before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigpending(&pending);
    return sigismember(&pending, SIGCONT) == 1;
}

} // namespace norvane::tools
