#include "tools/findcommand.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace norvane::tools {

namespace {

bool isMissing(const std::string& file) {
    return access(file.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

int findNoCommand(const std::string& word) {
    if (word.find('/') != std::string::npos)
        return isMissing(word) ? ENOENT : 0;
    const char* const variable = std::getenv("PATH");
    if (variable == nullptr) // the C library knows where to look then
        return 0;
    // With a separator more, as an empty directory at the end counts too: the current one.
    std::istringstream path(std::string(variable) + ":");
    for (std::string directory; std::getline(path, directory, ':');)
        if (!isMissing((directory.empty() ? "." : directory) + "/" + word))
            return 0;
    return ENOENT;
}

} // namespace norvane::tools
