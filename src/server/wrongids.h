#pragma once

#include "base/clock.h"

#include <cstdint>
#include <map>
#include <string>

namespace norvane {

/// Notices that ids are being found by trying, and by whom. The caller hands in the time.
class WrongIds {
public:
    /// So many in a minute are worth a word: 100 a second, where a client that has lost its lease
    /// asks once.
    static constexpr std::uint64_t limit = 6000;

    /// A request has had a wrong id. Returns, once a minute as long as there are so many, who has
    /// sent most of them, for people; else an empty text.
    std::string add(const std::string& address, Time now);

private:
    void keep(const std::string& address);
    std::string describe(Time now) const;

    Time begin; ///< of the minute; not_a_date_time before the first
    std::uint64_t nbTried = 0;
    /// How many have come from there, or a few less: see keep().
    std::map<std::string, std::uint64_t> addresses;
};

} // namespace norvane
