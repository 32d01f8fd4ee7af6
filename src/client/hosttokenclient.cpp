#include "client/hosttokenclient.h"

#include "base/protocol.h"
#include "base/tokenexception.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/lock_guard.hpp>
#include <charconv>
#include <limits>
#include <utility>

namespace norvane {

using boost::posix_time::microsec_clock;
using std::chrono::steady_clock;

namespace {

/// The share of the lease time after which the lease is refreshed.
constexpr double refreshFactor = 0.8;

/// The longest that an exchange with the server may take. With the server's lease of 120 seconds,
/// 96 until the refresh and these 20 are less than the lease: a holder that is cut off from the
/// server ends before its token can go to somebody else. Where the exchange before was slow, less
/// time is left: see HostTokenClient::getExchangeDeadline().
constexpr std::chrono::seconds exchangeLimit(20);

/// How long a thread that finds the mutex taken waits before it tries again.
const boost::posix_time::milliseconds lockRetry(1);

/// How long a sleeping thread takes to notice that the system's clock has been stepped.
const boost::posix_time::seconds clockLook(1);

/// How long to wait before a lease of that many seconds is refreshed.
boost::posix_time::seconds refreshPeriod(std::uint32_t timeout) {
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    return boost::posix_time::seconds(
        static_cast<std::int32_t>(std::clamp(timeout * refreshFactor, 0.0, most)));
}

/// Sleeps until the time has passed by UTC, which goes on while the machine is suspended, or by the
/// steady clock, which is not stepped back: the lease waits for neither. An interruption point.
void sleepByEitherClock(const boost::posix_time::seconds& time) {
    const auto deadline = microsec_clock::universal_time() + time;
    const auto end = steady_clock::now() + std::chrono::seconds(time.total_seconds());
    do {
        boost::this_thread::sleep(std::min<boost::posix_time::time_duration>(
            deadline - microsec_clock::universal_time(), clockLook));
    } while (microsec_clock::universal_time() < deadline && steady_clock::now() < end);
}

} // namespace

HostTokenClient::HostTokenClient() = default;

HostTokenClient::~HostTokenClient() {
    if (hasToken())
        releaseToken();
}

void HostTokenClient::takeToken() {
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (tokenTaken)
        return;
    openConnection();
    getTimeout();
    const auto sent = steady_clock::now();
    sendCommand(std::string(protocol::takeToken));
    std::string id = waitServerReply();
    // First what can fail: no token is held that nothing refreshes.
    refreshThread = boost::thread([this] { refreshLoop(); });
    tokenId = std::move(id);
    tokenTaken = true;
    leaseEnd = sent + std::chrono::seconds(timeout);
    closeConnection();
}

void HostTokenClient::releaseToken() {
    // Who tries again and again leaves the refresh that is due its turn.
    while (refreshWaits)
        boost::this_thread::no_interruption_point::sleep(lockRetry);
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (!tokenTaken)
        return;
    openConnection();
    sendCommand(std::string(protocol::releaseToken), tokenId);
    waitServerReply();
    tokenTaken = false;
    tokenId.clear();
    leaseEnd = steady_clock::time_point();
    if (refreshThread.joinable()) {
        // The join is not to be cut short: the thread would outlive the token, or this object.
        const boost::this_thread::disable_interruption untilJoined;
        refreshThread.interrupt();
        refreshThread.join();
        refreshWaits = false;
    }
    closeConnection();
}

bool HostTokenClient::hasToken() {
    const boost::lock_guard<boost::mutex> lock(mutex);
    return tokenTaken;
}

std::chrono::steady_clock::time_point HostTokenClient::getExchangeDeadline() const {
    const auto limit = steady_clock::now() + exchangeLimit;
    // A lease of no time at all is one that cannot be kept in time.
    return tokenTaken && timeout != 0 ? std::min(limit, getRefreshDeadline()) : limit;
}

steady_clock::time_point HostTokenClient::getRefreshDeadline() const {
    const std::chrono::milliseconds lease = std::chrono::seconds(timeout);
    return leaseEnd.load() - std::min(timeToEnd, lease / 10);
}

void HostTokenClient::sendCommand(const std::string& command) {
    sendCommand(command, std::vector<std::string>());
}

void HostTokenClient::sendCommand(const std::string& command, const std::string& argument) {
    sendCommand(command, std::vector<std::string>{argument});
}

void HostTokenClient::getTimeout() {
    sendCommand(std::string(protocol::getTimeout));
    const std::string reply = boost::trim_left_copy(waitServerReply());
    std::uint32_t announced = 0;
    const auto error = std::from_chars(reply.data(), reply.data() + reply.size(), announced).ec;
    if (error == std::errc::invalid_argument)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "The token server announced no lease time.");
    timeout = error == std::errc::result_out_of_range ? std::numeric_limits<std::uint32_t>::max()
                                                      : announced;
}

void HostTokenClient::refreshToken() {
    const auto lock = lockInterruptibly();
    if (!tokenTaken)
        return;
    openConnection();
    const auto sent = steady_clock::now();
    sendCommand(std::string(protocol::refreshToken), tokenId);
    waitServerReply();
    leaseEnd = sent + std::chrono::seconds(timeout);
    closeConnection();
}

void HostTokenClient::refreshLoop() {
    try {
        auto lock = lockInterruptibly();
        const auto period = refreshPeriod(timeout);
        lock.unlock();
        for (;;) {
            sleepByEitherClock(period);
            refreshToken();
        }
    } catch (const boost::thread_interrupted&) {
        // releaseToken() wants the thread to end.
    } catch (...) {
        throw TokenException(__FILE__, __LINE__, __func__, "Connection with token server broken.");
    }
}

boost::unique_lock<boost::mutex> HostTokenClient::lockInterruptibly() {
    // releaseToken() joins this thread while it holds the mutex, and the mutex's own lock() does
    // not hear an interruption.
    refreshWaits = true;
    boost::unique_lock<boost::mutex> lock(mutex, boost::try_to_lock);
    while (!lock.owns_lock()) {
        boost::this_thread::sleep(lockRetry);
        lock.try_lock();
    }
    refreshWaits = false;
    return lock;
}

} // namespace norvane
