#pragma once

#include "admin/answer.h"
#include "admin/watcher.h"

#include <optional>
#include <string_view>

namespace norvane {

/// Which leases are asked for.
struct LeasePage {
    /// Reads "after=ID&limit=N", of which both may be missing; nothing if it is anything else.
    static std::optional<LeasePage> parse(std::string_view query);

    std::optional<TokenId> after; ///< only those with a larger id
    std::optional<TokenId> limit; ///< so many at most, 1 or more
};

/// The leases in the order of their ids, as a JSON object. Leases that are taken or end while it
/// is being made may be in it or not; each is in it once at most.
Slices listRows(const TokenServer& server, const KnownLeases& leases, const LeasePage& page);

} // namespace norvane
