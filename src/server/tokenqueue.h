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
/// anybody can see it, some of them at a time, and a timer, which begins only then, what lapses.
/// While the server's journal fails nothing is handed over. On the event loop's thread only.
/// Sessions are answered inside its calls, but never the one that calls.
class TokenQueue : boost::noncopyable {
public:
    using Number = WaitingLine::Number;
    using Place = WaitingLine::Place;

    /// The server must outlive it.
    explicit TokenQueue(TokenServer& server);
    ~TokenQueue();

    /// Has the session wait at its place of before, or, where that is 0 or gone, behind all others;
    /// returns its place. To be called where hasToken() says no: within the limit the session is
    /// told that one is free, or that there is none yet. If memory runs out it throws
    /// std::bad_alloc, and the session has no place.
    Number enter(const boost::shared_ptr<ServerSession>& session, Number place,
                 boost::posix_time::time_duration limit);
    /// Gives the place up, if there is one.
    void leave(Number place) { line.remove(place); }

    /// Whether a token is free for whoever comes now.
    bool hasToken();
    /// Gives its place of before, or one behind all others, up for a token that is free; returns
    /// the place, as it would have waited.
    Place leaveForToken(const boost::shared_ptr<ServerSession>& session, Number place,
                        boost::posix_time::time_duration limit);
    /// The session that had this place has its token, which has been handed over to it or was free.
    void countToken(const Place& place, bool isHandedOver);
    /// It has none, as that could not be recorded: it waits at its place as if it had never left.
    /// If memory runs out it throws std::bad_alloc, and the session has no place.
    void comeBack(const Place& place);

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
    /// Whether it waits for the journal.
    bool isHeldUp() const;
    void handleTimer();
    /// Tells those whose wait has ended that there is no token yet, some of them at a time.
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
    bool hasMoreEnds = false; ///< whether waits have ended that are told of a little later
    bool hasMore = false;     ///< whether tokens may be left to be handed over in the next turn
};

} // namespace norvane
