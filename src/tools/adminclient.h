#pragma once

#include "tools/controlclient.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace norvane::tools {

using Json = nlohmann::ordered_json;

/// Asks a server's admin port, one request after the other on one connection. Whatever is at the
/// other end, an answer takes no more than some 30 MB of memory.
class AdminClient {
public:
    /// Connects. That and all answers together may take as long as the limit; only the resolving of
    /// a name is not bounded. Throws ServerNotReached.
    AdminClient(const Endpoint& endpoint, std::chrono::milliseconds limit);

    /// The object that the path gives. Throws TokenException if that is no such answer,
    /// boost::system::system_error if none comes (in time: timed_out).
    Json get(const std::string& path);

private:
    /// In bytes: more than the longest header of an answer has.
    static constexpr std::size_t bufferSize = 65536;

    /// Starts an operation with the handler that it is to call, and waits for its end.
    template <typename Start>
    boost::system::error_code wait(Start start);
    std::string exchange(const std::string& path);

    const std::chrono::steady_clock::time_point end;
    std::string host; ///< as a request names it
    boost::asio::io_context ioService;
    boost::beast::tcp_stream stream{ioService};
    boost::beast::flat_buffer buffer{bufferSize};
};

} // namespace norvane::tools
