#include "tools/run.h"

#include "tools/exitstatus.h"
#include "tools/heldcommand.h"
#include "tools/tokentaker.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// For the kernel to end the command's processes, besides the grace.
constexpr std::chrono::milliseconds timeToKill(200);

// What the terminate handler, which takes no arguments, needs to know.
std::atomic<const HeldCommand*> runningCommand{nullptr};
const ControlClient* holder = nullptr;
std::chrono::duration<double> longestGrace{};
/// What to end with where no command is to be ended; nothing if another thread does that.
std::optional<int> statusWithoutCommand = exitLost;

/// The grace that is left before the lease can lapse: none if the job was stopped for that long.
std::chrono::duration<double> graceLeft() {
    const std::chrono::duration<double> left =
        holder->getLeaseEnd() - timeToKill - std::chrono::steady_clock::now();
    return std::min(longestGrace, left);
}

/// The token may soon go to somebody else.
[[noreturn]] void endForLostToken(const HeldCommand& command) {
    const bool ended = command.end(graceLeft());
    // Not before: whoever reads standard error may not be reading just now, or be gone.
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << "tokenctl: the token was lost, "
              << (ended ? "so the command was ended" : "and the command cannot be ended")
              << std::endl;
    std::_Exit(exitLost);
}

/// Another thread is ending the process.
[[noreturn]] void waitForTheEnd() {
    for (;;)
        pause();
}

/// Called on the refresh thread when a refresh has failed.
[[noreturn]] void handleLostToken() {
    if (const auto* const command = runningCommand.exchange(nullptr))
        endForLostToken(*command);
    if (!statusWithoutCommand)
        waitForTheEnd();
    std::_Exit(*statusWithoutCommand);
}

void releaseToken(ControlClient& client, int status) {
    try {
        client.releaseToken();
    } catch (const std::exception& failure) {
        std::cerr << "tokenctl: the token stays taken until its lease lapses: " << explain(failure)
                  << std::endl;
        // No destructor: a client that holds a token must not be destroyed.
        std::_Exit(status);
    }
}

int runHeld(const ControlClient& client, const RunOptions& options, const Signals& signals) {
    const HeldCommand command(options.command, signals);
    if (command.getFailure() != 0) {
        std::cerr << "tokenctl: " << options.command[0] << ": "
                  << std::strerror(command.getFailure()) << std::endl;
        return command.getFailure() == ENOENT ? exitNotFound : exitCannotRun;
    }
    runningCommand = &command;
    const auto status = command.wait(client);
    statusWithoutCommand = status;
    if (runningCommand.exchange(nullptr) == nullptr)
        waitForTheEnd();
    if (!status)
        endForLostToken(command);
    return *status;
}

} // namespace

int runWithToken(const Endpoint& endpoint, const RunOptions& options) {
    const Signals signals;
    ControlClient client(endpoint);
    client.setTimeToEnd(std::chrono::duration_cast<std::chrono::milliseconds>(options.grace) +
                        timeToKill);
    longestGrace = options.grace;
    holder = &client;
    std::set_terminate(handleLostToken);
    const auto noToken = TokenTaker(client, endpoint, options, signals).take();
    const int status = noToken ? *noToken : runHeld(client, options, signals);
    releaseToken(client, status);
    return status;
}

} // namespace norvane::tools
