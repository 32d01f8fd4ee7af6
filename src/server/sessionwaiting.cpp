// What a session does while its client waits for a token.

#include "base/tokenexception.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <poll.h>
#include <string>
#include <utility>

namespace norvane {

void ServerSession::waitToken(const Request& request) {
    TokenQueue* const queue = server->getQueue();
    if (queue == nullptr || (peers ? !isWait(request) : request.nbArguments != 0)) {
        leaveLine();
        return sendIncorrect();
    }
    const boost::posix_time::time_duration limit =
        peers ? peers->waitEnd - bootTime() : boost::posix_time::time_duration(waitLimit);
    if (queue->hasToken())
        return leaseToWaiter(
            queue->leaveForToken(shared_from_this(), std::exchange(place, 0), limit), false);
    startWaiting();
    place = queue->enter(shared_from_this(), place, limit);
    try {
        awaitBytes();
    } catch (...) {
        leaveLine(); // which would keep the session
        throw;
    }
}

void ServerSession::nbWaiting(const Request&) {
    TokenQueue* const queue = server->getQueue();
    if (queue == nullptr)
        return sendIncorrect();
    queue->handOver();
    sendNumber(static_cast<unsigned>(queue->getNbWaiting()));
}

void ServerSession::takeWaitedFor(const WaitingLine::Place& left) {
    place = 0;
    if (endIfClientHas())
        return;
    waits = false;
    try {
        try {
            leaseToWaiter(left, true);
        } catch (const TokenException& refusal) {
            sendError(refusal.getExplanation());
        }
        if (!waits)
            startRead();
    } catch (const std::exception&) {
        fail();
    }
}

void ServerSession::finishWaitInVain(std::uint64_t nbBefore) {
    waits = false;
    try {
        sendReply(protocol::ok, {protocol::wait, std::to_string(nbBefore)});
        startRead();
    } catch (const std::exception&) {
        fail();
    }
}

void ServerSession::leaseToWaiter(const WaitingLine::Place& left, bool isHandedOver) {
    if (!server->keepsLeases())
        return sendLeaseToWaiter(left, isHandedOver, server->takeToken(client));
    server->takeToken(client, [left, isHandedOver](TokenId id, const std::string& refusal) {
        left.waiter->finishLease(left, isHandedOver, id, refusal);
    });
    startWaiting();
}

void ServerSession::finishLease(const WaitingLine::Place& left, bool isHandedOver, TokenId id,
                                const std::string& refusal) {
    waits = false;
    if (closed || endIfClientHas()) {
        if (refusal.empty())
            server->releaseToken(id, client);
        return;
    }
    if (isAskedElsewhere(refusal))
        return waitElsewhere();
    try {
        if (!refusal.empty())
            return comeBack(left);
        sendLeaseToWaiter(left, isHandedOver, id);
        startRead();
    } catch (const std::exception&) {
        fail();
    }
}

void ServerSession::comeBack(const WaitingLine::Place& left) {
    startWaiting();
    server->getQueue()->comeBack(left);
    place = left.number;
    awaitBytes();
}

void ServerSession::sendLeaseToWaiter(const WaitingLine::Place& left, bool isHandedOver,
                                      TokenId id) {
    sendLease(id);
    server->getQueue()->countToken(left, isHandedOver);
}

void ServerSession::sendLease(TokenId id) {
    try {
        sendNumber(id);
    } catch (...) {
        server->releaseToken(id, client); // of which nobody knows
        throw;
    }
}

bool ServerSession::endIfClientHas() {
    // Seen past the bytes that are unread.
    pollfd looked{socket.native_handle(), POLLRDHUP, 0};
    if (socket.is_open() && ::poll(&looked, 1, 0) <= 0)
        return false;
    endWaiting((looked.revents & (POLLERR | POLLHUP)) == 0);
    return true;
}

void ServerSession::endWaiting(bool orderly) {
    try {
        // As where it is read: an end has its line in the log, a failure has none.
        if (orderly && socket.is_open())
            close();
    } catch (const boost::system::system_error&) {
        // It has failed since.
    }
    fail();
}

void ServerSession::watchForEnd() {
    if (tls) {
        boost::system::error_code error;
        tls->peek(error);
        if (error == boost::asio::error::would_block)
            return awaitBytes();
        if (!error)
            return; // what has come instead of the end is the next request's
        endWaiting(error == boost::asio::error::eof);
    } else if (!endIfClientHas()) {
        return; // likewise
    }
    if (peers && peers->route && !peers->route->withdraw())
        peers->route.reset();
}

void ServerSession::fail() {
    leaveLine();
    boost::system::error_code ignored; // there is nobody to lose anything
    socket.close(ignored);
}

void ServerSession::leaveLine() {
    TokenQueue* const queue = server->getQueue();
    if (place != 0 && queue != nullptr)
        queue->leave(place);
    place = 0;
}

} // namespace norvane
