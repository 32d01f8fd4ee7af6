#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvane::bench {

/// What one round of one job gave for one peer.
struct Sample {
    double cpu;  ///< the server's CPU seconds per request
    double rate; ///< requests per second
    double p50;  ///< seconds
    double p99;
};

/// The rounds of one job by the peer's name; round i of all peers ran side by side.
using Rounds = std::map<std::string, std::vector<Sample>>;

double medianOf(const std::vector<Sample>& rounds, double Sample::*figure);
/// The median of the ratios, round by round.
double ratio(const Rounds& rounds, double Sample::*figure, const std::string& peer,
             const std::string& to);

/// The number with so many digits behind the point.
std::string number(double value, int digits);

/// Prints the machine, the versions and how to read the tables.
void printHead();
/// Prints a job's figures, one row a peer.
void printJob(const std::string& job, const std::vector<std::string>& peers, const Rounds& rounds);
/// Prints the figures of takes that are durable when they are answered.
void printTakes(const std::string& job, const Rounds& rounds);

/// Figures with a limit, printed together at the end.
class Targets {
public:
    void atMost(const std::string& what, double value, double limit, int digits = 2);
    void atLeast(const std::string& what, double value, double limit, int digits = 2);
    void print() const;

private:
    std::vector<std::string> rows;
};

} // namespace norvane::bench
