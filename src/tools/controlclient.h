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

/// A client that can also ask for anything, and tells a server's refusal from a server out of
/// reach.
class ControlClient : public TcpTokenClient {
public:
    explicit ControlClient(const Endpoint& endpoint);

    /// The replies to the commands, asked in one exchange of 20 seconds at most; nothing where the
    /// server refused. Throws TokenException or boost::system::system_error if it does not answer.
    std::vector<std::optional<std::string>> ask(const std::vector<std::string_view>& commands);

    /// Whether the last reply of the server was a refusal, rather than a failure to get one.
    bool wasRefused() const { return refused; }

protected:
    void openConnection() override;
    std::string waitServerReply() override;

private:
    bool refused = false;
};

/// What went wrong, in words for people.
std::string explain(const std::exception& failure);

} // namespace norvane::tools
