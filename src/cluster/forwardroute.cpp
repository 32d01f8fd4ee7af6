#include "cluster/forwardroute.h"

#include "cluster/forwarder.h"
#include "cluster/peerconnection.h"
#include "protocol/request.h"
#include "server/waitingline.h"

#include <algorithm>
#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <utility>

namespace norvane {

namespace {

/// How long a request is held: clients wait for a reply for 20 seconds.
const boost::posix_time::seconds holdLimit(18);

/// After how long a take counts as held: its client may have given up. One that is answered sooner
/// is answered to whoever has ended only its half of the connection, too.
const boost::posix_time::milliseconds patience(500);

} // namespace

ForwardRoute::~ForwardRoute() { dropConnection(); }

void ForwardRoute::ask(const Request& request, const std::optional<Time>& waitUntil,
                       Peers::AnswerHandler handler) {
    if (std::exchange(withdrawn, false))
        dropConnection(); // which leads one way by now
    line = buildRequest(request);
    waitEnd = waitUntil;
    this->handler = std::move(handler);
    const Time now = bootTime();
    deadline = waitEnd.value_or(now) + holdLimit;
    const bool isTake = request.getCommand() == protocol::takeToken;
    lookFrom = isTake ? now + patience : Time(boost::posix_time::pos_infin);
    watches = false;
    forwarder.hold(*this);
    forwarder.getIoService().post([route = weak_from_this()] {
        if (const auto self = route.lock())
            self->advance();
    });
}

bool ForwardRoute::withdraw() {
    if (!asked)
        return false;
    withdrawn = true;
    connection->sendEnd();
    return true;
}

void ForwardRoute::advance() {
    if (!handler || withdrawn)
        return;
    if (forwarder.getRoles().isActive())
        return finish(lacksClient() ? Peers::Answer{} : Peers::Answer{true, ""});
    if (!mayForward) {
        if (!forwarder.getRoles().isTakingOver())
            finish({});
        return;
    }
    const ForwardTarget* const target = forwarder.getTarget();
    if (target == nullptr)
        return;
    if (target->term != term)
        dropConnection();
    if (connection == nullptr)
        connect(*target);
    else if (!exchanging)
        send();
}

void ForwardRoute::watchClient(Time now) {
    if (now < lookFrom || std::exchange(watches, true))
        return;
    if (!look() && !withdraw())
        finish({});
}

bool ForwardRoute::lacksClient() const { return bootTime() >= lookFrom && !look(); }

void ForwardRoute::connect(const ForwardTarget& target) {
    term = target.term;
    exchanging = true;
    connection = boost::make_shared<PeerConnection>(boost::ref(forwarder.getIoService()),
                                                    forwarder.getTls());
    connection->open(target, target.buildIntroduction(client), [this](const std::string& reply) {
        ForwardTarget::isWelcome(reply) ? send() : fail();
    });
}

void ForwardRoute::send() {
    if (lacksClient())
        return finish({});
    exchanging = asked = true;
    connection->exchange(waitEnd ? buildWait() : line, [this](const std::string& reply) {
        exchanging = asked = false;
        reply.empty() ? fail() : finish({false, reply});
    });
}

std::string ForwardRoute::buildWait() const {
    const auto left =
        (*waitEnd - bootTime() + boost::posix_time::milliseconds(500)).total_seconds();
    if (left >= waitLimit.total_seconds())
        return line;
    return std::string(protocol::waitToken) + " " + std::to_string(std::max(left, 0L)) +
           protocol::lineEnd;
}

void ForwardRoute::fail() {
    dropConnection();
    if (withdrawn)
        return finish({});
    forwarder.getRoles().lookSoon();
}

void ForwardRoute::dropConnection() {
    exchanging = asked = false;
    if (connection != nullptr)
        connection->close();
    connection.reset();
}

void ForwardRoute::finish(const Peers::Answer& answer) {
    // Of what was asked before nothing may come any more.
    if (exchanging)
        dropConnection();
    unlink();
    const auto finished = std::exchange(handler, nullptr);
    finished(answer);
}

} // namespace norvane
