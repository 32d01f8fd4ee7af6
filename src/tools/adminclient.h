#pragma once

#include "base/bootclock.h"
#include "client/hostaddresses.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane::tools {

using Json = nlohmann::ordered_json;

/// Asks a server's admin port, one request after the other on one connection. Whatever is at the
/// other end, an answer takes no more than some 30 MB of memory.
class AdminClient {
public:
    /// Connects to the first address that accepts. Who asks again and again keeps the addresses:
    /// while the name service is silent, what it said last counts. The connection, the resolving of
    /// a name before, and all answers together may take as long as the limit. Throws
    /// ServerNotReached.
    AdminClient(HostAddresses& addresses, std::chrono::milliseconds limit);

    /// The object that the path gives. What the first address does not answer in its share of the
    /// time the next is asked, and so on; who has answered once answers all that follows, as
    /// another may be another server. Throws TokenException if that is no such answer,
    /// boost::system::system_error if none comes (in time: timed_out).
    Json get(const std::string& path);

private:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    /// In bytes: more than the longest header of an answer has.
    static constexpr std::size_t bufferSize = 65536;

    /// To the next address that accepts, each with its share of the time; else why the last did
    /// not.
    boost::system::error_code connect();
    /// Starts an operation with the handler that it is to call, and waits for its end.
    template <typename Start>
    boost::system::error_code wait(Start start);
    /// On this connection; throws TokenException if something else than an admin port answers.
    boost::system::error_code ask(const std::string& path, Response& response);
    std::string exchange(const std::string& path);

    const BootClock::time_point end;
    BootClock::time_point shareEnd; ///< of the address that is connected to
    HostAddresses::Endpoints endpoints;
    std::size_t nbTried = 0;
    bool hasAnswered = false;
    std::string host; ///< as a request names it
    boost::asio::io_context ioService;
    std::optional<boost::beast::tcp_stream> stream; ///< a new one for each address
    boost::beast::flat_buffer buffer{bufferSize};
};

} // namespace norvane::tools
