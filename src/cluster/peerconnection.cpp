#include "cluster/peerconnection.h"

#include "base/protocol.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <utility>

namespace norvane {

using boost::system::error_code;

namespace {

/// Far more than any reply has.
constexpr std::size_t replyLimit = 4096;

} // namespace

PeerConnection::PeerConnection(boost::asio::io_service& ioService)
    : socket(ioService), buffer(replyLimit) {}

void PeerConnection::open(const boost::asio::ip::tcp::endpoint& server, std::string line,
                          Handler handler) {
    this->line = std::move(line);
    this->handler = std::move(handler);
    socket.async_connect(server, [self = shared_from_this()](const error_code& error) {
        error ? self->finish("") : self->write();
    });
}

void PeerConnection::exchange(std::string line, Handler handler) {
    this->line = std::move(line);
    this->handler = std::move(handler);
    write();
}

void PeerConnection::close() {
    handler = nullptr;
    error_code ignored; // there is nothing to lose
    socket.close(ignored);
}

void PeerConnection::write() {
    boost::asio::async_write(socket, boost::asio::buffer(line),
                             [self = shared_from_this()](const error_code& error, std::size_t) {
                                 error ? self->finish("") : self->read();
                             });
}

void PeerConnection::read() {
    boost::asio::async_read_until(
        socket, buffer, protocol::lineEnd,
        [self = shared_from_this()](const error_code& error, std::size_t size) {
            if (error)
                return self->finish("");
            const auto* const bytes = static_cast<const char*>(self->buffer.data().data());
            const std::string reply(bytes, size);
            self->buffer.consume(size);
            self->finish(reply);
        });
}

void PeerConnection::finish(const std::string& reply) {
    if (const auto finished = std::exchange(handler, nullptr))
        finished(reply);
}

} // namespace norvane
