#pragma once

#include "server/servicemanager.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>

namespace norvane {

/// A listening IPv4 socket, of which a service manager has a duplicate while no server runs.
///
/// Opening throws boost::system::system_error, and then no socket is open.
class Listener : boost::noncopyable {
public:
    using Acceptor = boost::asio::ip::tcp::acceptor;
    using Endpoint = boost::asio::ip::tcp::endpoint;

    /// Connections that the kernel completes ahead of the accept. Given explicitly: the library's
    /// default differs between systems.
    static constexpr int backlog = 128;

    /// Both must outlive it.
    Listener(boost::asio::io_service& ioService, ServiceManager& manager)
        : ioService(ioService), manager(manager) {}

    /// Finds out that the endpoint can be had, without listening.
    void probe(const Endpoint& endpoint);
    /// Goes on with the socket on the endpoint that the manager has received, else opens one.
    void resume(const Endpoint& endpoint);
    /// Listens on the endpoint and has the manager keep a duplicate.
    void open(const Endpoint& endpoint);

    /// From here on connecting is refused: the socket is closed, and the manager's duplicate too.
    void refuse();
    /// Closes this end only. Where the manager has the socket, connections wait for the next server
    /// there.
    void close();

    bool isOpen() const { return acceptor != nullptr; }
    /// Only while it is open.
    Acceptor& getAcceptor() { return *acceptor; }

private:
    boost::asio::io_service& ioService;
    ServiceManager& manager;
    boost::scoped_ptr<Acceptor> acceptor; ///< null while closed
};

} // namespace norvane
