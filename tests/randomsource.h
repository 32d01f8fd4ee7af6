#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace norvane {

/// What the system's random source gives this thread, one number a call, and then no more: it
/// fails. The real one if unset.
extern thread_local std::optional<std::deque<std::uint32_t>> randomNumbers;

} // namespace norvane
