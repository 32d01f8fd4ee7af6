#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

/// A point in time with microsecond resolution: UTC, or since the machine's start.
using Time = boost::posix_time::ptime;

/// A source of the current time. Tests hand in one of their own.
using Clock = std::function<Time()>;

/// The system clock, in UTC.
Time systemTime();

/// BootClock's time, as if the machine had started at the beginning of 1970.
Time bootTime();

/// The UTC time as RFC 3339 has it: "2026-11-21T21:04:19.000000Z". Empty for not_a_date_time.
std::string formatTime(Time time);

/// The time of such a text, with or without a fraction; not_a_date_time if it is none.
Time parseTime(std::string_view text);

} // namespace norvane
