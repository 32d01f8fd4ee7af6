#include "tools/adminclient.h"

#include "client/tokenerrors.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <utility>

namespace norvane::tools {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

/// In bytes: as much is read at once as the buffer has room for, which is little in the beginning.
constexpr std::size_t readSize = 65536;

TokenException wrong(const std::string& explanation) {
    return {__FILE__, __LINE__, "get", explanation};
}

} // namespace

AdminClient::AdminClient(const Endpoint& endpoint, std::chrono::milliseconds limit)
    : limit(limit), host(endpoint.host) {
    buffer.reserve(readSize);
    error_code error;
    const auto found =
        tcp::resolver(ioService).resolve(endpoint.host, std::to_string(endpoint.port), error);
    if (!error)
        error = wait([&](auto handler) { stream.async_connect(found, std::move(handler)); });
    if (error)
        throw ServerNotReached(__FILE__, __LINE__, __func__,
                               "Fail to contact the token server's admin port.", error);
    // On this machine a server wants no name that somebody else may have pointed to it.
    const auto address = stream.socket().remote_endpoint().address();
    if (address.is_loopback())
        host = address.to_string();
    host += ":" + std::to_string(endpoint.port);
}

Json AdminClient::get(const std::string& path) {
    auto answer = Json::parse(exchange(path), nullptr, false);
    if (!answer.is_object())
        throw wrong("The answer is not that of a token server's admin port.");
    return answer;
}

std::string AdminClient::exchange(const std::string& path) {
    http::request<http::empty_body> request(http::verb::get, path, 11);
    request.set(http::field::host, host);
    http::response_parser<http::string_body> parser;
    error_code error =
        wait([&](auto handler) { http::async_write(stream, request, std::move(handler)); });
    if (!error)
        error = wait(
            [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); });
    if (error.category() == make_error_code(http::error::bad_version).category())
        throw wrong("The answer is not that of a token server's admin port.");
    if (error)
        throw boost::system::system_error(error);
    auto response = parser.release();
    if (response.result() != http::status::ok)
        throw wrong("The admin port answers " + std::to_string(response.result_int()) + ".");
    return std::move(response.body());
}

template <typename Start>
error_code AdminClient::wait(Start start) {
    error_code result;
    stream.expires_after(limit);
    // An operation may also say how much or what it has done.
    start([&result](const error_code& error, const auto&...) { result = error; });
    ioService.restart();
    ioService.run();
    return result == boost::beast::error::timeout ? error_code(boost::asio::error::timed_out)
                                                  : result;
}

} // namespace norvane::tools
