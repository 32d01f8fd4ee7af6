#pragma once

#include <chrono>
#include <ctime>

namespace norvane {

/// The time since the machine's start (CLOCK_BOOTTIME): nobody steps it, and unlike
/// std::chrono::steady_clock it goes on while the machine is suspended, as a lease does.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    /// How long it takes to notice that the machine was suspended, for who waits by a clock that
    /// stands still meanwhile.
    static constexpr std::chrono::seconds look{1};

    /// Any time as this clock's, as near as it comes: the longest there is for what is longer, such
    /// as std::chrono::hours::max(), which would become something else by a conversion.
    template <typename Rep, typename Period>
    static constexpr duration from(const std::chrono::duration<Rep, Period>& time) {
        using Wide = std::chrono::duration<long double, period>;
        return Wide(time) >= Wide(duration::max())   ? duration::max()
               : Wide(time) <= Wide(duration::min()) ? duration::min()
                                                     : std::chrono::duration_cast<duration>(time);
    }

    static time_point now() noexcept {
        timespec time{};
        clock_gettime(CLOCK_BOOTTIME, &time); // cannot fail: the kernel has that clock
        return time_point(std::chrono::seconds(time.tv_sec) +
                          std::chrono::nanoseconds(time.tv_nsec));
    }
};

} // namespace norvane
