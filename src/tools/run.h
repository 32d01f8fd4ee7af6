#pragma once

#include "tools/controlclient.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace norvane::tools {

struct RunOptions {
    std::vector<std::string> command;
    /// Whether to wait for a token, and for how long at most; for ever if that is not said.
    bool waits = false;
    std::optional<double> waitSeconds;
    /// The exit status when there is no token.
    int conflictExitCode = 0;
    /// Between SIGTERM and SIGKILL when the token is lost.
    std::chrono::duration<double> grace{};
};

/// Holds a token for exactly as long as the command runs. Returns the exit status; where the token
/// could not be given back it ends the process itself, with that status.
int runWithToken(const Endpoint& endpoint, const RunOptions& options);

} // namespace norvane::tools
