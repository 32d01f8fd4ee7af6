#pragma once

#include "base/bootclock.h"

#include <atomic>
#include <boost/core/noncopyable.hpp>

namespace norvane {

/// What ends a wait for a token before the server has one: a moment, or another thread.
///
/// A reply that may be on its way must not be lost with the connection, as it may bring a token. So
/// whoever is interrupted while it waits for one tells the server that nothing follows, which makes
/// it close the connection, and reads what comes before that for half a second at most.
class Interruption : boost::noncopyable {
public:
    /// Throws boost::system::system_error if there is no descriptor to be had.
    Interruption();
    ~Interruption();

    /// From any thread. All else is for the thread that waits.
    void raise();
    bool isRaised() const { return raised; }

    /// When it interrupts without being raised; never unless set.
    void setEnd(BootClock::time_point time) { end = time; }
    bool isDue() const { return raised || BootClock::now() >= end; }

    /// For who is about to poll the socket for a reply, or for a connection: how long to do so
    /// until this is to be asked again; nothing, or less, to give up. And what to poll beside it.
    BootClock::duration pollFor(int socket, bool forReply, int& beside);
    /// Returns earlier where it is interrupted.
    void sleepUntil(BootClock::time_point time) const;

private:
    int descriptor; ///< can be read from once it is raised
    std::atomic<bool> raised{false};
    BootClock::time_point end = BootClock::time_point::max();
    BootClock::time_point lastMoment = BootClock::time_point::max(); ///< once the server is told
};

} // namespace norvane
