#include "measure.h"

namespace norvane::bench {

Sample measure(const Peer& peer, const Job& job, std::chrono::milliseconds time) {
    const double before = peer.server->cpuSeconds();
    const Load load = runLoad(job, job.tls ? peer.tlsPort : peer.server->port, time);
    return {(peer.server->cpuSeconds() - before) / load.requests, load.requests / load.seconds,
            load.p50, load.p99};
}

Rounds measureInTurn(const std::vector<Peer>& peers, const std::function<Job(const Peer&)>& jobOf,
                     const Plan& plan) {
    Rounds results;
    for (int round = 0; round < plan.rounds; ++round)
        for (const auto& peer : peers)
            results[peer.name].push_back(measure(peer, jobOf(peer), plan.time));
    return results;
}

} // namespace norvane::bench
