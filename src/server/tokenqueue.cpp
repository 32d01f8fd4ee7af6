#include "server/tokenqueue.h"

#include "server/serversession.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <utility>

namespace norvane {

namespace {

/// A lease lapses when more than its time has passed.
const boost::posix_time::microseconds more(1);

/// How many are answered in a turn of the event loop: the others are not to wait for more.
constexpr int burst = 100;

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

void TokenQueue::leaveWithToken(Number place) {
    const WaitingLine::Place* const found = line.find(place);
    countWait(found != nullptr ? found->begin : server.now());
    leave(place);
}

bool TokenQueue::handOver() {
    if (handsOver || line.getNbWaiting() == 0)
        return false;
    if (!server.isActive())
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
    const WaitingLine::Place first = *line.getFirst();
    line.remove(first.number);
    if (!first.waiter->takeWaitedFor())
        return;
    ++server.getCounters().handOvers;
    countWait(first.begin);
}

void TokenQueue::countWait(Time begin) {
    const auto time = sinceThen(begin);
    server.getCounters().waits.add(static_cast<double>(time.total_microseconds()) / 1e6);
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
    for (auto next = line.getNextToEnd(); next != nullptr && next->end <= now && ++nbEnded <= burst;
         next = line.getNextToEnd()) {
        const WaitingLine::Waiter waiter = next->waiter;
        const Number nbBefore = line.countBefore(next->number);
        line.passOver(next->number);
        waiter->finishWaitInVain(nbBefore);
    }
}

void TokenQueue::sendElsewhere() {
    while (const WaitingLine::Place* const first = line.getFirst()) {
        const WaitingLine::Waiter waiter = first->waiter;
        line.remove(first->number);
        waiter->waitElsewhere();
    }
    line.clear();
    setTimer();
}

boost::posix_time::time_duration TokenQueue::getLongestWait() const {
    const WaitingLine::Place* const first = line.getFirst();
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
    return hasMore ? now : server.getNextLapse() + more;
}

void TokenQueue::setTimer() {
    const WaitingLine::Place* const next = line.getNextToEnd();
    if (next == nullptr) {
        if (std::exchange(timerIsSet, false))
            timer.cancel();
        return;
    }
    // One that ends earlier finds what is to be done then.
    const Time end = std::min(next->end, getNextLook());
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
