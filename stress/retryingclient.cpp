#include "retryingclient.h"

#include <algorithm>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace norvane::bench {

using boost::system::error_code;
using std::chrono::seconds;

namespace {

// As in the client library.
constexpr seconds attemptLimit(4);
constexpr seconds exchangeLimit(20);
constexpr seconds retryPause(1);

} // namespace

/// A connection; whatever waits on it fails when its time is up.
struct RetryingClient::Attempt : std::enable_shared_from_this<Attempt> {
    explicit Attempt(boost::asio::io_context& loop) : socket(loop), timer(loop) {}

    void endAt(Moment end) {
        timer.expires_at(end);
        timer.async_wait([kept = shared_from_this()](error_code error) {
            if (!error)
                kept->socket.close(error);
        });
    }

    void close() {
        timer.cancel();
        socket.close();
    }

    boost::asio::ip::tcp::socket socket;
    Timer timer;
    std::string text; ///< the request, then the reply
};

RetryingClient::RetryingClient(Field& field, int number, const Habit& habit)
    : field(field), number(number), habit(habit), timer(field.loop),
      address(static_cast<std::size_t>(number)) {
    askAt(BootClock::now() + field.draw(retryPause), Kind::take);
}

void RetryingClient::askAt(Moment when, Kind kind) {
    timer.expires_at(when);
    timer.async_wait([this, kind](error_code) { ask(kind); });
}

void RetryingClient::ask(Kind kind) {
    if (habit.isProbe)
        ++address;
    exchange = &field.history.emplace_back();
    exchange->kind = kind;
    exchange->client = number;
    if (kind != Kind::take)
        exchange->id = id;
    asked = BootClock::now();
    deadline = kind == Kind::take ? Moment::max() : leaseEnd;
    begin();
}

void RetryingClient::begin() {
    begun = BootClock::now();
    limit = std::min<Moment>(begun + (exchange->kind == Kind::take ? exchangeLimit : attemptLimit),
                             deadline);
    tried = 0;
    connect();
}

void RetryingClient::connect() {
    if (tried == field.servers.size())
        return fail();
    // Each address gets its share of the time: one that is silent leaves some for the next.
    const auto now = BootClock::now();
    if (attempt)
        attempt->close();
    attempt = std::make_shared<Attempt>(field.loop);
    attempt->endAt(now + (limit - now) / static_cast<long>(field.servers.size() - tried));
    attempt->socket.async_connect(field.servers[(address + tried) % field.servers.size()],
                                  [this, kept = attempt](error_code error) {
                                      ++tried;
                                      error ? connect() : send();
                                  });
}

void RetryingClient::send() {
    address += tried - 1;
    attempt->endAt(limit);
    attempt->text = exchange->kind == Kind::take      ? "TAKE_TOKEN\n"
                    : exchange->kind == Kind::refresh ? "REFRESH_TOKEN " + id + "\n"
                                                      : "RELEASE_TOKEN " + id + "\n";
    // Who has sent a release once holds nothing any more.
    if (exchange->kind != Kind::release || !exchange->isSent())
        exchange->sent = BootClock::now();
    boost::asio::async_write(
        attempt->socket, boost::asio::buffer(attempt->text),
        [this, kept = attempt](error_code error, std::size_t) { error ? fail() : receive(); });
}

void RetryingClient::receive() {
    attempt->text.clear();
    boost::asio::async_read_until(attempt->socket, boost::asio::dynamic_buffer(attempt->text), '\n',
                                  [this, kept = attempt](error_code error, std::size_t) {
                                      if (error)
                                          return fail();
                                      exchange->answered = BootClock::now();
                                      kept->text.pop_back();
                                      exchange->reply = kept->text;
                                      finish();
                                  });
}

void RetryingClient::fail() {
    ++address;
    timer.expires_at(std::min<Moment>(begun + retryPause, deadline));
    timer.async_wait([this](error_code) { BootClock::now() < deadline ? begin() : finish(); });
}

void RetryingClient::finish() {
    attempt->close();
    const auto now = BootClock::now();
    field.sees(habit.isProbe, asked);
    if (exchange->kind == Kind::release)
        return askAt(now + field.draw(retryPause), Kind::take);
    if (!exchange->isGranted())
        return askAt(now + retryPause, Kind::take);
    leaseEnd = exchange->sent + leaseTime;
    refreshDue = exchange->sent + habit.period;
    if (exchange->kind == Kind::take) {
        id = exchange->reply.substr(4);
        refreshDue = exchange->sent + field.draw(habit.period / 2); // which spreads them
        releaseDue = habit.hold.count() == 0 ? Moment::max() : now + field.draw(habit.hold);
    }
    askAt(std::min(refreshDue, releaseDue),
          releaseDue < refreshDue ? Kind::release : Kind::refresh);
}

} // namespace norvane::bench
