#pragma once

#include <cstddef>

namespace norvane {

/// What this thread's operator new does: a fault injected by count, and what it was asked for.
struct Allocations {
    std::size_t bytes = 0;
    /// The number of allocations that still succeed before failures begin; never if negative.
    int good = -1;
    /// The number of failures in a row.
    int bad = 0;
};

extern thread_local Allocations allocations;

} // namespace norvane
