#include "client/tcptokenclient.h"

#include "client/boundedsocket.h"
#include "client/exchange.h"

namespace norvane {

using boost::asio::ip::tcp;

TcpTokenClient::TcpTokenClient()
    // One thread at a time, so without locks: a child could never take one that is held at a fork.
    : port(protocol::defaultPort), ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE),
      socket(ioService) {}

TcpTokenClient::~TcpTokenClient() = default;

void TcpTokenClient::setHost(const std::string& host) { this->host = host; }

void TcpTokenClient::setPort(unsigned short port) { this->port = port; }

void TcpTokenClient::openConnection() {
    deadline = getExchangeDeadline();
    address = !isAttempt() ? 0 : socket.is_open() ? address + 1 : address;
    connectInTurn(ioService, host, port, deadline, address,
                  [this](const tcp::endpoint& endpoint, BootClock::time_point end, auto& error) {
                      closeConnection();
                      BoundedSocket(socket, end, getInterruption()).connect(endpoint, error);
                  });
}

void TcpTokenClient::closeConnection() { socket.close(); }

void TcpTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    deadline = getCommandDeadline(deadline);
    writeCommand(BoundedSocket(socket, deadline, getInterruption()), command, arguments);
}

std::string TcpTokenClient::waitServerReply() {
    return readReply(BoundedSocket(socket, deadline, getInterruption()), strictReplies);
}

} // namespace norvane
