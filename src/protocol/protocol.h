#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvane {

/// Identifies a lease. Unsigned decimal on the wire and in the log.
using TokenId = std::uint32_t;

/// The words of the token protocol, for both of its ends; docs/protocol.md explains them.
namespace protocol {

constexpr std::string_view ok = "+OK";
constexpr std::string_view error = "-ERR";

constexpr std::string_view bye = "BYE";
constexpr std::string_view version = "VERSION";
constexpr std::string_view nbTokens = "NB_TOKENS";
constexpr std::string_view nbFreeTokens = "NB_FREE_TOKENS";
constexpr std::string_view takeToken = "TAKE_TOKEN";
constexpr std::string_view releaseToken = "RELEASE_TOKEN";
constexpr std::string_view refreshToken = "REFRESH_TOKEN";
constexpr std::string_view getTimeout = "GET_TIMEOUT";
constexpr std::string_view ping = "PING";
constexpr std::string_view help = "HELP";
constexpr std::string_view labelToken = "LABEL_TOKEN";
constexpr std::string_view waitToken = "WAIT_TOKEN";
constexpr std::string_view nbWaiting = "NB_WAITING";

/// The item before the number in the reply to waitToken when there is no token yet.
constexpr std::string_view wait = "WAIT";

/// The most bytes of a label.
constexpr std::size_t labelSize = 100;

/// By which the servers of one pool introduce themselves to each other, with its version.
constexpr std::string_view forward = "FORWARD";
constexpr TokenId forwardVersion = 1;

/// Ends every request line and every reply line.
constexpr char lineEnd = '\n';

} // namespace protocol
} // namespace norvane
