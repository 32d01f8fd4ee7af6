// Measures the token server beside the floor, Redis and memcached, and prints a Markdown document.

#include "admintargets.h"
#include "clustertargets.h"
#include "disktargets.h"
#include "pooltargets.h"
#include "tlstargets.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace {

using namespace norvane::bench;
using std::chrono::milliseconds;

struct Options {
    Plan getPlan() const { return {rounds, std::chrono::milliseconds(milliseconds)}; }

    int rounds = 15;
    int milliseconds = 300;
    /// Only the floor and the token server, and none of the slower figures: to see that it works.
    bool brief = false;
    /// Only what has to do with the disk.
    bool disk = false;
    /// Only what has to do with a pool in etcd.
    bool cluster = false;
    /// Only what has to do with the admin port.
    bool admin = false;
    /// Only what has to do with TLS.
    bool tls = false;
};

/// All jobs' rounds, printed as they come.
std::vector<Rounds> measureJobs(const Options& options) {
    std::vector<Peer> peers;
    peers.push_back(startFloor());
    peers.push_back(startTokenServer(1000));
    if (!options.brief) {
        peers.push_back(startTokenServer(1000, {true}));
        peers.push_back(startRedis(1000));
        peers.push_back(startMemcached());
    }
    std::vector<std::string> names(peers.size());
    std::transform(peers.begin(), peers.end(), names.begin(),
                   [](const Peer& peer) { return peer.name; });

    std::vector<Rounds> results;
    for (std::size_t job = 0; job < jobsFor(peers[0]).size(); ++job) {
        const auto jobOf = [job](const Peer& peer) { return jobsFor(peer)[job]; };
        results.push_back(measureInTurn(peers, jobOf, options.getPlan()));
        printJob(jobsFor(peers[0])[job].name, names, results.back());
    }
    return results;
}

void checkJobs(const std::vector<Rounds>& jobs, Targets& targets) {
    const auto toFloor = [&](std::size_t job) {
        return ratio(jobs[job], &Sample::cpu, "token server", "floor");
    };
    const auto toRedis = [&](std::size_t job, double Sample::*figure) {
        return ratio(jobs[job], figure, "token server", "Redis");
    };
    targets.atMost("CPU to the floor: PING on 1 connection", toFloor(0), 1.20);
    targets.atMost("CPU to the floor: PING on 50 connections", toFloor(1), 1.20);
    targets.atMost("CPU to the floor: PING, a connection each", toFloor(2), 1.20);
    targets.atMost("CPU to the floor: lease cycle on 50 connections", toFloor(3), 1.45);
    targets.atMost("CPU to Redis: lease cycle on 50 connections", toRedis(3, &Sample::cpu), 0.70);
    targets.atMost("CPU to Redis: lease cycle, a connection per command", toRedis(4, &Sample::cpu),
                   0.95);
    targets.atLeast("Requests per second to Redis: PING on 50 connections",
                    toRedis(1, &Sample::rate), 0.95);
}

void checkPool(const Options& options, Targets& targets) {
    targets.atMost("CPU of a lease cycle with 65,534 leases held, to none held",
                   fullToEmpty(options.getPlan()), 1.15);
    targets.atMost("Bytes per idle connection", bytesPerConnection(), 800, 0);
    targets.atMost("Bytes per connection that has sent a line of 40 kB",
                   bytesPerConnection(std::string(40000, 'x') + "\n"), 800, 0);
    const LongLines lines = besideLongLines(std::chrono::seconds(5));
    targets.atMost("Milliseconds of PING beside 64 endless lines, p99", 1e3 * lines.p99, 20, 1);
    targets.atMost("Bytes that 64 endless lines take", lines.bytes, 100000, 0);
    targets.atMost("Percent of a core for 65,535 holders who refresh",
                   100 * shareOfRefreshing(std::chrono::seconds(10)), 10, 1);
}

void checkLapses(const std::string& when, const Lapses& lapses, Targets& targets) {
    targets.atMost("Milliseconds until the next command when " + when, 1e3 * lapses.next, 20, 1);
    targets.atMost("Milliseconds of PING after that, p99", 1e3 * lapses.ping, 5, 1);
}

