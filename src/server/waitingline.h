#pragma once

#include "base/clock.h"

#include <boost/core/noncopyable.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace norvane {

class ServerSession;

/// How long a request waits for a token. Clients wait for longer: what it waits for else is added.
inline const boost::posix_time::seconds waitLimit(15);

/// Who waits for a token, in the order of arrival: places with rising numbers.
///
/// A place waits until a given time, or is passed over: then it keeps its number, and nobody minds
/// it until it waits again. Knows nothing of tokens, nor of those who wait; it owns them while they
/// do. Each operation costs O(log size). Only add() and restore() allocate: if memory runs out they
/// throw std::bad_alloc and the line stays as it was. Not thread-safe.
class WaitingLine : boost::noncopyable {
public:
    /// Of a place: from 1 on, and never given again.
    using Number = std::uint64_t;
    using Waiter = boost::shared_ptr<ServerSession>;

    struct Place {
        Number number;
        Time begin;    ///< of its first wait
        Time end;      ///< of this one; pos_infin while it is passed over
        Waiter waiter; ///< null while it is passed over

        /// Those that wait come before those that are passed over.
        std::pair<bool, Number> getTurn() const { return {waiter == nullptr, number}; }
    };

    /// The number of a place behind all others, which restore() may bring into the line.
    Number reserve() { return ++last; }
    /// The place waits where its number stands. There must be none with this number.
    void restore(const Place& place);
    /// A place behind all others, which waits.
    Number add(const Waiter& waiter, Time now, Time end);
    /// The place waits again; false if there is none with this number.
    bool resume(Number number, const Waiter& waiter, Time end);
    /// The place waits no more, but stays.
    void passOver(Number number);
    /// Ends the place; does nothing if there is none with this number.
    void remove(Number number);
    /// Ends all places.
    void clear();

    /// The place that waits with the lowest number; null if none waits.
    const Place* getFirst() const;
    /// The place whose wait ends first; null if none waits.
    const Place* getNextToEnd() const;
    /// Null if there is none.
    const Place* find(Number number) const;

    /// How many wait.
    std::size_t getNbWaiting() const { return nbWaiting; }
    /// How many places stand before it, those that are passed over among them.
    std::size_t countBefore(Number number) const;

private:
    struct ByNumber {};
    struct ByTurn {};
    struct ByEnd {};
    using Places = boost::multi_index_container<
        Place,
        boost::multi_index::indexed_by<
            boost::multi_index::ranked_unique<
                boost::multi_index::tag<ByNumber>,
                boost::multi_index::member<Place, Number, &Place::number>>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<ByTurn>,
                boost::multi_index::const_mem_fun<Place, std::pair<bool, Number>, &Place::getTurn>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<ByEnd>,
                boost::multi_index::member<Place, Time, &Place::end>>>>;

    Places places;
    Number last = 0; ///< the number that was given last
    std::size_t nbWaiting = 0;
};

} // namespace norvane
