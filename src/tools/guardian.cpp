#include "tools/guardian.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace norvane::tools {

namespace {

// The guardian's own code. It is forked off a process with threads, so it calls nothing that is not
// async-signal-safe, and allocates nothing.

/// How often the group is looked at while it ends.
constexpr std::chrono::milliseconds groupLook(5);

void pauseFor(std::chrono::milliseconds time) { poll(nullptr, 0, static_cast<int>(time.count())); }

void leaveAllBehind(int socket, int parentsEnd) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    setsid();
    prctl(PR_SET_NAME, "lease-guardian"); // so that who kills all of tokenctl's name spares it
    close(parentsEnd);
    dup2(socket, STDIN_FILENO);
    close_range(STDIN_FILENO + 1, ~0U, 0);
    if (chdir("/") != 0) {
        // Then the file system that this is on stays busy until the command ends.
    }
}

/// Waits until the group has to be ended: the watch that holds then. From the beginning one does
/// that the guardian before was told.
Watch watchOver(Watch watch) {
    for (;;) {
        const auto left = watch.group == 0 ? BootClock::look : watch.endAt - BootClock::now();
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::clamp<BootClock::duration>(left, left.zero(), BootClock::look));
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        // A word that is waiting counts, however late it is.
        if (poll(&ready, 1, static_cast<int>(slice.count())) > 0) {
            Watch next;
            if (read(STDIN_FILENO, &next, sizeof next) != sizeof next)
                return watch;
            watch = next;
        } else if (watch.group != 0 && BootClock::now() >= watch.endAt) {
            return watch;
        }
    }
}

void endGroup(const Watch& watch) {
    const auto killAt = std::min(watch.killAt, BootClock::now() + watch.grace);
    if (BootClock::now() < killAt) {
        kill(-watch.group, SIGTERM);
        kill(-watch.group, SIGCONT); // who is stopped does not hear it
    }
    while (BootClock::now() < killAt && !isGone(watch.group))
        pauseFor(groupLook);
    if (!isGone(watch.group))
        kill(-watch.group, SIGKILL);
}

[[noreturn]] void guard(int socket, int parentsEnd, const Watch& known) {
    leaveAllBehind(socket, parentsEnd);
    const Watch watch = watchOver(known);
    if (watch.group > 0)
        endGroup(watch);
    _exit(0);
}

} // namespace

bool isGone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

Guardian::~Guardian() {
    if (id > 0) {
        kill(id, SIGKILL);
        waitpid(id, nullptr, 0);
        close(descriptor);
    }
}

void Guardian::replace() {
    const boost::lock_guard<boost::mutex> lock(mutex);
    close(descriptor);
    start();
}

void Guardian::start() {
    id = descriptor = -1;
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    id = fork();
    const int failure = errno;
    if (id == 0)
        guard(ends[1], ends[0], told);
    close(ends[1]);
    if (id > 0) {
        descriptor = ends[0];
        return;
    }
    close(ends[0]);
    throw std::system_error(failure, std::generic_category(), "fork");
}

bool Guardian::tell(const Watch& watch) {
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (send(descriptor, &watch, sizeof watch, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof watch)
        return false;
    told = watch;
    return true;
}

} // namespace norvane::tools
