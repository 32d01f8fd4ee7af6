#include "client/tcptokenclient.h"

#include "base/protocol.h"
#include "base/tokenexception.h"
#include "client/boundedsocket.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>

namespace norvane {

using boost::asio::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;

namespace {

/// In bytes, far more than any reply: whatever else answers at that port does not fill the memory.
constexpr std::size_t longestReply = 65536;

} // namespace

TcpTokenClient::TcpTokenClient() : port(protocol::defaultPort), socket(ioService) {}

TcpTokenClient::~TcpTokenClient() = default;

void TcpTokenClient::setHost(const std::string& host) { this->host = host; }

void TcpTokenClient::setPort(unsigned short port) { this->port = port; }

void TcpTokenClient::openConnection() {
    deadline = getExchangeDeadline();
    error_code error;
    tcp::resolver resolver(ioService);
    const auto endpoints =
        resolver.resolve(tcp::resolver::query(host, std::to_string(port)), error);

    error = boost::asio::error::host_not_found;
    auto left = static_cast<int>(endpoints.size());
    for (auto entry = endpoints.begin(); error && entry != endpoints.end(); ++entry, --left) {
        closeConnection();
        // Each address gets its share of the time: one that is silent leaves some for the next.
        const auto now = steady_clock::now();
        BoundedSocket(socket, now + (deadline - now) / left).connect(entry->endpoint(), error);
    }
    if (error)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Fail to contact the token server. Check your connection.");
}

void TcpTokenClient::closeConnection() { socket.close(); }

void TcpTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    std::string line = command;
    for (const auto& argument : arguments)
        line.append(1, ' ').append(argument);
    line += protocol::lineEnd;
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
        throw TokenException(__FILE__, __LINE__, __func__,
                             rest.empty() ? "The token server sent an error." : rest);
    return status == protocol::ok ? rest : std::string();
}

} // namespace norvane
