#pragma once

namespace norvane {

class TokenServer;
class TokenSettings;

/// The server's exit statuses.
enum ExitStatus { exitOk = 0, exitFailure = 1 };

/// The whole program: prints version and banner, then serves in this process (isForegroundOption())
/// or in a forked child. The settings come from the file that NORVANE_CONFIG names,
/// else from the installed one. With STRICT=yes it refuses settings that are not understood, and
/// tells file and port on standard error. A failure is told there too.
int runTokenServer(int argc, const char* const* argv);

/// Whether the first argument is exactly "-X" or "--foreground".
bool isForegroundOption(int argc, const char* const* argv);

/// A server with the pool size, address, port, strictness and lease file of the settings, logging
/// to standard output. The caller owns it; the program never destroys it, so that no "Server
/// stopped" line appears. To be called by the process that serves: the lock of the lease file is
/// that process's.
TokenServer* createTokenServer(const TokenSettings& settings);

/// Serves in this process; returns or throws as TokenServer::start() does.
void serveInForeground(const TokenSettings& settings);

/// Serves in a forked child and returns at once in the parent. The child is not detached further:
/// it keeps the standard streams and the process group. Throws TokenException if there can be no
/// child.
void serveInBackground(const TokenSettings& settings);

} // namespace norvane
