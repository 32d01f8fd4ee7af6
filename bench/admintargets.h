#pragma once

#include "measure.h"

namespace norvane::bench {

/// How the CPU of a job with the admin port on, and scraped each second, compares with that of a
/// server without one. The job: its number among jobsFor().
double adminToOff(const Plan& plan, std::size_t job);

/// What others see of it when the list of 65,535 leases is read again and again.
struct LongList {
    double p99 = 0;     ///< a PING of another client, in seconds
    double p99Idle = 0; ///< the same while nothing is read
    double seconds = 0; ///< a list
    double bytes = 0;   ///< that a lease takes in the server's memory, all in all
};
LongList besideLongList(std::chrono::seconds time);

} // namespace norvane::bench
