#include "server/wrongids.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>

namespace norvane {

namespace {

const boost::posix_time::minutes interval(1);

/// More addresses than a table has are counted against each other.
constexpr std::size_t nbAddresses = 1000;

/// A program on this machine has as many addresses as it likes.
constexpr std::string_view loopback = "127.";
const char* const allOfLoopback = "127.0.0.0/8";

} // namespace

std::string WrongIds::add(const std::string& address, Time now) {
    // A clock that has stepped back begins anew, too.
    if (begin.is_special() || now < begin || now - begin >= interval) {
        begin = now;
        nbTried = 0;
        addresses.clear();
    }
    try {
        keep(address.compare(0, loopback.size(), loopback) == 0 ? allOfLoopback : address);
    } catch (const std::bad_alloc&) {
        // It is counted all the same.
    }
    return ++nbTried == limit ? describe(now) : "";
}

void WrongIds::keep(const std::string& address) {
    const auto known = addresses.find(address);
    if (known != addresses.end())
        ++known->second;
    else if (addresses.size() < nbAddresses)
        addresses.emplace(address, 1);
    else
        // Each address pays for one that has no place, so that whoever has sent a thousandth of
        // all stays in the table, however many have filled it before.
        for (auto each = addresses.begin(); each != addresses.end();)
            each = --each->second == 0 ? addresses.erase(each) : std::next(each);
}

std::string WrongIds::describe(Time now) const {
    const auto most = std::max_element(
        addresses.begin(), addresses.end(),
        [](const auto& one, const auto& other) { return one.second < other.second; });
    std::string text = "somebody tries ids: " + std::to_string(nbTried) + " wrong ones within " +
                       std::to_string((now - begin).total_seconds() + 1) + " s";
    if (most != addresses.end())
        text += ", of which at least " + std::to_string(most->second) + " from " + most->first;
    return text;
}

} // namespace norvane
