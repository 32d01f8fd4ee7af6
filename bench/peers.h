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
};

// The programs are run with what a user would give them, on loopback, without persistence. The
// token server's log is thrown away, as the others write none, unless it is to go to a file on
// disk.

Peer startFloor();
Peer startTokenServer(int nbTokens, bool logsToFile = false);
Peer startRedis(int nbTokens);
Peer startMemcached();

/// The five jobs, in the peer's words.
std::vector<Job> jobsFor(const Peer& peer);

} // namespace norvane::bench
