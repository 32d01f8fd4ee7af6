#pragma once

#include <chrono>

namespace norvane {

/// Moves BootClock, for all of the process, as the suspension of the machine does; put back with
/// the object.
class ClockJump {
public:
    ~ClockJump();
    void advance(std::chrono::milliseconds by);
};

} // namespace norvane
