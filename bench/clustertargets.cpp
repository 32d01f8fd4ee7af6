#include "clustertargets.h"

#include "connection.h"
#include "disktargets.h"

#include <cstdlib>

namespace norvane::bench {

namespace {

/// Answers when it is active or reaches the active server.
Peer startInEtcd(const std::string& name) {
    const char* const endpoints = std::getenv("ETCD_ENDPOINTS");
    ServerOptions inEtcd;
    inEtcd.settings = "LEASES=etcd\nLISTEN=127.0.0.1\nETCD_PREFIX=/norvane/bench\nETCD_ENDPOINTS=" +
                      std::string(endpoints == nullptr ? "" : endpoints) + "\n";
    Peer peer = startTokenServer(1000, inEtcd);
    peer.name = name;
    Connection(peer.server->port).ask("NB_TOKENS\n");
    return peer;
}

} // namespace

void measureCluster(const Plan& plan, Targets& targets) {
    std::vector<Peer> peers;
    peers.push_back(startTokenServer(1000));
    peers.push_back(startInEtcd("active server"));
    peers.push_back(startInEtcd("a standby"));
    const auto takes = [](const Peer& peer) { return takesOn(50, peer); };
    printTakes(takes(peers[1]).name, measureInTurn(peers, takes, plan));

    const std::vector<std::string> names{peers[0].name, peers[1].name, peers[2].name};
    const auto pings = [](const Peer& peer) { return jobsFor(peer)[1]; };
    for (const std::function<Job(const Peer&)>& jobOf : {std::function(pings), {refreshes}}) {
        // Few percent are to be told apart: more and shorter rounds.
        const Rounds rounds = measureInTurn(peers, jobOf, {3 * plan.rounds, plan.time / 3});
        const auto job = jobOf(peers[1]).name;
        printJob(job, names, rounds);
        targets.atMost("CPU of the active server, to leases in memory: " + job,
                       ratio(rounds, &Sample::cpu, names[1], names[0]), 1.03);
    }
}

} // namespace norvane::bench
