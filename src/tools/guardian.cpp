#include "tools/guardian.h"

#include "tools/descendants.h"
#include "tools/processtitle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace norvane::tools {

namespace {

// The guardian's own code. It is forked off a process with threads, so it calls nothing that is not
// async-signal-safe, and allocates nothing.

/// How often the group is looked at while it ends.
constexpr std::chrono::milliseconds groupLook(5);

/// For how long those are killed that come up while others are.
constexpr std::chrono::seconds killTime(1);

/// In both places where a process is looked for by name.
const char* const title = "lease-guardian";

void pauseFor(std::chrono::milliseconds time) { poll(nullptr, 0, static_cast<int>(time.count())); }

void leaveAllBehind(int socket, int parentsEnd) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    setsid();
    // So that who kills all of tokenctl's name, or of its command line, spares it.
    prctl(PR_SET_NAME, title);
    setTitle(title);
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

/// Ends the group, and the parent's other descendants while the parent is there.
class Ending {
public:
    Ending(const Watch& watch, pid_t parent)
        : watch(watch), parent(parent), others{parent, getpid(), watch.group, watch.since} {}

    void carryOut() {
        const auto killAt = std::min(watch.killAt, BootClock::now() + watch.grace);
        if (BootClock::now() < killAt) {
            signal(SIGTERM);
            signal(SIGCONT); // who is stopped does not hear it
        }
        while (BootClock::now() < killAt && (!isGroupGone() || signalOthers(0)))
            pauseFor(groupLook);
        // The zombies of a parent that is stopped stay in the group.
        const auto end = BootClock::now() + killTime;
        while (signal(SIGKILL) && BootClock::now() < end)
            pauseFor(groupLook);
    }

private:
    /// Whether there are, or may be, others.
    bool signal(int number) {
        if (!isGroupGone())
            kill(-watch.group, number);
        return signalOthers(number);
    }

    /// From then on its id may be another's.
    bool isGroupGone() { return isEmpty = isEmpty || isGone(watch.group); }

    bool signalOthers(int number) const {
        return getppid() == parent && !others.signal(number).isNobody();
    }

    const Watch& watch;
    const pid_t parent;
    const Descendants others;
    bool isEmpty = false;
};

[[noreturn]] void guard(int socket, int parentsEnd, pid_t parent, const Watch& known) {
    leaveAllBehind(socket, parentsEnd);
    const Watch watch = watchOver(known);
    if (watch.group > 0)
        Ending(watch, parent).carryOut();
    _exit(0);
}

} // namespace

bool isGone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

Guardian::~Guardian() {
    kill();
    if (id > 0)
        waitpid(id, nullptr, 0);
    if (descriptor >= 0)
        close(descriptor);
}

void Guardian::replace() {
    close(std::exchange(descriptor, -1));
    start();
}

void Guardian::kill() const {
    if (id > 0)
        ::kill(id, SIGKILL);
}

void Guardian::start() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    const pid_t self = getpid();
    id = fork();
    const int failure = errno;
    if (id == 0)
        guard(ends[1], ends[0], self, told);
    close(ends[1]);
    if (id > 0) {
        descriptor = ends[0];
        return;
    }
    close(ends[0]);
    throw std::system_error(failure, std::generic_category(), "fork");
}

bool Guardian::tell(const Watch& watch) {
    if (send(descriptor, &watch, sizeof watch, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof watch)
        return false;
    told = watch;
    return true;
}

} // namespace norvane::tools
