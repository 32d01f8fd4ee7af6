// How a client waits for a token.

#include "client/hosttokenclient.h"
#include "client/interruption.h"
#include "client/tokenerrors.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <boost/scope_exit.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/lock_guard.hpp>
#include <random>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace norvane {

namespace {

/// How long the reply to a wait in the line may take: the server lets 15 seconds pass, and has the
/// rest for what any reply takes.
constexpr std::chrono::seconds lineLimit(35);

/// From an attempt that has failed to the next: about a second, so that many who wait do not march
/// in step.
BootClock::duration pause() {
    std::random_device random;
    return std::chrono::milliseconds(std::uniform_int_distribution<>(750, 1250)(random));
}

BootClock::time_point endOf(BootClock::duration limit) {
    const auto now = BootClock::now();
    return limit < BootClock::time_point::max() - now ? now + limit : BootClock::time_point::max();
}

/// Whether the reply is a place in the line instead of a lease; how many are before it.
bool isPlace(const std::string& reply, std::uint64_t& nbBefore) {
    std::istringstream words(reply);
    std::string word;
    words >> word >> nbBefore;
    return word == protocol::wait;
}

} // namespace

void HostTokenClient::waitForToken(BootClock::duration limit) {
    if (limit <= limit.zero())
        return takeToken();
    const auto end = endOf(limit);
    checkProcess();
    checkCaller();
    const boost::lock_guard<boost::mutex> lock(mutex);
    if (tokenTaken)
        return;
    Interruption own;
    owner = getpid();
    beginWait(own);
    try {
        waitUntil(end, own);
    } catch (...) {
        endWait();
        owner = 0;
        throw;
    }
    closeConnection();
}

void HostTokenClient::checkProcess() const {
    if (isInForkedChild())
        throw TokenException(__FILE__, __LINE__, "takeToken",
                             "The token belongs to the process that took it.");
}

void HostTokenClient::checkCaller() const {
    if (handlerThread.load() == std::this_thread::get_id())
        throw TokenException(__FILE__, __LINE__, "checkCaller",
                             "A wait handler may call cancelWait() only.");
}

void HostTokenClient::cancelWait() {
    if (isInForkedChild())
        return;
    const boost::lock_guard<boost::mutex> lock(cancelMutex);
    if (interruption != nullptr)
        interruption->raise();
    else
        isCancelled = true;
}

void HostTokenClient::beginWait(Interruption& own) {
    const boost::lock_guard<boost::mutex> lock(cancelMutex);
    interruption = &own;
    if (std::exchange(isCancelled, false))
        own.raise();
}

bool HostTokenClient::endWait() {
    const boost::lock_guard<boost::mutex> lock(cancelMutex);
    const auto* const ended = std::exchange(interruption, nullptr);
    return ended == nullptr || !ended->isRaised();
}

void HostTokenClient::waitUntil(BootClock::time_point end, Interruption& own) {
    while (!own.isRaised()) {
        try {
            waitForLease(end);
            if (tokenTaken)
                return;
        } catch (const boost::thread_resource_error&) {
            forgetToken();
            dropConnection();
            throw;
        } catch (const std::exception& failure) {
            forgetToken();
            closeConnection(); // which loses the place
            if (interruption == nullptr && !own.isRaised())
                throw; // the wait had ended, and keeping its token has failed
            if (!own.isRaised() && BootClock::now() < end)
                tellOfWait({std::nullopt, &failure});
            own.sleepUntil(std::min(BootClock::now() + pause(), end));
            if (!own.isRaised() && BootClock::now() >= end)
                throw;
        }
    }
    forgetToken();
    closeConnection();
    if (handlerFailure)
        std::rethrow_exception(std::exchange(handlerFailure, nullptr));
    throw WaitCancelled(__FILE__, __LINE__, "waitForToken", "The wait for a token was cancelled.");
}

void HostTokenClient::waitForLease(BootClock::time_point end) {
    openConnection();
    getTimeout();
    const auto id = waitInLineOrTake(end);
    if (!id)
        throw TokenRefused(__FILE__, __LINE__, "waitForToken", " No token available. Please wait.");
    tokenId = *id;
    // Otherwise the server may have been told that nothing follows on this connection.
    const bool isOpen = BootClock::now() < end;
    // From here on a cancellation is the next wait's.
    if (endWait())
        return keepLease(isOpen);
    closeConnection();
    giveBack(false);
}

std::optional<std::string> HostTokenClient::waitInLineOrTake(BootClock::time_point end) {
    const auto take = [this] { return askForLease(std::string(protocol::takeToken), {}); };
    // Behind the end there is time for this exchange, and not for a second one.
    if (BootClock::now() >= end)
        return take();
    try {
        return waitInLine(end);
    } catch (const TokenRefused&) {
        // The server has no line, or says the same again.
        if (BootClock::now() >= end)
            openConnection(); // it has been told that nothing follows on this one
        return take();
    }
}

std::optional<std::string> HostTokenClient::waitInLine(BootClock::time_point end) {
    isInLine = true;
    interruption->setEnd(end);
    BOOST_SCOPE_EXIT_ALL(this) {
        isInLine = false;
        interruption->setEnd(BootClock::time_point::max());
    };
    try {
        do {
            std::string reply = askForLease(std::string(protocol::waitToken), {});
            std::uint64_t nbBefore = 0;
            if (!isPlace(reply, nbBefore))
                return reply;
            tellOfWait({nbBefore, nullptr});
        } while (!interruption->isDue());
    } catch (const boost::system::system_error&) {
        if (!interruption->isDue())
            throw;
    }
    return std::nullopt;
}

void HostTokenClient::giveBack(bool isOpen) {
    isRetried = !isOpen; // for four seconds
    BOOST_SCOPE_EXIT_ALL(this) { isRetried = false; };
    try {
        if (!isOpen)
            openConnection();
        sendCommand(std::string(protocol::releaseToken), tokenId);
        waitServerReply();
    } catch (const std::exception&) {
        // Then the lease lapses: the caller has to know why there is no token, and not of this.
    }
}

void HostTokenClient::tellOfWait(const WaitNews& news) {
    if (!waitHandler)
        return;
    handlerThread = std::this_thread::get_id();
    try {
        waitHandler(news);
    } catch (...) {
        handlerFailure = std::current_exception();
        interruption->raise();
    }
    handlerThread = std::thread::id();
}

BootClock::time_point HostTokenClient::getCommandDeadline(BootClock::time_point ofExchange) const {
    return isInLine ? BootClock::now() + lineLimit : std::min(ofExchange, getExchangeDeadline());
}

} // namespace norvane
