#include "client/tcptokenclient.h"

#include "base/protocol.h"
#include "client/boundedsocket.h"
#include "client/tokenerrors.h"

#include <algorithm>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>
#include <iterator>

namespace norvane {

using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

/// In bytes, far more than any reply: whatever else answers at that port does not fill the memory.
constexpr std::size_t longestReply = 65536;

} // namespace

TcpTokenClient::TcpTokenClient()
    // One thread at a time, so without locks: a child could never take one that is held at a fork.
    : port(protocol::defaultPort), ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE),
      socket(ioService) {}

TcpTokenClient::~TcpTokenClient() = default;

void TcpTokenClient::setHost(const std::string& host) { this->host = host; }

void TcpTokenClient::setPort(unsigned short port) { this->port = port; }

void TcpTokenClient::openConnection() {
    deadline = getExchangeDeadline();
    error_code error;
    tcp::resolver resolver(ioService);
    const auto endpoints =
        resolver.resolve(tcp::resolver::query(host, std::to_string(port)), error);

    if (!error)
        error = boost::asio::error::host_not_found;
    const std::size_t first = !isAttempt() ? 0 : socket.is_open() ? address + 1 : address;
    for (std::size_t tried = 0; error && tried < endpoints.size(); ++tried) {
        closeConnection();
        address = (first + tried) % endpoints.size();
        // Each address gets its share of the time: one that is silent leaves some for the next.
        const auto now = BootClock::now();
        const auto share = (deadline - now) / static_cast<long>(endpoints.size() - tried);
        BoundedSocket(socket, now + share)
            .connect(std::next(endpoints.begin(), static_cast<long>(address))->endpoint(), error);
    }
    if (error)
        throw ServerNotReached(__FILE__, __LINE__, __func__,
                               "Fail to contact the token server. Check your connection.", error);
}

void TcpTokenClient::closeConnection() { socket.close(); }

void TcpTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    std::string line = command;
    for (const auto& argument : arguments)
        line.append(1, ' ').append(argument);
    line += protocol::lineEnd;
    deadline = std::min(deadline, getExchangeDeadline());
    BoundedSocket stream(socket, deadline);
    boost::asio::write(stream, boost::asio::buffer(line));
}

std::string TcpTokenClient::waitServerReply() {
    boost::asio::streambuf buffer(longestReply);
    BoundedSocket stream(socket, deadline);
    boost::asio::read_until(stream, buffer, protocol::lineEnd);

    std::istream reply(&buffer);
    std::string status;
    std::string rest;
    reply >> status;
    std::getline(reply, rest, protocol::lineEnd);
    if (status == protocol::error)
        throw TokenRefused(__FILE__, __LINE__, __func__,
                           rest.empty() ? "The token server sent an error." : rest);
    const bool isPositive = status == protocol::ok && !rest.empty();
    if (strictReplies && !isPositive)
        throw TokenException(__FILE__, __LINE__, __func__, "The reply is not a token server's.");
    return isPositive ? rest : std::string();
}

} // namespace norvane
