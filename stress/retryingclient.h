#pragma once

#include "history.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace norvane::bench {

/// What all clients share, on the event loop's thread.
struct Field {
    boost::asio::io_context loop;
    std::vector<boost::asio::ip::tcp::endpoint> servers;
    History history;
    std::mt19937 random;
    /// Told of each request that has ended since when the client has been without an answer.
    std::function<void(bool isProbe, Moment asked)> sees;

    /// From zero to twice the average.
    BootClock::duration draw(BootClock::duration average) {
        return std::chrono::nanoseconds(
            std::uniform_int_distribution<long>(0, 2 * average.count())(random));
    }
};

/// What a client does with its token.
struct Habit {
    BootClock::duration period{}; ///< from the sending of a refresh to the next
    BootClock::duration hold{};   ///< until the release, on average; zero: never released
    bool isProbe = false;         ///< each request begins with the next address
};

/// Takes a token, keeps it as its habit is, and takes another when that is gone, with retries as
/// the client library's: an attempt fails when it has got no answer within its limit, and the next
/// one begins with the next address, a second after the last began at the earliest. The event loop
/// has to stop before it is destroyed.
class RetryingClient {
public:
    RetryingClient(Field& field, int number, const Habit& habit);

private:
    using Kind = Exchange::Kind;
    using Timer = boost::asio::basic_waitable_timer<BootClock>;
    struct Attempt;

    void askAt(Moment when, Kind kind);
    void ask(Kind kind);
    void begin();
    void connect();
    void send();
    void receive();
    void fail();
    /// The request has got its reply, or none by its deadline.
    void finish();

    Field& field;
    const int number;
    const Habit habit;
    Timer timer;
    std::size_t address; ///< counted on, beyond the number of servers

    std::string id;
    Moment leaseEnd;
    Moment refreshDue;
    Moment releaseDue;

    Exchange* exchange = nullptr; ///< the one under way
    Moment asked;
    Moment deadline;
    Moment begun; ///< the attempt under way
    Moment limit; ///< its end
    std::size_t tried = 0;
    std::shared_ptr<Attempt> attempt;
};

} // namespace norvane::bench
