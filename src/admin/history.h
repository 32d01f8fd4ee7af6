#pragma once

#include "base/clock.h"

#include <boost/circular_buffer.hpp>
#include <cstdint>

namespace norvane {

/// What a server has done since its start, in totals.
struct Totals {
    std::uint64_t takes = 0;
    std::uint64_t refusals = 0;
    std::uint64_t lapses = 0;
};

/// How a pool was used in the past, in intervals of one length, of which it remembers so many.
class Series {
public:
    struct Interval {
        Time start;
        std::uint32_t taken; ///< at its end, or now
        std::uint32_t most;  ///< that were taken in it
        std::uint32_t takes;
        std::uint32_t refusals;
        std::uint32_t lapses;
    };

    Series(boost::posix_time::time_duration length, std::size_t size)
        : length(length), intervals(size) {}

    /// How many tokens are taken now and were at most since the last call, and what has happened
    /// since. Where the clock has stepped back, what lay after that is forgotten.
    void add(Time now, std::uint32_t taken, std::uint32_t most, const Totals& since);

    boost::posix_time::time_duration getLength() const { return length; }
    /// The oldest first; those in which the server did not run are missing.
    const boost::circular_buffer<Interval>& getIntervals() const { return intervals; }

private:
    const boost::posix_time::time_duration length;
    boost::circular_buffer<Interval> intervals;
};

/// The minutes of a day and the hours of 30 days.
class History {
public:
    /// As Series::add() has it, with all that has happened until now.
    void add(Time now, std::uint32_t taken, std::uint32_t most, const Totals& totals);

    const Series& getMinutes() const { return minutes; }
    const Series& getHours() const { return hours; }

private:
    Series minutes{boost::posix_time::minutes(1), std::size_t(24) * 60};
    Series hours{boost::posix_time::hours(1), std::size_t(30) * 24};
    Totals last;
};

} // namespace norvane
