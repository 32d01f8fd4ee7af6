#include "pooltargets.h"

#include "connection.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <sys/resource.h>
#include <thread>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

constexpr int poolSize = 65535;
constexpr int idleConnections = 10000;

void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

/// A lease cycle on one connection: a full pool has one token to give.
Job cycleOnOneConnection(const Peer& peer) {
    return {"lease cycle on 1 connection", 1, false, peer.lease};
}

double cpuOf(const Peer& peer, const Job& job, std::chrono::milliseconds time) {
    const double before = peer.server->cpuSeconds();
    const Load load = runLoad(job, peer.server->port, time);
    return (peer.server->cpuSeconds() - before) / load.requests;
}

} // namespace

FullServer::FullServer() : peer(startTokenServer(poolSize)) {
    const Connection connection(peer.server->port);
    if (!connection.isOpen())
        fail("the token server does not answer");
    connection.ask("PING\n");
    const double before = peer.server->residentBytes();
    for (int taken = 0; taken < poolSize - 1; ++taken)
        ids.push_back(boost::trim_copy(connection.ask("TAKE_TOKEN\n").substr(4)));
    bytes = (peer.server->residentBytes() - before) / (poolSize - 1);
    lastTake = steady_clock::now();
}

double FullServer::pauseWhenAllLapse() const {
    std::this_thread::sleep_until(lastTake + std::chrono::seconds(121));
    const Connection connection(peer.server->port);
    if (!connection.isOpen())
        fail("the token server does not answer");
    connection.ask("PING\n"); // which does not sweep
    const auto start = steady_clock::now();
    const std::string reply = connection.ask("NB_FREE_TOKENS\n");
    const std::chrono::duration<double> pause = steady_clock::now() - start;
    if (reply != "+OK " + std::to_string(poolSize) + "\n")
        fail("not all leases have lapsed: " + reply);
    return pause.count();
}

double fullToEmpty(int rounds, std::chrono::milliseconds time) {
    const FullServer full;
    const Peer empty = startTokenServer(poolSize);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double held = cpuOf(full.getPeer(), cycleOnOneConnection(full.getPeer()), time);
        ratios.push_back(held / cpuOf(empty, cycleOnOneConnection(empty), time));
    }
    return quantile(ratios, 0.5);
}

double bytesPerConnection() {
    raiseDescriptorLimit();
    const Peer peer = startTokenServer(1);
    const double before = peer.server->residentBytes();
    std::vector<Connection> connections;
    for (int more = 0; more < idleConnections; ++more) {
        connections.emplace_back(peer.server->port);
        if (!connections.back().isOpen())
            fail("an idle connection was refused");
        connections.back().ask("PING\n");
    }
    return (peer.server->residentBytes() - before) / idleConnections;
}

double shareOfRefreshing(std::chrono::seconds time) {
    const FullServer full;
    constexpr auto interval = std::chrono::nanoseconds(std::chrono::seconds(96)) / poolSize;
    const auto start = steady_clock::now();
    const double before = full.get().cpuSeconds();
    std::size_t sent = 0;
    for (auto due = start; due < start + time; due += interval, ++sent) {
        std::this_thread::sleep_until(due);
        const Connection connection(full.get().port);
        if (!connection.isOpen())
            fail("the token server does not answer");
        const auto reply = connection.ask("REFRESH_TOKEN " + full.getIds()[sent] + "\n");
        if (reply != "+OK Token refreshed\n")
            fail("a refresh was refused: " + reply);
    }
    const std::chrono::duration<double> passed = steady_clock::now() - start;
    return (full.get().cpuSeconds() - before) / passed.count();
}

} // namespace norvane::bench
