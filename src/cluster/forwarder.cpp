#include "cluster/forwarder.h"

#include <algorithm>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <iostream>
#include <utility>

namespace norvane {

using boost::asio::ip::tcp;

namespace {

/// How exactly the end of a request's time is kept.
constexpr std::chrono::milliseconds expiryInterval(250);

} // namespace

Forwarder::Forwarder(boost::asio::io_service& ioService, ServerAddress own, PeerTls* tls,
                     Roles roles)
    : ioService(ioService), own(std::move(own)), tls(tls), roles(std::move(roles)),
      resolver(ioService),
      probe(
          ioService, tls, [this] { this->roles.lookSoon(); }, [this] { goOn(); }),
      expiry(ioService) {}

boost::shared_ptr<Peers::Route> Forwarder::createRoute(const Client& client, bool isForwarded,
                                                       Peers::ClientLook look) {
    return boost::make_shared<ForwardRoute>(
        *this, client.address + (client.name.empty() ? "" : " " + client.name), !isForwarded,
        std::move(look));
}

void Forwarder::setLeader(const std::optional<Leader>& leader) {
    const std::int64_t newTerm = leader ? leader->term : 0;
    const bool isNew = std::exchange(term, newTerm) != newTerm;
    if (isNew) {
        target.reset();
        probe.setTarget({});
        termBegin = bootTime();
        place = leader ? leader->address.host + ":" + std::to_string(leader->address.port) : "";
    }
    if (leader && !target && !resolving)
        findTarget(*leader, isNew);
    // Where nothing is new and nobody answers, all that is held would only try in vain, again and
    // again.
    if (!target || probe.isAnswered())
        goOn();
}

bool Forwarder::isAnswerDue() const {
    return std::any_of(held.begin(), held.end(),
                       [](const ForwardRoute& route) { return !route.isWait(); });
}

boost::posix_time::time_duration Forwarder::getSilence() const {
    if (term == 0)
        return {};
    return bootTime() - (target ? probe.getLastAnswer() : termBegin);
}

std::string Forwarder::getPlace() const {
    return place + (probe.getFailure().empty() ? "" : ": " + probe.getFailure());
}

void Forwarder::findTarget(const Leader& leader, bool isNew) {
    if (leader.address.host.empty())
        return; // what etcd has is not understood
    if (leader.address == own) {
        if (isNew)
            std::cerr << "tokenserver: the active server in etcd has this server's own address "
                      << own.host
                      << ", but not its secret: an earlier run of it, or another server "
                      << "with the same ADVERTISE; waiting for that to end" << std::endl;
        return;
    }
    boost::system::error_code noAddress;
    const auto address = boost::asio::ip::make_address_v4(leader.address.host, noAddress);
    if (!noAddress)
        return setTarget(
            {leader.term, {address, leader.address.port}, leader.address.host, leader.secret});
    resolving = true;
    resolver.async_resolve(
        tcp::v4(), leader.address.host, std::to_string(leader.address.port),
        [this, leader](const boost::system::error_code& error,
                       const tcp::resolver::results_type& found) {
            resolving = false;
            if (leader.term != term)
                return;
            // Else at the next look.
            if (!error && !found.empty())
                return setTarget({leader.term, *found.begin(), leader.address.host, leader.secret});
            place = leader.address.host + ": " + error.message();
        });
}

void Forwarder::setTarget(const ForwardTarget& found) {
    target = found;
    probe.setTarget(target);
    goOn();
}

void Forwarder::hold(ForwardRoute& route) {
    if (held.empty())
        expiry.set(expiryInterval, [this] { expireHeld(); });
    held.push_back(route);
}

void Forwarder::goOn() {
    forEachHeld([](ForwardRoute& route) { route.advance(); });
}

void Forwarder::expireHeld() {
    const Time now = bootTime();
    forEachHeld([now](ForwardRoute& route) {
        if (route.getDeadline() <= now)
            route.finish({});
        else
            route.watchClient(now);
    });
    if (!held.empty())
        expiry.set(expiryInterval, [this] { expireHeld(); });
}

template <typename Action>
void Forwarder::forEachHeld(Action action) {
    ForwardRoute::List turn;
    turn.swap(held);
    while (!turn.empty()) {
        // Where its session ends with its request, it must not be gone before.
        const auto route = turn.front().shared_from_this();
        turn.pop_front();
        held.push_back(*route);
        try {
            action(*route);
        } catch (const std::exception&) {
            // It has ended its session, and the others' turn is still to come.
        }
    }
}

} // namespace norvane
