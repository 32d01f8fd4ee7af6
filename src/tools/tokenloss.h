#pragma once

#include "client/hosttokenclient.h"

#include <atomic>
#include <string>

namespace norvane::tools {

/// What the refresh thread, which learns that the token is lost, and the main thread, which alone
/// acts on it while a command runs, have to know of each other. Both may find at the same moment
/// that it is over: whoever is first decides what the process ends with.
class TokenLoss {
public:
    /// Of the token that this one is to hold.
    void watch(const HostTokenClient& holder) { client = &holder; }

    /// A command begins: until finish() or conclude() the main thread acts on a loss.
    void expect() { stage = Stage::expected; }

    /// Why the token is lost, in words for people.
    std::string getReason() const;

    /// Whether the refresh thread has found the token lost; Signals::threadDone tells of it.
    bool isKnown() const { return stage == Stage::known; }

    /// The command has ended: a loss is nobody's to act on from now on, and ends the process with
    /// that status. Returns false, and changes nothing, where the token has been lost before.
    bool finish(int status);
    /// The same, also where the token has been lost: the main thread has acted.
    void conclude(int status);

    /// For the refresh thread: the token is lost. Ends the process, unless the main thread does.
    [[noreturn]] void handle();

private:
    enum class Stage { unexpected, expected, known, concluded };

    std::atomic<Stage> stage{Stage::unexpected};
    std::atomic<int> status{0}; ///< to be read once it is concluded
    const HostTokenClient* client = nullptr;
};

} // namespace norvane::tools
