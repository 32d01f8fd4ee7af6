#include "server/port.h"

#include "server/descriptors.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <boost/system/system_error.hpp>
#include <chrono>

namespace norvane {

using boost::system::error_code;
using boost::system::system_error;

namespace {

/// How often a port that is full looks whether it still is: short enough for a client not to
/// notice, and for a server that waits for clients' handshakes not to run out of work.
constexpr std::chrono::milliseconds restInterval(10);

/// In a fraction of the time of a handshake.
constexpr int acceptsAtOnce = 16;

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
    return encrypted && (server.getCounters().tlsConnections >= encryptedLimit || isBusy());
}

bool Port::isBusy() const {
    Handshakes& all = server.getUnfinishedHandshakes();
    const bool hasRoom = all.findSurplus() != nullptr;
    return all.isBusy() || (!hasRoom && (all.isFull() || lacksDescriptors()));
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

void Port::acceptQueued(int most) {
    if (!isOpen())
        return;
    Listener::Acceptor& acceptor = listener.getAcceptor();
    acceptor.non_blocking(true);
    error_code error;
    // More come in meanwhile.
    for (int queued = 0; queued < most && !error && !isFull(); ++queued) {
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
    // Handshakes wait here in their order. In the kernel's queue, which is short, there is none,
    // and whoever finds it full comes again after seconds.
    if (encrypted && isOpen() && server.getUnfinishedHandshakes().hasWork())
        acceptQueued(acceptsAtOnce);
}

} // namespace norvane
