#pragma once

#include "base/bootclock.h"

#include <deque>
#include <string>
#include <vector>

namespace norvane::bench {

using Moment = BootClock::time_point;

/// What the servers announce.
constexpr std::chrono::seconds leaseTime(120);

/// One request of a client to the servers of a pool, and what came of it.
struct Exchange {
    enum class Kind { take, refresh, release };

    Kind kind = Kind::take;
    int client = 0;
    std::string id; ///< to be refreshed or released, as it was got
    Moment sent{};  ///< before its first byte; of several attempts a release's first, or the last
    Moment answered{};   ///< after its last byte
    std::string reply{}; ///< without its line feed; empty: none has come

    bool isSent() const { return sent != Moment(); }
    bool isGranted() const { return reply.rfind("+OK ", 0) == 0; }
};

/// The exchanges of all clients as each began them, one at a time.
using History = std::deque<Exchange>;

struct Finding {
    Moment when;
    std::string what;
};

/// What contradicts the pool's promises.
struct Verdict {
    std::vector<Finding> surplus; ///< times with more valid holders than tokens
    std::vector<Finding> shared;  ///< leases whose id another valid holder had
    std::vector<Finding> wrong;   ///< replies that are none of the protocol's
    std::vector<Finding> lost; ///< holders refused a refresh, or without one until the lease's end
    long mostHolders = 0;
};

/// Judges what has happened until the end. A holder is valid from the reply to its take until
/// leaseTime after it sent the last take or refresh that was granted before its lease was over,
/// until it sends a release, or until it is refused a refresh; not at that moment itself.
Verdict judge(const History& history, long nbTokens, Moment end);

} // namespace norvane::bench
