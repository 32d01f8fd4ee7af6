#include "server/port.h"

#include "server/serversession.h"
#include "server/tokenserver.h"

#include <boost/system/system_error.hpp>
#include <chrono>

namespace norvane {

using boost::system::error_code;
using boost::system::system_error;

namespace {

/// How often a port that is full looks whether it still is: short enough for a client not to
/// notice.
constexpr std::chrono::milliseconds restInterval(100);

} // namespace

Port::Port(TokenServer& server, boost::asio::io_service& ioService, ServiceManager& manager,
           bool encrypted)
    : server(server), encrypted(encrypted), listener(ioService, manager), timer(ioService) {}

void Port::resume() {
    listener.resume(endpoint);
    startAccept();
}

void Port::open() {
    if (isOpen())
        return;
    listener.open(endpoint);
    startAccept();
}

void Port::refuse() {
    if (isOpen())
        listener.refuse();
}

void Port::close() {
    if (isOpen())
        listener.close();
}

void Port::startAccept() {
    if (isFull())
        return rest();
    const auto session = ServerSession::create(&server, encrypted);
    listener.getAcceptor().async_accept(
        session->getSocket(),
        [this, session](const error_code& error) { handleAccept(session, error); });
    awaitedSession = session;
}

bool Port::isFull() const {
    return encrypted && server.getCounters().tlsConnections >= encryptedLimit;
}

void Port::rest() {
    timer.expires_after(restInterval);
    timer.async_wait([this](const error_code& error) {
        if (error)
            return; // it rests anew
        resting = false;
        if (lacksAccept())
            startAccept();
    });
    resting = true;
}

void Port::acceptQueued() {
    if (!isOpen())
        return;
    Listener::Acceptor& acceptor = listener.getAcceptor();
    acceptor.non_blocking(true);
    error_code error;
    // More than that come in meanwhile.
    for (int queued = 0; queued <= Listener::backlog && !error && !isFull(); ++queued) {
        const auto session = ServerSession::create(&server, encrypted);
        acceptor.accept(session->getSocket(), error);
        try {
            if (!error)
                session->start();
        } catch (const system_error&) {
            // Its peer is gone already.
        }
    }
}

void Port::handleAccept(const boost::shared_ptr<ServerSession>& session, const error_code& error) {
    if (awaitedSession.lock() != session)
        return; // the listener was closed meanwhile
    awaitedSession.reset();
    // Most likely descriptors or memory have run out: the server tries again after a pause. No
    // timer is used, arming one takes memory too.
    if (error)
        throw system_error(error);
    // Before the session starts, which throws if its peer is gone already.
    if (isOpen())
        startAccept();
    session->start();
}

} // namespace norvane
