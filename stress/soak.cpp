// Five minutes of 500 clients, proper and hostile, a third of them over TLS, with a probe and an
// observer beside them; prints what came of it and fails if anything is lost.
//
//     soak [SECONDS [admin]]
//
// With admin, the server has an admin port, where somebody reads all that there is, and others
// send half of a request, too much of it, or rubbish, or do not read.

#include "adminclient.h"
#include "load.h"
#include "peers.h"
#include "plug.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace norvane::bench;
using std::chrono::steady_clock;

constexpr int nbTokens = 200;
constexpr int nbClients = 500;

/// What the clients have done. A count that bounds from below is raised after the fact, one that
/// bounds from above before it.
struct Counts {
    std::atomic<long> takesSent{0}, takesGot{0}, takesRefused{0};
    std::atomic<long> releasesSent{0}, releasesDone{0};
    std::atomic<long> orderlyEnds{0}, resets{0}, failures{0};
    /// Resets that look like ends where they cross the server's ticket.
    std::atomic<long> tlsResets{0};
};

/// One of the 500.
class Client {
public:
    /// tls: whose client it is; none where that is null.
    Client(unsigned short port, TlsClients* tls, Counts& counts, unsigned seed)
        : port(port), tls(tls), counts(counts), random(seed) {}

    void run(steady_clock::time_point end) {
        while (steady_clock::now() < end) {
            const auto kind = random() % 1000;
            if (kind < 600)
                leaseProperly();
            else if (kind < 998)
                misbehave(kind);
            else
                endless();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        }
    }

private:
    void leaseProperly() {
        std::string reply;
        {
            const Plug plug(port, tls);
            ++counts.takesSent;
            reply = plug.ask("TAKE_TOKEN");
        }
        ++counts.orderlyEnds;
        if (reply.rfind("+OK ", 0) != 0) {
            ++(reply == "-ERR No token available. Please wait." ? counts.takesRefused
                                                                : counts.failures);
            return;
        }
        ++counts.takesGot;
        const std::string id = reply.substr(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        {
            const Plug plug(port, tls);
            if (plug.ask("REFRESH_TOKEN " + id) != "+OK Token refreshed")
                ++counts.failures;
            ++counts.releasesSent;
            if (plug.ask("RELEASE_TOKEN " + id) != "+OK Token released")
                ++counts.failures;
            ++counts.releasesDone;
            plug.send("BYE\n");
            if (!plug.line().empty())
                ++counts.failures;
        }
        ++counts.orderlyEnds;
    }

    void misbehave(unsigned long kind) {
        Plug plug(port, tls);
        bool resets = kind % 2 == 0;
        const bool raw = tls != nullptr && kind < 800 && kind % 4 < 2;
        if (kind < 700) {
            // Half a handshake, or half a line.
            raw ? plug.sendRaw({"\x16\x03\x01\x02\x00\x01", 6}) : plug.send("REFRESH_TO");
        } else if (raw) {
            plug.sendRaw(garbage()); // at which the server hangs up
            plug.line();
            resets = true;
        } else if (kind < 800) {
            plug.send(garbage());
            plug.line();
        } else if (kind < 900) {
            if (resets)
                plug.send("PING\n"); // and does not read
        } else if (kind < 905) {
            plug.line(); // silence until the server hangs up
            ++counts.orderlyEnds;
            return;
        }
        if (resets)
            plug.reset();
        ++(!resets ? counts.orderlyEnds : tls && !raw ? counts.tlsResets : counts.resets);
    }

    std::string garbage() {
        std::string text(random() % 3000, '\0');
        for (auto& character : text)
            do
                character = static_cast<char>(random());
            while (character == '\n');
        return text + "\n";
    }

    /// A line of 16 MiB that holds eight million words.
    void endless() {
        static const std::string words = [] {
            std::string text(16 << 20, 'x');
            for (std::size_t at = 1; at < text.size(); at += 2)
                text[at] = ' ';
            return text;
        }();
        const Plug plug(port, tls);
        if (plug.ask(words) != "-ERR Incorrect command")
            ++counts.failures;
        ++counts.orderlyEnds;
    }

    const unsigned short port;
    TlsClients* const tls;
    Counts& counts;
    std::mt19937 random;
};

/// Every third client is one of those over TLS.
void runClient(const Peer& peer, TlsClients& tls, Counts& counts, unsigned seed,
               steady_clock::time_point end) {
    if (seed % 3 == 0)
        Client(peer.tlsPort, &tls, counts, seed).run(end);
    else
        Client(peer.server->port, nullptr, counts, seed).run(end);
}

void findAlive(unsigned short port) {
    if (Plug(port).ask("PING") != "+OK PONG")
        fail("the server does not answer");
    std::this_thread::sleep_for(std::chrono::seconds(1)); // for it to have closed that connection
}

void printTimes(const std::vector<double>& latencies) {
    std::cout << "probes " << latencies.size() << ", p50 " << 1e3 * quantile(latencies, 0.5)
              << " ms, p99 " << 1e3 * quantile(latencies, 0.99) << " ms, longest "
              << 1e3 * quantile(latencies, 1) << " ms\n";
}

/// A well-behaved client that asks every 10 ms; the seconds that each answer took.
std::vector<double> probe(unsigned short port, steady_clock::time_point end) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10); // ahead of the 500 on this machine
    const Plug plug(port);
    std::vector<double> latencies;
    while (steady_clock::now() < end) {
        const auto start = steady_clock::now();
        if (plug.ask("PING") != "+OK PONG")
            fail("the probe got no answer");
        latencies.push_back(std::chrono::duration<double>(steady_clock::now() - start).count());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10));
    }
    return latencies;
}

