#pragma once

#include "base/clock.h"
#include "protocol/protocol.h"

#include <string>

namespace norvane {

/// What is recorded of a lease. Until when it is held is the pool's business alone.
struct LeaseRecord {
    TokenId id = 0;
    std::string address{}; ///< where it was taken from; empty if that is not known
    Time takenAt{};        ///< UTC; not_a_date_time if that is not known
    std::string label{};   ///< what its holder says of itself; empty for nothing
    std::string name{};    ///< in the certificate of who took it; empty for none
};

} // namespace norvane
