#include "tools/tokentaker.h"

#include "tools/exitstatus.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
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

TokenTaker::TokenTaker(ControlClient& client, const Endpoint& endpoint, const RunOptions& options,
                       const Signals& signals)
    : client(client), endpoint(endpoint), options(options), signals(signals) {}

int TokenTaker::take() {
    boost::thread thread([this] { run(); });
    const int givenUp = waitForThread();
    thread.interrupt();
    if (!thread.timed_join(lastAttempt))
        std::_Exit(givenUp);
    return givenUp != exitOk || taken ? givenUp : failureStatus();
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
    } catch (const std::exception& failure) {
        wasRefused = client.wasRefused();
        if (options.waits)
            tellOfWaiting(wasRefused ? "no token is free" : "the server does not answer");
        else
            std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": "
                      << explain(failure) << std::endl;
    }
    return taken;
}

int TokenTaker::waitForThread() {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(options.waitSeconds.value_or(0));
    for (;;) {
        const auto signal = options.waits && options.waitSeconds
                                ? signals.wait(end - std::chrono::steady_clock::now())
                                : std::optional<int>(signals.wait());
        if (!signal)
            return failureStatus();
        if (*signal == Signals::threadDone)
            return exitOk;
        if (*signal == SIGTSTP)
            stopSelf();
        else if (*signal != SIGCHLD)
            return exitSignal + *signal;
    }
}

int TokenTaker::failureStatus() const {
    return wasRefused ? options.conflictExitCode : exitUnreachable;
}

void TokenTaker::tellOfWaiting(const std::string& reason) {
    // A full pool is nothing unusual, and a script's log wants no word of it.
    if (told == reason || (wasRefused && isatty(STDERR_FILENO) == 0))
        return;
    told = reason;
    std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": " << reason
              << "; waiting";
    if (options.waitSeconds)
        std::cerr << " for up to " << *options.waitSeconds << " s";
    std::cerr << std::endl;
}

std::chrono::duration<double> TokenTaker::pause() {
    // About a second, so that many who wait do not march in step.
    return std::chrono::duration<double>(std::uniform_real_distribution<>(0.75, 1.25)(random));
}

} // namespace norvane::tools
