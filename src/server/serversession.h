#pragma once

#include "base/clock.h"
#include "server/idletimer.h"
#include "server/request.h"

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

namespace norvane {

class TokenServer;

/// The server's side of one connection: one reply line to each request line, until BYE, the end of
/// the client's stream, or 20 seconds without a complete line.
///
/// Its own pending read owns it. An exception that leaves one of its handlers ends it, with the
/// socket closed, and nothing else. Runs on the event loop's thread only.
class ServerSession : public boost::enable_shared_from_this<ServerSession>, boost::noncopyable {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                    boost::asio::io_service::executor_type>;

    /// The server must outlive the session.
    static boost::shared_ptr<ServerSession> create(TokenServer* server);
    /// For create(): a session lives in a shared pointer only.
    explicit ServerSession(TokenServer* server);

    /// For the acceptor to connect.
    Socket& getSocket() { return socket; }

    /// Logs the connection and waits for the first request. The socket must be connected; throws
    /// boost::system::system_error, with nothing logged, if the peer is gone already.
    void start();

private:
    struct Command;

    /// Gives the client its time for the next request and waits for that.
    void startRead();
    void awaitBytes();
    void handleReadable();
    void processCommand(const Request& request);
    /// Answers a take that has waited for its record.
    void finishTake(TokenId id, const std::string& refusal);
    void sendReply(std::string_view status, std::initializer_list<std::string_view> items);
    void sendOk(std::string_view text);
    void sendError(std::string_view text);
    void sendNumber(unsigned number);
    /// Ends the session if its deadline has passed, else waits for that.
    void checkDeadline();
    void startTimer();
    void handleTimeout(const boost::system::error_code& error);
    void close();

    // What the commands do, one a row of the command table.
    void bye(const Request& request);
    void version(const Request& request);
    void nbTokens(const Request& request);
    void nbFreeTokens(const Request& request);
    void takeToken(const Request& request);
    void releaseToken(const Request& request);
    void refreshToken(const Request& request);
    void getTimeout(const Request& request);
    void ping(const Request& request);
    void help(const Request& request);

    Socket socket;
    IdleTimer timer;
    RequestReader reader;
    TokenServer* const server;
    bool closed = false;
    /// Whether a take waits for its record; then nothing is read, and no limit holds.
    bool waitsForRecord = false;

    /// The peer's address, looked up once: a peer that has reset since has none any more.
    std::string peerAddress;
    /// When the idle limit is reached.
    Time deadline;
};

} // namespace norvane
