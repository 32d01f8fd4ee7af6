#include "tools/run.h"

#include "base/bootclock.h"
#include "tools/exitstatus.h"
#include "tools/findcommand.h"
#include "tools/label.h"
#include "tools/tokenloss.h"
#include "tools/tokentaker.h"

#include <atomic>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// What the terminate handler, which takes no arguments, needs to know.
TokenLoss loss;

/// Called on the refresh thread when a refresh has failed.
[[noreturn]] void handleLostToken() { loss.handle(); }

/// Ends the command because of what has happened, and why that has; whether nobody is left for
/// certain.
bool endCommand(HeldCommand& command, const std::string& reason, const std::string& why) {
    const std::string left = command.end();
    const int error = command.getLookError();
    const std::string ended =
        error == 0 ? "command was ended" : "command's process group was ended";
    // Not before: whoever reads standard error may not be reading just now, or be gone.
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << "tokenctl: " << reason
              << (left.empty() ? ", so the " + ended
                               : ", and the command cannot be ended, " + left + " being left")
              << ": " << why << std::endl;
    if (error != 0)
        std::cerr << "tokenctl: could not look for all of the command's other descendants: "
                  << std::strerror(error) << std::endl;
    return left.empty() && error == 0;
}

/// The token may soon go to somebody else.
[[noreturn]] void endForLostToken(HeldCommand& command) {
    endCommand(command, "the token was lost", loss.getReason());
    std::_Exit(exitLost);
}

Outcome waitFor(HeldCommand& command) {
    try {
        const auto status = command.wait();
        if (status && loss.finish(*status))
            return {*status, command.getSignal()};
        endForLostToken(command);
    } catch (const std::exception& failure) {
        if (!endCommand(command, "nobody can watch over it", failure.what()))
            std::_Exit(exitSystem); // the lease lapses by itself, as that of a lost token
        loss.conclude(exitSystem);
        return {exitSystem};
    }
}

Outcome tellOfNoExecution(const CommandOptions& options, int error) {
    std::cerr << "tokenctl: " << options.words[0] << ": " << std::strerror(error) << std::endl;
    return {error == ENOENT ? exitNotFound : exitCannotRun};
}

Outcome runHeld(const HostTokenClient& client, const CommandOptions& options,
                const Signals& signals) {
    std::optional<HeldCommand> command;
    loss.expect();
    try {
        command.emplace(options, client, signals, loss);
    } catch (const std::system_error& failure) {
        loss.conclude(exitSystem);
        std::cerr << "tokenctl: the command cannot be started: " << failure.what() << std::endl;
        return {exitSystem};
    }
    const Outcome outcome = waitFor(*command);
    const int error = command->getExecutionError();
    return error == 0 ? outcome : tellOfNoExecution(options, error);
}

void tellOfNoRelease(const std::string& reason) {
    std::cerr << "tokenctl: the token stays taken until its lease lapses: " << reason << std::endl;
}

void releaseToken(HostTokenClient& client) {
    try {
        client.releaseToken();
    } catch (const std::exception& failure) {
        tellOfNoRelease(explain(failure));
        client.abandonToken();
    }
}

/// How long a release may take though a signal has come: timeout(1) sends two, the second of which
/// comes when the first has ended the command, and says nothing of the release.
constexpr std::chrono::seconds patience(1);

/// Waits for the thread to say that it is done, or ends the process by a signal that would have
/// ended it.
void waitForRelease(const std::atomic<bool>& done, const Signals& signals) {
    const auto patientUntil = BootClock::now() + patience;
    int ending = 0; // the signal that ends the process as soon as there is no patience left
    while (!done) {
        const auto left = patientUntil - BootClock::now();
        if (ending != 0 && left <= left.zero()) {
            tellOfNoRelease(std::string("SIG") + sigabbrev_np(ending) + " ends the attempt");
            endBySignal(ending);
        }
        const int signal = ending == 0 ? signals.wait() : signals.wait(left).value_or(0);
        if (signal == SIGTSTP)
            stopSelf(SIGTSTP, false);
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT)
            ending = signal;
    }
}

/// As releaseToken(), on a thread of its own, so that a signal ends it at once.
void releaseHearingSignals(HostTokenClient& client, const Signals& signals) {
    std::atomic<bool> done{false};
    boost::thread thread;
    try {
        thread = boost::thread([&] {
            releaseToken(client);
            done = true;
            kill(getpid(), Signals::threadDone);
        });
    } catch (const boost::thread_resource_error&) {
        return releaseToken(client);
    }
    waitForRelease(done, signals);
    thread.join();
}

} // namespace

int runWithToken(HostTokenClient& client, const Endpoint& endpoint, const RunOptions& options) {
    // First: looking the user up may take its time, and signals end this process as ever meanwhile.
    const std::string label = options.label ? *options.label : labelOf(options.command.words[0]);
    const Signals signals;
    client.setLabel(cutLabel(label));
    client.setRefreshRetry(true);
    client.setTimeToEnd(std::chrono::duration_cast<std::chrono::milliseconds>(
        HeldCommand::timeToEnd(options.command)));
    loss.watch(client);
    std::set_terminate(handleLostToken);
    if (const int error = findNoCommand(options.command.words[0]))
        return tellOfNoExecution(options.command, error).status;
    const auto noToken = TokenTaker(client, endpoint, options, signals).take();
    const Outcome outcome = noToken ? *noToken : runHeld(client, options.command, signals);
    releaseHearingSignals(client, signals);
    if (endsByIt(outcome.signal))
        endBySignal(outcome.signal);
    return outcome.status;
}

} // namespace norvane::tools
