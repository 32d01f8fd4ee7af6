#include "server/tokenserver.h"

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
    ports.back().setEndpoint({Address::any(), protocol::defaultPort});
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

void TokenServer::setPort(unsigned short port) {
    ports.front().setEndpoint({ports.front().getEndpoint().address(), port});
}

void TokenServer::setListen(const std::string& text) {
    ports.front().setEndpoint(
        {text.empty() ? Address::any() : boost::asio::ip::make_address_v4(text), getPort()});
}

void TokenServer::setTls(const TlsFiles& files, const Port::Endpoint& endpoint) {
    tls.reset(new Tls(TlsContext::End::server, files));
    hangup.addHandler([this] { tls->reload(); });
    handshakes = boost::make_shared<Turns>(boost::ref(ioService));
    ports.emplace_back(*this, ioService, manager, true);
    ports.back().setEndpoint(endpoint);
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
