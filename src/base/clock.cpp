#include "base/clock.h"

#include "base/bootclock.h"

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

} // namespace norvane
