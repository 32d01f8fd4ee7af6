#pragma once

#include "client/hosttokenclient.h"

#include <boost/smart_ptr/shared_ptr.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::tools {

/// The files of TLS, empty where there are none: the authorities that a server is verified with,
/// this side's own certificate and its key.
struct TlsFiles {
    std::string ca;
    std::string certificate;
    std::string key;
};

/// Where the server is, and how to talk to it.
struct Endpoint {
    std::string host = "localhost";
    unsigned short port = 0;
    /// Nothing for plain TCP.
    std::optional<TlsFiles> tls = std::nullopt;
};

/// A client that can also ask for anything, and takes nothing but a token server's replies.
class ControlClient {
public:
    virtual ~ControlClient() = default;

    /// To take and hold a token with. As long as this object lives.
    virtual HostTokenClient& getHolder() = 0;

    /// The replies to the commands, asked in one exchange of 20 seconds at most; nothing where the
    /// server refused. Throws TokenException or boost::system::system_error if it does not answer.
    virtual std::vector<std::optional<std::string>>
    ask(const std::vector<std::string_view>& commands) = 0;

    /// Gives back the token with that id, whoever holds it: the server's reply. Throws what
    /// releaseToken() throws.
    virtual std::string release(const std::string& id) = 0;
};

/// A client of that server. Throws TokenException where the files are of no use, and
/// boost::system::system_error where the system has no resources left.
boost::shared_ptr<ControlClient> makeControlClient(const Endpoint& endpoint);

/// What went wrong, in words for people: printable characters only.
std::string explain(const std::exception& failure);

/// The text with everything but printable ASCII written as \xNN: what comes from the network does
/// not steer the terminal.
std::string printable(const std::string& text);

} // namespace norvane::tools
