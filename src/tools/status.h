#pragma once

#include "tools/controlclient.h"

#include <optional>

namespace norvane::tools {

struct StatusOptions {
    bool json = false;
    /// The seconds between two looks; once only if there are none.
    std::optional<double> watch;
};

/// Prints how full the pool is; where the server's admin port is known and answers within a second,
/// also what each of several servers with one pool does, by that one's account. Throws if the
/// server does not answer. With watch it goes on until it is ended, or nobody reads its output any
/// more, also while there is no server: it redraws a terminal, and prints a line for each change
/// elsewhere.
void printStatus(ControlClient& client, const std::optional<Endpoint>& admin,
                 const StatusOptions& options);

/// Prints how long the server takes to answer. Throws if it does not.
void ping(ControlClient& client, const Endpoint& endpoint);

} // namespace norvane::tools
