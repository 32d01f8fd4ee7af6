#include "cluster/peerconnection.h"

#include "protocol/protocol.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <utility>

namespace norvane {

using boost::system::error_code;

namespace {

/// Far more than any reply has.
constexpr std::size_t replyLimit = 4096;

} // namespace

PeerConnection::PeerConnection(boost::asio::io_service& ioService, PeerTls* tls)
    : ioService(ioService), tls(tls), socket(ioService), buffer(replyLimit) {}

void PeerConnection::open(const ForwardTarget& target, std::string line, Handler handler) {
    this->line = std::move(line);
    this->handler = std::move(handler);
    socket.async_connect(target.endpoint,
                         [self = shared_from_this(), host = target.host](const error_code& error) {
                             if (error)
                                 self->finish("");
                             else
                                 self->tls != nullptr ? self->begin(host) : self->write();
                         });
}

void PeerConnection::exchange(std::string line, Handler handler) {
    this->line = std::move(line);
    this->handler = std::move(handler);
    stream ? writeEncrypted() : write();
}

void PeerConnection::sendEnd() {
    if (stream)
        stream->sendEnd();
    error_code ignored; // then that server knows already
    socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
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
            self->finishLine(size);
        });
}

void PeerConnection::finishLine(std::size_t size) {
    const std::string reply(static_cast<const char*>(buffer.data().data()), size);
    buffer.consume(size);
    finish(reply);
}

void PeerConnection::finish(const std::string& reply) {
    if (const auto finished = std::exchange(handler, nullptr))
        finished(reply);
}

void PeerConnection::begin(const std::string& host) {
    socket.non_blocking(true);
    stream.reset(new TlsStream(tls->tls.getContext(), socket, host));
    shakeHands();
}

void PeerConnection::shakeHands() {
    if (!handler)
        return; // closed
    error_code error;
    stream->handshake(error);
    if (!error)
        return writeEncrypted();
    if (error == boost::asio::error::would_block)
        return await(&PeerConnection::shakeHands);
    const std::string distrust = stream->getDistrust();
    failure = distrust.empty() ? error.message() : distrust;
    finish("");
}

void PeerConnection::writeEncrypted() {
    error_code error;
    stream->write(line, error);
    if (error)
        // Later: this may be the call that took the handler.
        ioService.post([self = shared_from_this()] { self->finish(""); });
    else
        await(&PeerConnection::readEncrypted);
}

void PeerConnection::readEncrypted() {
    error_code error;
    const std::size_t size = stream->read(buffer.prepare(replyLimit - buffer.size()), error);
    buffer.commit(size);
    if (error && error != boost::asio::error::would_block)
        return failure = error.message(), finish("");
    const auto* const bytes = static_cast<const char*>(buffer.data().data());
    const auto end = std::string_view(bytes, buffer.size()).find(protocol::lineEnd);
    if (end != std::string_view::npos)
        finishLine(end + 1);
    else
        await(&PeerConnection::readEncrypted);
}

void PeerConnection::await(Step step) {
    const auto self = shared_from_this();
    if (stream->hasPending())
        return ioService.post([self, step] { (self.get()->*step)(); });
    socket.async_wait(stream->getAwaited(), [self, step](const error_code& error) {
        if (error)
            self->finish("");
        else if (self->stream->isOpen())
            (self.get()->*step)();
        else // it computes as long as for hundreds of requests
            self->tls->turns.awaitFirst([self, step] { (self.get()->*step)(); });
    });
}

} // namespace norvane
