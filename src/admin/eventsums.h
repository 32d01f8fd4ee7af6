#pragma once

#include "admin/event.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

/// Events of one kind and from one address that have no lines of their own.
struct EventSum {
    const EventKind* kind = nullptr;
    std::string address; ///< "127.0.0.0/8" for this machine; empty: of several
    std::uint64_t number = 0;
    Time first;
    Time last;
    std::optional<TokenId> id; ///< the last one's
};

/// Decides which events get lines of their own: of each kind and address ten a second, so that
/// nobody fills a disk. The others are added up, for ten seconds. It has room for 1,000 kinds and
/// addresses; beyond those addresses are not told apart.
class EventSums {
public:
    /// Whether the event gets a line of its own; if not it has been added up. By a clock that never
    /// steps.
    bool passes(const Event& event, Time now);
    /// Calls the function with the sums that are complete, or with all; they begin anew.
    template <typename Function>
    void take(Time now, bool all, Function function) {
        if (isEmpty())
            return;
        for (auto& [key, entry] : entries) {
            if (entry.sum.number == 0 || (!all && now < entry.due))
                continue;
            function(entry.sum);
            entry.sum.number = 0;
            --nbPending;
        }
    }
    bool isEmpty() const { return nbPending == 0; }

private:
    using Key = std::pair<std::string_view, std::string>;
    struct Entry {
        Time windowEnd{boost::posix_time::neg_infin};
        int nbLines = 0; ///< in that second
        EventSum sum;
        Time due; ///< where the sum has any
    };

    Entry& find(const Event& event, Time now);
    /// Drops what has nothing to tell and has had no event for a second.
    void forgetIdle(Time now);

    std::map<Key, Entry> entries;
    std::size_t nbPending = 0; ///< sums that have any
    Time nextForgetting{boost::posix_time::neg_infin};
};

/// The sum as a JSON object.
void addSum(JsonWriter& json, const EventSum& sum);

} // namespace norvane
