#include "client/hosttokenclient.h"

#include "base/printable.h"
#include "base/tokenexception.h"
#include "client/tokenerrors.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/scope_exit.hpp>
#include <boost/thread/lock_guard.hpp>
#include <charconv>
#include <limits>
#include <new>
#include <unistd.h>
#include <utility>

namespace norvane {

namespace {

/// The share of the lease time after which the lease is refreshed.
constexpr double refreshFactor = 0.8;

/// The longest that an exchange with the server may take. With the server's lease of 120 seconds,
/// 96 until the refresh and these 20 are less than the lease: a holder that is cut off from the
/// server ends before its token can go to somebody else. Where the exchange before was slow, less
/// time is left: see HostTokenClient::getExchangeDeadline().
constexpr std::chrono::seconds exchangeLimit(20);

/// The same for an attempt to refresh that is followed by another: a server that hangs is restarted
/// meanwhile, or there is another one.
constexpr std::chrono::seconds attemptLimit(4);

/// The longest that a take waits for its label: the work is not to wait for what only people read.
/// A wait whose time is over gets its last reply within half a second; with this that is less than
/// the second that tokenctl, which has been told a time, leaves it.
constexpr std::chrono::milliseconds labelLimit(400);

/// How long to wait for the refresh thread's turn before looking again.
const boost::posix_time::milliseconds turn(1);

/// How long to wait before a lease of that many seconds is refreshed.
std::chrono::seconds refreshPeriod(std::uint32_t timeout) {
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    return std::chrono::seconds(
        static_cast<std::int32_t>(std::clamp(timeout * refreshFactor, 0.0, most)));
}

} // namespace

HostTokenClient::HostTokenClient() = default;

std::optional<LossReason> HostTokenClient::getLossReason() const {
    return isInForkedChild() ? std::nullopt : loss.get();
}

HostTokenClient::~HostTokenClient() {
    if (isInForkedChild()) {
        // There is no such thread here, and whoever held locks at the fork never gives them back:
        // both begin anew, and nothing is done to those of before.
        new (&refreshThread) boost::thread;
        new (&mutex) boost::mutex;
        new (&cancelMutex) boost::mutex;
    } else if (hasToken()) {
        releaseToken();
    }
}

void HostTokenClient::takeToken() {
    checkProcess();
    checkCaller();
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (tokenTaken)
        return;
    owner = getpid();
    try {
        takeLease();
    } catch (...) {
        forgetToken();
        dropConnection();
        owner = 0;
        throw;
    }
    closeConnection();
}

void HostTokenClient::dropConnection() {
    try {
        closeConnection();
    } catch (const std::exception&) {
        // The caller gets to know of the failure before.
    }
}

void HostTokenClient::takeLease() {
    openConnection();
    getTimeout();
    tokenId = askForLease(std::string(protocol::takeToken), {});
    keepLease();
}

void HostTokenClient::keepLease(bool isOpen) {
    startRefreshing(isOpen);
    tokenTaken = true;
    sendLabel(isOpen);
}

void HostTokenClient::sendLabel(bool isOpen) {
    if (label.empty())
        return;
    isLabelling = true;
    BOOST_SCOPE_EXIT_ALL(this) { isLabelling = false; };
    try {
        if (!isOpen)
            openConnection();
        sendCommand(std::string(protocol::labelToken), {tokenId, label});
        waitServerReply();
    } catch (const std::exception&) {
        // The token is held, and that is what the caller wanted.
    }
}

void HostTokenClient::releaseToken() {
    if (isInForkedChild())
        return;
    checkCaller();
    // Who tries again and again leaves the refresh that is due its turn.
    while (refreshWaits)
        boost::this_thread::no_interruption_point::sleep(turn);
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (!tokenTaken)
        return;
    try {
        openConnection();
        sendCommand(std::string(protocol::releaseToken), tokenId);
        waitServerReply();
    } catch (...) {
        dropConnection();
        throw;
    }
    forgetToken();
    closeConnection();
    owner = 0;
}

void HostTokenClient::abandonToken() {
    if (isInForkedChild())
        return;
    checkCaller();
    const boost::lock_guard<boost::mutex> lock(mutex);
    forgetToken();
    owner = 0;
}

bool HostTokenClient::hasToken() {
    if (isInForkedChild())
        return false;
    checkCaller();
    const boost::lock_guard<boost::mutex> lock(mutex);
    return tokenTaken;
}

BootClock::time_point HostTokenClient::getExchangeDeadline() const {
    const auto now = BootClock::now();
    if (isLabelling)
        return std::min<BootClock::time_point>(now + labelLimit, refreshDue);
    const auto limit = now + (isRetried ? attemptLimit : exchangeLimit);
    // A lease of no time at all is one that cannot be kept in time.
    return tokenTaken && timeout != 0 ? std::min(limit, getRefreshDeadline()) : limit;
}

BootClock::time_point HostTokenClient::getRefreshDeadline() const { return deadlineOf(leaseEnd); }

BootClock::time_point HostTokenClient::deadlineOf(BootClock::time_point end) const {
    return end - std::min(BootClock::from(timeToEnd), tenthOfLease());
}

BootClock::duration HostTokenClient::tenthOfLease() const {
    return BootClock::duration(std::chrono::seconds(timeout)) / 10;
}

void HostTokenClient::setLabel(const std::string& text) {
    if (text.size() > protocol::labelSize || !isPrintable(text))
        throw TokenException(__FILE__, __LINE__, __func__,
                             "The label is too long or not printable.");
    label = text;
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

std::string HostTokenClient::askForLease(const std::string& command,
                                         const std::vector<std::string>& arguments) {
    const auto sent = BootClock::now();
    const auto end = sent + std::chrono::seconds(timeout);
    const auto deadline = tokenTaken ? getRefreshDeadline() : deadlineOf(end);
    sendCommand(command, arguments);
    std::string reply = waitServerReply();
    const auto now = BootClock::now();
    // This program may have been stopped before it could read what was there in time.
    if (timeout != 0 && now >= deadline)
        throw boost::system::system_error(boost::asio::error::timed_out);
    leaseEnd = end;
    // A wait in the line may have taken what the refresh needs.
    refreshDue = (refreshRetry || isInLine ? sent : now) + refreshPeriod(timeout);
    // Nor may the exchange: what is left has to be enough for an attempt.
    if (timeout > 1)
        refreshDue = std::min(refreshDue, deadlineOf(end) - tenthOfLease());
    return reply;
}

bool HostTokenClient::isInForkedChild() const {
    const pid_t process = owner;
    return process != 0 && process != getpid();
}

} // namespace norvane
