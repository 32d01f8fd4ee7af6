#pragma once

namespace norvane::tools {

/// The exit statuses of tokenctl besides the command's own. The numbers up to 78 are those of
/// sysexits.h, the others those of the shell.
enum ExitStatus {
    exitOk = 0,
    exitUsage = 64,       ///< wrong usage
    exitUnreachable = 69, ///< the server cannot be reached
    exitLost = 70,        ///< the token was lost while the command ran
    exitSystem = 71,      ///< the system lets no process or thread begin
    exitNoOutput = 74,    ///< standard output cannot be written
    exitNoToken = 75,     ///< all tokens are taken
    exitSettings = 78,    ///< the settings file cannot be used
    exitCannotRun = 126,  ///< the command cannot be executed
    exitNotFound = 127,   ///< there is no such command
    exitSignal = 128      ///< plus the number of the signal
};

} // namespace norvane::tools
