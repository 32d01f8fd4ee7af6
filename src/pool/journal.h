#pragma once

#include "base/histogram.h"
#include "pool/leaserecord.h"

#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

/// What a journal has done so far.
struct JournalFigures {
    std::uint64_t writes = 0; ///< transactions; what waits at the same time goes into one
    std::uint64_t failures = 0;
    /// The seconds that each of those took that did not fail.
    Histogram commits{{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}};
    bool failing = false; ///< the last one failed
};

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

    /// Records a lease. Calls the handler when the record survives the loss of this process and of
    /// what it runs on, or when it may not: then it is as good as forgotten. Never inside this
    /// call; handlers are called in the order of their records. If it throws, nothing is recorded
    /// and the handler is not called.
    virtual void record(const LeaseRecord& lease, Handler handler) = 0;

    /// Records the label of a lease that is recorded, when there is an occasion. One that cannot be
    /// recorded is lost; nothing rests on it.
    virtual void label(TokenId id, const std::string& text) = 0;

    /// Records that the lease has ended. What cannot be recorded now is recorded as soon as that is
    /// possible, and no later than any lease that is recorded after this call and needs its token.
    virtual void forget(TokenId id) = 0;

    /// Whether anything is still on its way, or a handler to be called.
    virtual bool isBusy() = 0;

    virtual JournalFigures getFigures() = 0;

    /// Whether the last write has failed, among those whose handlers have been called or are being
    /// called. Until one succeeds the journal tries one each second, though nothing may wait to be
    /// written.
    virtual bool isFailing() = 0;
    /// Sets what is called, on the event loop and outside of any other call, when a write succeeds
    /// after one that failed. It must not throw.
    virtual void setRecoveryHandler(std::function<void()> handler) = 0;
};

} // namespace norvane
