#include "waiter.h"

#include "child.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

namespace norvane::bench {

using std::chrono::milliseconds;

Waiter::Waiter(WaitingField& field, int number, const WaiterHabit& habit)
    : field(field), number(number), habit(habit), timer(field.loop), vanishing(field.loop) {
    connect();
    wait(false);
}

void Waiter::connect() {
    link = std::make_shared<Link>(field.loop);
    link->socket.connect(field.server);
    link->socket.set_option(boost::asio::ip::tcp::no_delay(true));
}

void Waiter::wait(bool isBack) {
    const Moment now = BootClock::now();
    current = {number, isBack ? current.since : now, now};
    waits = true;
    ask(habit.polls ? "TAKE_TOKEN\n" : "WAIT_TOKEN\n");
    if (waits)
        planToVanish();
}

void Waiter::ask(const std::string& line) {
    boost::asio::write(link->socket, boost::asio::buffer(line));
    boost::asio::async_read_until(
        link->socket, link->buffer, '\n',
        [this, asked = link](boost::system::error_code error, std::size_t size) {
            if (asked != link)
                return;
            if (error)
                fail("a waiter lost its connection: " + error.message());
            const std::string reply(static_cast<const char*>(asked->buffer.data().data()),
                                    size - 1);
            asked->buffer.consume(size);
            handleReply(reply);
        });
}

void Waiter::handleReply(const std::string& reply) {
    if (!waits)
        return finishRelease();
    vanishing.cancel();
    if (habit.polls && boost::starts_with(reply, "-ERR No token"))
        return after(std::chrono::seconds(1), &Waiter::waitAnew);
    waits = false;
    if (boost::starts_with(reply, "+OK WAIT ")) {
        noteWait(Wait::End::passedOver);
        return wait(true);
    }
    noteWait(Wait::End::token);
    start(reply);
}

void Waiter::start(const std::string& reply) {
    const Moment now = BootClock::now();
    field.leases.push_back({Exchange::Kind::take, number, "", current.sent, now, reply});
    field.starts.push_back(number);
    id = reply.substr(4);
    // Whoever stands still has a token all the same, until it goes on.
    after(std::exchange(still, false) ? milliseconds(1000) : habit.hold, &Waiter::release);
}

void Waiter::release() {
    const Moment now = BootClock::now();
    field.leases.push_back({Exchange::Kind::release, number, id, now, now, "+OK Token released"});
    ask("RELEASE_TOKEN " + id + "\n");
}

void Waiter::finishRelease() {
    field.waits.releases.push_back(BootClock::now());
    if (++rounds == habit.nbRounds)
        return;
    // Else nobody who asks each second would ever find a token that is free.
    if (habit.polls)
        return after(milliseconds(std::uniform_int_distribution<int>(1000, 2000)(field.random)),
                     &Waiter::waitAnew);
    wait(false);
}

void Waiter::planToVanish() {
    if (std::uniform_int_distribution<int>(0, 99)(field.random) >= habit.vanishing)
        return;
    vanishing.expires_after(milliseconds(std::uniform_int_distribution<int>(0, 100)(field.random)));
    vanishing.async_wait([this](boost::system::error_code error) {
        if (!error && waits)
            vanish();
    });
}

void Waiter::vanish() {
    // A token that has come just now is its own.
    char next = 0;
    if (::recv(link->socket.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        return;
    const int kind = std::uniform_int_distribution<int>(0, 3)(field.random);
    if (kind == 0) {
        still = true;
        return;
    }
    waits = false;
    noteWait(Wait::End::gone);
    const auto old = link;
    connect();
    if (kind == 1)
        old->socket.set_option(boost::asio::socket_base::linger(true, 0));
    if (kind == 2)
        old->socket.shutdown(boost::asio::socket_base::shutdown_send);
    old->socket.close();
    wait(false);
}

void Waiter::noteWait(Wait::End end) {
    current.ended = BootClock::now();
    current.end = end;
    field.waits.waits.push_back(current);
}

void Waiter::after(BootClock::duration time, void (Waiter::*step)()) {
    timer.expires_after(time);
    timer.async_wait([this, step](boost::system::error_code error) {
        if (!error)
            (this->*step)();
    });
}

} // namespace norvane::bench
