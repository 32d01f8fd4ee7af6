#pragma once

#include "base/protocol.h"

#include <functional>
#include <string>

namespace norvane {

/// Which ids are leased, kept where it outlives the process. Until when is the pool's business
/// alone.
///
/// Recording takes its time, and may happen elsewhere: what is recorded or forgotten is on its way
/// when the call returns, and durable when whenDurable() says so. All calls and handlers on the
/// event loop's thread.
class Journal {
public:
    /// Gets why recording failed, in a sentence; empty if it did not.
    using Handler = std::function<void(const std::string& failure)>;

    virtual ~Journal() = default;

    /// Records a lease, taken from that address.
    virtual void record(TokenId id, const std::string& address) = 0;
    /// Records that the lease has ended. What can not be recorded now is recorded as soon as that
    /// is possible, and no later than any lease that is recorded after this call.
    virtual void forget(TokenId id) = 0;
    /// Calls the handler when all leases recorded so far survive the loss of this process, or when
    /// one of them may not: then each is to be forgotten, by whoever recorded it, unless it was
    /// durable before. Never calls it inside this call; handlers are called in their order.
    virtual void whenDurable(Handler handler) = 0;
};

} // namespace norvane
