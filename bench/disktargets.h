#pragma once

#include "pooltargets.h"

namespace norvane::bench {

/// Takes are counted; a release only makes room for the next.
Job takesOn(int clients, const Peer& peer);
/// One lease that many connections keep.
Job refreshes(const Peer& peer);

/// Measures and prints the takes a second where each survives a power cut, beside Redis; adds the
/// targets. Without Redis only to see that it works.
void measureDurableTakes(const Plan& plan, bool withRedis, Targets& targets);

/// How the CPU of a refresh with leases in a file compares with that in memory.
double fileToMemory(const Plan& plan);

/// What holders see where each flush of the disk takes that long.
struct SlowDisk {
    double takes = 0; ///< seconds until 200 takes, sent at once, are answered
    double ping = 0;  ///< the longest PING of another connection meanwhile, in seconds
};
SlowDisk besideSlowDisk(std::chrono::milliseconds flush);

/// Seconds from the start of a server that had 65,535 leases and was killed, to its first reply.
double startWithFullFile();

/// Leases that are in a file, known to the admin port and in an event log.
Lapses besideLapsesInFile();

} // namespace norvane::bench
