#include "base/clock.h"

#include "base/bootclock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdio>

namespace norvane {

namespace {

/// That time after the clock's epoch, which is put at the beginning of 1970. The library's own
/// clock makes a broken-down calendar date first, which costs more than the rest of a pool
/// operation.
template <typename Duration>
Time afterEpoch(Duration time) {
    static const Time epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::microseconds(
                       std::chrono::duration_cast<std::chrono::microseconds>(time).count());
}

} // namespace

Time systemTime() { return afterEpoch(std::chrono::system_clock::now().time_since_epoch()); }

Time bootTime() { return afterEpoch(BootClock::now().time_since_epoch()); }

std::string formatTime(Time time) {
    if (time.is_special())
        return "";
    const auto day = time.date().year_month_day();
    const auto rest = time.time_of_day();
    char text[64];
    const int size = std::snprintf(
        text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", static_cast<int>(day.year),
        day.month.as_number(), day.day.as_number(), static_cast<int>(rest.hours()),
        static_cast<int>(rest.minutes()), static_cast<int>(rest.seconds()),
        static_cast<int>(rest.fractional_seconds()));
    return {text, static_cast<std::size_t>(size)};
}

Time parseTime(std::string_view text) {
    try {
        if (!text.empty() && text.back() == 'Z')
            return boost::posix_time::from_iso_extended_string(
                std::string(text.substr(0, text.size() - 1)));
    } catch (const std::exception&) {
        // It is none.
    }
    return {};
}

} // namespace norvane
