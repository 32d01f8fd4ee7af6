#pragma once

#include "admin/jsonwriter.h"
#include "server/observer.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// What kind of event it is. There is one object for each.
struct EventKind {
    const char* word;
    const char* textName; ///< what the event's text is, where it has one
};

namespace events {

constexpr EventKind start{"start", ""};
constexpr EventKind take{"take", ""};
constexpr EventKind takeRefused{"take_refused", "reason"};
constexpr EventKind refreshRefused{"refresh_refused", ""};
constexpr EventKind release{"release", "label"};
constexpr EventKind lapse{"lapse", "label"};
constexpr EventKind role{"role", "role"};
constexpr EventKind httpRefused{"http_refused", ""};

} // namespace events

/// Something that has happened to the leases of a server.
struct Event {
    Time time; ///< UTC
    const EventKind* kind = nullptr;
    std::optional<TokenId> id{};
    Client client{}; ///< who did it; of a lapse, who took the token
    std::optional<boost::posix_time::time_duration> held{};
    std::string text{};
};

/// The last events. They take their memory once, all but long texts.
class EventRing {
public:
    explicit EventRing(std::size_t size) : ring(size) {}

    /// The place of the next event, in the stead of the oldest. It holds what that has left.
    Event& next() { return ring[nbEvents++ % ring.size()]; }

    /// Calls the function with each, the oldest first.
    template <typename Function>
    void forEach(Function function) const {
        const std::size_t begin = nbEvents < ring.size() ? 0 : nbEvents - ring.size();
        for (std::size_t event = begin; event < nbEvents; ++event)
            function(ring[event % ring.size()]);
    }

private:
    std::vector<Event> ring;
    std::size_t nbEvents = 0; ///< so far
};

/// The event as a JSON object: what it has nothing of is left out.
void addEvent(JsonWriter& json, const Event& event);

} // namespace norvane
