#include "base/clock.h"

#include "base/bootclock.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <optional>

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

/// What formatTime() has made, by hand: the library takes most of what a row of a long list costs.
/// Nothing where it is anything else. Throws std::out_of_range for a date that there is not.
std::optional<Time> parseOwn(std::string_view text) {
    static constexpr std::string_view form = "0000-00-00T00:00:00.000000Z";
    const auto fits = [](char character, char wanted) {
        return wanted == '0' ? character >= '0' && character <= '9' : character == wanted;
    };
    if (!std::equal(text.begin(), text.end(), form.begin(), form.end(), fits))
        return std::nullopt;
    const auto number = [&](std::size_t begin, std::size_t size) {
        int value = 0;
        for (const char digit : text.substr(begin, size))
            value = value * 10 + (digit - '0');
        return value;
    };
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    using Part = unsigned short;
    const boost::gregorian::date day(static_cast<Part>(number(0, 4)),
                                     static_cast<Part>(number(5, 2)),
                                     static_cast<Part>(number(8, 2)));
    return Time(day, boost::posix_time::time_duration(hour, minute, second) +
                         boost::posix_time::microseconds(number(20, 6)));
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
        if (const auto time = parseOwn(text))
            return *time;
        if (!text.empty() && text.back() == 'Z')
            return boost::posix_time::from_iso_extended_string(
                std::string(text.substr(0, text.size() - 1)));
    } catch (const std::exception&) {
        // It is none.
    }
    return {};
}

} // namespace norvane
