#include "admin/history.h"

#include <algorithm>

namespace norvane {

namespace {

/// The interval that a time lies in, by its start.
Time startOf(Time time, boost::posix_time::time_duration length) {
    const auto day = time.time_of_day();
    return {time.date(), length * static_cast<int>(day.ticks() / length.ticks())};
}

} // namespace

void Series::add(Time now, std::uint32_t taken, std::uint32_t most, const Totals& since) {
    const Time start = startOf(now, length);
    while (!intervals.empty() && intervals.back().start > start)
        intervals.pop_back();
    if (intervals.empty() || intervals.back().start < start)
        intervals.push_back({start, taken, 0, 0, 0, 0});
    Interval& current = intervals.back();
    current.taken = taken;
    current.most = std::max(current.most, most);
    current.takes += static_cast<std::uint32_t>(since.takes);
    current.refusals += static_cast<std::uint32_t>(since.refusals);
    current.lapses += static_cast<std::uint32_t>(since.lapses);
}

void History::add(Time now, std::uint32_t taken, std::uint32_t most, const Totals& totals) {
    const Totals since{totals.takes - last.takes, totals.refusals - last.refusals,
                       totals.lapses - last.lapses};
    minutes.add(now, taken, most, since);
    hours.add(now, taken, most, since);
    last = totals;
}

} // namespace norvane
