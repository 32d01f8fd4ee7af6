#pragma once

#include "base/clock.h"
#include "cluster/alarm.h"
#include "cluster/forwardroute.h"
#include "cluster/leader.h"
#include "cluster/probe.h"
#include "server/peers.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <optional>
#include <string>

namespace norvane {

/// Has requests answered by the active server, wherever that is, and holds them while nobody knows
/// one. On the event loop's thread only; it outlives its routes.
class Forwarder : boost::noncopyable {
public:
    /// What it asks of whoever knows the roles.
    struct Roles {
        std::function<bool()> isActive;     ///< whether this server is the active one
        std::function<bool()> isTakingOver; ///< or will be as soon as it has the pool
        std::function<void()>
            lookSoon; ///< asks that the leader be looked up, and setLeader() called
    };

    /// Own is where the other servers reach this one: nothing is forwarded there. TLS: null where
    /// the servers have none.
    Forwarder(boost::asio::io_service& ioService, ServerAddress own, PeerTls* tls, Roles roles);

    boost::shared_ptr<Peers::Route> createRoute(const Client& client, bool isForwarded,
                                                Peers::ClientLook look);

    /// Who is active now: none if nobody else is. To be called at each look, and when this server
    /// has become the active one: goes on with what is held.
    void setLeader(const std::optional<Leader>& leader);

    /// Whether any request waits for its answer.
    bool isBusy() const { return !held.empty(); }
    /// Whether any does that is to be answered soon: not one that waits for a token.
    bool isAnswerDue() const;

    /// Where the leader is to be found, and why not if that is known, for whoever runs the server.
    std::string getPlace() const;

    /// For how long the leader that is known has not answered; 0 where none is known.
    boost::posix_time::time_duration getSilence() const;

    // For routes.

    const Roles& getRoles() const { return roles; }
    boost::asio::io_service& getIoService() { return ioService; }
    PeerTls* getTls() const { return tls; }
    /// Where requests go; null while that is not known.
    const ForwardTarget* getTarget() const { return target ? &*target : nullptr; }
    /// Keeps a request until it is answered, or until its time is over.
    void hold(ForwardRoute& route);

private:
    void findTarget(const Leader& leader, bool isNew);
    void setTarget(const ForwardTarget& found);
    void goOn();
    void expireHeld();
    /// Does that with every route that is held, and that one more may be held by meanwhile.
    template <typename Action>
    void forEachHeld(Action action);

    boost::asio::io_service& ioService;
    const ServerAddress own;
    PeerTls* const tls;
    const Roles roles;
    boost::asio::ip::tcp::resolver resolver;
    std::int64_t term = 0; ///< the leader's; 0 if there is none
    Time termBegin;        ///< when it was heard of
    std::string place;     ///< the leader's
    bool resolving = false;
    std::optional<ForwardTarget> target;
    Probe probe;
    ForwardRoute::List held; ///< those that wait for a token are held for longer
    Alarm expiry;
};

} // namespace norvane
