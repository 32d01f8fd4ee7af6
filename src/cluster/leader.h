#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

/// Where the other servers of a pool reach one of them.
struct ServerAddress {
    std::string host; ///< a name or an IPv4 address
    unsigned short port = 0;

    bool operator==(const ServerAddress& other) const {
        return host == other.host && port == other.port;
    }
};

/// The value of the leader key: where the active server is, and the secret by which it knows that
/// the key is its own, and by which it knows other servers of the pool.
struct Candidate {
    ServerAddress address;
    std::string secret;

    std::string toText() const;
    /// Nothing if the text is none that toText() makes.
    static std::optional<Candidate> fromText(const std::string& text);
};

/// Who is active.
struct Leader : Candidate {
    std::int64_t term = 0; ///< the revision of etcd at which the key was created
};

/// 128 bits that nobody can guess, in hexadecimal digits. Throws TokenException if there is no
/// randomness.
std::string drawSecret();

} // namespace norvane
