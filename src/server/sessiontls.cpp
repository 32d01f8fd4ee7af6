// What a session does where its connection is encrypted.

#include "server/serversession.h"
#include "server/tokenserver.h"

namespace norvane {

using boost::system::error_code;

void ServerSession::awaitEncrypted() {
    if (tls && tls->hasPending()) {
        server->getIoService().post([self = shared_from_this()] { self->handleEncrypted(); });
        return;
    }
    socket.async_wait(tls ? tls->getAwaited() : Socket::wait_read,
                      [self = shared_from_this()](const error_code& error) {
                          if (!error)
                              self->handleEncrypted();
                      });
}

void ServerSession::handleEncrypted() {
    awaitsBytes = false;
    // It may have something decrypted still when it has failed.
    if (!socket.is_open())
        return;
    if (tls && tls->isOpen())
        return handleReadable();
    if (!tls && !hasBegun())
        return;
    // What a handshake computes takes as long as hundreds of requests: one step a turn, so that the
    // others wait for no more than that.
    server->getHandshakes().await([self = shared_from_this()] { self->stepHandshake(); });
}

bool ServerSession::hasBegun() {
    char first = 0;
    error_code error;
    socket.receive(boost::asio::buffer(&first, 1), Socket::message_peek, error);
    if (error == boost::asio::error::would_block)
        awaitBytes();
    else if (error)
        handleReadError(error);
    return !error;
}

void ServerSession::stepHandshake() {
    if (closed)
        return;
    if (!tls)
        beginHandshake();
    error_code error;
    tls->handshake(error);
    if (error && error != boost::asio::error::would_block)
        return handleReadError(error);
    if (!error)
        finishHandshake();
    awaitBytes();
}

void ServerSession::beginHandshake() {
    Handshakes& all = server->getUnfinishedHandshakes();
    if (Handshakes::Entry* const oldest = all.getSurplus())
        oldest->session.giveWay();
    tls.reset(new TlsStream(server->getTls()->getContext(), socket));
    handshake.reset(new Handshakes::Entry(all, *this));
}

void ServerSession::giveWay() {
    handshake.reset();
    try {
        close();
    } catch (const boost::system::system_error&) {
        // Its peer is gone already.
    }
}

void ServerSession::finishHandshake() {
    handshake.reset();
    ++server->getCounters().tlsConnections;
    ++server->getCounters().handshakes;
    server->getCounters().resumptions += tls->isResumed() ? 1 : 0;
    client.name = tls->getPeerName();
}

} // namespace norvane
