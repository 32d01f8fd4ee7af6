#include "admin/adminport.h"

#include "admin/adminsession.h"
#include "base/tokenexception.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <utility>

namespace norvane {

using boost::asio::ip::tcp;

namespace {

constexpr long nbConnections = 32;

} // namespace

AdminPort::AdminPort(boost::asio::io_service& ioService, const tcp::endpoint& endpoint,
                     const Endpoints& endpoints) try
    : acceptor(ioService, endpoint), endpoints(endpoints),
      turns(boost::make_shared<Turns>(boost::ref(ioService))) {
    accept();
} catch (const boost::system::system_error& failure) {
    throw TokenException(__FILE__, __LINE__, "AdminPort",
                         "Cannot open the admin port " + endpoint.address().to_string() + ":" +
                             std::to_string(endpoint.port()) + ": " + failure.code().message());
}

void AdminPort::resume() {
    if (!accepting)
        accept();
}

void AdminPort::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error != boost::asio::error::operation_aborted)
            handleAccept(error, std::move(socket));
    });
    accepting = true;
}

void AdminPort::handleAccept(const boost::system::error_code& error, tcp::socket socket) {
    accepting = false;
    if (error)
        return;
    accept();
    // Its own copy and those of the sessions; one that is too many is closed.
    if (turns.use_count() <= nbConnections)
        boost::make_shared<AdminSession>(std::move(socket), endpoints, turns)->start();
}

} // namespace norvane
