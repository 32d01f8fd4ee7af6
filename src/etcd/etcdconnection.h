#pragma once

#include "base/clock.h"
#include "etcd/etcdanswer.h"
#include "etcd/etcdmembers.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace norvane {

/// A connection to one member of etcd, over TCP or over TLS, opened by the first request and kept
/// for more. It lives in a shared pointer only: what is pending has one too.
class EtcdConnection : public boost::enable_shared_from_this<EtcdConnection>, boost::noncopyable {
public:
    using Handler = std::function<void(const EtcdAnswer& answer)>;

    /// To the member to be asked now. The event loop must outlive it. Patient: as long as parts of
    /// an answer come, one within a second of the other, a request's time goes on.
    EtcdConnection(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
                   bool isPatient = false);

    /// As EtcdClient::post(); sent: what the answer says. Once an answer has not arrived, the
    /// connection is closed and the member is not the current one any more.
    void exchange(const std::string& path, std::string body, Time sent, Handler handler,
                  std::chrono::milliseconds limit);

    bool isBusy() const { return handler != nullptr; }

    /// Whether another request may go this way: neither side has closed it, and the member is still
    /// the current one. Not while it is busy.
    bool isUsable();

    /// Closes the connection; the handler of a pending request is not called.
    void close();

private:
    using Socket = boost::asio::ip::tcp::socket;

    void startTimers(std::chrono::milliseconds limit);
    void open();
    void secure();
    void write();
    void read();
    void handlePart();
    void finish();
    void fail(const boost::system::error_code& reason);
    void deliver(EtcdAnswer answer);
    void closeSocket();

    /// A handler that goes on with that if the request still is under way and all went well.
    template <typename Next>
    auto then(Next next);
    /// Calls the operation with the stream that carries HTTP.
    template <typename Operation>
    void onStream(Operation operation);
    template <typename Action>
    void wait(boost::asio::steady_timer& timer, boost::asio::steady_timer::duration time,
              Action action);

    const boost::shared_ptr<EtcdMembers> members;
    const bool isPatient;
    const std::size_t member;
    const EtcdEndpoint& endpoint;
    boost::asio::ip::tcp::resolver resolver;
    Socket socket;
    std::optional<boost::asio::ssl::stream<Socket&>> tls;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser;
    /// The end of a request's time.
    boost::asio::steady_timer deadline;
    /// Before it nobody hears of a failure.
    boost::asio::steady_timer pause;
    bool pausing = false;
    bool failed = false;
    Time sent;
    Handler handler;
};

} // namespace norvane
