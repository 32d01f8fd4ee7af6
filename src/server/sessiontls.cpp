// What a session does where its connection is encrypted.

#include "server/descriptors.h"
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
    handshake->setReady();
    // What a handshake computes takes as long as hundreds of requests: one step a turn, so that the
    // others wait for no more than that. Whoever has had an answer goes before those that are to
    // have their first: however many begin, what has begun comes to its end.
    const auto step = [self = shared_from_this()] { self->stepHandshake(); };
    tls && tls->hasAnswered() ? server->getHandshakes().awaitFirst(step)
                              : server->getHandshakes().await(step);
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
    else
        handshake->setAwaited();
    awaitBytes();
}

void ServerSession::enterHandshakes() {
    Handshakes& all = server->getUnfinishedHandshakes();
    if (all.isFull() || lacksDescriptors())
        if (Handshakes::Entry* const surplus = all.findSurplus())
            surplus->session.giveWay();
    handshake.reset(new Handshakes::Entry(all, *this));
}

void ServerSession::beginHandshake() {
    Handshakes& all = server->getUnfinishedHandshakes();
    if (all.isBegunFull())
        all.findBegunSurplus().session.giveWay();
    tls.reset(new TlsStream(server->getTls()->getContext(), socket));
    handshake->begin();
}

void ServerSession::giveWay() {
    handshake.reset();
    try {
        close();
    } catch (const std::exception&) {
        fail(); // its peer is gone already, or memory has run out
    }
}

void ServerSession::finishHandshake() {
    handshake.reset();
    ++server->getCounters().tlsConnections;
    ++server->getCounters().handshakes;
    server->getCounters().resumptions += tls->isResumed() ? 1 : 0;
    client.name = tls->getPeerName(protocol::labelSize);
}

} // namespace norvane
