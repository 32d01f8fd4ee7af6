#pragma once

#include "server/idletimer.h"
#include "server/waitingline.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace norvane {

class TokenServer;

/// Hands the tokens that become free to those who wait, in the order of their arrival.
///
/// While somebody waits no token is free: the server hands over what may have become free before
/// anybody can see it, some of them at a time, and a timer, which begins only then, what lapses. On
/// the event loop's thread only. Sessions are answered inside its calls, but never the one that
/// calls.
class TokenQueue : boost::noncopyable {
public:
    using Number = WaitingLine::Number;

    /// The server must outlive it.
    explicit TokenQueue(TokenServer& server);
    ~TokenQueue();

    /// Has the session wait at its place of before, or, where that is 0 or gone, behind all others;
    /// returns its place. To be called when no token is free: within the limit the session is told
    /// that one is, or that there is none yet. If memory runs out it throws std::bad_alloc,
    /// and the session has no place.
    Number enter(const boost::shared_ptr<ServerSession>& session, Number place,
                 boost::posix_time::time_duration limit);
    /// Gives the place up, if there is one.
    void leave(Number place) { line.remove(place); }
    /// Gives it up for a token that is free.
    void leaveWithToken(Number place);

    /// Gives all that is free to those who wait; whether somebody still waits, so that nothing is.
    /// Does nothing where this server's pool does not count, nor inside a handing over.
    bool handOver();
    /// All who wait have that answered by another server.
    void sendElsewhere();

    std::size_t getNbWaiting() const { return line.getNbWaiting(); }
    /// How long the first of those who wait has been waiting; 0 if nobody does.
    boost::posix_time::time_duration getLongestWait() const;

private:
    void handToFirst();
    void countWait(Time begin);
    void handleTimer();
    /// Tells those whose wait has ended that there is no token yet.
    void endWaits();
    /// How long ago that was.
    boost::posix_time::time_duration sinceThen(Time begin) const;
    /// When there may be tokens to be handed over.
    Time getNextLook() const;
    /// Has the timer end when something is to be done next.
    void setTimer();

    TokenServer& server;
    WaitingLine line;
    IdleTimer timer;
    bool timerIsSet = false;
    bool handsOver = false;
    bool hasMore = false; ///< whether tokens are left to be handed over in the next turn
};

} // namespace norvane
