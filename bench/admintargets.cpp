#include "admintargets.h"

#include "adminclient.h"
#include "connection.h"
#include "pooltargets.h"

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

ServerOptions withAdmin(unsigned short port) {
    ServerOptions options;
    options.settings = "ADMIN_PORT=" + std::to_string(port) + "\n";
    return options;
}

double p99OfPings(unsigned short port, std::chrono::seconds time) {
    const Connection probe(port);
    std::vector<double> latencies;
    const auto end = steady_clock::now() + time;
    while (steady_clock::now() < end) {
        const auto start = steady_clock::now();
        probe.ask("PING\n");
        latencies.push_back(std::chrono::duration<double>(steady_clock::now() - start).count());
    }
    return quantile(latencies, 0.99);
}

} // namespace

double adminToOff(const Plan& plan, std::size_t job) {
    const auto port = findFreePort();
    std::vector<Peer> peers;
    peers.push_back(startTokenServer(1000));
    peers.push_back(startTokenServer(1000, withAdmin(port)));
    peers[1].name += ", admin port";
    const Fetcher scraper(port, "/metrics", std::chrono::seconds(1));
    // Rounds of a second, so that each has its scrape.
    const Rounds rounds =
        measureInTurn(peers, [job](const Peer& peer) { return jobsFor(peer)[job]; },
                      {plan.rounds, std::chrono::seconds(1)});
    return ratio(rounds, &Sample::cpu, peers[1].name, peers[0].name);
}

LongList besideLongList(std::chrono::seconds time) {
    const auto port = findFreePort();
    const FullServer full(withAdmin(port));
    LongList result;
    result.bytes = full.bytesPerLease();
    result.p99Idle = p99OfPings(full.get().port, time);
    const Fetcher reader(port, "/api/leases", std::chrono::milliseconds(0));
    const auto start = steady_clock::now();
    result.p99 = p99OfPings(full.get().port, time);
    const std::chrono::duration<double> passed = steady_clock::now() - start;
    result.seconds = passed.count() / std::max(1, reader.getCount());
    return result;
}

} // namespace norvane::bench
