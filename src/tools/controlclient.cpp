#include "tools/controlclient.h"

#include "base/tokenexception.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace norvane::tools {

ControlClient::ControlClient(const Endpoint& endpoint) {
    setHost(endpoint.host);
    setPort(endpoint.port);
}

std::vector<std::optional<std::string>>
ControlClient::ask(const std::vector<std::string_view>& commands) {
    std::vector<std::optional<std::string>> replies;
    openConnection();
    for (const auto command : commands) {
        sendCommand(std::string(command), {});
        try {
            replies.emplace_back(boost::trim_copy(waitServerReply()));
        } catch (const TokenException&) {
            // A server of another version, which does not know the command.
            replies.emplace_back();
        }
    }
    closeConnection();
    return replies;
}

void ControlClient::openConnection() {
    refused = false;
    TcpTokenClient::openConnection();
}

std::string ControlClient::waitServerReply() {
    try {
        return TcpTokenClient::waitServerReply();
    } catch (const TokenException&) {
        refused = true;
        throw;
    }
}

std::string explain(const std::exception& failure) {
    const auto* const error = dynamic_cast<const boost::system::system_error*>(&failure);
    if (error != nullptr && error->code() == boost::asio::error::timed_out)
        return "The token server did not answer in time.";
    const auto* const known = dynamic_cast<const TokenException*>(&failure);
    return known != nullptr ? boost::trim_copy(known->getExplanation()) : failure.what();
}

} // namespace norvane::tools
