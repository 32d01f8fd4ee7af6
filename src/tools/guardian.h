#pragma once

#include "base/bootclock.h"

#include <cstdint>
#include <sys/types.h>

namespace norvane::tools {

/// Whom a guardian watches, and until when.
struct Watch {
    pid_t group = 0;
    /// When it began, as startOf() gives it.
    std::uint64_t since = 0;
    /// When to begin to end the group.
    BootClock::time_point endAt;
    /// When SIGKILL is due at the latest: a little before the lease can lapse.
    BootClock::time_point killAt;
    /// Between SIGTERM and SIGKILL at most.
    BootClock::duration grace{};
};

/// Whether the process group has no process left, not even one to be reaped. Async-signal-safe.
bool isGone(pid_t group);

/// A process that ends the command's process group if this process cannot: because it has been
/// killed, or is stopped when the lease comes to its end. Then it also ends this process's other
/// descendants that the command has left.
///
/// It has a session and a command line of its own, no descriptor but its end of a socket, and hears
/// no signal that can be blocked. It may end what this process may: not another user's processes,
/// unless it is root's.
class Guardian {
public:
    /// Starts it; throws std::system_error if the system does not allow that. On the main thread.
    Guardian() { start(); }
    /// Dismisses it: whoever it watches lives on.
    ~Guardian();
    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;

    /// It has been reaped: from now on its id may be another's.
    void forget() { id = -1; }

    /// Starts another in the place of one that is forgotten; throws as the constructor does. It
    /// knows what the one before was told.
    void replace();

    /// Kills it, as one that is stopped watches over nobody. It has yet to be reaped.
    void kill() const;

    /// What to watch from now on; whether it could be told.
    bool tell(const Watch& watch);

    /// -1 where there is none.
    pid_t getId() const { return id; }
    /// For a child to close: the guardian takes the end of the last such descriptor for the death
    /// of this process.
    int getDescriptor() const { return descriptor; }

private:
    void start();

    pid_t id = -1;
    int descriptor = -1;
    Watch told; ///< the last, which another guardian begins with
};

} // namespace norvane::tools
