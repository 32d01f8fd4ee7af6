#pragma once

#include "server/listener.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/smart_ptr/weak_ptr.hpp>
#include <cstddef>

namespace norvane {

class ServerSession;
class TokenServer;

/// Where clients connect to a server: accepts one connection after the other and starts a session
/// for each.
class Port : boost::noncopyable {
public:
    using Endpoint = Listener::Endpoint;

    /// How many connections are encrypted at once at most, besides those whose handshake is under
    /// way: while there are as many no more are accepted, nor while Handshakes are busy. One that
    /// stops in the middle of a request takes 32 kB: the limit of addresses in
    /// packaging/tokenserver.service.in goes by it.
    static constexpr std::size_t encryptedLimit = 16384;

    /// What it refers to must outlive it. Encrypted: its sessions speak TLS.
    Port(TokenServer& server, boost::asio::io_service& ioService, ServiceManager& manager,
         bool encrypted);

    void setEndpoint(const Endpoint& place) { endpoint = place; }
    const Endpoint& getEndpoint() const { return endpoint; }

    // As Listener does it.

    void probe() { listener.probe(endpoint); }
    /// Accepts from then on, and so does open(); each does nothing if it is open.
    void resume();
    void open();
    void refuse();
    void close();
    bool isOpen() const { return listener.isOpen(); }

    /// What has been accepted already finds that it is not awaited any more, and goes.
    void abandonAwaited() { awaitedSession.reset(); }

    /// Whether it is open and no accept is pending, nor to come by itself.
    bool lacksAccept() const { return isOpen() && awaitedSession.expired() && !resting; }
    /// Lets an accept wait with a new session; if it throws, none is pending.
    void startAccept();
    /// Starts sessions for the connections that wait to be accepted, up to so many.
    void acceptQueued(int most = Listener::backlog + 1);

private:
    bool isFull() const;
    /// Whether there is more to accept than this server can do, or has descriptors for.
    bool isBusy() const;
    /// Accepts no more for a short time.
    void rest();
    void handleAccept(const boost::shared_ptr<ServerSession>& session,
                      const boost::system::error_code& error);

    TokenServer& server;
    const bool encrypted;
    Endpoint endpoint;
    Listener listener;
    /// The session that the pending accept owns; expired if none is pending.
    boost::weak_ptr<ServerSession> awaitedSession;
    boost::asio::steady_timer timer;
    bool resting = false; ///< whether the timer is to end that
};

} // namespace norvane
