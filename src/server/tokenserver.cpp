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

const char* const unknownId = "The provided token id is incorrect.";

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
    if (manager.hasListener() || keepsLeases() || peers)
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

void TokenServer::keepLeases(boost::shared_ptr<Journal> journal,
                             const std::vector<LeaseRecord>& held,
                             boost::posix_time::time_duration lapseTime) {
    this->journal = std::move(journal);
    leases.setLapseTime(lapseTime);
    restoreLeases(held);
}

void TokenServer::resetPool(unsigned nbTokens) {
    leases.reset(nbTokens);
    if (observer)
        observer->reset();
}

void TokenServer::restoreLeases(const std::vector<LeaseRecord>& held) {
    leases.restore(held);
    if (observer)
        observer->restored(held);
}

TokenId TokenServer::takeToken(const Client& client, TakeHandler handler) {
    const auto id = leases.take();
    if (!id)
        throw TokenException(__FILE__, __LINE__, __func__,
                             refuseTake(client, "No token available. Please wait."));
    if (journal) {
        record({*id, client.address, systemTime()}, client, std::move(handler));
    } else {
        logTaken(*id);
        if (observer)
            observer->taken({*id, client.address, systemTime()}, client);
    }
    return *id;
}

void TokenServer::record(const LeaseRecord& lease, const Client& client, TakeHandler handler) {
    try {
        journal->record(
            lease, [this, lease, client, handler = std::move(handler)](const std::string& failure) {
                const std::string refusal = finishTake(lease, client, failure);
                if (handler)
                    handler(lease.id, refusal);
            });
    } catch (...) {
        leases.cancel(lease.id); // memory has run out
        throw;
    }
}

std::string TokenServer::finishTake(const LeaseRecord& lease, const Client& client,
                                    const std::string& failure) {
    if (!failure.empty()) {
        leases.cancel(lease.id);
        return refuseTake(client, "The token cannot be recorded: " + failure);
    }
    if (!leases.isHeld(lease.id))
        return refuseTake(client, "The lease has lapsed before it was recorded.");
    logTaken(lease.id);
    if (observer)
        observer->taken(lease, client);
    return "";
}

void TokenServer::logTaken(TokenId id) {
    ++counters.takes;
    log("** Token taken ( ", id, " ) ");
    logTokenUsage();
}

std::string TokenServer::refuseTake(const Client& client, const std::string& reason) {
    ++counters.refusedTakes;
    if (observer)
        observer->takeRefused(client, reason);
    return reason;
}

void TokenServer::refreshToken(TokenId id, const Client& client) {
    if (leases.renew(id)) {
        ++counters.refreshes;
        if (observer)
            observer->refreshed(id, client);
        return;
    }
    ++counters.refusedRefreshes;
    if (observer)
        observer->refreshRefused(id, client);
    throw TokenException(__FILE__, __LINE__, __func__, unknownId);
}

void TokenServer::releaseToken(TokenId id, const Client& client) {
    if (!leases.drop(id))
        return;
    ++counters.releases;
    log("** Token released ( ", id, " ) ");
    logTokenUsage();
    if (observer)
        observer->released(id, client);
}

void TokenServer::handleEnd(TokenId id, LeaseEnd end) {
    if (journal)
        journal->forget(id);
    if (end != LeaseEnd::lapsed)
        return;
    ++counters.lapses;
    if (observer)
        observer->lapsed(id);
}

void TokenServer::labelToken(TokenId id, const std::string& text) {
    if (!leases.isHeld(id))
        throw TokenException(__FILE__, __LINE__, __func__, unknownId);
    if (journal)
        journal->label(id, text);
    if (observer)
        observer->labelled(id, text);
}

bool TokenServer::isTokenTaken(TokenId id) { return leases.isHeld(id); }

unsigned TokenServer::getNbTokens() { return static_cast<unsigned>(leases.getSize()); }

int TokenServer::getNbFreeTokens() { return static_cast<int>(leases.getNbFree()); }

template <typename... Parts>
void TokenServer::log(const Parts&... parts) {
    if (!logLine(*logStream, parts...))
        ++counters.lostLogLines;
}

void TokenServer::logTokenUsage() {
    log(leases.getNbHeld(), " taken token(s), ", leases.getNbFree(), " free token(s)");
}

} // namespace norvane