/// The median of five times: what else the machine does shows in some.
double longestPing(milliseconds flush) {
    std::vector<double> pings(5);
    std::generate(pings.begin(), pings.end(), [&] { return besideSlowDisk(flush).ping; });
    return quantile(pings, 0.5);
}

void checkDisk(const Options& options, Targets& targets) {
    targets.atMost("CPU of a refresh with leases in a file, to leases in memory",
                   fileToMemory(options.getPlan()), 1.03);
    targets.atMost("Milliseconds of 200 takes at once, a flush taking 20 ms more",
                   1e3 * besideSlowDisk(milliseconds(20)).takes, 1000, 0);
    targets.atMost("Milliseconds of PING beside them, a flush taking 500 ms more",
                   1e3 * longestPing(milliseconds(500)), 20, 1);
    targets.atMost("Milliseconds from the start of a server to its first reply, 65,535 leases held",
                   1e3 * startWithFullFile(), 1000, 0);
    checkLapses("65,535 lapse, with a file, the admin port and an event log", besideLapsesInFile(),
                targets);
}

void checkAdmin(const Options& options, Targets& targets) {
    const char* const jobs[] = {"PING on 50 connections", "lease cycle on 50 connections"};
    const std::size_t numbers[] = {1, 3};
    for (std::size_t job = 0; job < 2; ++job)
        targets.atMost("CPU with the admin port on, scraped each second, to off: " +
                           std::string(jobs[job]),
                       adminToOff(options.getPlan(), numbers[job]), 1.02, 3);
    const LongList list = besideLongList(std::chrono::seconds(5));
    targets.atMost("Milliseconds of PING beside reading 65,534 leases again and again, p99",
                   1e3 * list.p99, 5, 2);
    targets.atMost("The same with nobody reading", 1e3 * list.p99Idle, 5, 2);
    targets.atMost("Milliseconds to read them", 1e3 * list.seconds, 1000, 0);
    targets.atMost("Bytes per lease with the admin port on", list.bytes, 300, 0);
}

void checkTls(const Options& options, Targets& targets) {
    measureFlood(false, targets);
    measureFlood(true, targets);
    measureHellos(targets);
    measureTls(options.getPlan(), targets);
    measureTlsMemory(targets);
}

/// Only what the options name; whether they name anything.
bool measurePart(const Options& options, Targets& targets) {
    if (options.brief) {
        measureJobs(options);
        measureDurableTakes(options.getPlan(), false, targets);
        return true;
    }
    if (options.cluster) {
        measureCluster(options.getPlan(), targets);
    } else if (options.disk) {
        measureDurableTakes(options.getPlan(), true, targets);
        checkDisk(options, targets);
    } else if (options.admin) {
        checkAdmin(options, targets);
    } else if (options.tls) {
        checkTls(options, targets);
    } else {
        return false;
    }
    targets.print();
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    CLI::App application("Measures the token server beside others; prints Markdown.");
    application.add_option("--rounds", options.rounds, "Rounds of each job")->capture_default_str();
    application.add_option("--milliseconds", options.milliseconds, "Length of a round")
        ->capture_default_str();
    application.add_flag("--brief", options.brief, "Only see that it works");
    application.add_flag("--disk", options.disk, "Only leases in a file");
    application.add_flag("--cluster-speed", options.cluster, "Only leases in etcd");
    application.add_flag("--admin", options.admin, "Only the admin port");
    application.add_flag("--tls", options.tls, "Only TLS");
    CLI11_PARSE(application, argc, argv);

    pinTo(1);
    printHead();
    Targets targets;
    if (measurePart(options, targets))
        return 0;
    const FullServer lapsing; // first: its leases have two minutes to go
    checkJobs(measureJobs(options), targets);
    measureDurableTakes(options.getPlan(), true, targets);
    checkPool(options, targets);
    checkDisk(options, targets);
    checkAdmin(options, targets);
    checkTls(options, targets);
    targets.atMost("Bytes per lease", lapsing.bytesPerLease(), 100, 0);
    checkLapses("65,534 leases lapse at once", lapsing.lapse(), targets);
    targets.print();
}
