// How a client keeps its token alive.

#include "base/tokenexception.h"
#include "client/hosttokenclient.h"
#include "client/tokenerrors.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/scope_exit.hpp>
#include <string>
#include <utility>

namespace norvane {

using boost::posix_time::microsec_clock;

namespace {

/// How long a thread that finds the mutex taken waits before it tries again.
const boost::posix_time::milliseconds lockRetry(1);

/// From the beginning of an attempt to refresh to that of the next.
constexpr std::chrono::seconds retryPause(1);

boost::posix_time::microseconds toPosix(BootClock::duration time) {
    return boost::posix_time::microseconds(
        std::chrono::ceil<std::chrono::microseconds>(time).count());
}

/// Sleeps until the deadline, or until as much time has passed by UTC: a server that measures its
/// leases by UTC has been stepped on likewise, if it is on this machine. An interruption point.
void sleepUntil(BootClock::time_point deadline) {
    const auto end = microsec_clock::universal_time() + toPosix(deadline - BootClock::now());
    do {
        const auto left = deadline - BootClock::now();
        boost::this_thread::sleep(toPosix(std::min<BootClock::duration>(left, BootClock::look)));
    } while (BootClock::now() < deadline && microsec_clock::universal_time() < end);
}

/// The lease is over, or about to be, before the refresh has begun.
class NoTimeLeft : public TokenException {
public:
    /// held: by another call of this client, until when it was too late.
    explicit NoTimeLeft(bool held)
        : TokenException(__FILE__, __LINE__, "refreshToken",
                         held ? "Another call took too long for the token to be refreshed."
                              : "This program was stopped for too long to refresh the token.") {}
};

} // namespace

void HostTokenClient::startRefreshing(bool isOpen) {
    try {
        refreshThread = boost::thread([this] { refreshLoop(); });
    } catch (...) {
        giveBack(isOpen);
        throw;
    }
}

void HostTokenClient::refreshToken() {
    const auto begin = BootClock::now();
    const auto lock = lockInterruptibly();
    if (!tokenTaken)
        return;
    const auto deadline = getRefreshDeadline();
    if (timeout != 0 && BootClock::now() >= deadline)
        throw NoTimeLeft(begin < deadline);
    isRetried = refreshRetry;
    BOOST_SCOPE_EXIT_ALL(this) { isRetried = false; };
    openConnection();
    askForLease(std::string(protocol::refreshToken), {tokenId});
    closeConnection();
}

void HostTokenClient::refreshInTime() {
    for (;;) {
        const auto begin = BootClock::now();
        try {
            refreshToken();
            return loss.forget();
        } catch (const NoTimeLeft& failure) {
            if (!loss.get()) // else the attempts before say why
                loss.note(failure, begin);
            throw;
        } catch (const std::exception& failure) {
            loss.note(failure, begin);
            if (!refreshRetry || dynamic_cast<const TokenRefused*>(&failure) != nullptr ||
                BootClock::now() >= getRefreshDeadline())
                throw;
        }
        sleepUntil(std::min<BootClock::time_point>(begin + retryPause, getRefreshDeadline()));
    }
}

void HostTokenClient::refreshLoop() {
    try {
        for (;;) {
            sleepUntil(refreshDue);
            refreshInTime();
        }
    } catch (const boost::thread_interrupted&) {
        // The token is given back or given up.
    } catch (...) {
        // So it may be also when a refresh has failed at the same moment.
        if (!boost::this_thread::interruption_requested())
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "Connection with token server broken.");
    }
}

boost::unique_lock<boost::mutex> HostTokenClient::lockInterruptibly() {
    // forgetToken() joins this thread while it holds the mutex, and the mutex's own lock() does not
    // hear an interruption.
    refreshWaits = true;
    boost::unique_lock<boost::mutex> lock(mutex, boost::try_to_lock);
    while (!lock.owns_lock()) {
        boost::this_thread::sleep(lockRetry);
        lock.try_lock();
    }
    refreshWaits = false;
    return lock;
}

void HostTokenClient::forgetToken() {
    if (std::exchange(tokenTaken, false))
        guard = nullptr;
    tokenId.clear();
    if (refreshThread.joinable()) {
        // The join is not to be cut short: the thread would outlive the token, or this object.
        const boost::this_thread::disable_interruption untilJoined;
        refreshThread.interrupt();
        refreshThread.join();
        refreshWaits = false;
    }
    // Not before: the thread would take the lease, which is given back, for one that is over.
    leaseEnd = BootClock::time_point();
    loss.forget();
}

} // namespace norvane
