#include "tools/label.h"

#include "base/printable.h"
#include "protocol/protocol.h"

#include <climits>
#include <pwd.h>
#include <unistd.h>

namespace norvane::tools {

namespace {

std::string userName() {
    const passwd* const user = getpwuid(getuid());
    return user != nullptr ? user->pw_name : std::to_string(getuid());
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = "";
    (void)gethostname(name, sizeof name); // empty where there is none
    return name;
}

} // namespace

std::string labelOf(const std::string& command) {
    return userName() + "@" + hostName() + " " + command.substr(command.rfind('/') + 1);
}

std::string cutLabel(const std::string& text) { return leaveOutUnseen(text, protocol::labelSize); }

} // namespace norvane::tools
