#include "tools/jobterminal.h"

#include <fcntl.h>
#include <unistd.h>

namespace norvane::tools {

JobTerminal::JobTerminal() : descriptor(open("/dev/tty", O_RDWR | O_CLOEXEC)) {}

JobTerminal::~JobTerminal() {
    if (descriptor >= 0)
        close(descriptor);
}

bool JobTerminal::isAtBothEnds() {
    // Fails for any file that is not the controlling terminal.
    return tcgetpgrp(STDIN_FILENO) == getpgrp() && tcgetpgrp(STDOUT_FILENO) == getpgrp();
}

bool JobTerminal::isOwnedBy(pid_t group) const {
    return descriptor >= 0 && tcgetpgrp(descriptor) == group;
}

bool JobTerminal::giveTo(pid_t group) const {
    return isOwnedBy(getpgrp()) && tcsetpgrp(descriptor, group) == 0;
}

void JobTerminal::takeFrom(pid_t group) const {
    if (isOwnedBy(group))
        tcsetpgrp(descriptor, getpgrp());
}

} // namespace norvane::tools
