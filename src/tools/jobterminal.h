#pragma once

#include <sys/types.h>

namespace norvane::tools {

/// The controlling terminal, if there is one, and whether the command's process group has it. From
/// any thread; SIGTTOU has to be blocked.
class JobTerminal {
public:
    JobTerminal();
    ~JobTerminal();
    JobTerminal(const JobTerminal&) = delete;
    JobTerminal& operator=(const JobTerminal&) = delete;

    /// Whether this process's group has the terminal, and standard input and output are it: this is
    /// no part of a pipeline whose other parts may want it.
    static bool isAtBothEnds();

    bool isOwnedBy(pid_t group) const;
    /// Hands it over, if this process's group has it: whether it did.
    bool giveTo(pid_t group) const;
    /// Takes it back, if the group has it.
    void takeFrom(pid_t group) const;

private:
    const int descriptor; ///< negative if there is none
};

} // namespace norvane::tools
