#pragma once

#include "history.h"

#include <vector>

namespace norvane::bench {

/// One request of a client to wait for a token, and what came of it.
struct Wait {
    enum class End { token, passedOver, gone };

    int client = 0;
    Moment since{}; ///< the first request from this place was sent
    Moment sent{};  ///< this one was
    Moment ended{}; ///< its reply has arrived, or the client has gone
    End end = End::gone;
};

/// What clients saw of a line, by the time at which each entry ended.
struct WaitHistory {
    std::vector<Wait> waits;
    std::vector<Moment> releases; ///< when their replies arrived
};

/// What contradicts the promises of a line.
struct WaitVerdict {
    std::vector<Finding> overtaken; ///< clients that came earlier and got their tokens later
    /// The seconds for which each token that was handed over was free while its next holder
    /// waited.
    std::vector<double> idle;
};

/// Judges a history that begins with so many free tokens, and of which each entry may be known so
/// much later than it happened.
WaitVerdict judgeWaits(const WaitHistory& history, std::size_t nbTokens,
                       BootClock::duration margin);

} // namespace norvane::bench
