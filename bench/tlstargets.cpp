#include "tlstargets.h"

#include "connection.h"

#include <iostream>
#include <map>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

constexpr std::size_t floodSize = 2000;
constexpr int idleConnections = 1000;

ServerOptions withTls() {
    ServerOptions options;
    options.tls = true;
    return options;
}

/// Handshakes of all, begun without waiting for any to end. The probe's own processor does them, a
/// step at a time. They are connected before: a connect that the system has no room for would wait
/// for a second, and the flood with it.
class Handshakes {
public:
    Handshakes(unsigned short port, bool everySecondStalls)
        : everySecondStalls(everySecondStalls), connections(floodSize), replies(floodSize) {
        for (std::size_t at = 0; at < floodSize; ++at) {
            connections[at] = Connection(port, &clients);
            if (at % 64 == 63)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    Handshakes(const Handshakes&) = delete;
    Handshakes& operator=(const Handshakes&) = delete;
    ~Handshakes() { close(poller); }

    /// Begins one, or goes on with one that the server has answered, if there is one.
    void step() {
        if (nbBegun < connections.size())
            return begin(nbBegun++);
        epoll_event event{};
        if (epoll_wait(poller, &event, 1, 0) == 1)
            proceed(event.data.u64);
    }

    std::size_t getNbDone() const { return nbDone; }
    std::size_t getNbWanted() const { return everySecondStalls ? floodSize / 2 : floodSize; }

private:
    void begin(std::size_t at) {
        connections[at].send("PING\n");
        if (everySecondStalls && at % 2 == 0)
            return;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = at;
        epoll_ctl(poller, EPOLL_CTL_ADD, connections[at].getDescriptor(), &event);
    }

    void proceed(std::size_t at) {
        if (!connections[at].receive(replies[at]))
            return;
        if (replies[at] != "+OK PONG\n")
            fail("a handshake led to " + replies[at]);
        epoll_ctl(poller, EPOLL_CTL_DEL, connections[at].getDescriptor(), nullptr);
        ++nbDone;
    }

    TlsClients clients{false};
    const bool everySecondStalls;
    const int poller = epoll_create1(0);
    std::vector<Connection> connections;
    std::vector<std::string> replies;
    std::size_t nbBegun = 0;
    std::size_t nbDone = 0;
};

/// The clients of each peer: its tickets are no good elsewhere.
using AllClients = std::map<std::string, TlsClients>;

Rounds measureOverTls(const std::vector<Peer>& peers, Job (*job)(const Peer&), bool resumes,
                      const Plan& plan) {
    AllClients clients;
    const auto jobOf = [&](const Peer& peer) {
        Job own = job(peer);
        own.tls = &clients.try_emplace(peer.name, resumes).first->second;
        return own;
    };
    Rounds rounds = measureInTurn(peers, jobOf, plan);
    for (const auto& [name, those] : clients)
        if (resumes && those.getFull() > those.getResumed() / 10)
            fail(name + " does not resume sessions");
    printJob(job(peers[0]).name + (resumes ? ", resumed" : ""), {peers[0].name, peers[1].name},
             rounds);
    return rounds;
}

Job pingEach(const Peer& peer) {
    return {"PING over TLS, a connection each, 50 at a time", 50, true, {peer.ping}};
}

Job leaseCycleEach(const Peer& peer) {
    return {"lease cycle over TLS, a connection per command, 50 at a time", 50, true, peer.lease};
}

Job leaseCycle(const Peer& peer) {
    return {"lease cycle on 50 connections over TLS", 50, false, peer.lease};
}

/// What a client of the port that is not encrypted sees meanwhile.
struct Flood {
    std::vector<double> pings; ///< seconds that each took
    double rate;               ///< handshakes a second that came to their end
};

Flood besideHandshakes(bool everySecondStalls) {
    raiseDescriptorLimit();
    const Peer peer = startTokenServer(1, withTls());
    const Connection probe(peer.server->port);
    probe.ask("PING\n");
    Handshakes handshakes(peer.tlsPort, everySecondStalls);
    std::vector<double> latencies;
    const auto start = steady_clock::now();
    while (handshakes.getNbDone() < handshakes.getNbWanted()) {
        const auto sent = steady_clock::now();
        probe.send("PING\n");
        for (std::string reply; !probe.receive(reply);)
            handshakes.step();
        latencies.push_back(std::chrono::duration<double>(steady_clock::now() - sent).count());
    }
    const std::chrono::duration<double> passed = steady_clock::now() - start;
    return {latencies, static_cast<double>(handshakes.getNbDone()) / passed.count()};
}

/// Resident, of idle ones.
double bytesPerTlsConnection(const Peer& peer) {
    raiseDescriptorLimit();
    TlsClients clients(false);
    const double before = peer.server->residentBytes();
    std::vector<Connection> connections;
    for (int more = 0; more < idleConnections; ++more)
        connections.emplace_back(peer.tlsPort, &clients).ask(peer.ping.request(""));
    return (peer.server->residentBytes() - before) / idleConnections;
}

} // namespace

void measureFlood(bool everySecondStalls, Targets& targets) {
    const std::string beside = std::string("2,000 TLS handshakes") +
                               (everySecondStalls ? ", every second of which stalls" : "");
    const Flood flood = besideHandshakes(everySecondStalls);
    std::cout << "\n## PING without TLS beside " << beside
              << "\n\n| PINGs | p50 | p99 | longest | handshakes/s |\n|--:|--:|--:|--:|--:|\n| "
              << flood.pings.size() << " | " << number(1e6 * quantile(flood.pings, 0.5), 0)
              << " µs | " << number(1e6 * quantile(flood.pings, 0.99), 0) << " µs | "
              << number(1e6 * quantile(flood.pings, 1), 0) << " µs | " << number(flood.rate, 0)
              << " |" << std::endl;
    targets.atMost("Milliseconds of PING beside " + beside + ", p99",
                   1e3 * quantile(flood.pings, 0.99), 20, 1);
}

void measureTls(const Plan& plan, Targets& targets) {
    std::vector<Peer> peers;
    peers.push_back(startTokenServer(1000, withTls()));
    peers.push_back(startRedis(1000, false, true));
    const auto measure = [&](Job (*job)(const Peer&), bool resumes, double Sample::*figure) {
        const Rounds rounds = measureOverTls(peers, job, resumes, plan);
        return ratio(rounds, figure, peers[0].name, peers[1].name);
    };
    const auto checkRate = [&](const std::string& what, Job (*job)(const Peer&), bool resumes) {
        targets.atLeast("Requests per second to Redis: " + what,
                        measure(job, resumes, &Sample::rate), 1.0);
    };
    // A full handshake takes the client longer than the server: the rate is that of the load.
    const auto checkCpu = [&](const std::string& what, Job (*job)(const Peer&)) {
        targets.atMost("CPU to Redis: " + what, measure(job, false, &Sample::cpu), 1.0);
    };
    checkCpu("PING, a TLS connection each", pingEach);
    checkRate("PING, a resumed TLS connection each", pingEach, true);
    checkCpu("lease cycle, a TLS connection per command", leaseCycleEach);
    checkRate("lease cycle, a resumed TLS connection per command", leaseCycleEach, true);
    checkRate("lease cycle on 50 TLS connections", leaseCycle, false);
}

void measureTlsMemory(Targets& targets) {
    const double redis = bytesPerTlsConnection(startRedis(1, false, true));
    const double own = bytesPerTlsConnection(startTokenServer(1, withTls()));
    targets.atMost("Bytes per idle TLS connection; the limit is what Redis takes", own, redis, 0);
}

} // namespace norvane::bench
