#include "etcd/etcdconnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <utility>

namespace norvane {

using boost::asio::steady_timer;
using boost::asio::ip::tcp;
using boost::system::error_code;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;

namespace {

/// How long a long answer may pause.
constexpr std::chrono::seconds longestPause(1);

/// What a failed request takes at least: where all members refuse to be connected, asking again and
/// again costs little.
constexpr std::chrono::milliseconds leastPause(50);

/// The longest body of an answer.
constexpr std::uint64_t bodyLimit = 16 << 20;

constexpr unsigned http11 = 11;

bool isAddress(const std::string& host) {
    error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

/// The host as URLs have it.
std::string inUrl(const EtcdEndpoint& endpoint) {
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + endpoint.port;
}

} // namespace

EtcdConnection::EtcdConnection(boost::asio::io_service& ioService,
                               boost::shared_ptr<EtcdMembers> members, bool isPatient)
    : members(std::move(members)), isPatient(isPatient), member(this->members->getCurrent()),
      endpoint(this->members->getEndpoint(member)), resolver(ioService), socket(ioService),
      deadline(ioService), pause(ioService) {}

template <typename Next>
auto EtcdConnection::then(Next next) {
    return [this, self = shared_from_this(), next](const error_code& error, const auto&...) {
        if (!isBusy() || failed)
            return;
        if (error)
            fail(error);
        else
            next();
    };
}

template <typename Operation>
void EtcdConnection::onStream(Operation operation) {
    if (tls)
        operation(*tls);
    else
        operation(socket);
}

template <typename Action>
void EtcdConnection::wait(steady_timer& timer, steady_timer::duration time, Action action) {
    timer.expires_after(time);
    timer.async_wait([self = shared_from_this(), &timer, action](const error_code& error) {
        // The wait may have ended just before the timer was set anew.
        if (!error && timer.expiry() <= steady_timer::clock_type::now())
            action();
    });
}

void EtcdConnection::exchange(const std::string& path, std::string body, Time sent, Handler handler,
                              std::chrono::milliseconds limit) {
    request = {http::verb::post, path, http11};
    request.set(http::field::host, inUrl(endpoint));
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    parser.emplace();
    parser->body_limit(bodyLimit);
    parser->eager(true);
    startTimers(limit);
    this->sent = sent;
    this->handler = std::move(handler);
    try {
        if (socket.is_open())
            write();
        else
            open();
    } catch (const std::exception&) { // for lack of memory, most likely
        fail(boost::asio::error::no_memory);
    }
}

void EtcdConnection::startTimers(std::chrono::milliseconds limit) {
    wait(deadline, limit, [this] {
        if (isBusy() && !failed)
            fail(boost::asio::error::timed_out);
    });
    pausing = true;
    wait(pause, leastPause, [this] {
        pausing = false;
        if (isBusy() && failed)
            deliver({});
    });
}

void EtcdConnection::open() {
    const auto opened = [this] {
        error_code ignored; // then it is slower
        socket.set_option(tcp::no_delay(true), ignored);
        if (endpoint.isSecure)
            secure();
        else
            write();
    };
    error_code isName;
    const auto address = boost::asio::ip::make_address(endpoint.host, isName);
    if (!isName) {
        const auto port = static_cast<unsigned short>(std::stoi(endpoint.port));
        socket.async_connect({address, port}, then(opened));
        return;
    }
    resolver.async_resolve(
        endpoint.host, endpoint.port, tcp::resolver::numeric_service,
        [this, self = shared_from_this(), opened](const error_code& error,
                                                  const tcp::resolver::results_type& found) {
            then([&] { boost::asio::async_connect(socket, found, then(opened)); })(error);
        });
}

void EtcdConnection::secure() {
    tls.emplace(socket, members->getTlsContext());
    tls->set_verify_callback(ssl::host_name_verification(endpoint.host));
    // Members behind one address may have a certificate for each name.
    if (!isAddress(endpoint.host)) {
        std::string name = endpoint.host;
        SSL_ctrl(tls->native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 name.data());
    }
    tls->async_handshake(ssl::stream_base::client, then([this] { write(); }));
}

void EtcdConnection::write() {
    onStream(
        [this](auto& stream) { http::async_write(stream, request, then([this] { read(); })); });
}

void EtcdConnection::read() {
    onStream([this](auto& stream) {
        http::async_read_some(stream, buffer, *parser, then([this] { handlePart(); }));
    });
}

void EtcdConnection::handlePart() {
    if (parser->is_done())
        return finish();
    if (isPatient)
        wait(deadline, longestPause, [this] {
            if (isBusy() && !failed)
                fail(boost::asio::error::timed_out);
        });
    read();
}

void EtcdConnection::finish() {
    EtcdAnswer answer = readEtcdAnswer(parser->get().result_int(), parser->get().body());
    if (!answer.arrived)
        return fail(http::error::bad_status);
    if (!parser->keep_alive())
        closeSocket();
    parser.reset(); // its body may be long
    deliver(std::move(answer));
}

void EtcdConnection::fail(const error_code& reason) {
    failed = true;
    members->next(member, reason);
    closeSocket();
    if (!pausing)
        deliver({});
}

void EtcdConnection::deliver(EtcdAnswer answer) {
    deadline.cancel();
    pause.cancel();
    answer.sent = sent;
    Handler waiting;
    waiting.swap(handler);
    waiting(answer); // which may begin the next request, or destroy the client
}

bool EtcdConnection::isUsable() {
    if (failed || members->getCurrent() != member || !socket.is_open() || buffer.size() != 0)
        return false;
    // The end of the stream, or bytes that nobody has asked for. Looked at before anything is sent,
    // so that no request is lost on a connection that has ended.
    char next = 0;
    return ::recv(socket.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

void EtcdConnection::close() {
    handler = nullptr;
    deadline.cancel();
    pause.cancel();
    closeSocket();
}

void EtcdConnection::closeSocket() {
    resolver.cancel();
    error_code ignored; // closed it is
    socket.close(ignored);
}

} // namespace norvane
