#pragma once

#include "client/limit.h"

#include <algorithm>
#include <future>
#include <thread>
#include <unistd.h>
#include <utility>

namespace norvane {

/// Keeps the code of this library in the process until its end, also where a program loads it as a
/// plugin and unloads it: a thread that nobody joins may be in it. Waits for whoever loads or
/// unloads something at that moment.
void keepThisCode();

/// Something that may take for ever, such as a word with the name service, on a thread of its own,
/// which nobody joins: who waits for it can give up and leave it behind. So all that the work uses
/// is its own.
template <typename Result>
class Errand {
public:
    /// The work must not throw. Throws std::system_error where there is no thread to be had.
    template <typename Work>
    explicit Errand(Work work) {
        std::promise<Result> promise;
        std::promise<void> keeping;
        result = promise.get_future();
        isKept = keeping.get_future();
        std::thread([own = std::move(work), to = std::move(promise),
                     kept = std::move(keeping)]() mutable {
            keepThisCode(); // here, as it may take for ever too
            kept.set_value();
            to.set_value(own());
        }).detach();
    }

    /// Leaves the thread behind, but not before it keeps the code, which nobody unloads while there
    /// is this object. Where it cannot for a second, who destroys this may be unloading the code.
    ~Errand() {
        if (isHere())
            isKept.wait_for(BootClock::look);
    }
    Errand(const Errand&) = delete;
    Errand& operator=(const Errand&) = delete;

    /// Whether there is a thread at work: a child that was forked meanwhile has none, and whatever
    /// the thread has locked stays locked there.
    bool isHere() const { return process == getpid(); }

    /// Waits until it is done, and no longer than the limit; whether it is.
    bool wait(const Limit& limit) const {
        for (;;) {
            const auto left = limit.deadline - BootClock::now();
            const bool isOver = left <= left.zero() || limit.isInterrupted();
            const auto slice =
                isOver ? left.zero() : std::min<BootClock::duration>(left, look(limit));
            if (result.wait_for(slice) == std::future_status::ready)
                return true;
            if (isOver)
                return false;
        }
    }
    /// Once it is done.
    Result get() { return result.get(); }

private:
    static BootClock::duration look(const Limit& limit) {
        if (limit.interruption == nullptr)
            return BootClock::look;
        return std::chrono::milliseconds(20); // so that cancelling a wait takes no longer
    }

    pid_t process = getpid();
    std::future<Result> result;
    std::future<void> isKept;
};

} // namespace norvane
