#pragma once

#include "tools/controlclient.h"
#include "tools/heldcommand.h"

#include <optional>

namespace norvane::tools {

struct RunOptions {
    CommandOptions command;
    /// Whether to wait for a token, and for how long at most; for ever if that is not said.
    bool waits = false;
    std::optional<double> waitSeconds;
    /// What the server shows for the lease; empty for nothing, and labelOf() where it is not said.
    std::optional<std::string> label;
    /// The exit status when there is no token.
    int conflictExitCode = 0;
};

/// Holds a token of the server there for as long as the command and its process group run. Returns
/// the exit status. Where the token is lost it ends the process itself; so it does by SIGINT or
/// SIGQUIT where the command or the wait for a token was ended by that, and by a signal that comes
/// while the token is given back. Throws std::system_error where the system has no resources left.
int runWithToken(HostTokenClient& client, const Endpoint& endpoint, const RunOptions& options);

} // namespace norvane::tools
