#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace norvane::bench {

class TlsClients;

/// A command as a server's clients send it.
struct Step {
    /// The request with its line end, given the client's id: its number among the clients until a
    /// step gives it another.
    std::function<std::string(const std::string& id)> request;
    /// How a good reply begins; any other ends the benchmark.
    std::string expected;
    /// Whether the rest of the reply is the id from now on.
    bool givesId = false;
    /// Whether it is among the requests that the load counts.
    bool counts = true;
};

/// What clients do: each goes through the steps over and over, one request at a time.
struct Job {
    std::string name;
    int clients;
    /// Whether each step has a connection of its own.
    bool reconnects;
    std::vector<Step> steps;
    /// Whose connections they have; null: they are not encrypted.
    TlsClients* tls = nullptr;
};

/// What came of it.
struct Load {
    double requests = 0; ///< answered, of those that count
    double seconds = 0;
    double p50 = 0; ///< seconds from the first byte out, or the connect, to the reply
    double p99 = 0;
};

/// Does the job for that long against the server on the port; every client ends after its last
/// step.
Load runLoad(const Job& job, unsigned short port, std::chrono::milliseconds time);

/// The value below which that share of the values lies.
double quantile(std::vector<double> values, double share);

} // namespace norvane::bench
