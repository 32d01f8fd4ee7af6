#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>

namespace norvane {

/// A point in time with microsecond resolution: UTC, or since the machine's start.
using Time = boost::posix_time::ptime;

/// A source of the current time. Tests hand in one of their own.
using Clock = std::function<Time()>;

/// The system clock, in UTC.
Time systemTime();

/// BootClock's time, as if the machine had started at the beginning of 1970.
Time bootTime();

} // namespace norvane
