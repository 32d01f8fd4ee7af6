#pragma once

#include "base/clock.h"
#include "base/protocol.h"
#include "pool/idsource.h"
#include "pool/leaserecord.h"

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

/// The leases of a pool and when each was last taken or renewed. Nothing else knows how they are
/// kept.
///
/// Every operation first drops the leases whose stamp plus the lapse time, tokenTimeout unless set,
/// lies strictly before now; there is no timer. Each costs O(log size), and each lease is dropped
/// once. Only take(), restore() and reset() allocate, besides what the end handler does: if memory
/// runs out an operation throws std::bad_alloc and the pool stays as it was. Not thread-safe.
class LeasePool {
public:
    LeasePool(std::size_t size, Clock clock, IdSource ids);

    /// What is called with the id of each lease that is about to end, and how. If it throws the
    /// lease has not ended. It must not call the pool.
    void setEndHandler(std::function<void(TokenId, LeaseEnd)> handler) {
        onEnd = std::move(handler);
    }
    /// How long after its stamp a lease lapses from now on.
    void setLapseTime(boost::posix_time::time_duration time) { lapseTime = time; }
    /// Forgets all leases, as if they had never been, and takes another size. The end handler is
    /// not called.
    void reset(std::size_t newSize);
    /// Leases the ids from now on, though they may be more than the size.
    void restore(const std::vector<LeaseRecord>& held);

    /// Leases an id of the source from now on; none, and none is drawn, if all tokens are taken. An
    /// id that is held already is drawn again, or renewed where the source's ids are not unique:
    /// both holders then share the lease.
    std::optional<TokenId> take();
    /// Starts the lease's time anew; false if the id is not held.
    bool renew(TokenId id);
    /// Ends the lease; false if the id is not held.
    bool drop(TokenId id);
    /// Ends a lease as if it had never been: the end handler is not called.
    void cancel(TokenId id) { leases.erase(id); }
    bool isHeld(TokenId id);
    /// Nothing if the id is not held. Leaves it to the other operations to drop lapsed leases.
    std::optional<LeaseAge> getAge(TokenId id) const;
    /// The time after which the next lease lapses, if it is not renewed; pos_infin if there is
    /// none. Drops no lease.
    Time getNextLapse() const;
    /// The number of leases; more than the size only if more have been restored.
    std::size_t getNbHeld();
    /// How many more can be taken.
    std::size_t getNbFree();
    std::size_t getSize();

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

    /// Drops the lapsed leases and returns the time that it went by.
    Time sweep();
    void setStamp(Leases::index<ById>::type::iterator lease, Time stamp);

    std::size_t size;
    boost::posix_time::time_duration lapseTime = tokenTimeout;
    const Clock clock;
    const IdSource ids;
    std::function<void(TokenId, LeaseEnd)> onEnd;
    Leases leases;
};

} // namespace norvane
