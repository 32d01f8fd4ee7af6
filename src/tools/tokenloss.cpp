#include "tools/tokenloss.h"

#include "tools/controlclient.h"
#include "tools/exitstatus.h"
#include "tools/signals.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// The time by the clock on the wall.
std::string timeOf(BootClock::time_point moment) {
    const auto passed = BootClock::now() - moment;
    const std::time_t time =
        std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(passed).count();
    std::tm parts{};
    char text[32] = "";
    std::strftime(text, sizeof text, "%F %T", localtime_r(&time, &parts));
    return text;
}

} // namespace

std::string TokenLoss::getReason() const {
    const auto reason = client->getLossReason();
    if (!reason)
        return "no refresh was answered in time";
    if (reason->isRefused)
        return "the server refused the refresh, as somebody has released the token or the server "
               "has forgotten it: " +
               printable(reason->text);
    // An answer of another kind, or no attempt, says nothing of whether the server can be reached.
    return (reason->code ? "the server was not reached since " : "no refresh succeeded since ") +
           timeOf(reason->since) + ": " + printable(reason->text);
}

bool TokenLoss::finish(int ending) {
    status = ending;
    auto before = Stage::expected;
    return stage.compare_exchange_strong(before, Stage::concluded);
}

void TokenLoss::conclude(int ending) {
    status = ending;
    stage = Stage::concluded;
}

void TokenLoss::handle() {
    // An exception that nobody catches on the main thread: the guardian does the rest.
    if (gettid() == getpid())
        std::abort();
    auto before = Stage::expected;
    if (stage.compare_exchange_strong(before, Stage::known)) {
        kill(getpid(), Signals::threadDone);
    } else if (before == Stage::unexpected) {
        std::cerr << "tokenctl: the token was lost: " << getReason() << std::endl;
        std::_Exit(exitLost);
    }
    while (stage != Stage::concluded)
        poll(nullptr, 0, 10);
    std::_Exit(status);
}

} // namespace norvane::tools
