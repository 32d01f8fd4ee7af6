#include "base/clock.h"

#include "base/bootclock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>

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
    // By hand: this is most of what a row of a long list costs.
    std::string text = "0000-00-00T00:00:00.000000Z";
    const auto put = [&text](std::size_t end, long number) {
        for (; number > 0; number /= 10)
            text[--end] = static_cast<char>('0' + number % 10);
    };
    put(4, day.year);
    put(7, day.month.as_number());
    put(10, day.day.as_number());
    put(13, static_cast<long>(rest.hours()));
    put(16, static_cast<long>(rest.minutes()));
    put(19, static_cast<long>(rest.seconds()));
    put(26, static_cast<long>(rest.fractional_seconds()));
    return text;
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
