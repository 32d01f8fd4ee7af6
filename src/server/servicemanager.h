#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvane {

/// The service manager that started this process, in systemd's protocol. It keeps the listening
/// socket while no server runs, so that connections made meanwhile wait for the next one. Where
/// there is no manager nothing here has an effect.
///
///     manager.receiveListeners({endpoint, otherEndpoint});
///     int listener = manager.takeListener(endpoint);
///     if (listener < 0)
///         manager.keepListener(listener = ..., port);
///     manager.tellReady(ioService, status);
class ServiceManager : boost::noncopyable {
public:
    /// Finds the listening sockets on these IPv4 endpoints among what the manager has handed over.
    /// Each other one that it has handed over it forgets, and it is shut down: as long as the
    /// manager had it, connecting to it would succeed and hang. A second call finds none.
    void receiveListeners(const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
    /// The one on this endpoint, once, or -1; the caller owns it.
    int takeListener(const boost::asio::ip::tcp::endpoint& endpoint);

    /// Has the manager keep a duplicate of this listening socket.
    void keepListener(int descriptor, unsigned short port);
    /// Has the manager forget the duplicate that it was given, shuts the socket down, and closes
    /// it.
    void dropListener(int descriptor, unsigned short port);

    /// Whether the manager has a duplicate of a listening socket: whoever hands one over has it.
    bool hasListener() const { return !kept.empty(); }

    /// Tells that the server serves, with a line for whoever looks at the service; and where the
    /// manager wants to hear that the server does not hang, from then on tells it from the event
    /// loop.
    void tellReady(boost::asio::io_service& ioService, const std::string& status);

private:
    void keepTelling(boost::asio::steady_timer::duration interval);

    std::map<boost::asio::ip::tcp::endpoint, int> received;
    std::set<std::string> kept; ///< names of duplicates
    boost::scoped_ptr<boost::asio::steady_timer> timer;
};

} // namespace norvane
