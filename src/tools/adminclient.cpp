#include "tools/adminclient.h"

#include "client/tokenerrors.h"

#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace norvane::tools {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

/// In bytes: as much is read at once as the buffer has room for, which is little in the beginning.
constexpr std::size_t readSize = 65536;
/// In bytes: more than a page of 1,000 leases has.
constexpr std::uint64_t bodySize = 1 << 20;

TokenException wrong(const std::string& explanation) {
    return {__FILE__, __LINE__, "get", explanation};
}

TokenException foreign() { return wrong("The answer is not that of a token server's admin port."); }

/// Refuses, before it takes time and memory, what no admin port sends: an object looks for each new
/// member among those that it has, and each depth takes memory of its own.
class JsonGuard {
public:
    bool operator()(int depth, Json::parse_event_t event, const Json&) {
        if (depth >= mostDepth)
            throw foreign();
        int& number = nbMembers[static_cast<std::size_t>(depth)];
        if (event == Json::parse_event_t::object_end)
            nbMembers[static_cast<std::size_t>(depth) + 1] = 0;
        if (event == Json::parse_event_t::key && ++number > mostMembers)
            throw foreign();
        return true;
    }

private:
    static constexpr int mostDepth = 8;
    static constexpr int mostMembers = 100;

    std::array<int, mostDepth + 1> nbMembers{}; ///< of the objects that are open
};

} // namespace

AdminClient::AdminClient(HostAddresses& addresses, std::chrono::milliseconds limit)
    : end(BootClock::now() + limit) {
    buffer.reserve(readSize);
    error_code error;
    endpoints = addresses.find({end}, true, error);
    if (!error)
        error = connect();
    if (error)
        throw ServerNotReached(__FILE__, __LINE__, __func__,
                               "Fail to contact the token server's admin port.", error);
}

error_code AdminClient::connect() {
    error_code error = boost::asio::error::host_not_found;
    while (error && nbTried < endpoints.size()) {
        // One that is silent leaves some time for the next.
        shareEnd = Limit{end}.share(endpoints.size() - nbTried).deadline;
        const auto& endpoint = endpoints[nbTried++];
        // A server wants no name that somebody else may have pointed to it.
        const auto address = endpoint.address();
        host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
        host += ":" + std::to_string(endpoint.port());
        stream.emplace(ioService);
        buffer.clear();
        error = wait([&](auto handler) { stream->async_connect(endpoint, std::move(handler)); });
    }
    return error;
}

Json AdminClient::get(const std::string& path) {
    auto answer = Json::parse(exchange(path), JsonGuard(), false);
    if (!answer.is_object())
        throw foreign();
    return answer;
}

std::string AdminClient::exchange(const std::string& path) {
    Response response;
    error_code error = ask(path, response);
    while (error && !hasAnswered && !connect())
        error = ask(path, response);
    if (error == http::error::end_of_stream)
        throw foreign();
    if (error)
        throw boost::system::system_error(error);
    if (response.result() != http::status::ok)
        throw wrong("The admin port answers " + std::to_string(response.result_int()) + ".");
    return std::move(response.body());
}

error_code AdminClient::ask(const std::string& path, Response& response) {
    http::request<http::empty_body> request(http::verb::get, path, 11);
    request.set(http::field::host, host);
    http::response_parser<http::string_body> parser;
    parser.body_limit(bodySize);
    error_code error =
        wait([&](auto handler) { http::async_write(*stream, request, std::move(handler)); });
    if (!error)
        error = wait(
            [&](auto handler) { http::async_read(*stream, buffer, parser, std::move(handler)); });
    if (error.category() == make_error_code(http::error::bad_version).category() &&
        error != http::error::end_of_stream)
        throw foreign();
    if (error)
        return error;
    response = parser.release();
    hasAnswered = true;
    shareEnd = end;
    return error;
}

template <typename Start>
error_code AdminClient::wait(Start start) {
    error_code result;
    // What has come already is read even when the time is over.
    const auto left = shareEnd - BootClock::now();
    if (left <= left.zero())
        return boost::asio::error::timed_out;
    stream->expires_after(left);
    // An operation may also say how much or what it has done.
    start([&result](const error_code& error, const auto&...) { result = error; });
    ioService.restart();
    ioService.run();
    return result == boost::beast::error::timeout ? error_code(boost::asio::error::timed_out)
                                                  : result;
}

} // namespace norvane::tools
