#pragma once

#include "server/peers.h"

#include <boost/core/noncopyable.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/list_hook.hpp>

namespace norvane {

class ServerSession;

/// What a session has besides where its server has peers. It is in the server's list of sessions
/// until it goes.
struct SessionPeers
    : boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>,
      boost::noncopyable {
    SessionPeers(Peers& all, ServerSession& session) : all(all), session(session) {}

    Peers& all;
    ServerSession& session;
    /// The session's way to the active server; null until it is needed.
    boost::shared_ptr<Peers::Route> route;
    /// Until when the client's request waits for a token, wherever it is sent; by bootTime().
    Time waitEnd;
    /// Whether the log has the connection's beginning.
    bool isLogged = false;
    /// Whether another server forwards a client's requests here.
    bool isForwarded = false;
};

using SessionList =
    boost::intrusive::list<SessionPeers, boost::intrusive::constant_time_size<false>>;

} // namespace norvane
