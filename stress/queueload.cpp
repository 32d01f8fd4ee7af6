// What a line of waiters does to them: how fast a token is handed over, how fairly, and whether all
// holds while waiters vanish; beside what asking each second does. Prints Markdown.
//
//     queueload [--brief]

#include "peers.h"
#include "report.h"
#include "waiter.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <iostream>
#include <list>
#include <numeric>

#include "connection.h"

namespace {

using namespace norvane::bench;
using norvane::BootClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

/// How much later than it happened something may be known here.
constexpr milliseconds margin(20);

/// A server with a line, and waiters at it.
class Trial {
public:
    explicit Trial(int nbTokens)
        : nbTokens(nbTokens), peer(startTokenServer(nbTokens, {false, "", {}, "QUEUE=yes\n"})) {
        field.server = {boost::asio::ip::address_v4::loopback(), peer.server->port};
    }

    void add(int number, const WaiterHabit& habit) { waiters.emplace_back(field, number, habit); }
    void runFor(BootClock::duration time) { field.loop.run_for(time); }
    /// Until nobody has anything more to do.
    double runOut() {
        const Moment begin = BootClock::now();
        field.loop.run();
        return std::chrono::duration<double>(BootClock::now() - begin).count();
    }
    std::string ask(const std::string& request) const {
        return boost::trim_copy(Connection(peer.server->port).ask(request + "\n"));
    }
    WaitVerdict judgeLine() const {
        return judgeWaits(field.waits, static_cast<std::size_t>(nbTokens), margin);
    }

    const int nbTokens;
    Peer peer;
    WaitingField field;
    std::list<Waiter> waiters;
};

/// Two loops and one token: from one's release to the other's start.
void checkHandOver(seconds time, Targets& targets) {
    for (const bool polls : {false, true}) {
        Trial trial(1);
        for (int number = 0; number < 2; ++number)
            trial.add(number, {milliseconds(polls ? 20 : 1), -1, 0, polls});
        trial.runFor(time);
        std::vector<double> gaps;
        const Exchange* release = nullptr;
        for (const auto& each : trial.field.leases) {
            if (each.kind == Exchange::Kind::release)
                release = &each;
            else if (release != nullptr && release->client != each.client)
                gaps.push_back(
                    std::chrono::duration<double>(each.answered - release->sent).count());
        }
        if (!polls)
            targets.atMost("Milliseconds from a release to the next holder's start, p99",
                           1e3 * quantile(gaps, 0.99), 5);
        else if (!gaps.empty())
            std::cout << "- asking each second instead, from a release to the next holder's start: "
                      << number(1e3 * quantile(gaps, 0.5), 0) << " ms (median of " << gaps.size()
                      << ")\n";
    }
}

/// Two loops and one token: who gets it how often.
void checkShares(seconds time, Targets& targets) {
    Trial trial(1);
    for (int number = 0; number < 2; ++number)
        trial.add(number, {milliseconds(100)});
    trial.runFor(time);
    const auto& starts = trial.field.starts;
    const auto first = static_cast<double>(std::count(starts.begin(), starts.end(), 0));
    targets.atMost("Percent that the share of one of two loops differs from a half",
                   std::abs(100 * first / static_cast<double>(starts.size()) - 50), 5);
}

/// Jobs of a second, one token each.
void checkJobs(int nbJobs, int nbTokens, Targets& targets) {
    Trial trial(nbTokens);
    for (int number = 0; number < nbJobs; ++number)
        trial.add(number, {seconds(1), 1});
    const double time = trial.runOut();
    const std::string what =
        std::to_string(nbJobs) + " jobs of a second for " + std::to_string(nbTokens) + " tokens";
    targets.atMost(what + ": seconds to the ideal", time * nbTokens / nbJobs, 1.03, 3);
    // Those whose tokens become free at once may start in any order.
    const auto& starts = trial.field.starts;
    int moved = 0;
    for (std::size_t at = 0; at < starts.size(); ++at)
        moved = std::max(moved, std::abs(starts[at] - static_cast<int>(at)));
    targets.atMost(what + ": places that one has moved in the order of arrival", moved, 0, 0);
}

/// Waiters that vanish.
void checkVanishing(seconds time, Targets& targets) {
    Trial trial(5);
    for (int number = 0; number < 200; ++number)
        trial.add(number, {milliseconds(5 + number % 20), -1, 20});
    trial.runFor(time);
    const Verdict leases = judge(trial.field.leases, trial.nbTokens, BootClock::now());
    const WaitVerdict line = trial.judgeLine();
    std::cout << "- waiters that vanish: " << trial.field.waits.waits.size() << " waits, "
              << trial.field.starts.size() << " tokens handed over, "
              << trial.field.waits.releases.size() << " given back; "
              << trial.ask("NB_WAITING").substr(4) << " wait, "
              << trial.ask("NB_FREE_TOKENS").substr(4) << " free\n";
    targets.atMost("Waiters that vanish: holders too many",
                   static_cast<double>(leases.surplus.size() + leases.shared.size() +
                                       leases.wrong.size() + leases.lost.size()),
                   0, 0);
    targets.atMost("Waiters that vanish: clients overtaken",
                   static_cast<double>(line.overtaken.size()), 0, 0);
    for (std::size_t at = 0; at < line.overtaken.size() && at < 10; ++at)
        std::cout << "    - " << line.overtaken[at].what << "\n";
    targets.atMost("Waiters that vanish: milliseconds that a token is idle, p99",
                   1e3 * quantile(line.idle, 0.99), 5);
}

} // namespace

int main(int argc, char* argv[]) {
    const bool isBrief = argc > 1 && std::string(argv[1]) == "--brief";
    pinTo(1);
    Targets targets;
    checkHandOver(seconds(isBrief ? 1 : 20), targets);
    checkShares(seconds(isBrief ? 1 : 120), targets);
    checkVanishing(seconds(isBrief ? 2 : 60), targets);
    if (!isBrief) {
        checkJobs(50, 5, targets);
        checkJobs(500, 20, targets);
    }
    targets.print();
}
