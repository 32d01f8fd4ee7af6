#include "pooltargets.h"

#include "connection.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <sys/socket.h>
#include <thread>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

constexpr int idleConnections = 10000;

/// A lease cycle on one connection: a full pool has one token to give.
Job cycleOnOneConnection(const Peer& peer) {
    return {"lease cycle on 1 connection", 1, false, peer.lease};
}

double cpuOfCycle(const Peer& peer, std::chrono::milliseconds time) {
    return measure(peer, cycleOnOneConnection(peer), time).cpu;
}

} // namespace

FullServer::FullServer(const ServerOptions& options) : peer(startTokenServer(poolSize, options)) {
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

Lapses FullServer::lapse() const {
    std::this_thread::sleep_until(lastTake + allLapsed);
    return besideLapses(peer.server->port, poolSize);
}

Lapses besideLapses(unsigned short port, int poolSize) {
    const Connection connection(port);
    if (!connection.isOpen())
        fail("the token server does not answer");
    const auto measure = [&connection](const std::string& request, const std::string& expected) {
        const auto start = steady_clock::now();
        const std::string reply = connection.ask(request);
        const std::chrono::duration<double> pause = steady_clock::now() - start;
        if (reply != expected)
            fail("not all leases have lapsed: " + reply);
        return pause.count();
    };
    measure("PING\n", "+OK PONG\n"); // which finds no lapses
    Lapses result;
    result.next = measure("NB_FREE_TOKENS\n", "+OK " + std::to_string(poolSize) + "\n");
    std::vector<double> pings(500);
    std::generate(pings.begin(), pings.end(), [&] { return measure("PING\n", "+OK PONG\n"); });
    result.ping = quantile(pings, 0.99);
    return result;
}

double fullToEmpty(const Plan& plan) {
    const FullServer full;
    const Peer empty = startTokenServer(poolSize);
    std::vector<double> ratios;
    for (int round = 0; round < plan.rounds; ++round) {
        const double held = cpuOfCycle(full.getPeer(), plan.time);
        ratios.push_back(held / cpuOfCycle(empty, plan.time));
    }
    return quantile(ratios, 0.5);
}

double bytesPerConnection(const std::string& line) {
    raiseDescriptorLimit();
    const Peer peer = startTokenServer(1);
    const double before = peer.server->residentBytes();
    std::vector<Connection> connections;
    for (int more = 0; more < idleConnections; ++more) {
        connections.emplace_back(peer.server->port);
        if (!connections.back().isOpen())
            fail("an idle connection was refused");
        if (!line.empty())
            connections.back().ask(line);
        connections.back().ask("PING\n");
    }
    return (peer.server->residentBytes() - before) / idleConnections;
}

LongLines besideLongLines(std::chrono::seconds time) {
    const Peer peer = startTokenServer(1);
    const auto connect = [&peer] { return Connection(peer.server->port); };
    const Connection probe = connect();
    probe.ask("PING\n");
    const double before = peer.server->residentBytes();
    std::vector<Connection> connections(64);
    std::generate(connections.begin(), connections.end(), connect);
    const std::string text(16384, 'x');

    LongLines result;
    std::vector<double> latencies;
    const auto end = steady_clock::now() + time;
    while (steady_clock::now() < end) {
        const auto start = steady_clock::now();
        probe.send("PING\n");
        for (std::string reply; !probe.receive(reply);)
            for (const auto& connection : connections)
                send(connection.getDescriptor(), text.data(), text.size(), MSG_DONTWAIT);
        latencies.push_back(std::chrono::duration<double>(steady_clock::now() - start).count());
        result.bytes = std::max(result.bytes, peer.server->residentBytes() - before);
    }
    result.p99 = quantile(latencies, 0.99);
    return result;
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
