#include "clockjump.h"

#include <atomic>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<long> jumped{0}; // in nanoseconds
}

/// The system's, but for the jumps. For the library too, which is linked statically.
int clock_gettime(clockid_t clock, timespec* time) {
    constexpr long second = 1000000000;
    const auto result = static_cast<int>(syscall(SYS_clock_gettime, clock, time));
    if (result == 0 && clock == CLOCK_BOOTTIME) {
        const long nanoseconds = time->tv_nsec + jumped;
        time->tv_sec += nanoseconds / second;
        time->tv_nsec = nanoseconds % second;
    }
    return result;
}

namespace norvane {

ClockJump::~ClockJump() { jumped = 0; }

void ClockJump::advance(std::chrono::milliseconds by) {
    jumped += std::chrono::nanoseconds(by).count();
}

} // namespace norvane
