#include "tlstargets.h"

#include "connection.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

constexpr std::size_t floodSize = 2000;
constexpr int idleTlsConnections = 1000;
constexpr std::size_t nbHellos = 18000;
constexpr std::size_t nbProper = 36; ///< clients beside those
constexpr std::chrono::seconds comeAgainTime(5);
constexpr int helloLimit = 20; ///< seconds that each of them has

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

/// The first message of a handshake.
std::string createHello() {
    SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
    SSL* const ssl = SSL_new(context);
    BIO* const sent = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), sent);
    SSL_connect(ssl);
    std::string hello(4096, '\0');
    hello.resize(static_cast<std::size_t>(BIO_read(sent, hello.data(), 4096)));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

/// Keeps so many connections that have sent it, until it goes. One that has lost its place comes
/// again five seconds later.
class HelloFlood {
public:
    HelloFlood(unsigned short port, std::size_t size)
        : port(port), descriptors(size), thread([this] { run(); }) {}
    HelloFlood(const HelloFlood&) = delete;
    HelloFlood& operator=(const HelloFlood&) = delete;
    ~HelloFlood() {
        ending = true;
        thread.join();
        for (const int descriptor : descriptors)
            close(descriptor);
        close(poller);
    }
    int getNbSent() const { return nbSent; }

private:
    void run() {
        for (std::size_t at = 0; at < descriptors.size() && !ending; ++at)
            begin(at);
        epoll_event events[256];
        while (!ending) {
            for (; !lost.empty() && lost.front().first < steady_clock::now(); lost.pop_front())
                begin(lost.front().second);
            const int nbReady = epoll_wait(poller, events, 256, 10);
            for (const auto* event = events; event < events + nbReady; ++event)
                proceed(event->data.u64, event->events);
        }
    }

    void begin(std::size_t at) {
        const int made = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        setsockopt(made, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + nbBegun++ % 100);
        (void)bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        (void)connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = at;
        epoll_ctl(poller, EPOLL_CTL_ADD, made, &event);
        descriptors[at] = made;
    }

    void proceed(std::size_t at, std::uint32_t ready) {
        char answer[4096];
        const int descriptor = descriptors[at];
        ssize_t size = (ready & EPOLLIN) != 0 ? 1 : -1;
        while (size > 0)
            size = recv(descriptor, answer, sizeof answer, 0);
        if ((ready & (EPOLLHUP | EPOLLERR)) != 0 || size == 0) {
            close(std::exchange(descriptors[at], -1));
            lost.emplace_back(steady_clock::now() + comeAgainTime, at);
        } else if ((ready & EPOLLIN) == 0) {
            send(descriptor, hello.data(), hello.size(), MSG_NOSIGNAL);
            ++nbSent;
        }
    }

    const unsigned short port;
    const std::string hello = createHello();
    const int poller = epoll_create1(0);
    std::vector<int> descriptors;
    std::deque<std::pair<steady_clock::time_point, std::size_t>> lost; ///< when they come again
    std::uint32_t nbBegun = 0;
    std::atomic<int> nbSent{0};
    std::atomic<bool> ending{false};
    std::thread thread;
};

/// Seconds until a reply came, or infinity.
double askOverTls(SSL_CTX* context, unsigned short port) {
    const auto start = steady_clock::now();
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{helloLimit, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit); // of the connect too
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    SSL* const ssl = SSL_new(context);
    SSL_set_fd(ssl, descriptor);
    char reply = 0;
    const bool isAnswered =
        connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        SSL_connect(ssl) == 1 && SSL_write(ssl, "PING\n", 5) == 5 && SSL_read(ssl, &reply, 1) == 1;
    SSL_free(ssl);
    close(descriptor);
    const std::chrono::duration<double> passed = steady_clock::now() - start;
    return isAnswered ? passed.count() : std::numeric_limits<double>::infinity();
}

/// Resident, of idle ones.
double bytesPerTlsConnection(const Peer& peer) {
    raiseDescriptorLimit();
    TlsClients clients(false);
    const double before = peer.server->residentBytes();
    std::vector<Connection> connections;
    for (int more = 0; more < idleTlsConnections; ++more)
        connections.emplace_back(peer.tlsPort, &clients).ask(peer.ping.request(""));
    return (peer.server->residentBytes() - before) / idleTlsConnections;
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

void measureHellos(Targets& targets) {
    raiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN); // a client that the server gives up
    const Peer peer = startTokenServer(1, withTls());
    SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
    std::vector<double> times(nbProper);
    {
        const HelloFlood flood(peer.tlsPort, nbHellos);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<std::thread> clients;
        for (auto& time : times) {
            clients.emplace_back([&] { time = askOverTls(context, peer.tlsPort); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (auto& client : clients)
            client.join();
        std::cout << "\n## Clients over TLS beside 18,000 that only begin\n\n"
                  << flood.getNbSent() << " were begun; p50 " << number(quantile(times, 0.5), 2)
                  << " s, longest " << number(quantile(times, 1), 2) << " s" << std::endl;
    }
    SSL_CTX_free(context);
    const auto nbServed =
        std::count_if(times.begin(), times.end(), [](double time) { return time < helloLimit; });
    targets.atLeast("Clients of 36 that are served within 20 s beside 18,000 who only begin",
                    static_cast<double>(nbServed), nbProper);
    targets.atMost("Seconds until they are, p50", quantile(times, 0.5), 2, 2);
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
