#include "stress/history.h"

#include "stress/waithistory.h"

#include <gtest/gtest.h>

namespace norvane::bench {
namespace {

using std::chrono::seconds;
using Kind = Exchange::Kind;

constexpr Moment start{seconds(1000)};
constexpr auto instant = std::chrono::microseconds(1);

/// What clients might have seen of a pool of two tokens, until 200 seconds after the start.
struct Recorded {
    void add(Kind kind, int client, seconds sent, const std::string& reply) {
        history.push_back({kind, client, "", start + sent, start + sent + instant, reply});
    }
    Verdict judge() const { return bench::judge(history, 2, start + seconds(200)); }

    History history;
};

TEST(History, AHolderTooManyIsFoundToTheMicrosecond) {
    Recorded recorded;
    recorded.add(Kind::take, 1, seconds(0), "+OK 11");
    recorded.add(Kind::refresh, 1, seconds(60), "+OK Token refreshed"); // until 180
    recorded.add(Kind::take, 2, seconds(90), "+OK 22");
    recorded.add(Kind::release, 2, seconds(100), ""); // which nobody answers
    recorded.add(Kind::take, 3, seconds(100), "+OK 33");
    recorded.add(Kind::take, 4, seconds(180), "+OK 44");
    for (const std::size_t taken : {4, 5}) {
        recorded.history[taken].answered -= instant;
        EXPECT_TRUE(recorded.judge().surplus.empty());
        EXPECT_EQ(recorded.judge().mostHolders, 2);
        recorded.history[taken].answered -= instant;
        EXPECT_EQ(recorded.judge().surplus.size(), 1U);
        recorded.history[taken].answered += instant;
    }
    ASSERT_EQ(recorded.judge().lost.size(), 1U);
    EXPECT_EQ(recorded.judge().lost[0].when, start + seconds(180));
}

TEST(History, SharedIdsRefusalsAndForeignRepliesAreFound) {
    Recorded recorded;
    recorded.add(Kind::take, 1, seconds(90), "+OK 7");
    recorded.add(Kind::refresh, 1, seconds(100), "-ERR The provided token id is incorrect.");
    recorded.add(Kind::take, 2, seconds(100), "+OK 7");
    EXPECT_TRUE(recorded.judge().shared.empty() && recorded.judge().wrong.empty());
    EXPECT_EQ(recorded.judge().lost.size(), 1U);
    recorded.history[2].answered -= instant;
    EXPECT_EQ(recorded.judge().shared.size(), 1U);
    for (const auto* const reply : {"+OK", "+OK 07", "+OK 8\n+OK 9", "-ERR", "+OK 4294967296"}) {
        recorded.history[0].reply = reply;
        EXPECT_EQ(recorded.judge().wrong.size(), 1U) << reply;
    }
}

TEST(History, WhoIsOvertakenAndWhatIsIdleIsFound) {
    using std::chrono::milliseconds;
    const auto at = [](int time) { return start + milliseconds(time); };
    // One token: the first has it, then the second and the third, who came in this order.
    WaitHistory history;
    history.waits = {{1, at(0), at(0), at(1), Wait::End::token},
                     {2, at(10), at(10), at(1000), Wait::End::token},
                     {3, at(100), at(100), at(2000), Wait::End::token}};
    history.releases = {at(1001), at(1998)};
    const auto judge = [&] { return judgeWaits(history, 1, milliseconds(20)); };
    EXPECT_TRUE(judge().overtaken.empty());
    EXPECT_EQ(judge().idle, (std::vector<double>{0.001, 0, 0.002}));
    history.releases[1] = at(1900);
    EXPECT_DOUBLE_EQ(judge().idle[2], 0.1);
    std::swap(history.waits[1].ended, history.waits[2].ended);
    ASSERT_EQ(judge().overtaken.size(), 1U);
    EXPECT_EQ(judge().overtaken[0].what, "client 3 has overtaken client 2");
    history.waits[1].sent = at(995); // until then it was passed over
    EXPECT_TRUE(judge().overtaken.empty());
    history.waits[1].sent = at(10);
    history.waits[1] = {2, at(10), at(10), at(990), Wait::End::gone};
    EXPECT_TRUE(judge().overtaken.empty());
}

} // namespace
} // namespace norvane::bench
