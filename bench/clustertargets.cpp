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

/// Each reply waits until etcd has confirmed that the server is still the active one, whether or
/// not there is such a lease.
Job releasesOn(int clients, const Peer& peer) {
    const auto request = [](const std::string&) { return "RELEASE_TOKEN 1\n"; };
    return {"RELEASE_TOKEN on " + std::to_string(clients) + " connections",
            clients,
            false,
            {{request, peer.lease[2].expected}}};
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
    for (const int clients : {1, 50}) {
        const auto releases = [clients](const Peer& peer) { return releasesOn(clients, peer); };
        printJob(releases(peers[1]).name, names, measureInTurn(peers, releases, plan));
    }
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
