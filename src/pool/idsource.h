#pragma once

#include "protocol/protocol.h"

#include <functional>

namespace norvane {

/// Ids lie below this.
constexpr TokenId idLimit = 2147483647;

/// Where a pool gets the ids of its leases from.
struct IdSource {
    /// The next id, 0 to 2147483646. May throw: the lease is then not given.
    std::function<TokenId()> draw;
    /// Whether an id that is held already is drawn again. Else both holders share a lease.
    bool unique;
};

/// Ids of rand(), which this seeds with the time. They can be guessed from the second of the call,
/// and are not unique.
IdSource guessableIds();

/// Unique ids of the system's random source. Drawing throws TokenException where that gives none,
/// as while the machine starts; it does not wait.
IdSource randomIds();

} // namespace norvane
