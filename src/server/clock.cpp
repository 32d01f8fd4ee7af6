#include "server/clock.h"

#include <chrono>

namespace norvane {

Time systemTime() {
    // The library's own clock makes a broken-down calendar date first, which costs more than the
    // rest of a pool operation.
    static const Time epoch(boost::gregorian::date(1970, 1, 1));
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return epoch + boost::posix_time::microseconds(
                       std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
}

} // namespace norvane
