#pragma once

#include "tools/commandline.h"

#include <optional>

namespace norvane::tools {

/// Where the token server is: what is given on the command line, else what the settings file says,
/// else the defaults. The environment's file is not read where nothing is left for it to say.
/// Throws TokenException if the file cannot be used.
Endpoint findServer(const Arguments& arguments);

/// Where its admin port is, likewise; nothing if nobody says so. The file's ADMIN_PORT is one of
/// the server that is given on the command line, else of ADMIN_LISTEN where that is a single
/// address, else of the file's server.
std::optional<Endpoint> findAdmin(const Arguments& arguments);

} // namespace norvane::tools