/// Compares the pool with what the clients have done; the number of looks.
long observe(unsigned short port, const Counts& counts, steady_clock::time_point end) {
    const Plug plug(port);
    long looks = 0;
    for (; steady_clock::now() < end; ++looks) {
        const long got = counts.takesGot;
        const long notHeld = counts.takesRefused + counts.releasesDone;
        const std::string reply = plug.ask("NB_FREE_TOKENS");
        const long held = nbTokens - std::stol(reply.substr(4));
        if (held < 0 || held > nbTokens || held < got - counts.releasesSent ||
            held > counts.takesSent - notHeld)
            fail("the pool does not hold what the clients took: " + std::to_string(held));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return looks;
}

long descriptorsOf(pid_t id) {
    const std::filesystem::directory_iterator files("/proc/" + std::to_string(id) + "/fd");
    return std::distance(begin(files), end(files));
}

long countInFile(const std::string& name, const std::string& wanted) {
    std::ifstream file(name);
    long found = 0;
    for (std::string line; std::getline(file, line);)
        found += line.rfind(wanted, 0) == 0 ? 1 : 0;
    return found;
}

/// Clients of the admin port that misbehave, one after another.
void misuseAdminPort(unsigned short port, steady_clock::time_point end) {
    const std::string requests[] = {
        "GET /api/lea", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x'), "\x16\x03\x01\r\n\r\n",
        "POST / HTTP/1.1\r\n\r\n", "GET /api/leases HTTP/1.1\r\n\r\n"};
    while (steady_clock::now() < end)
        for (const auto& request : requests) {
            const Plug plug(port);
            plug.send(request);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
}

/// Clients that read what the admin port has, again and again; none for port 0.
std::list<Fetcher> readAdminPort(unsigned short port) {
    std::list<Fetcher> readers;
    for (const char* const path : {"/metrics", "/api/leases", "/api/pool", "/api/history"})
        if (port != 0)
            readers.emplace_back(port, path, std::chrono::milliseconds(500));
    return readers;
}

/// A server with a TLS port, and an admin port, unless that is 0.
Peer startServer(unsigned short adminPort) {
    ServerOptions options{true};
    options.tls = true;
    if (adminPort != 0)
        options.settings = "ADMIN_PORT=" + std::to_string(adminPort) + "\n";
    return startTokenServer(nbTokens, options);
}

} // namespace

int main(int argc, char* argv[]) {
    const std::chrono::seconds time(argc > 1 ? std::atoi(argv[1]) : 300);
    const unsigned short adminPort = argc > 2 ? findFreePort() : 0;
    const Peer peer = startServer(adminPort);
    const auto port = peer.server->port;
    findAlive(port);
    const long begunBefore = countInFile(peer.log, "** New connection");
    const double memoryBefore = peer.server->residentBytes();
    const long descriptorsBefore = descriptorsOf(peer.server->getId());

    Counts counts;
    TlsClients tls(true);
    std::vector<double> latencies;
    long looks = 0;
    const auto end = steady_clock::now() + time;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { latencies = probe(port, end); });
    threads.emplace_back([&] { looks = observe(port, counts, end); });
    for (unsigned seed = 0; seed < nbClients; ++seed)
        threads.emplace_back([&, seed] { runClient(peer, tls, counts, seed, end); });
    auto readers = readAdminPort(adminPort);
    if (adminPort != 0)
        threads.emplace_back([&] { misuseAdminPort(adminPort, end); });
    for (auto& thread : threads)
        thread.join();
    readers.clear();
    counts.orderlyEnds += 2; // the probe's and the observer's
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const long begun = countInFile(peer.log, "** New connection") - begunBefore;
    const long ended = countInFile(peer.log, "** Connection ended") - begunBefore;
    const double memoryAfter = peer.server->residentBytes();
    const long descriptorsAfter = descriptorsOf(peer.server->getId());
    const std::string free = Plug(port).ask("NB_FREE_TOKENS");
    printTimes(latencies);
    std::cout << "clients " << nbClients << ", seconds " << time.count() << ", takes "
              << counts.takesGot << ", refused " << counts.takesRefused << ", handshakes "
              << tls.getFull() << ", resumptions " << tls.getResumed() << "\nlooks at the pool "
              << looks << ", free at the end: " << free << "\nbeginnings " << begun
              << ", ends owed " << counts.orderlyEnds << ", logged " << ended << ", resets "
              << counts.resets << ", over TLS " << counts.tlsResets << "\nresident kB "
              << memoryBefore / 1e3 << " before, " << memoryAfter / 1e3 << " after; descriptors "
              << descriptorsBefore << " before, " << descriptorsAfter << " after\nwrong replies "
              << counts.failures << std::endl;
    if (free != "+OK " + std::to_string(nbTokens) || ended < counts.orderlyEnds ||
        ended > counts.orderlyEnds + counts.tlsResets || descriptorsAfter != descriptorsBefore ||
        memoryAfter > memoryBefore + 5e6 || counts.failures != 0 ||
        quantile(latencies, 0.99) > 0.020)
        fail("see above");
}
