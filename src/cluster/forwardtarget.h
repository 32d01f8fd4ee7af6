#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace norvane {

/// The server that is active, for those that forward to it.
struct ForwardTarget {
    std::int64_t term; ///< another one means another server, or the same in another life
    boost::asio::ip::tcp::endpoint endpoint;
    std::string host; ///< by which its certificate is checked
    std::string secret;

    /// The line that introduces a forwarder, for that client: its address, and behind a blank its
    /// name if it has shown one.
    std::string buildIntroduction(const std::string& client) const;
    /// Whether the reply accepts it.
    static bool isWelcome(const std::string& reply);
};

} // namespace norvane
