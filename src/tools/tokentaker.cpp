#include "tools/tokentaker.h"

#include "client/tokenerrors.h"
#include "tools/exitstatus.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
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

boost::posix_time::time_duration toPosix(std::chrono::duration<double> time) {
    return boost::posix_time::milliseconds(static_cast<long>(time.count() * 1000));
}

} // namespace

TokenTaker::TokenTaker(HostTokenClient& client, const Endpoint& endpoint, const RunOptions& options,
                       const Signals& signals)
    : client(client), endpoint(endpoint), options(options), signals(signals) {}

std::optional<int> TokenTaker::take() {
    boost::thread thread;
    try {
        thread = boost::thread([this] { run(); });
    } catch (const boost::thread_resource_error& error) {
        failure = Failure::system;
        tellOfFailure(explain(error));
        return failureStatus();
    }
    const int signalled = waitForThread();
    thread.interrupt();
    // An attempt that is under way when the time is over still counts.
    const bool ended = thread.timed_join(lastAttempt);
    if (signalled == exitOk && ended && taken)
        return std::nullopt;
    if (signalled == exitOk && options.waits && failure != Failure::system)
        tellOfFailure("no token within the time given");
    const int status = signalled != exitOk ? signalled : failureStatus();
    if (!ended)
        std::_Exit(status);
    return status;
}

void TokenTaker::run() {
    try {
        while (!attempt() && options.waits)
            boost::this_thread::sleep(toPosix(pause()));
    } catch (const boost::thread_interrupted&) {
        // take() wants it to end.
    }
    kill(getpid(), Signals::threadDone);
}

bool TokenTaker::attempt() {
    try {
        client.takeToken();
        taken = true;
        return true;
    } catch (const boost::thread_resource_error& error) {
        failure = Failure::system;
        tellOfFailure(explain(error));
        return true;
    } catch (const TokenRefused& refusal) {
        failure = Failure::refused;
        options.waits ? tellOfWaiting("no token is free") : tellOfFailure(explain(refusal));
    } catch (const std::exception& error) {
        failure = Failure::unreachable;
        options.waits ? tellOfWaiting(explain(error)) : tellOfFailure(explain(error));
    }
    return false;
}

int TokenTaker::waitForThread() {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(options.waitSeconds.value_or(0));
    for (;;) {
        const auto signal = options.waits && options.waitSeconds
                                ? signals.wait(end - std::chrono::steady_clock::now())
                                : std::optional<int>(signals.wait());
        if (!signal || *signal == Signals::threadDone)
            return exitOk;
        if (*signal == SIGTSTP)
            stopSelf(SIGTSTP, false);
        else if (*signal != SIGCHLD && *signal != SIGCONT)
            return exitSignal + *signal;
    }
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

void TokenTaker::tellOfWaiting(const std::string& reason) {
    // A full pool is nothing unusual, and a script's log wants no word of it.
    if (told == reason || (failure == Failure::refused && isatty(STDERR_FILENO) == 0))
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

std::chrono::duration<double> TokenTaker::pause() {
    // About a second, so that many who wait do not march in step.
    return std::chrono::duration<double>(std::uniform_real_distribution<>(0.75, 1.25)(random));
}

} // namespace norvane::tools
