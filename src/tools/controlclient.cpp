#include "tools/controlclient.h"

#include "base/protocol.h"
#include "client/tokenerrors.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>

namespace norvane::tools {

namespace {

std::string reasonOf(const ServerNotReached& failure) {
    if (failure.getReason() == boost::asio::error::host_not_found)
        return "no such host";
    std::string reason = failure.getReason().message();
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

std::string wordsOf(const std::exception& failure) {
    const auto* const unreached = dynamic_cast<const ServerNotReached*>(&failure);
    if (unreached != nullptr)
        return unreached->getExplanation() + " (" + reasonOf(*unreached) + ")";
    const auto* const error = dynamic_cast<const boost::system::system_error*>(&failure);
    if (error != nullptr && error->code() == boost::asio::error::timed_out)
        return "The token server did not answer in time.";
    if (error != nullptr && error->code() == boost::asio::error::eof)
        return "The token server closed the connection.";
    const auto* const known = dynamic_cast<const TokenException*>(&failure);
    return known != nullptr ? boost::trim_copy(known->getExplanation()) : failure.what();
}

} // namespace

ControlClient::ControlClient(const Endpoint& endpoint) {
    setHost(endpoint.host);
    setPort(endpoint.port);
    setStrictReplies(true);
}

std::vector<std::optional<std::string>>
ControlClient::ask(const std::vector<std::string_view>& commands) {
    std::vector<std::optional<std::string>> replies;
    openConnection();
    for (const auto command : commands) {
        sendCommand(std::string(command), {});
        try {
            replies.emplace_back(boost::trim_copy(waitServerReply()));
        } catch (const TokenRefused&) {
            // A server of another version, which does not know the command.
            replies.emplace_back();
        }
    }
    closeConnection();
    return replies;
}

std::string ControlClient::release(const std::string& id) {
    openConnection();
    sendCommand(std::string(protocol::releaseToken), {id});
    std::string reply = boost::trim_copy(waitServerReply());
    closeConnection();
    return reply;
}

std::string explain(const std::exception& failure) { return printable(wordsOf(failure)); }

std::string printable(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= ' ' && byte < 0x7f)
            shown += character;
        else
            shown.append("\\x").append(1, digits[byte >> 4]).append(1, digits[byte & 15]);
    }
    return shown;
}

} // namespace norvane::tools
