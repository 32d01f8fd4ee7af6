#include "tools/tokentaker.h"

#include "client/tokenerrors.h"
#include "tools/exitstatus.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/lock_guard.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// How long a thread that is told to end may still take: an attempt on a server that answers ends
/// by itself, with the token given back.
const boost::posix_time::seconds lastAttempt(1);

/// How long a wait goes without a word.
constexpr std::chrono::seconds silence(1);

constexpr auto noEnd = BootClock::time_point::max();

} // namespace

TokenTaker::TokenTaker(HostTokenClient& client, const Endpoint& endpoint, const RunOptions& options,
                       const Signals& signals)
    : client(client), endpoint(endpoint), options(options), signals(signals) {}

std::optional<Outcome> TokenTaker::take() {
    client.setWaitHandler([this](const WaitNews& news) { note(news); });
    boost::thread thread;
    try {
        thread = boost::thread([this] { run(); });
    } catch (const boost::thread_resource_error& error) {
        failure = Failure::system;
        tellOfFailure(explain(error));
        return Outcome{failureStatus()};
    }
    const int signalled = waitForThread();
    if (signalled != 0)
        client.cancelWait();
    // An attempt that is under way when the time is over still counts.
    const bool ended = thread.timed_join(lastAttempt);
    if (signalled == 0 && ended && taken)
        return std::nullopt;
    if (signalled == 0 && options.waits && failure != Failure::system)
        tellOfFailure("no token within the time given");
    const Outcome outcome{signalled != 0 ? exitSignal + signalled : failureStatus(), signalled};
    if (!ended && endsByIt(signalled))
        endBySignal(signalled);
    if (!ended)
        std::_Exit(outcome.status);
    return outcome;
}

void TokenTaker::run() {
    try {
        options.waits ? client.waitForToken(limit()) : client.takeToken();
        taken = true;
    } catch (const boost::thread_resource_error& error) {
        failure = Failure::system;
        tellOfFailure(explain(error));
    } catch (const WaitCancelled&) {
        // take() wants it to end.
    } catch (const TokenRefused& refusal) {
        failure = Failure::refused;
        if (!options.waits)
            tellOfFailure(explain(refusal));
    } catch (const std::exception& error) {
        failure = Failure::unreachable;
        options.waits ? tellOfWaiting(explain(error), false) : tellOfFailure(explain(error));
    }
    kill(getpid(), Signals::threadDone);
}

void TokenTaker::note(const WaitNews& news) {
    const bool isRefused =
        news.failure == nullptr || dynamic_cast<const TokenRefused*>(news.failure) != nullptr;
    failure = isRefused ? Failure::refused : Failure::unreachable;
    // A full pool is nothing unusual, and a script's log wants no word of it.
    if (news.nbBefore)
        tellOfWaiting(std::to_string(*news.nbBefore) + " before you", true);
    else
        tellOfWaiting(isRefused ? "no token is free" : explain(*news.failure), isRefused);
}

BootClock::duration TokenTaker::limit() const {
    return options.waitSeconds ? std::chrono::duration_cast<BootClock::duration>(
                                     std::chrono::duration<double>(*options.waitSeconds))
                               : BootClock::duration::max();
}

int TokenTaker::waitForThread() {
    const auto start = BootClock::now();
    const auto end = options.waits && options.waitSeconds ? start + limit() : noEnd;
    auto next = options.waits ? std::min(start + silence, end) : end;
    for (;;) {
        const auto signal = waitForSignal(next);
        if (!signal && next < end) {
            tellThatItWaits();
            next = end;
        } else if (!signal || *signal == Signals::threadDone) {
            return 0;
        } else if (*signal == SIGTSTP) {
            stopSelf(SIGTSTP, false);
        } else if (*signal != SIGCHLD && *signal != SIGCONT) {
            return *signal;
        }
    }
}

std::optional<int> TokenTaker::waitForSignal(BootClock::time_point end) const {
    return end == noEnd ? signals.wait() : signals.wait(end - BootClock::now());
}

int TokenTaker::failureStatus() const {
    switch (failure) {
    case Failure::refused:
        return options.conflictExitCode;
    case Failure::system:
        return exitSystem;
    default:
        return exitUnreachable;
    }
}

void TokenTaker::tellOfFailure(const std::string& reason) const {
    // With --conflict-exit-code 0 it is none, and cron sends no mail about it.
    if (failureStatus() != exitOk)
        tell(reason);
}

void TokenTaker::tellThatItWaits() {
    boost::unique_lock<boost::mutex> lock(tellMutex);
    const bool isKnown = !told.empty();
    lock.unlock();
    if (!isKnown)
        tellOfWaiting("no token yet", true);
}

void TokenTaker::tellOfWaiting(const std::string& reason, bool onTerminal) {
    const boost::lock_guard<boost::mutex> lock(tellMutex);
    if (told == reason || (onTerminal && isatty(STDERR_FILENO) == 0))
        return;
    told = reason;
    std::ostringstream text;
    text << reason << "; waiting";
    if (options.waitSeconds)
        text << " for up to " << *options.waitSeconds << " s";
    tell(text.str());
}

void TokenTaker::tell(const std::string& text) const {
    std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": " << text << std::endl;
}

} // namespace norvane::tools
