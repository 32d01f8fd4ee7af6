#include "server/serversession.h"

#include "server/tokenserver.h"

#include <array>
#include <boost/smart_ptr/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

namespace norvane {

using boost::system::error_code;
using boost::system::system_error;

namespace {

/// How long the server waits for a complete request line, from the accept or the last reply on.
const boost::posix_time::seconds idleLimit(20);

/// How much one read asks for. It decides what counts as one request: all of the read that brings
/// the line feed.
constexpr std::size_t readSize = 512;

} // namespace

boost::shared_ptr<ServerSession> ServerSession::create(TokenServer* server, bool encrypted) {
    return boost::make_shared<ServerSession>(server, encrypted);
}

ServerSession::ServerSession(TokenServer* server, bool encrypted)
    : socket(server->getIoService()), timer(server->getIoService(), server->isStrict()),
      server(server), encrypted(encrypted) {}

ServerSession::~ServerSession() {
    leaveLine();
    if (client.address.empty())
        return;
    Counters& counters = server->getCounters();
    ++counters.endedConnections;
    counters.tlsConnections -= tls && tls->isOpen() ? 1 : 0;
    counters.failedHandshakes += tls && !tls->isOpen() ? 1 : 0;
}

void ServerSession::start() {
    const auto peer = socket.remote_endpoint();
    client = {peer.address().to_string(), peer.port(), ""};
    ++server->getCounters().acceptedConnections;
    // A reply that does not fit into the socket's buffers fails instead of holding up the server.
    socket.non_blocking(true);
    if (encrypted)
        enterHandshakes();
    if (Peers* const all = server->getPeers())
        join(*all);
    else
        logBegin();
    startRead();
}

void ServerSession::startRead() {
    deadline = server->now() + idleLimit;
    // The wait that is pending finds a later deadline by itself, but not one before its own end:
    // the clock has stepped back.
    if (deadline < timer.getEnd())
        startTimer();
    awaitBytes();
}

void ServerSession::awaitBytes() {
    if (std::exchange(awaitsBytes, true))
        return;
    if (encrypted)
        return awaitEncrypted();
    // No buffer waits with it: that is what an idle connection would cost most.
    socket.async_wait(Socket::wait_read, [self = shared_from_this()](const error_code& error) {
        self->awaitsBytes = false;
        if (!error)
            self->handleReadable();
    });
}

void ServerSession::logBegin() {
    if (!peers || !std::exchange(peers->isLogged, true))
        server->log("** New connection from ", client.address);
}

void ServerSession::handleReadable() {
    if (waits)
        return watchForEnd();
    std::array<char, readSize> bytes;
    error_code error;
    const auto buffer = boost::asio::buffer(bytes);
    const std::size_t size = tls ? tls->read(buffer, error) : socket.read_some(buffer, error);
    if (error && error != boost::asio::error::would_block)
        return handleReadError(error);
    // One read a turn: whoever sends without end waits for the others here.
    if (!reader.add({bytes.data(), size}))
        return awaitBytes();
    const RequestWatch watch(server->getCounters());
    const Request request = reader.finish();
    peers ? handleWithPeers(request) : carryOut(request);
    if (!waits)
        watch.stop();
}

void ServerSession::handleReadError(const error_code& error) {
    if (error == boost::asio::error::eof)
        close();
    // Among the others: the idle limit had closed the socket when this was queued already.
    if (peers)
        logBegin();
}

void ServerSession::carryOut(const Request& request) {
    processCommand(request);
    if (!closed && !waits)
        startRead();
}

void ServerSession::startWaiting() {
    waits = true;
    deadline = Time(boost::posix_time::pos_infin);
}

void ServerSession::checkDeadline() {
    try {
        if (server->now() < deadline)
            return startTimer();
        ++server->getCounters().idleEnds;
        close();
    } catch (...) {
        // Nothing else would end the pending read, and with it the session.
        error_code ignored;
        socket.close(ignored);
        throw;
    }
}

void ServerSession::startTimer() {
    // No ownership: the wait keeps no session alive, and one that is queued already when its
    // session goes finds nothing.
    timer.wait(deadline, [session = weak_from_this()](const error_code& error) {
        if (const auto self = session.lock())
            self->handleTimeout(error);
    });
}

void ServerSession::handleTimeout(const error_code& error) {
    // The deadline may have moved since this wait began, or since it was queued.
    if (!error && !closed)
        checkDeadline();
}

void ServerSession::close() {
    if (closed)
        return;
    leaveLine();
    if (peers)
        logBegin();
    server->log("** Connection ended from ", client.address);
    closed = true;
    timer.cancel();
    if (tls)
        tls->sendEnd();
    error_code failure;
    socket.shutdown(boost::asio::socket_base::shutdown_both, failure);
    // Whether or not the peer was there to be told.
    socket.close();
    if (failure)
        throw system_error(failure);
}

} // namespace norvane
