#pragma once

#include "base/clock.h"
#include "base/histogram.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace norvane {

/// What a server has done so far, in plain numbers of the event loop's thread.
struct Counters {
    /// The rows of the command table, and one more for what is no command.
    static constexpr std::size_t nbCommands = 15;

    std::uint64_t takes = 0;
    std::uint64_t refusedTakes = 0;
    std::uint64_t refreshes = 0;
    std::uint64_t refusedRefreshes = 0;
    std::uint64_t releases = 0;      ///< of what was leased
    std::uint64_t wrongReleases = 0; ///< of what was not
    std::uint64_t wrongLabels = 0;   ///< for what is not leased
    std::uint64_t lapses = 0;
    std::uint64_t handOvers = 0; ///< of tokens to clients that waited
    /// From a client's first request of those with which it waited to its token, in seconds.
    Histogram waits{{0.001, 0.01, 0.1, 1, 5, 15, 60, 300, 900, 3600, 4 * 3600}};

    std::uint64_t acceptedConnections = 0;
    std::uint64_t endedConnections = 0;
    std::uint64_t idleEnds = 0; ///< of those, because of the idle limit
    std::uint64_t httpEnds = 0; ///< of those, because a browser was at the other end
    std::uint64_t acceptPauses = 0;
    Time lastAcceptPause{boost::posix_time::neg_infin}; ///< when that was, by bootTime()
    std::uint64_t lostLogLines = 0;

    std::size_t tlsConnections = 0; ///< whose handshake is done
    std::uint64_t handshakes = 0;   ///< of TLS, done
    std::uint64_t resumptions = 0;  ///< of those, with a ticket
    std::uint64_t failedHandshakes = 0;

    std::uint64_t requests = 0;
    std::array<std::uint64_t, nbCommands> requestsByCommand{}; ///< carried out here, by row
    /// From a request read to its reply written, in seconds, of the requests that wait for nothing:
    /// one of sampling.
    Histogram requestTimes{{5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2, 0.1}};
    static constexpr std::uint64_t sampling = 64;
};

/// Measures a request that has just been read, if it is one of those that are.
class RequestWatch {
public:
    explicit RequestWatch(Counters& counters)
        : counters(counters), measures(++counters.requests % Counters::sampling == 0) {
        if (measures)
            begin = std::chrono::steady_clock::now();
    }

    /// Its reply is written.
    void stop() const {
        if (!measures)
            return;
        const std::chrono::duration<double> time = std::chrono::steady_clock::now() - begin;
        counters.requestTimes.add(time.count());
    }

private:
    Counters& counters;
    const bool measures;
    std::chrono::steady_clock::time_point begin;
};

} // namespace norvane
