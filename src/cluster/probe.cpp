#include "cluster/probe.h"

#include "cluster/peerconnection.h"
#include "protocol/protocol.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <utility>

namespace norvane {

namespace {

constexpr std::chrono::seconds interval(1);

/// For no client: the address that stands for none.
const char* const noClient = "0.0.0.0";

} // namespace

Probe::Probe(boost::asio::io_service& ioService, PeerTls* tls, std::function<void()> onLoss,
             std::function<void()> onReturn)
    : ioService(ioService), tls(tls), onLoss(std::move(onLoss)), onReturn(std::move(onReturn)),
      alarm(ioService) {}

Probe::~Probe() { dropConnection(); }

void Probe::setTarget(const std::optional<ForwardTarget>& target) {
    this->target = target;
    dropConnection();
    alarm.cancel();
    if (!target)
        return;
    answered = true;
    lastAnswer = bootTime();
    ask();
}

void Probe::ask() {
    alarm.set(interval, [this] { ask(); });
    // One that has not answered within the interval may never do so.
    if (asking) {
        answered = false;
        dropConnection();
    }
    asking = true;
    const auto handler = [this](const std::string& reply) { handleReply(reply); };
    if (connection != nullptr)
        return connection->exchange(std::string(protocol::ping) + protocol::lineEnd, handler);
    connection = boost::make_shared<PeerConnection>(boost::ref(ioService), tls);
    connection->open(*target, target->buildIntroduction(noClient), handler);
}

void Probe::handleReply(const std::string& reply) {
    asking = false;
    const bool before = std::exchange(answered, ForwardTarget::isWelcome(reply));
    if (!answered) {
        failure = connection->getFailure();
        dropConnection();
        return onLoss();
    }
    lastAnswer = bootTime();
    failure.clear();
    if (!before)
        onReturn();
}

void Probe::dropConnection() {
    asking = false;
    if (connection != nullptr)
        connection->close();
    connection.reset();
}

} // namespace norvane
