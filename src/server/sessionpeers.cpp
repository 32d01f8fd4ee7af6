// What a session does where its server has peers.

#include "base/printable.h"
#include "base/tokenexception.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <exception>

namespace norvane {

namespace {

const char* const blanks = " \t\v\f\r";

} // namespace

template <typename Step>
void ServerSession::runGuarded(Step step) {
    try {
        step();
    } catch (const std::exception&) {
        fail();
    }
}

void ServerSession::join(Peers& all) {
    peers.reset(new SessionPeers(all, *this));
    server->addSession(*peers);
}

void ServerSession::handleWithPeers(const Request& request) {
    const bool isForward = request.getCommand() == protocol::forward;
    if (!isForward)
        logBegin();
    if (isWait(request))
        setWaitEnd(request);
    // None of these keeps a place at the active server. How long to wait only another server may
    // say, of a wait that has begun there.
    if (!peers->isForwarded && (isForward || (server->getQueue() != nullptr && !isWait(request) &&
                                              request.getCommand() == protocol::waitToken))) {
        peers->route.reset();
        return carryOut(request);
    }
    // A request that says who asks is for this server, and so is the end of the connection.
    if (isForward || request.getCommand() == protocol::bye || peers->all.isActive())
        carryOut(request);
    else if (!endIfHttp(request))
        ask(request);
}

bool ServerSession::isWait(const Request& request) const {
    return server->getQueue() != nullptr && request.getCommand() == protocol::waitToken &&
           (request.nbArguments == 0 || (peers->isForwarded && request.nbArguments == 1));
}

void ServerSession::setWaitEnd(const Request& request) {
    const boost::posix_time::seconds left(request.nbArguments == 0 ? waitLimit.total_seconds()
                                                                   : request.id);
    peers->waitEnd = bootTime() + std::min<boost::posix_time::time_duration>(left, waitLimit);
}

void ServerSession::ask(const Request& request) {
    if (!peers->route)
        peers->route =
            peers->all.createRoute(client, peers->isForwarded, [this] { return isClientThere(); });
    startWaiting();
    const auto waitEnd = isWait(request) ? std::optional<Time>(peers->waitEnd) : std::nullopt;
    peers->route->ask(request, waitEnd,
                      [self = shared_from_this(), request](const Peers::Answer& answer) {
                          self->runGuarded([&] { self->finishAsking(request, answer); });
                      });
    // Its place is at the active server, and lost with the way there.
    if (waitEnd)
        awaitBytes();
}

bool ServerSession::isClientThere() {
    runGuarded([this] {
        if (!endIfClientHas())
            awaitBytes();
    });
    return socket.is_open();
}

void ServerSession::finishAsking(const Request& request, const Peers::Answer& answer) {
    waits = false;
    const bool isOver = !socket.is_open();
    // To a client that has gone, too.
    const bool mayLease =
        isWait(request) || (isOver && request.getCommand() == protocol::takeToken);
    if (!answer.isHere && !answer.reply.empty() && mayLease)
        return passOnLease(answer.reply);
    // What is given back is given back without a client, too.
    if (isOver && !(answer.isHere && request.getCommand() == protocol::releaseToken))
        return;
    if (answer.isHere)
        return carryOut(request);
    if (answer.reply.empty())
        return close();
    send(answer.reply);
    startRead();
}

void ServerSession::confirmReply(const Request& request, const std::string& reply) {
    startWaiting();
    peers->all.confirm([self = shared_from_this(), request, reply](bool active) {
        self->runGuarded([&] { self->finishReply(request, active ? reply : ""); });
    });
}

void ServerSession::finishReply(const Request& request, const std::string& reply) {
    waits = false;
    if (closed)
        return;
    if (reply.empty())
        return ask(request);
    send(reply);
    startRead();
}

bool ServerSession::isAskedElsewhere(const std::string& refusal) const {
    return !refusal.empty() && peers && !peers->all.isActive();
}

void ServerSession::ask(std::string_view command) {
    RequestReader anew;
    anew.add(command);
    ask(anew.finish());
}

void ServerSession::waitElsewhere() {
    place = 0;
    runGuarded([this] { ask(protocol::waitToken); });
}

void ServerSession::passOnLease(const std::string& reply) {
    if (!endIfClientHas() && trySend(reply))
        return startRead();
    fail();
    // Nobody knows of the token, if it is one.
    const std::string number = reply.substr(std::min(reply.size(), protocol::ok.size() + 1));
    if (reply.compare(0, protocol::ok.size(), protocol::ok) == 0 && number[0] != protocol::wait[0])
        ask(std::string(protocol::releaseToken) + " " + number);
}

void ServerSession::forward(const Request& request) {
    if (!peers)
        return sendIncorrect();
    const bool known = introduce(request);
    logBegin();
    known ? sendOk("Forwarding") : sendIncorrect();
}

bool ServerSession::introduce(const Request& request) {
    const std::string& text = request.text;
    const auto secretEnd = text.find_first_of(blanks);
    if (request.id != protocol::forwardVersion || secretEnd == std::string::npos ||
        text.size() == Request::textSize || peers->isForwarded)
        return false;
    const auto addressBegin = text.find_first_not_of(blanks, secretEnd);
    const auto addressEnd = std::min(text.find_first_of(blanks, addressBegin), text.size());
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(
        text.substr(addressBegin, addressEnd - addressBegin), error);
    if (error || !peers->all.isSecret(std::string_view(text).substr(0, secretEnd)))
        return false;
    const std::string name = boost::algorithm::trim_copy(text.substr(addressEnd));
    if (!name.empty() && server->getTls() == nullptr)
        return false; // no client of this pool has a name
    client = {address.to_string(), 0, makePrintable(name, protocol::labelSize)};
    peers->isForwarded = true;
    return true;
}

} // namespace norvane
