#include "report.h"

#include "peers.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/version.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

namespace norvane::bench {

namespace {

std::string processorName() {
    std::ifstream file("/proc/cpuinfo");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown processor";
}

/// The first line that the command prints.
std::string firstLine(const std::string& command) {
    char line[200] = "not installed";
    if (FILE* const output = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::fgets(line, sizeof line, output);
        pclose(output);
    }
    return boost::trim_copy(std::string(line));
}

} // namespace

double medianOf(const std::vector<Sample>& rounds, double Sample::*figure) {
    std::vector<double> values(rounds.size());
    std::transform(rounds.begin(), rounds.end(), values.begin(), std::mem_fn(figure));
    return quantile(values, 0.5);
}

double ratio(const Rounds& rounds, double Sample::*figure, const std::string& peer,
             const std::string& to) {
    std::vector<double> values;
    for (std::size_t round = 0; round < rounds.at(peer).size(); ++round)
        values.push_back(rounds.at(peer)[round].*figure / (rounds.at(to)[round].*figure));
    return quantile(values, 0.5);
}

std::string number(double value, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

void printHead() {
    utsname system{};
    uname(&system);
    std::cout
        << "# Token server benchmark\n\n"
        << "- " << processorName() << ", " << std::thread::hardware_concurrency()
        << " cores: the servers on the first, the load on the second\n- " << system.sysname << " "
        << system.release << ", g++ " << __VERSION__ << ", Boost " << BOOST_LIB_VERSION << "\n- "
        << firstLine("redis-server --version") << "\n- " << firstLine("memcached --version")
        << "\n- files on "
        << firstLine("df --output=fstype,source " + temporaryFile("") + " | tail -1") << "\n\n"
        << "Medians of interleaved rounds. CPU is the server's own user and system time. The "
           "token server writes a log line for each take, release, and beginning and end of a "
           "connection: to /dev/null, or to a file on disk where that is said. The others log "
           "nothing.\n";
}

void printJob(const std::string& job, const std::vector<std::string>& peers, const Rounds& rounds) {
    std::cout << "\n## " << job << "\n\n"
              << "| | CPU per request | to the floor | to Redis | requests/s | p50 | p99 |\n"
              << "|---|--:|--:|--:|--:|--:|--:|\n";
    for (const auto& peer : peers) {
        const auto& own = rounds.at(peer);
        const auto cpuTo = [&](const std::string& other) {
            return rounds.count(other) ? number(ratio(rounds, &Sample::cpu, peer, other), 2) : "";
        };
        std::cout << "| " << peer << " | " << number(1e6 * medianOf(own, &Sample::cpu), 2)
                  << " µs | " << cpuTo("floor") << " | " << cpuTo("Redis") << " | "
                  << number(medianOf(own, &Sample::rate), 0) << " | "
                  << number(1e6 * medianOf(own, &Sample::p50), 0) << " µs | "
                  << number(1e6 * medianOf(own, &Sample::p99), 0) << " µs |" << std::endl;
    }
}

void printTakes(const std::string& job, const Rounds& rounds) {
    std::cout << "\n## " << job << "\n\n"
              << "| | takes/s | CPU per take | p50 | p99 |\n|---|--:|--:|--:|--:|\n";
    for (const auto& [peer, own] : rounds)
        std::cout << "| " << peer << " | " << number(medianOf(own, &Sample::rate), 0) << " | "
                  << number(1e6 * medianOf(own, &Sample::cpu), 1) << " µs | "
                  << number(1e3 * medianOf(own, &Sample::p50), 2) << " ms | "
                  << number(1e3 * medianOf(own, &Sample::p99), 2) << " ms |" << std::endl;
}

void Targets::atMost(const std::string& what, double value, double limit, int digits) {
    rows.push_back(what + " | " + number(value, digits) + " | at most " + number(limit, digits) +
                   " | " + (value <= limit ? "yes" : "**no**"));
}

void Targets::atLeast(const std::string& what, double value, double limit, int digits) {
    rows.push_back(what + " | " + number(value, digits) + " | at least " + number(limit, digits) +
                   " | " + (value >= limit ? "yes" : "**no**"));
}

void Targets::print() const {
    std::cout << "\n## Targets\n\n| | figure | limit | reached |\n|---|--:|--:|---|\n";
    for (const auto& row : rows)
        std::cout << "| " << row << " |\n";
    std::cout << std::flush;
}

} // namespace norvane::bench
