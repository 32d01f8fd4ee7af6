#pragma once

#include "tools/controlclient.h"

namespace norvane::tools {

struct HoldersOptions {
    bool json = false;
};

/// Prints who holds the tokens, as the server's admin port tells: a table, or what the port gives.
/// Throws TokenException or boost::system::system_error where it does not answer, or where the
/// server does not know, as another one is active.
void printHolders(const Endpoint& admin, const HoldersOptions& options);

} // namespace norvane::tools
