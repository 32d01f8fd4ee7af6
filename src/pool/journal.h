#pragma once

#include "base/protocol.h"

#include <functional>
#include <string>

namespace norvane {

/// Which ids are leased, kept where it outlives the process. Until when is the pool's business
/// alone.
///
/// Recording takes its time, and may happen elsewhere: it is on its way when a call returns. All
/// calls and handlers on the event loop's thread.
class Journal {
public:
    /// Gets why recording failed, in a sentence; empty if it did not.
    using Handler = std::function<void(const std::string& failure)>;

    virtual ~Journal() = default;

    /// Records a lease, taken from that address. Calls the handler when the record survives the
    /// loss of this process and of what it runs on, or when it may not: then it is as good as
    /// forgotten. Never inside this call; handlers are called in the order of their records. If it
    /// throws, nothing is recorded and the handler is not called.
    virtual void record(TokenId id, const std::string& address, Handler handler) = 0;

    /// Records that the lease has ended. What cannot be recorded now is recorded as soon as that is
    /// possible, and no later than any lease that is recorded after this call.
    virtual void forget(TokenId id) = 0;

    /// Whether anything is still on its way, or a handler to be called.
    virtual bool isBusy() = 0;
};

} // namespace norvane
