#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

namespace norvane::tools {

/// The processes that descend from another one, as far as they are not of one process group: those
/// that the command has started and that have left its group.
///
/// A process counts only if neither it nor who stands between it and the ancestor began before
/// since: what the ancestor had as a child when it became tokenctl is none of the command's.
struct Descendants {
    pid_t ancestor = 0; ///< one that adopts orphans, so that none is lost
    pid_t spared = 0;   ///< a child that does not count
    pid_t group = 0;    ///< of those that do not count
    std::uint64_t since = 0;

    /// A process that was alive when it was looked at.
    struct Member {
        pid_t id;
        int descriptor;   ///< stands for that process, whoever has its id later
        const char* name; ///< as long as the call lasts
    };
    using Visit = void (*)(const Member& member, void* context);

    /// What a look has come to.
    struct Found {
        bool any = false;
        /// The errno because of which some may have been overlooked: there was no descriptor to be
        /// had, or there is or was no /proc with the ids of this process's namespace. 0 if there is
        /// none.
        int error = 0;

        /// Nobody can have been overlooked.
        bool isNobody() const { return !any && error == 0; }
    };

    /// Calls visit for each that is found. Async-signal-safe if visit is.
    Found visit(Visit visit, void* context) const;

    /// Sends each that is found the signal, or none if that is 0. Who is another user's does not
    /// get it. Async-signal-safe.
    Found signal(int number) const;
};

/// The descriptors that a look at the descendants takes, kept for the time when there are no others
/// to be had; as many as there are.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve() { release(); }
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    /// The next that are opened are these.
    void release();

private:
    std::array<int, 3> descriptors; ///< -1 where there is none
};

/// When the process began, in the kernel's ticks since the machine's start; 0 if there is none.
/// Async-signal-safe.
std::uint64_t startOf(pid_t id);

} // namespace norvane::tools
