#include "waithistory.h"

#include <algorithm>

namespace norvane::bench {

namespace {

bool overtakes(const Wait& later, const Wait& earlier, BootClock::duration margin) {
    return earlier.since + margin < later.since && earlier.sent + margin < later.ended &&
           earlier.ended > later.ended + margin;
}

void findOvertaken(const std::vector<Wait>& waits, BootClock::duration margin,
                   std::vector<Finding>& found) {
    // Each is compared with those only that end later and have begun before it ended.
    std::vector<Wait> ordered = waits;
    std::sort(ordered.begin(), ordered.end(),
              [](const Wait& one, const Wait& other) { return one.ended < other.ended; });
    BootClock::duration longest{};
    for (const auto& wait : ordered)
        longest = std::max(longest, wait.ended - wait.sent);
    for (auto later = ordered.begin(); later != ordered.end(); ++later) {
        if (later->end != Wait::End::token)
            continue;
        for (auto earlier = later; earlier != ordered.end(); ++earlier) {
            if (earlier->ended > later->ended + longest)
                break;
            if (overtakes(*later, *earlier, margin))
                found.push_back({later->ended, "client " + std::to_string(later->client) +
                                                   " has overtaken client " +
                                                   std::to_string(earlier->client)});
        }
    }
}

std::vector<double> findIdle(const WaitHistory& history, std::size_t nbTokens) {
    std::vector<const Wait*> grants;
    for (const auto& wait : history.waits)
        if (wait.end == Wait::End::token)
            grants.push_back(&wait);
    std::sort(grants.begin(), grants.end(),
              [](const Wait* one, const Wait* other) { return one->ended < other->ended; });
    std::vector<Moment> releases = history.releases;
    std::sort(releases.begin(), releases.end());
    std::vector<double> idle;
    // The last one first: a token that is free for long is then left to the end.
    std::vector<Moment> free(nbTokens);
    std::size_t owed = 0; // handed over before its release was known
    auto release = releases.begin();
    for (const Wait* grant : grants) {
        for (; release != releases.end() && *release <= grant->ended; ++release) {
            if (owed > 0)
                --owed;
            else
                free.push_back(*release);
        }
        if (free.empty()) {
            ++owed;
            idle.push_back(0);
            continue;
        }
        const auto time = grant->ended - std::max(free.back(), grant->sent);
        idle.push_back(std::chrono::duration<double>(time).count());
        free.pop_back();
    }
    return idle;
}

} // namespace

WaitVerdict judgeWaits(const WaitHistory& history, std::size_t nbTokens,
                       BootClock::duration margin) {
    WaitVerdict verdict;
    findOvertaken(history.waits, margin, verdict.overtaken);
    verdict.idle = findIdle(history, nbTokens);
    return verdict;
}

} // namespace norvane::bench
