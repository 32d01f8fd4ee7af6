#pragma once

#include "protocol/protocol.h"

#include <optional>
#include <string>

namespace norvane {

/// Where the keys of one pool stand in etcd, below the pool's prefix. Nobody but the pool's servers
/// writes there, and whoever sets the size by hand.
class PoolKeys {
public:
    /// The prefix begins with a slash and does not end with one.
    explicit PoolKeys(std::string prefix) : prefix(std::move(prefix)) {}

    /// The leader key: who is active (Leader), for as long as that server lives.
    std::string getActive() const { return prefix + "/active"; }
    /// The number of the last batch that the active server has written, in decimal digits.
    std::string getBatch() const { return prefix + "/batch"; }
    /// The size of the pool, in decimal digits.
    std::string getSize() const { return prefix + "/size"; }

    /// The record of a lease. All of them lie from getFirstLease() on, before getEndOfLeases().
    std::string getLease(TokenId id) const;
    std::string getFirstLease() const { return prefix + "/leases/"; }
    std::string getEndOfLeases() const { return prefix + "/leases0"; } // what follows the slash
    /// Whose record the key is; nothing if it is none.
    std::optional<TokenId> getId(const std::string& key) const;

private:
    std::string prefix;
};

/// The number that the text consists of, in decimal digits; nothing if it is none, or above the
/// limit.
std::optional<unsigned long> parseNumber(const std::string& text, unsigned long limit);

} // namespace norvane
