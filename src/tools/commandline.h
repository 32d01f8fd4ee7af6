#pragma once

#include "tools/holders.h"
#include "tools/run.h"
#include "tools/status.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane::tools {

/// What the command line says.
struct Arguments {
    enum class Subcommand { run, status, holders, release, ping };

    Subcommand subcommand = Subcommand::ping;
    std::string server;      ///< empty where it is not given
    unsigned short port = 0; ///< 0 where it is not given
    std::string config;      ///< empty where it is not given
    /// Whether TLS is wanted or not; nothing where it is not said.
    std::optional<bool> tls;
    TlsFiles tlsFiles; ///< as far as they are given
    std::optional<Endpoint> admin;
    RunOptions run;
    StatusOptions status;
    HoldersOptions holders;
    std::vector<std::string> released; ///< token ids
};

/// Reads the command line. Where that is all there is to do it prints why, and ends the process:
/// with flushOutput() after --help and --version, with exitUsage if something is wrong.
Arguments parseCommandLine(int argc, char* argv[]);

/// Writes to standard output what has not been written yet: the exit status. Says so where that
/// fails.
int flushOutput();

} // namespace norvane::tools
