#include "admin/adminsession.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <utility>

namespace norvane {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

/// In bytes: the longest header of a request.
constexpr std::uint32_t headerLimit = 8192;

/// How long a request may take to arrive, and its answer to be read.
constexpr std::chrono::seconds timeLimit(10);

/// What a target in absolute form begins with.
constexpr std::string_view scheme = "http://";

} // namespace

AdminSession::AdminSession(tcp::socket socket, const Endpoints& endpoints,
                           boost::shared_ptr<Turns> turns)
    : stream(std::move(socket)), buffer(std::size_t(2) * headerLimit), endpoints(endpoints),
      turns(std::move(turns)) {}

void AdminSession::setState(State next) {
    state = next;
    begin = Clock::now();
}

void AdminSession::giveWay() {
    unlink();
    stream.close(); // which ends what is pending
}

void AdminSession::read() {
    setState(State::reading);
    parser.emplace();
    parser->header_limit(headerLimit);
    stream.expires_after(timeLimit);
    http::async_read_header(stream, buffer, *parser,
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                                self->handleRead(error);
                            });
}

void AdminSession::handleRead(const error_code& error) {
    setState(State::busy);
    if (error == http::error::header_limit)
        return respond(refusal(http::status::request_header_fields_too_large, "too long"), true);
    if (error && error.category() == make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return respond(refusal(http::status::bad_request, "not understood"), true);
    if (error)
        return;
    turns->await([self = shared_from_this()] {
        // A body is not read.
        self->respond(self->judge(), !self->parser->is_done() || !self->parser->get().keep_alive());
    });
}

Answer AdminSession::judge() const {
    const auto& request = parser->get();
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return refusal(http::status::method_not_allowed, "only GET and HEAD");
    if (!parser->is_done())
        return refusal(http::status::bad_request, "a request has no body");
    if (request.count(http::field::host) > 1)
        return refusal(http::status::bad_request, "there is more than one host");
    return judgeTarget();
}

Answer AdminSession::judgeTarget() const {
    const auto field = parser->get()[http::field::host];
    const auto given = parser->get().target();
    std::string_view host(field.data(), field.size());
    std::string target(given.data(), given.size());
    // The absolute form says the host itself, and its path may be left out.
    if (boost::algorithm::istarts_with(target, scheme)) {
        const auto end = std::min(target.find_first_of("/?", scheme.size()), target.size());
        host = std::string_view(given.data(), end).substr(scheme.size());
        target.erase(0, end);
        if (target.empty() || target[0] != '/')
            target.insert(0, "/");
    }
    if (!endpoints.getHosts().includes(host))
        return refusal(http::status::misdirected_request, "not for this host");
    return endpoints.answer(target);
}

void AdminSession::respond(Answer given, bool closes) {
    answer = std::move(given);
    response.emplace(answer.status, parser->get().version());
    const auto set = [this](http::field field, std::string_view value) {
        response->set(field, boost::beast::string_view(value.data(), value.size()));
    };
    set(http::field::content_type, answer.contentType);
    set(http::field::cache_control, "no-store");
    response->set("Content-Security-Policy",
                  boost::beast::string_view(answer.policy.data(), answer.policy.size()));
    response->set("X-Content-Type-Options", "nosniff");
    if (answer.status == http::status::method_not_allowed)
        set(http::field::allow, "GET, HEAD");
    // A client of before HTTP/1.1 learns from the end of the connection where the body ends.
    const bool isOld = parser->get().version() < 11;
    if (!answer.slices)
        response->content_length(answer.body.size());
    else if (!isOld)
        response->chunked(true);
    response->keep_alive(!closes && !(isOld && answer.slices));
    response->body().data = nullptr;
    response->body().more = true;
    serializer.emplace(*response);
    stream.expires_after(timeLimit);
    setState(State::writing);
    writeHeader();
}

void AdminSession::writeHeader() {
    http::async_write_header(
        stream, *serializer, [self = shared_from_this()](const error_code& error, std::size_t) {
            if (error)
                return;
            const bool isHead = self->parser->get().method() == http::verb::head;
            isHead ? self->finish() : self->awaitSlice();
        });
}

void AdminSession::awaitSlice() {
    setState(State::busy);
    turns->await([self = shared_from_this()] { self->writeSlice(); });
}

void AdminSession::writeSlice() {
    slice.clear();
    if (answer.slices)
        isLast = !answer.slices(slice);
    else
        slice.swap(answer.body), isLast = true;
    if (slice.empty() && !isLast)
        return awaitSlice();
    response->body().data = slice.empty() ? nullptr : slice.data();
    response->body().size = slice.size();
    response->body().more = !isLast;
    setState(State::writing);
    http::async_write(stream, *serializer,
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                          self->handleWritten(error);
                      });
}

void AdminSession::handleWritten(const error_code& error) {
    if (error && error != http::error::need_buffer)
        return;
    isLast ? finish() : awaitSlice();
}

void AdminSession::finish() {
    answer = {};
    if (response->keep_alive())
        return read();
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace norvane
