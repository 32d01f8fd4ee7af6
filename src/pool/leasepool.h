#pragma once

#include "base/clock.h"
#include "pool/idsource.h"
#include "pool/leaserecord.h"
#include "protocol/protocol.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace norvane {

/// How long a lease lasts without a refresh. GET_TIMEOUT announces it.
inline const boost::posix_time::seconds tokenTimeout(120);

/// How a lease ends.
enum class LeaseEnd { dropped, lapsed };

/// Where a lease stands in its time.
struct LeaseAge {
    boost::posix_time::time_duration sinceStamp; ///< since it was last taken, renewed or restored
    boost::posix_time::time_duration left;       ///< until it lapses
};

/// How a pool is used.
struct Usage {
    std::size_t taken; ///< more than the size only if more have been restored
    std::size_t free;
};

/// The leases of a pool and when each was last taken or renewed. Nothing else knows how they are
/// kept.
///
/// A lease lapses when an operation finds that its stamp plus the lapse time, tokenTimeout unless
/// set, lies strictly before now; there is no timer. From then on it is gone, whatever the clock
/// does: every operation answers so. But a lease that has lapsed is ended, and the end handler
/// called, some time later, since many may lapse at once: sweepSome() ends some of them, and so
/// does the first operation that finds any.
///
/// Each operation costs O(log size), besides what it ends, and each lease is counted and ended
/// once. Only take(), restore() and reset() allocate, besides what the handlers do: if memory runs
/// out an operation throws std::bad_alloc and the pool stays as it was. Not thread-safe.
class LeasePool {
public:
    LeasePool(std::size_t size, Clock clock, IdSource ids);

    /// What is called with the id of each lease that is about to end, and how. If it throws the
    /// lease has not ended. It must not call the pool.
    void setEndHandler(std::function<void(TokenId, LeaseEnd)> handler) {
        onEnd = std::move(handler);
    }
    /// What is called where an operation has left lapsed leases that are to be ended: it sees to it
    /// that sweepSome() is called in a moment, and does not call it. Without one each operation
    /// ends some.
    void setRestHandler(std::function<void()> handler) { onRest = std::move(handler); }
    /// How long after its stamp a lease lapses; to be set while there is none.
    void setLapseTime(boost::posix_time::time_duration time) { lapseTime = time; }
    /// Forgets all leases, as if they had never been, and takes another size. The end handler is
    /// not called.
    void reset(std::size_t newSize);
    /// Leases the ids from now on, though they may be more than the size.
    void restore(const std::vector<LeaseRecord>& held);

    /// Leases an id of the source from now on; none, and none is drawn, if all tokens are taken. An
    /// id that is held already is drawn again, or renewed where the source's ids are not unique:
    /// both holders then share the lease. Before that, as many lapsed leases are ended as it takes
    /// for no more than size to have begun and not ended; the id's own is always ended.
    std::optional<TokenId> take();
    /// Starts the lease's time anew; false if the id is not held.
    bool renew(TokenId id);
    /// Ends the lease; false if the id is not held.
    bool drop(TokenId id);
    /// Ends a lease, unless it has lapsed, as if it had never been: the end handler is not called.
    void cancel(TokenId id);
    bool isHeld(TokenId id);
    /// The number of leases; more than the size only if more have been restored.
    std::size_t getNbHeld();
    /// How many more can be taken.
    std::size_t getNbFree() { return getUsage().free; }
    /// Both, at one moment.
    Usage getUsage();
    std::size_t getSize();

    /// Ends some of the leases that have lapsed; calls the rest handler if there are more.
    void sweepSome();

    // These only look: no lease lapses.

    /// Nothing if the id is not held.
    std::optional<LeaseAge> getAge(TokenId id) const;
    /// The time after which the next lease lapses, if it is not renewed; pos_infin if there is
    /// none.
    Time getNextLapse() const;
    /// The number of leases that the last operation has left.
    std::size_t getNbLeft() const { return leases.size() - nbLapsed; }

private:
    struct Lease {
        TokenId id;
        Time stamp;
    };
    struct ById {};
    struct ByStamp {};
    using Leases = boost::multi_index_container<
        Lease, boost::multi_index::indexed_by<
                   boost::multi_index::hashed_unique<
                       boost::multi_index::tag<ById>,
                       boost::multi_index::member<Lease, TokenId, &Lease::id>>,
                   boost::multi_index::ordered_non_unique<
                       boost::multi_index::tag<ByStamp>,
                       boost::multi_index::member<Lease, Time, &Lease::stamp>>>>;

    using Position = Leases::index<ById>::type::iterator;

    /// Finds what has lapsed, and returns the time that it went by.
    Time look();
    void findLapsed(Time now);
    /// The time, of which a stamp can be made.
    Time readTime();
    /// The lease with the id; the end if there is none or it has lapsed.
    Position find(TokenId id) const;
    bool hasLapsed(const Lease& lease) const { return nbLapsed != 0 && lease.stamp < lapsedBefore; }
    /// Ends so many of the leases that have lapsed, those first that have the oldest stamps.
    void endLapsed(std::size_t number);
    void endLapsed(Position lease);
    void setStamp(Position lease, Time stamp);

    std::size_t size;
    boost::posix_time::time_duration lapseTime = tokenTimeout;
    const Clock clock;
    const IdSource ids;
    std::function<void(TokenId, LeaseEnd)> onEnd;
    std::function<void()> onRest;
    bool restIsDue = false; ///< sweepSome() will be called
    Leases leases;
    /// How many of those have lapsed: all those, while there are any, whose stamps lie before this.
    std::size_t nbLapsed = 0;
    Time lapsedBefore{};
};

} // namespace norvane
