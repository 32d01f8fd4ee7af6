#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>

namespace norvane {

/// A point in UTC with microsecond resolution.
using Time = boost::posix_time::ptime;

/// A source of the current time. Tests hand in one of their own.
using Clock = std::function<Time()>;

/// The system clock.
Time systemTime();

} // namespace norvane
