#include "cluster/poolkeys.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace norvane {

namespace {

/// Of the largest id: keys of one length stand in the order of their ids.
constexpr std::size_t nbIdDigits = 10;

} // namespace

std::string PoolKeys::getLease(TokenId id) const {
    const std::string digits = std::to_string(id);
    return getFirstLease() + std::string(nbIdDigits - digits.size(), '0') + digits;
}

std::optional<TokenId> PoolKeys::getId(const std::string& key) const {
    const std::string first = getFirstLease();
    if (key.size() != first.size() + nbIdDigits || key.compare(0, first.size(), first) != 0)
        return {};
    const auto id = parseNumber(key.substr(first.size()), std::numeric_limits<TokenId>::max());
    return id ? std::optional(static_cast<TokenId>(*id)) : std::nullopt;
}

std::optional<unsigned long> parseNumber(const std::string& text, unsigned long limit) {
    unsigned long number = 0;
    const char* const end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || rest != end || number > limit)
        return {};
    return number;
}

} // namespace norvane
