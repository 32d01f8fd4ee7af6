#include "admin/adminport.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <string_view>
#include <utility>

namespace norvane {

using boost::asio::ip::tcp;

namespace {

constexpr std::size_t nbConnections = 32;

/// How long an answer may lie there before its session counts as silent.
constexpr std::chrono::seconds takingLimit(1);

constexpr std::string_view full = "HTTP/1.1 503 Service Unavailable\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Content-Length: 32\r\n"
                                  "Connection: close\r\n\r\n"
                                  "{\"error\":\"too many connections\"}";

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
    if (sessions.size() >= nbConnections) {
        AdminSession* const silent = findSilent();
        if (silent == nullptr)
            return refuse(std::move(socket));
        silent->giveWay();
    }
    // The rest of a slice is not to wait for the client's word that the beginning has arrived: a
    // long list in pages would take ten times as long. Where that cannot be had, it does.
    boost::system::error_code slower;
    socket.set_option(tcp::no_delay(true), slower);
    const auto session = boost::make_shared<AdminSession>(std::move(socket), endpoints, turns);
    sessions.push_back(*session);
    session->start();
}

AdminSession* AdminPort::findSilent() {
    using State = AdminSession::State;
    const auto limit = AdminSession::Clock::now() - takingLimit;
    const auto rank = [&](const AdminSession& session) {
        if (session.getState() == State::reading)
            return 2;
        return session.getState() == State::writing && session.getBegin() < limit ? 1 : 0;
    };
    const auto found =
        std::max_element(sessions.begin(), sessions.end(), [&](auto& one, auto& two) {
            return std::pair(rank(one), two.getBegin()) < std::pair(rank(two), one.getBegin());
        });
    return rank(*found) > 0 ? &*found : nullptr;
}

void AdminPort::refuse(tcp::socket socket) {
    // It fits into a socket that is new. Whoever is gone already misses nothing.
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    (void)socket.write_some(boost::asio::buffer(full), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace norvane
