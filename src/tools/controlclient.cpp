#include "tools/controlclient.h"

#include "client/tcptokenclient.h"
#include "client/tlstokenclient.h"
#include "client/tokenerrors.h"
#include "protocol/protocol.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>
#include <boost/smart_ptr/make_shared.hpp>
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
    if (error != nullptr && error->code().category().name() == std::string_view("norvane.tls"))
        return "The connection has failed: " + error->code().message();
    const auto* const known = dynamic_cast<const TokenException*>(&failure);
    return known != nullptr ? boost::trim_copy(known->getExplanation()) : failure.what();
}

/// Over one of the transports.
template <typename Transport>
class ControlOver : public ControlClient, public Transport {
public:
    explicit ControlOver(const Endpoint& endpoint) {
        this->setHost(endpoint.host);
        this->setPort(endpoint.port);
        this->setStrictReplies(true);
        this->setAddressFallback(true);
    }

    HostTokenClient& getHolder() override { return *this; }

    std::vector<std::optional<std::string>>
    ask(const std::vector<std::string_view>& commands) override {
        std::vector<std::optional<std::string>> replies;
        this->openConnection();
        for (const auto command : commands) {
            this->sendCommand(std::string(command), {});
            try {
                replies.emplace_back(boost::trim_copy(this->waitServerReply()));
            } catch (const TokenRefused&) {
                // A server of another version, which does not know the command.
                replies.emplace_back();
            }
        }
        this->closeConnection();
        return replies;
    }

    std::string release(const std::string& id) override {
        this->openConnection();
        this->sendCommand(std::string(protocol::releaseToken), {id});
        std::string reply = boost::trim_copy(this->waitServerReply());
        this->closeConnection();
        return reply;
    }
};

} // namespace

boost::shared_ptr<ControlClient> makeControlClient(const Endpoint& endpoint) {
    if (!endpoint.tls)
        return boost::make_shared<ControlOver<TcpTokenClient>>(endpoint);
    const auto client = boost::make_shared<ControlOver<TlsTokenClient>>(endpoint);
    client->setCaFile(endpoint.tls->ca);
    if (!endpoint.tls->certificate.empty() || !endpoint.tls->key.empty())
        client->setCertificate(endpoint.tls->certificate, endpoint.tls->key);
    return client;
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
