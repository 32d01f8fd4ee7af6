#pragma once

#include "peers.h"
#include "report.h"

#include <chrono>
#include <functional>

namespace norvane::bench {

/// How much is measured.
struct Plan {
    int rounds;
    std::chrono::milliseconds time; ///< of a round
};

/// One round.
Sample measure(const Peer& peer, const Job& job, std::chrono::milliseconds time);

/// All rounds of the job, in the words of each peer; the peers take turns.
Rounds measureInTurn(const std::vector<Peer>& peers, const std::function<Job(const Peer&)>& jobOf,
                     const Plan& plan);

} // namespace norvane::bench
