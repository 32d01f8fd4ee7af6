#pragma once

#include "admin/jsonwriter.h"
#include "server/observer.h"

#include <optional>
#include <string>

namespace norvane {

/// Something that has happened to the leases of a server.
struct Event {
    Time time;        ///< UTC
    const char* kind; ///< a word that lives for ever
    std::optional<TokenId> id{};
    Client client{}; ///< who did it; of a lapse, who took the token
    std::optional<boost::posix_time::time_duration> held{};
    std::string label{};
    std::string reason{}; ///< why a take was refused
    std::string role{};   ///< the server's from then on
};

/// The event as a JSON object: what it has nothing of is left out.
void addEvent(JsonWriter& json, const Event& event);

} // namespace norvane
