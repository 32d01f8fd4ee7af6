#pragma once

#include "admin/endpoints.h"
#include "server/turns.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace norvane {

/// One connection at the admin port. Its pending operation owns it. It can be in a list, until it
/// goes or gives way.
class AdminSession : public boost::enable_shared_from_this<AdminSession>,
                     public boost::intrusive::list_base_hook<
                         boost::intrusive::link_mode<boost::intrusive::auto_unlink>>,
                     boost::noncopyable {
public:
    using Clock = std::chrono::steady_clock;

    /// What a session waits for: its turn, a request, or an answer to be taken.
    enum class State { busy, reading, writing };

    /// The endpoints must outlive its handlers.
    AdminSession(boost::asio::ip::tcp::socket socket, const Endpoints& endpoints,
                 boost::shared_ptr<Turns> turns);

    void start() { read(); }

    State getState() const { return state; }
    /// When it began to wait for that.
    Clock::time_point getBegin() const { return begin; }
    /// Ends it, for one that is more in need of its place.
    void giveWay();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
    using Response = boost::beast::http::response<boost::beast::http::buffer_body>;
    using Serializer = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;

    void setState(State next);
    void read();
    void handleRead(const boost::system::error_code& error);
    Answer judge() const;
    /// The answer where it is about the target.
    Answer judgeTarget() const;
    /// Closes: the connection ends after this answer.
    void respond(Answer given, bool closes);
    void writeHeader();
    void awaitSlice();
    void writeSlice();
    void handleWritten(const boost::system::error_code& error);
    void finish();

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    const Endpoints& endpoints;
    const boost::shared_ptr<Turns> turns;

    State state = State::busy;
    Clock::time_point begin;
    std::optional<Parser> parser;
    Answer answer;
    std::string slice; ///< what is being written of the body
    bool isLast = false;
    std::optional<Response> response;
    std::optional<Serializer> serializer;
};

} // namespace norvane
