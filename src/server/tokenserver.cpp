#include "server/tokenserver.h"

#include "base/tokenexception.h"
#include "server/logline.h"
#include "server/serversession.h"

#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <iostream>
#include <utility>

namespace norvane {

using boost::system::error_code;
using boost::system::system_error;

namespace {

/// How long accepting rests when descriptors or memory have run out: long enough not to spin, short
/// enough for a client not to notice.
constexpr std::chrono::milliseconds acceptPause(100);

/// What a service manager shows beside the service. The package's upgrade goes by it.
const char* const leasesStay = "A restart keeps all leases";
const char* const leasesGo = "A restart forgets all leases";

Clock clockFor(bool strict) { return strict ? bootTime : systemTime; }

IdSource idsFor(bool strict) { return strict ? randomIds() : guessableIds(); }

} // namespace

TokenServer::TokenServer(unsigned short nbTokens, bool strict, Clock clock)
    : logStream(&std::cout), strict(strict), clock(clock ? std::move(clock) : clockFor(strict)),
      leases(nbTokens, this->clock, idsFor(strict)), port(protocol::defaultPort), ioService(1) {
    leases.setEndHandler([this](TokenId id, LeaseEnd end) { handleEnd(id, end); });
}

TokenServer::~TokenServer() {
    logLine(*logStream, "Server stopped");
    queue.reset();
    // Before the peers go. What a request waits for owns its session, which may go with it.
    while (!sessions.empty()) {
        const auto route = std::move(sessions.front().route);
        sessions.pop_front();
    }
}

void TokenServer::setListen(const std::string& text) {
    address =
        text.empty() ? boost::asio::ip::address_v4::any() : boost::asio::ip::make_address_v4(text);
}

void TokenServer::start() {
    open();
    log("Server started...");
    if (observer)
        observer->started();
    if (manager.hasListener() || keepsLeases() || peers || (observer && observer->writesDown()))
        shutdown.reset(new Shutdown(ioService));
    manager.tellReady(ioService, keepsLeases() ? leasesStay : leasesGo);
    if (peers)
        peers->start();
    run();
    finish();
}

void TokenServer::open() {
    if (peers)
        return listener.probe({address, port});
    listener.resume({address, port});
    startAccept();
}

void TokenServer::openListener() {
    if (isListening())
        return;
    listener.open({address, port});
    startAccept();
}

void TokenServer::closeListener() {
    if (isListening())
        listener.refuse();
    // What was accepted for it already finds that it is not awaited any more.
    awaitedSession.reset();
    while (!sessions.empty()) {
        SessionPeers& first = sessions.front();
        sessions.pop_front();
        // Whatever a request waits for owns its session.
        const auto session = first.session.shared_from_this();
        try {
            session->close();
        } catch (const system_error&) {
            // Its peer is gone already.
        }
        first.route.reset();
    }
}

void TokenServer::run() {
    // The loop goes on when no accept and no session is pending: it would count as stopped for
    // good.
    const boost::asio::io_service::work always(ioService);
    error_code error;
    for (bool running = true; running;) {
        try {
            if (lacksAccept()) {
                pauseAccepting();
                if (lacksAccept())
                    startAccept();
            }
            ioService.run(error);
            running = false;
        } catch (const std::exception&) {
            // A handler failed, which has ended its session: the loop goes on for the others.
        }
    }
    if (error)
        throw system_error(error);
}

void TokenServer::finish() {
    if (!shutdown || !shutdown->isRequested())
        return;
    if (peers) {
        peers->retire();
        acceptQueued();
    }
    // Without peers it is this server's next life that goes on with who connects now.
    if (isListening())
        peers ? listener.refuse() : listener.close();
    shutdown->serveOut([this] {
        return (journal && journal->isBusy()) || (peers && peers->isBusy()) ||
               (observer && observer->isBusy());
    });
    shutdown->endProcess();
}

void TokenServer::acceptQueued() {
    if (!isListening())
        return;
    Listener::Acceptor& acceptor = listener.getAcceptor();
    acceptor.non_blocking(true);
    error_code error;
    // More than that come in meanwhile.
    for (int queued = 0; queued <= Listener::backlog && !error; ++queued) {
        const auto session = ServerSession::create(this);
        acceptor.accept(session->getSocket(), error);
        try {
            if (!error)
                session->start();
        } catch (const system_error&) {
            // Its peer is gone already.
        }
    }
}

void TokenServer::pauseAccepting() {
    ++counters.acceptPauses;
    const auto end = std::chrono::steady_clock::now() + acceptPause;
    while (!ioService.stopped() && std::chrono::steady_clock::now() < end) {
        try {
            ioService.run_until(end);
        } catch (const std::exception&) {
            // As in run().
        }
    }
}

void TokenServer::startAccept() {
    const auto session = ServerSession::create(this);
    listener.getAcceptor().async_accept(
        session->getSocket(),
        [this, session](const error_code& error) { handleAccept(session, error); });
    awaitedSession = session;
}

void TokenServer::handleAccept(const boost::shared_ptr<ServerSession>& session,
                               const error_code& error) {
    if (awaitedSession.lock() != session)
        return; // the listener was closed meanwhile
    awaitedSession.reset();
    // Most likely descriptors or memory have run out: run() tries again after a pause. No timer is
    // used, arming one takes memory too.
    if (error)
        throw system_error(error);
    // Before the session starts, which throws if its peer is gone already.
    if (isListening())
        startAccept();
    session->start();
}

} // namespace norvane
