#pragma once

#include "client/tcptokenclient.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::tools {

/// Where the server is.
struct Endpoint {
    std::string host = "localhost";
    unsigned short port = 0;
};

/// A client that can also ask for anything, and takes nothing but a token server's replies.
class ControlClient : public TcpTokenClient {
public:
    explicit ControlClient(const Endpoint& endpoint);

    /// The replies to the commands, asked in one exchange of 20 seconds at most; nothing where the
    /// server refused. Throws TokenException or boost::system::system_error if it does not answer.
    std::vector<std::optional<std::string>> ask(const std::vector<std::string_view>& commands);

    /// Gives back the token with that id, whoever holds it: the server's reply. Throws what
    /// releaseToken() throws.
    std::string release(const std::string& id);
};

/// What went wrong, in words for people: printable characters only.
std::string explain(const std::exception& failure);

/// The text with everything but printable ASCII written as \xNN: what comes from the network does
/// not steer the terminal.
std::string printable(const std::string& text);

} // namespace norvane::tools
