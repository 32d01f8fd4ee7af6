#include "server/tokenserver.h"

#include "base/defaultport.h"
#include "base/tokenexception.h"
#include "server/logline.h"
#include "server/serversession.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <iostream>
#include <utility>

namespace norvane {

using Address = boost::asio::ip::address_v4;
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

/// Whether these are two ports that cannot both be had.
bool overlap(const Port::Endpoint& one, const Port::Endpoint& other) {
    return &one != &other && one.port() == other.port() &&
           (one.address() == other.address() || one.address().is_unspecified() ||
            other.address().is_unspecified());
}

} // namespace

TokenServer::TokenServer(unsigned short nbTokens, bool strict, Clock clock)
    : logStream(&std::cout), strict(strict), clock(clock ? std::move(clock) : clockFor(strict)),
      leases(nbTokens, this->clock, idsFor(strict)), ioService(1) {
    ports.emplace_back(*this, ioService, manager, false);
    ports.back().setEndpoint({Address::any(), defaultPort});
    leases.setEndHandler([this](TokenId id, LeaseEnd end) { handleEnd(id, end); });
    // Behind all that is ready: a piece a turn of the event loop, however many ask meanwhile.
    leases.setRestHandler([this] { ioService.post([this] { leases.sweepSome(); }); });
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

void TokenServer::setPort(unsigned short port) {
    ports.front().setEndpoint({ports.front().getEndpoint().address(), port});
}

void TokenServer::setListen(const std::string& text) {
    ports.front().setEndpoint(
        {text.empty() ? Address::any() : boost::asio::ip::make_address_v4(text), getPort()});
}

void TokenServer::setTls(const TlsFiles& files, const Port::Endpoint& endpoint) {
    tls.reset(new Tls(TlsContext::End::server, files));
    addCertificates(*tls);
    // It serves all the same: the machine's clock may not be set yet.
    if (!tls->getTrouble().empty())
        std::cerr << "tokenserver: " << tls->getTrouble() << std::endl;
    hangup.addHandler([this] { tls->reload(); });
    handshakes = boost::make_shared<Turns>(boost::ref(ioService));
    ports.emplace_back(*this, ioService, manager, true);
    ports.back().setEndpoint(endpoint);
}

TokenId TokenServer::takeToken(const Client& client, TakeHandler handler) {
    const auto id = settle() ? std::nullopt : leases.take();
    if (!id)
        throw TokenException(__FILE__, __LINE__, __func__,
                             refuseTake(client, "No token available. Please wait."));
    if (journal) {
        record({*id, client.address, systemTime(), "", client.name}, client, std::move(handler));
    } else {
        logTaken(*id);
        if (observer)
            observer->taken({*id, client.address, systemTime(), "", client.name}, client);
    }
    return *id;
}

void TokenServer::refreshToken(TokenId id, const Client& client) {
    if (leases.renew(id)) {
        ++counters.refreshes;
        if (observer)
            observer->refreshed(id, client);
        return;
    }
    countWrongId(counters.refusedRefreshes, client);
    if (observer && isActive())
        observer->refreshRefused(id, client);
    throw TokenException(__FILE__, __LINE__, __func__, unknownId);
}

Time TokenServer::getCertificatesExpiry() const {
    Time first(boost::posix_time::pos_infin);
    for (const Tls* const used : certificates)
        first = std::min(first, used->getContext().getExpiry());
    return first;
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
    std::vector<Port::Endpoint> endpoints;
    if (!peers)
        for (const auto& port : ports)
            endpoints.push_back(port.getEndpoint());
    manager.receiveListeners(endpoints);
    // Probing one after the other would not find out.
    if (peers && overlap(ports.front().getEndpoint(), ports.back().getEndpoint()))
        throw system_error(boost::asio::error::address_in_use, "bind");
    if (peers)
        return probePorts();
    for (auto& port : ports)
        port.resume();
}

void TokenServer::probePorts() {
    for (auto& port : ports)
        port.probe();
}

void TokenServer::openListener() {
    try {
        for (auto& port : ports)
            port.open();
    } catch (...) {
        closeListener();
        throw;
    }
}

void TokenServer::closeListener() {
    for (auto& port : ports) {
        port.refuse();
        port.abandonAwaited();
    }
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
                startAccepts();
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
    if (observer)
        observer->ending();
    if (peers) {
        peers->retire();
        for (auto& port : ports)
            port.acceptQueued();
    }
    // Without peers it is this server's next life that goes on with who connects now.
    for (auto& port : ports)
        peers ? port.refuse() : port.close();
    shutdown->serveOut([this] {
        return (journal && journal->isBusy()) || (peers && peers->isBusy()) ||
               (observer && observer->isBusy());
    });
    logStream->flush();
    shutdown->endProcess();
}

bool TokenServer::lacksAccept() const {
    return std::any_of(ports.begin(), ports.end(),
                       [](const Port& port) { return port.lacksAccept(); });
}

void TokenServer::startAccepts() {
    for (auto& port : ports)
        if (port.lacksAccept())
            port.startAccept();
}

void TokenServer::pauseAccepting() {
    ++counters.acceptPauses;
    counters.lastAcceptPause = bootTime();
    const auto end = std::chrono::steady_clock::now() + acceptPause;
    while (!ioService.stopped() && std::chrono::steady_clock::now() < end) {
        try {
            ioService.run_until(end);
        } catch (const std::exception&) {
            // As in run().
        }
    }
}

} // namespace norvane
