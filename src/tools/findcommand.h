#pragma once

#include <string>

namespace norvane::tools {

/// ENOENT if execvp() would find no file of that name just now; 0 if there is one, or if that
/// cannot be said for sure.
int findNoCommand(const std::string& word);

} // namespace norvane::tools
