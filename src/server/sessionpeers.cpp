// What a session does where its server has peers.

#include "base/tokenexception.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <exception>

namespace norvane {

namespace {

/// Calls the step of a session for others, who are not to notice that it has failed: that has ended
/// the session, and nothing else.
template <typename Step>
void runGuarded(Step step) {
    try {
        step();
    } catch (const std::exception&) {
        // The session loses its owner with the handler that this is called from.
    }
}

} // namespace

void ServerSession::join(Peers& all) {
    peers.reset(new SessionPeers(all, *this));
    server->addSession(*peers);
}

void ServerSession::handleWithPeers(const Request& request) {
    const bool isForward = request.getCommand() == protocol::forward;
    if (!isForward)
        logBegin();
    // A request that says who asks is for this server, and so is the end of the connection.
    if (isForward || request.getCommand() == protocol::bye || peers->all.isActive())
        carryOut(request);
    else
        ask(request);
}

void ServerSession::ask(const Request& request) {
    if (!peers->route)
        peers->route = peers->all.createRoute(client.address, peers->isForwarded);
    startWaiting();
    peers->route->ask(request, [self = shared_from_this(), request](const Peers::Answer& answer) {
        runGuarded([&] { self->finishAsking(request, answer); });
    });
}

void ServerSession::finishAsking(const Request& request, const Peers::Answer& answer) {
    waits = false;
    if (closed)
        return;
    if (answer.isHere)
        return carryOut(request);
    if (answer.reply.empty())
        return close();
    boost::asio::write(socket, boost::asio::buffer(answer.reply));
    startRead();
}

void ServerSession::confirmRefusal(const Request& request, const std::string& refusal) {
    startWaiting();
    peers->all.confirm([self = shared_from_this(), request, refusal](bool active) {
        runGuarded([&] { self->finishRefusal(request, active ? refusal : ""); });
    });
}

void ServerSession::finishRefusal(const Request& request, const std::string& refusal) {
    waits = false;
    if (closed)
        return;
    if (refusal.empty())
        return ask(request);
    sendError(refusal);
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
    try {
        ask(protocol::waitToken);
    } catch (const std::exception&) {
        fail();
    }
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
    const auto secretEnd = text.find_first_of(" \t\v\f\r");
    if (request.id != protocol::forwardVersion || secretEnd == std::string::npos ||
        text.size() == Request::textSize || peers->isForwarded)
        return false;
    const auto addressBegin = text.find_first_not_of(" \t\v\f\r", secretEnd);
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(text.substr(addressBegin), error);
    if (error || !peers->all.isSecret(std::string_view(text).substr(0, secretEnd)))
        return false;
    client = {address.to_string()};
    peers->isForwarded = true;
    return true;
}

} // namespace norvane
