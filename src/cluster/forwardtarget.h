#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace norvane {

/// The server that is active, for those that forward to it.
struct ForwardTarget {
    std::int64_t term; ///< another one means another server, or the same in another life
    boost::asio::ip::tcp::endpoint endpoint;
    std::string secret;

    /// The line that introduces a forwarder, for a client with that address.
    std::string buildIntroduction(const std::string& clientAddress) const;
    /// Whether the reply accepts it.
    static bool isWelcome(const std::string& reply);
};

} // namespace norvane
