#pragma once

#include "history.h"
#include "waithistory.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <memory>
#include <random>
#include <string>

namespace norvane::bench {

/// What all waiters share, on the event loop's thread.
struct WaitingField {
    boost::asio::io_context loop;
    boost::asio::ip::tcp::endpoint server;
    WaitHistory waits;
    History leases;
    std::vector<int> starts; ///< who got a token, one after the other
    std::mt19937 random;
};

/// What a waiter does.
struct WaiterHabit {
    BootClock::duration hold{};
    int nbRounds = -1; ///< how many tokens it takes; without end if negative
    /// How often in a hundred waits it goes away meanwhile: it closes, resets, closes its half, or
    /// stands still for a second, whatever comes.
    int vanishing = 0;
    /// Asks with TAKE_TOKEN each second, as where there is no line.
    bool polls = false;
};

/// Waits for a token, holds it, gives it back and waits again. The event loop has to stop before it
/// is destroyed.
class Waiter {
public:
    Waiter(WaitingField& field, int number, const WaiterHabit& habit);

private:
    using Socket = boost::asio::ip::tcp::socket;
    using Timer = boost::asio::basic_waitable_timer<BootClock>;
    /// What goes with a connection: what is still to come of an old one concerns nobody.
    struct Link {
        explicit Link(boost::asio::io_context& loop) : socket(loop) {}
        Socket socket;
        boost::asio::streambuf buffer;
    };

    void connect();
    void wait(bool isBack);
    void ask(const std::string& line);
    void handleReply(const std::string& reply);
    void start(const std::string& reply);
    void release();
    void finishRelease();
    void planToVanish();
    void vanish();
    void after(BootClock::duration time, void (Waiter::*step)());
    void waitAnew() { wait(false); }
    void noteWait(Wait::End end);

    WaitingField& field;
    const int number;
    const WaiterHabit habit;
    int rounds = 0;
    std::shared_ptr<Link> link;
    Timer timer;
    Timer vanishing;
    Wait current;
    std::string id;
    bool waits = false;
    bool still = false;  ///< it stands still
    std::string unheard; ///< what has come meanwhile
};

} // namespace norvane::bench
