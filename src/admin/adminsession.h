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
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <optional>
#include <string>

namespace norvane {

/// One connection at the admin port. Its pending operation owns it.
class AdminSession : public boost::enable_shared_from_this<AdminSession>, boost::noncopyable {
public:
    /// The endpoints must outlive its handlers. Holds the place as long as it lives.
    AdminSession(boost::asio::ip::tcp::socket socket, const Endpoints& endpoints,
                 boost::shared_ptr<Turns> turns);

    void start() { read(); }

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
    using Response = boost::beast::http::response<boost::beast::http::buffer_body>;
    using Serializer = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;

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

    std::optional<Parser> parser;
    Answer answer;
    std::string slice; ///< what is being written of the body
    bool isLast = false;
    std::optional<Response> response;
    std::optional<Serializer> serializer;
};

} // namespace norvane
