#pragma once

#include "base/bootclock.h"
#include "client/interruption.h"

namespace norvane {

/// How long something may take.
struct Limit {
    BootClock::time_point deadline;
    /// What ends it before; null if nothing can.
    Interruption* interruption = nullptr;

    bool isInterrupted() const { return interruption != nullptr && interruption->isDue(); }
    bool isOver() const { return isInterrupted() || BootClock::now() >= deadline; }
    /// The part of the time that is left from now on, one of so many.
    Limit share(std::size_t nbParts) const {
        const auto now = BootClock::now();
        return {now + (deadline - now) / static_cast<long>(nbParts), interruption};
    }
};

} // namespace norvane
