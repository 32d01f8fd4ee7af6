#pragma once

#include "admin/adminsession.h"
#include "admin/endpoints.h"
#include "server/turns.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace norvane {

/// Answers HTTP requests on a port of its own, on the server's event loop: GET and HEAD, up to 32
/// connections. A request must arrive within 10 seconds, its answer be read within 10 more. If
/// there are as many, the one gives way to the next that has kept its request back longest; if none
/// does, the one whose answer has not been taken for longest, for a second at least; else the next
/// is answered 503.
class AdminPort : boost::noncopyable {
public:
    /// Listens from now on. The endpoints must outlive it. Throws TokenException if the port cannot
    /// be opened.
    AdminPort(boost::asio::io_service& ioService, const boost::asio::ip::tcp::endpoint& endpoint,
              const Endpoints& endpoints);

    /// Goes on accepting where want of descriptors or memory has ended that. To be called now and
    /// then.
    void resume();

private:
    void accept();
    void handleAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    /// Null if all sessions are at work.
    AdminSession* findSilent();
    static void refuse(boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor;
    const Endpoints& endpoints;
    bool accepting = false;
    boost::intrusive::list<AdminSession, boost::intrusive::constant_time_size<false>> sessions;
    /// Each session has a copy.
    const boost::shared_ptr<Turns> turns;
};

} // namespace norvane
