#include "disktargets.h"

#include "connection.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <csignal>
#include <thread>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

std::vector<Connection> connect(const Peer& peer, int number) {
    std::vector<Connection> connections(static_cast<std::size_t>(number));
    for (auto& connection : connections) {
        connection = Connection(peer.server->port);
        connection.ask("PING\n");
    }
    return connections;
}

/// Whether each connection has its reply line; adds what has arrived.
bool haveAll(const std::vector<Connection>& connections, std::vector<std::string>& replies) {
    bool all = true;
    for (std::size_t at = 0; at < connections.size(); ++at)
        if (replies[at].empty() || replies[at].back() != '\n')
            all = connections[at].receive(replies[at]) && all;
    return all;
}

/// A take on each of the connections at once; calls meanwhile() until all are answered.
void takeOnAll(const std::vector<Connection>& connections, const std::function<void()>& meanwhile) {
    for (const auto& connection : connections)
        connection.send("TAKE_TOKEN\n");
    std::vector<std::string> replies(connections.size());
    while (!haveAll(connections, replies))
        meanwhile();
    for (const auto& reply : replies)
        if (!boost::starts_with(reply, "+OK "))
            fail("a take was refused: " + reply);
}

void takeAll(const Peer& peer) {
    const auto connections = connect(peer, 771); // of whose number the size is a multiple
    for (std::size_t taken = 0; taken < poolSize; taken += connections.size())
        takeOnAll(connections, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

} // namespace

Job takesOn(int clients, const Peer& peer) {
    Step release = peer.lease[2];
    release.counts = false;
    return {"take and release on " + std::to_string(clients) +
                (clients == 1 ? " connection" : " connections") + ", each take durable",
            clients,
            false,
            {peer.lease[0], release}};
}

Job refreshes(const Peer& peer) {
    const Connection connection(peer.server->port);
    const std::string id = boost::trim_copy(connection.ask("TAKE_TOKEN\n").substr(4));
    const auto request = [id](const std::string&) { return "REFRESH_TOKEN " + id + "\n"; };
    return {"REFRESH_TOKEN on 50 connections", 50, false, {{request, peer.lease[1].expected}}};
}

void measureDurableTakes(const Plan& plan, bool withRedis, Targets& targets) {
    ServerOptions inFile;
    inFile.leasesFile = temporaryFile("takes");
    std::vector<Peer> peers;
    peers.push_back(startTokenServer(1000, inFile));
    if (withRedis)
        peers.push_back(startRedis(1000, true));
    for (const int clients : {1, 50, 500}) {
        const auto jobOf = [clients](const Peer& peer) { return takesOn(clients, peer); };
        const Rounds rounds = measureInTurn(peers, jobOf, plan);
        printTakes(jobOf(peers[0]).name, rounds);
        if (withRedis)
            targets.atLeast("Takes per second to Redis, both durable: " + std::to_string(clients) +
                                " at a time",
                            ratio(rounds, &Sample::rate, peers[0].name, peers[1].name), 1.0);
    }
}

double fileToMemory(const Plan& plan) {
    ServerOptions inFile;
    inFile.leasesFile = temporaryFile("refreshes");
    std::vector<Peer> peers;
    peers.push_back(startTokenServer(1000));
    peers.push_back(startTokenServer(1000, inFile));
    // Few percent are to be told apart: more and shorter rounds.
    const Rounds rounds = measureInTurn(peers, refreshes, {3 * plan.rounds, plan.time / 3});
    return ratio(rounds, &Sample::cpu, peers[1].name, peers[0].name);
}

SlowDisk besideSlowDisk(std::chrono::milliseconds flush) {
    ServerOptions slow;
    slow.leasesFile = temporaryFile("slow");
    startTokenServer(poolSize, slow); // which makes the file
    slow.flushTime = flush;
    const Peer peer = startTokenServer(poolSize, slow);
    const Connection probe(peer.server->port);
    const auto connections = connect(peer, 200);
    SlowDisk result;
    const auto start = steady_clock::now();
    takeOnAll(connections, [&] {
        const auto sent = steady_clock::now();
        probe.ask("PING\n");
        result.ping = std::max(result.ping, secondsSince(sent));
    });
    result.takes = secondsSince(start);
    if (result.takes < std::chrono::duration<double>(flush).count())
        fail("the disk has not been made slow");
    return result;
}

double startWithFullFile() {
    ServerOptions inFile;
    inFile.leasesFile = temporaryFile("full");
    {
        const Peer peer = startTokenServer(poolSize, inFile);
        takeAll(peer);
    }
    const auto start = steady_clock::now();
    const Peer again = startTokenServer(poolSize, inFile);
    const std::string reply = Connection(again.server->port).ask("NB_FREE_TOKENS\n");
    const double seconds = secondsSince(start);
    if (reply != "+OK 0\n")
        fail("leases have been forgotten: " + reply);
    return seconds;
}

Lapses besideLapsesInFile() {
    ServerOptions all;
    all.leasesFile = temporaryFile("lapsing");
    all.settings = "ADMIN_PORT=" + std::to_string(findFreePort()) +
                   "\nEVENT_LOG=" + temporaryFile("events") + "\n";
    const Peer peer = startTokenServer(poolSize, all);
    takeAll(peer);
    // Its admin port looks each second, and begins to tell of the first then.
    kill(peer.server->getId(), SIGSTOP);
    std::this_thread::sleep_for(allLapsed);
    kill(peer.server->getId(), SIGCONT);
    return besideLapses(peer.server->port, poolSize);
}

} // namespace norvane::bench
