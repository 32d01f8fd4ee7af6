#include "cluster/probe.h"

#include "base/protocol.h"
#include "cluster/peerconnection.h"

#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <utility>

namespace norvane {

namespace {

constexpr std::chrono::seconds interval(1);

/// For no client: the address that stands for none.
const char* const noClient = "0.0.0.0";

} // namespace

Probe::Probe(boost::asio::io_service& ioService, std::function<void()> onLoss)
    : ioService(ioService), onLoss(std::move(onLoss)), alarm(ioService) {}

Probe::~Probe() { dropConnection(); }

void Probe::setTarget(const std::optional<ForwardTarget>& target) {
    this->target = target;
    dropConnection();
    alarm.cancel();
    if (!target)
        return;
    lastReply = bootTime();
    ask();
}

boost::posix_time::time_duration Probe::getSilence() const {
    return target ? bootTime() - lastReply : boost::posix_time::seconds(0);
}

void Probe::ask() {
    alarm.set(interval, [this] { ask(); });
    // One that has not answered within the interval may never do so.
    if (asking)
        dropConnection();
    asking = true;
    const auto handler = [this](const std::string& reply) { handleReply(reply); };
    if (connection != nullptr)
        return connection->exchange(std::string(protocol::ping) + protocol::lineEnd, handler);
    connection = boost::make_shared<PeerConnection>(ioService);
    connection->open(target->endpoint, target->buildIntroduction(noClient), handler);
}

void Probe::handleReply(const std::string& reply) {
    asking = false;
    if (ForwardTarget::isWelcome(reply)) {
        lastReply = bootTime();
    } else {
        dropConnection();
        onLoss();
    }
}

void Probe::dropConnection() {
    asking = false;
    if (connection != nullptr)
        connection->close();
    connection.reset();
}

} // namespace norvane
