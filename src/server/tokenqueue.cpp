#include "server/tokenqueue.h"

#include "pool/journal.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <utility>

namespace norvane {

namespace {

/// A lease lapses when more than its time has passed.
const boost::posix_time::microseconds more(1);

/// How many are answered in a turn of the event loop: the others are not to wait for more.
constexpr int burst = 25;

/// After that many waits that end, how long the next ones go on: those who are told ask again at
/// once, and are not to be in the others' way either.
const boost::posix_time::milliseconds endPause(2);

/// While this server's pool does not count, how often it looks whether it does.
const boost::posix_time::milliseconds lookInterval(100);

} // namespace

TokenQueue::TokenQueue(TokenServer& server)
    : server(server), timer(server.getIoService(), server.isStrict()) {}

TokenQueue::~TokenQueue() { line.clear(); }

TokenQueue::Number TokenQueue::enter(const boost::shared_ptr<ServerSession>& session, Number place,
                                     boost::posix_time::time_duration limit) {
    const Time now = server.now();
    const bool isBack = line.resume(place, session, now + limit);
    const Number number = isBack ? place : line.add(session, now, now + limit);
    try {
        setTimer();
    } catch (...) {
        line.remove(number);
        throw;
    }
    return number;
}

bool TokenQueue::hasToken() { return server.getNbFreeTokens() > 0 && !isHeldUp(); }

TokenQueue::Place TokenQueue::leaveForToken(const boost::shared_ptr<ServerSession>& session,
                                            Number place, boost::posix_time::time_duration limit) {
    const Time now = server.now();
    const Place* const found = line.find(place);
    Place left{found != nullptr ? place : line.reserve(), found != nullptr ? found->begin : now,
               now + limit, session};
    leave(place);
    return left;
}

void TokenQueue::countToken(const Place& place, bool isHandedOver) {
    const auto time = sinceThen(place.begin);
    server.getCounters().waits.add(static_cast<double>(time.total_microseconds()) / 1e6);
    if (isHandedOver)
        ++server.getCounters().handOvers;
}

void TokenQueue::comeBack(const Place& place) {
    line.restore(place);
    // Another one may be free, but this is a session's call.
    hasMore = true;
    try {
        setTimer();
    } catch (...) {
        line.remove(place.number);
        throw;
    }
}

bool TokenQueue::isHeldUp() const {
    Journal* const journal = server.getJournal();
    return journal != nullptr && journal->isFailing();
}

bool TokenQueue::handOver() {
    if (handsOver || line.getNbWaiting() == 0)
        return false;
    if (!server.isActive() || isHeldUp())
        return true;
    handsOver = true;
    hasMore = false;
    try {
        for (int nbGiven = 0; !hasMore && line.getNbWaiting() != 0 && server.getNbFreeTokens() > 0;
             ++nbGiven)
            nbGiven < burst ? handToFirst() : void(hasMore = true);
        setTimer();
    } catch (const std::exception&) {
        // Memory has run out. Whoever calls next goes on.
    }
    handsOver = false;
    return line.getNbWaiting() != 0;
}

void TokenQueue::handToFirst() {
    const Place first = *line.getFirst();
    line.remove(first.number);
    first.waiter->takeWaitedFor(first);
}

void TokenQueue::handleTimer() {
    timerIsSet = false;
    handOver();
    endWaits();
    setTimer();
}

void TokenQueue::endWaits() {
    const Time now = server.now();
    int nbEnded = 0;
    hasMoreEnds = false;
    for (auto next = line.getNextToEnd(); next != nullptr && next->end <= now;
         next = line.getNextToEnd()) {
        if (++nbEnded > burst) {
            hasMoreEnds = true;
            return;
        }
        const WaitingLine::Waiter waiter = next->waiter;
        const Number nbBefore = line.countBefore(next->number);
        line.passOver(next->number);
        waiter->finishWaitInVain(nbBefore);
    }
}

void TokenQueue::sendElsewhere() {
    while (const Place* const first = line.getFirst()) {
        const WaitingLine::Waiter waiter = first->waiter;
        line.remove(first->number);
        waiter->waitElsewhere();
    }
    line.clear();
    setTimer();
}

boost::posix_time::time_duration TokenQueue::getLongestWait() const {
    const Place* const first = line.getFirst();
    return first != nullptr ? sinceThen(first->begin) : boost::posix_time::time_duration();
}

boost::posix_time::time_duration TokenQueue::sinceThen(Time begin) const {
    // The clock may have stepped back.
    return std::max(server.now() - begin, boost::posix_time::time_duration());
}

Time TokenQueue::getNextLook() const {
    const Time now = server.now();
    if (!server.isActive())
        return now + lookInterval;
    if (isHeldUp())
        return Time(boost::posix_time::pos_infin); // the journal calls
    return hasMore ? now : server.getNextLapse() + more;
}

void TokenQueue::setTimer() {
    const Place* const next = line.getNextToEnd();
    if (next == nullptr) {
        if (std::exchange(timerIsSet, false))
            timer.cancel();
        return;
    }
    // One that ends earlier finds what is to be done then.
    const Time nextEnd = hasMoreEnds ? std::max(next->end, server.now() + endPause) : next->end;
    const Time end = std::min(nextEnd, getNextLook());
    if (timerIsSet && timer.getEnd() <= end)
        return;
    timerIsSet = false; // should memory run out
    timer.wait(end, [this](const boost::system::error_code& error) {
        if (!error)
            handleTimer();
    });
    timerIsSet = true;
}

} // namespace norvane
