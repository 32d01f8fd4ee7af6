#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <string>

namespace norvane {

/// A connection to another server of the pool: a line there, a line back. It lives in a shared
/// pointer only: what is pending has one too.
class PeerConnection : public boost::enable_shared_from_this<PeerConnection>, boost::noncopyable {
public:
    /// Gets the reply with its line feed; empty if there is none: the connection is of no use any
    /// more.
    using Handler = std::function<void(const std::string& reply)>;

    explicit PeerConnection(boost::asio::io_service& ioService);

    /// Connects and sends the first line, without a limit of its own. The handler is called later,
    /// once, unless close() comes before.
    void open(const boost::asio::ip::tcp::endpoint& server, std::string line, Handler handler);
    /// Sends another line, when the reply to the one before has come.
    void exchange(std::string line, Handler handler);
    /// Closes the connection; no handler is called any more.
    void close();

private:
    void write();
    void read();
    void finish(const std::string& reply);

    boost::asio::ip::tcp::socket socket;
    boost::asio::streambuf buffer;
    std::string line;
    Handler handler;
};

} // namespace norvane
