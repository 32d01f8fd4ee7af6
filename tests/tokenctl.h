#pragma once

#include "becomes.h"
#include "process.h"

#include <string>
#include <vector>

namespace norvane::tools {

using Words = std::vector<std::string>;

/// tokenctl with a server on this machine.
Process tokenctl(unsigned short port, const Words& words);

/// Runs a shell script with a token.
Process run(unsigned short port, const std::string& script, Words options = {});

bool isStopped(pid_t id);

} // namespace norvane::tools
