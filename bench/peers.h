#pragma once

#include "child.h"
#include "load.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane::bench {

/// A server to be measured and how its clients speak.
struct Peer {
    std::string name;
    std::unique_ptr<Child> server;
    Step ping;
    std::vector<Step> lease; ///< take, refresh, release
    std::string log;         ///< the file that it logs to, if any
    unsigned short tlsPort = 0;
};

/// How a token server differs from one that leases from memory and whose log is thrown away.
struct ServerOptions {
    bool logsToFile = false;
    std::string leasesFile{};
    std::chrono::milliseconds flushTime{}; ///< what each flush of the disk takes in addition
    std::string settings{};                ///< lines
    bool tls = false;                      ///< whether it has a TLS port
};

// The programs are run with what a user would give them, on loopback, without persistence unless
// that is asked for. Only the token server writes a log.

Peer startFloor();
Peer startTokenServer(int nbTokens, const ServerOptions& options = {});
/// durable: each change survives a power cut before it is answered.
/// tls: it has a TLS port.
Peer startRedis(int nbTokens, bool durable = false, bool tls = false);
Peer startMemcached();

/// A file of this process that goes with it, on the disk on which this has been built.
std::string temporaryFile(const std::string& name);

/// The five jobs, in the peer's words.
std::vector<Job> jobsFor(const Peer& peer);

} // namespace norvane::bench
