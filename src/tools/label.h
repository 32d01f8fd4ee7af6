#pragma once

#include <string>

namespace norvane::tools {

/// What the server is to show for a command, unless told otherwise: user, host and the command's
/// base name, and never its arguments, which may hold what nobody else is to see. Not safe beside
/// another thread that looks up users.
std::string labelOf(const std::string& command);

/// As much of the text as a label holds: without characters that take no room, and with "?" for
/// what else it may not hold.
std::string cutLabel(const std::string& text);

} // namespace norvane::tools
