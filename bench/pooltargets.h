#pragma once

#include "measure.h"

namespace norvane::bench {

/// As many tokens as a pool can hold.
constexpr int poolSize = 65535;

/// What clients see where all leases lapse at once, in seconds.
struct Lapses {
    double next = 0; ///< the next command
    double ping = 0; ///< p99 of the 500 PINGs after that
};

/// Looks at a server all of whose leases have lapsed since its last command.
Lapses besideLapses(unsigned short port, int poolSize);

/// How long after the last take that is.
constexpr std::chrono::seconds allLapsed(121);

/// A token server whose tokens have all been taken but one, once at the given moment.
class FullServer {
public:
    explicit FullServer(const ServerOptions& options = {});
    const Child& get() const { return *peer.server; }
    const Peer& getPeer() const { return peer; }
    /// Resident bytes that each lease took.
    double bytesPerLease() const { return bytes; }
    const std::vector<std::string>& getIds() const { return ids; }
    /// Waits until no lease is left to lapse, then looks.
    Lapses lapse() const;

private:
    Peer peer;
    std::vector<std::string> ids;
    double bytes = 0;
    std::chrono::steady_clock::time_point lastTake;
};

/// How the lease cycle with 65,534 leases held compares with none held: CPU, round by round.
double fullToEmpty(const Plan& plan);
/// Resident bytes for each of 10,000 idle connections that have sent this line before, if any.
double bytesPerConnection(const std::string& line = "");

/// What 64 clients cost that send lines without an end.
struct LongLines {
    double p99 = 0;   ///< another client's PING, in seconds
    double bytes = 0; ///< resident, at most
};
LongLines besideLongLines(std::chrono::seconds time);

/// The share of one core that 65,535 holders take who refresh every 96 seconds.
double shareOfRefreshing(std::chrono::seconds time);

} // namespace norvane::bench
