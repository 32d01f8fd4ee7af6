// Clients of the pool of three servers on 127.0.0.1 to 3, and a probe among them; prints what they
// saw and whether their history keeps what the pool promises. A line on standard input says that a
// fault begins, its kind before a colon; the end of the input is the end.
//
//     clusterload CLIENTS TOKENS PORT PERIOD HISTORY

#include "report.h"
#include "retryingclient.h"

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {

using namespace norvane::bench;
using norvane::BootClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

/// What the clients saw from the beginning of a fault of one kind until that of the next.
struct Row {
    int count = 0;
    BootClock::duration clientGap{};
    BootClock::duration probeGap{};
    long lost = 0;
};

struct Phase {
    Moment begin;
    std::string kind;
};

double inSeconds(BootClock::duration time) { return std::chrono::duration<double>(time).count(); }

/// How long a client holds its token: some briefly, some for a while, most for good.
seconds holdOf(int client) { return seconds(client % 10 == 0 ? 2 : client % 10 < 4 ? 60 : 0); }

class Trial {
public:
    Trial(int nbClients, long nbTokens, unsigned short port, seconds period);
    void run() { field.loop.run(); }
    /// Prints what came of it; whether all that was promised was kept.
    bool report();
    void saveHistory(const std::string& file) const;

private:
    void readFault();
    Row& findRow(Moment when);
    void printTable() const;
    void printTotals() const;
    void printFindings(const std::string& what, const std::vector<Finding>& findings) const;

    const long nbTokens;
    const Moment begun = BootClock::now();
    std::vector<Phase> phases{{begun, "none yet"}};
    std::map<std::string, Row> rows;
    Field field;
    std::deque<RetryingClient> clients;
    boost::asio::posix::stream_descriptor input{field.loop, STDIN_FILENO};
    std::string text;
};

Trial::Trial(int nbClients, long nbTokens, unsigned short port, seconds period)
    : nbTokens(nbTokens) {
    for (const auto* const host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        field.servers.emplace_back(boost::asio::ip::make_address(host), port);
    field.sees = [this](bool isProbe, Moment asked) {
        // What was under way when a fault began is the fault's.
        auto& row = findRow(asked + milliseconds(100));
        auto& longest = isProbe ? row.probeGap : row.clientGap;
        longest = std::max(longest, BootClock::now() - asked);
    };
    for (int at = 0; at < nbClients; ++at)
        clients.emplace_back(field, at, Habit{period, holdOf(at)});
    clients.emplace_back(field, nbClients, Habit{milliseconds(50), {}, true});
    readFault();
}

void Trial::readFault() {
    boost::asio::async_read_until(
        input, boost::asio::dynamic_buffer(text), '\n',
        [this](boost::system::error_code error, std::size_t size) {
            if (error)
                return field.loop.stop();
            phases.push_back({BootClock::now(), text.substr(0, text.find(':'))});
            ++rows[phases.back().kind].count;
            std::cout << std::setw(7) << number(inSeconds(phases.back().begin - begun), 1) << " s  "
                      << text.substr(0, size) << std::flush;
            text.erase(0, size);
            readFault();
        });
}

Row& Trial::findRow(Moment when) {
    const auto later = std::find_if(phases.begin() + 1, phases.end(),
                                    [&](const Phase& phase) { return phase.begin > when; });
    return rows[std::prev(later)->kind];
}

bool Trial::report() {
    const Verdict verdict = judge(field.history, nbTokens, BootClock::now());
    for (const auto& finding : verdict.lost)
        ++findRow(finding.when).lost;
    printTable();
    printTotals();
    std::cout << "- holders at most: " << verdict.mostHolders << " of " << nbTokens << "\n";
    printFindings("holders too many", verdict.surplus);
    printFindings("ids that two holders had", verdict.shared);
    printFindings("replies that are none", verdict.wrong);
    printFindings("holders lost", verdict.lost);
    return verdict.surplus.empty() && verdict.shared.empty() && verdict.wrong.empty() &&
           verdict.lost.empty();
}

void Trial::printTable() const {
    std::cout << "\n| fault | count | longest gap, probe | clients | holders lost |\n"
              << "|---|--:|--:|--:|--:|\n";
    for (const auto& [kind, row] : rows)
        std::cout << "| " << kind << " | " << row.count << " | "
                  << number(inSeconds(row.probeGap), 2) << " s | "
                  << number(inSeconds(row.clientGap), 2) << " s | " << row.lost << " |\n";
}

void Trial::printTotals() const {
    long granted[3]{};
    long refused[3]{};
    for (const auto& exchange : field.history)
        if (!exchange.reply.empty())
            ++(exchange.isGranted() ? granted : refused)[static_cast<int>(exchange.kind)];
    const double time = inSeconds(BootClock::now() - begun);
    std::cout << "\n- takes: " << granted[0] << " ("
              << number(static_cast<double>(granted[0]) / time, 1)
              << " a second), refused: " << refused[0] << "\n- refreshes: " << granted[1]
              << ", releases: " << granted[2] << "\n";
}

void Trial::printFindings(const std::string& what, const std::vector<Finding>& findings) const {
    std::cout << "- " << what << ": " << findings.size() << "\n";
    for (std::size_t at = 0; at < findings.size() && at < 10; ++at)
        std::cout << "    - at " << number(inSeconds(findings[at].when - begun), 3) << " s "
                  << findings[at].what << "\n";
}

void Trial::saveHistory(const std::string& name) const {
    std::ofstream file(name);
    for (const auto& each : field.history)
        file << each.client << " "
             << "TFL"[static_cast<int>(each.kind)] << " " << each.id << " sent "
             << number(inSeconds(each.sent - begun), 6) << " answered "
             << number(inSeconds(each.answered - begun), 6) << " " << each.reply << "\n";
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 6)
        return EXIT_FAILURE;
    Trial trial(std::atoi(argv[1]), std::atol(argv[2]),
                static_cast<unsigned short>(std::atoi(argv[3])), seconds(std::atol(argv[4])));
    trial.run();
    trial.saveHistory(argv[5]);
    return trial.report() ? EXIT_SUCCESS : EXIT_FAILURE;
}
