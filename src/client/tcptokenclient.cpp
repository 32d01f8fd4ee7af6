#include "client/tcptokenclient.h"

#include "base/defaultport.h"
#include "client/boundedsocket.h"
#include "client/exchange.h"
#include "client/serverroute.h"

namespace norvane {

using boost::asio::ip::tcp;

namespace {

class TcpChannel : public Channel {
public:
    explicit TcpChannel(tcp::socket& socket, bool strictReplies = false)
        : socket(socket), strictReplies(strictReplies) {}

    void connect(const tcp::endpoint& endpoint, const Limit& limit,
                 boost::system::error_code& error) override {
        socket.close();
        bounded(limit).connect(endpoint, error);
    }
    void write(const std::string& line, const Limit& limit) override {
        writeLine(bounded(limit), line);
    }
    std::string read(const Limit& limit) override {
        return readReply(bounded(limit), strictReplies);
    }

private:
    BoundedSocket bounded(const Limit& limit) {
        return {socket, limit.deadline, limit.interruption};
    }

    tcp::socket& socket;
    const bool strictReplies;
};

} // namespace

TcpTokenClient::TcpTokenClient()
    // One thread at a time, so without locks: a child could never take one that is held at a fork.
    : ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE), socket(ioService),
      route(std::make_unique<ServerRoute>(*this)) {
    setPort(defaultPort);
}

TcpTokenClient::~TcpTokenClient() = default;

void TcpTokenClient::setHost(const std::string& host) { route->getAddresses().setHost(host); }

void TcpTokenClient::setPort(unsigned short port) { route->getAddresses().setPort(port); }

void TcpTokenClient::openConnection() {
    TcpChannel channel(socket);
    route->open(channel);
}

void TcpTokenClient::closeConnection() { socket.close(); }

void TcpTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    TcpChannel channel(socket);
    route->send(channel, composeLine(command, arguments));
}

std::string TcpTokenClient::waitServerReply() {
    TcpChannel channel(socket, strictReplies);
    return route->receive(channel);
}

} // namespace norvane
