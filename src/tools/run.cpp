#include "tools/run.h"

#include "tools/exitstatus.h"
#include "tools/label.h"
#include "tools/tokentaker.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <poll.h>
#include <string>
#include <system_error>

namespace norvane::tools {

namespace {

// What the terminate handler, which takes no arguments, needs to know.
std::atomic<HeldCommand*> runningCommand{nullptr};
/// What to end with where no command is to be ended; negative while another thread does that.
std::atomic<int> statusOnLostToken{exitLost};

/// Ends the command because of what has happened; whether nobody of its group is left.
bool endCommand(HeldCommand& command, const std::string& reason) {
    const bool ended = command.end();
    // Not before: whoever reads standard error may not be reading just now, or be gone.
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << "tokenctl: " << reason
              << (ended ? ", so the command was ended" : ", and the command cannot be ended")
              << std::endl;
    return ended;
}

/// The token may soon go to somebody else.
[[noreturn]] void endForLostToken(HeldCommand& command) {
    endCommand(command, "the token was lost");
    std::_Exit(exitLost);
}

/// Another thread is ending the command, and perhaps the process.
[[noreturn]] void waitForTheEnd() {
    while (statusOnLostToken < 0)
        poll(nullptr, 0, 10);
    std::_Exit(statusOnLostToken);
}

/// Called on the refresh thread when a refresh has failed.
[[noreturn]] void handleLostToken() {
    if (auto* const command = runningCommand.exchange(nullptr))
        endForLostToken(*command);
    waitForTheEnd();
}

/// From here on the end of the command is this thread's alone; what to end with if the token is
/// lost, which the refresh thread waits for where it is not known.
void claimEnd(std::optional<int> status) {
    statusOnLostToken = status.value_or(-1);
    if (runningCommand.exchange(nullptr) == nullptr)
        waitForTheEnd();
}

int waitFor(HeldCommand& command) {
    try {
        const auto status = command.wait();
        claimEnd(status);
        if (!status)
            endForLostToken(command);
        return *status;
    } catch (const std::system_error& failure) {
        claimEnd(std::nullopt);
        if (!endCommand(command, std::string("nobody can watch over it: ") + failure.what()))
            std::_Exit(exitSystem); // the lease lapses by itself, as that of a lost token
        statusOnLostToken = exitSystem;
        return exitSystem;
    }
}

int runHeld(const HostTokenClient& client, const CommandOptions& options, const Signals& signals) {
    std::optional<HeldCommand> command;
    try {
        command.emplace(options, client, signals);
    } catch (const std::system_error& failure) {
        std::cerr << "tokenctl: the command cannot be started: " << failure.what() << std::endl;
        return exitSystem;
    }
    runningCommand = &*command;
    const int status = waitFor(*command);
    if (command->getExecutionError() == 0)
        return status;
    std::cerr << "tokenctl: " << options.words[0] << ": "
              << std::strerror(command->getExecutionError()) << std::endl;
    return command->getExecutionError() == ENOENT ? exitNotFound : exitCannotRun;
}

void releaseToken(HostTokenClient& client) {
    try {
        client.releaseToken();
    } catch (const std::exception& failure) {
        std::cerr << "tokenctl: the token stays taken until its lease lapses: " << explain(failure)
                  << std::endl;
        client.abandonToken();
    }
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
    std::set_terminate(handleLostToken);
    const auto noToken = TokenTaker(client, endpoint, options, signals).take();
    const int status = noToken ? *noToken : runHeld(client, options.command, signals);
    releaseToken(client);
    return status;
}

} // namespace norvane::tools
