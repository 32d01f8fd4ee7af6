#include "becomes.h"
#include "client/tokenguard.h"
#include "clockjump.h"
#include "openclient.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Waiter : OpenClient {
    explicit Waiter(unsigned short port) : OpenClient(port) {
        setWaitHandler([this](const WaitNews& it) {
            news += it.nbBefore ? std::to_string(*it.nbBefore) + " " : "failure ";
        });
    }
    /// What the wait throws, and whether a token is held then.
    std::string wait(BootClock::duration limit = seconds(60)) {
        const std::string thrown = failure([&] { waitForToken(limit); });
        return thrown + (hasToken() ? ", held" : "");
    }
    std::string news;
};

const std::string full = " No token available. Please wait.";
const std::string cancelled = "The wait for a token was cancelled.";

TEST(TokenWait, IsServedOrCancelled) {
    TestServer server(1, {}, true, "", [](TokenServer& made) { made.setQueue(true); });
    Waiter holder(server.port);
    Waiter first(server.port);
    Waiter second(server.port);
    holder.waitForToken();
    EXPECT_EQ(first.wait(milliseconds(30)), "refused" + full);
    first.cancelWait(); // which is about to wait
    EXPECT_EQ(first.wait(), cancelled);
    boost::thread giving([&] { EXPECT_EQ(first.wait(), cancelled); });
    ASSERT_TRUE(server.hasWaiting(1));
    boost::thread waiting([&] { EXPECT_EQ(second.wait(), "nothing, held"); });
    ASSERT_TRUE(server.hasWaiting(2));
    const auto start = BootClock::now();
    first.cancelWait();
    giving.join();
    EXPECT_LT(BootClock::now() - start, milliseconds(400)); // not the half second of a deaf server
    ASSERT_TRUE(server.hasWaiting(1));
    holder.releaseToken();
    waiting.join();
    second.releaseToken();
    EXPECT_EQ(TestClient(server.port).ask("NB_FREE_TOKENS\n"), "+OK 1");
}

/// A client of a server that answers its waits as the test wants, and refuses the first take.
class ScriptedWait : public testing::Test {
protected:
    std::function<std::string(int)> answer; ///< to the wait with that number
    int waits = 0;
    int takes = 0;
    ClockJump clock;
    ScriptedServer server{[this](const std::string& line) {
        return line == "WAIT_TOKEN"                   ? answer(waits++)
               : line == "TAKE_TOKEN" && takes++ == 0 ? "-ERR" + full + "\n"
                                                      : obliging("120")(line);
    }};
    Waiter client{server.port};
};

TEST_F(ScriptedWait, AsksAgainWhereThereIsNoLine) {
    answer = [](int number) {
        boost::this_thread::sleep(boost::posix_time::milliseconds(number == 0 ? 30 : 0));
        return "-ERR Incorrect command\n";
    };
    EXPECT_EQ(Waiter(findFreePort()).wait(milliseconds(1)), unreached + "Connection refused");
    EXPECT_EQ(client.wait(BootClock::duration(1)), "refused" + full);
    EXPECT_EQ(server.count("open"), 1) << "one exchange behind the end";
    takes = 0;
    EXPECT_EQ(client.wait(milliseconds(10)), "refused" + full);
    takes = 0;
    EXPECT_EQ(client.wait(), "nothing, held");
    EXPECT_EQ(client.news, "failure ") << "and none where the limit is over";
    const auto times = server.timesOf("TAKE_TOKEN");
    EXPECT_GT(times.at(3) - times.at(2), milliseconds(700));
    client.releaseToken();
}

TEST_F(ScriptedWait, WaitsOnAndCountsTheLeaseFromTheSending) {
    answer = [&](int number) {
        clock.advance(seconds(number == 1 ? 14 : number == 2 ? 121 : number == 3 ? 34 : 0));
        return number == 0 ? ScriptedServer::hangUp : number == 1 ? "+OK WAIT 3\n" : "+OK 17\n";
    };
    EXPECT_EQ(client.wait(seconds(600)), "nothing, held");
    EXPECT_EQ(client.news, "failure 3 failure ") << "the connection is lost; the reply too late";
    EXPECT_EQ(server.count("open"), 3);
    EXPECT_LE(client.getLeaseEnd() - BootClock::now(), seconds(120 - 34));
    clock.advance(seconds(97 - 34)); // the refresh is due before what an exchange may take
    EXPECT_TRUE(becomes([&] { return server.count("REFRESH_TOKEN  17\n") == 1; }));
    client.releaseToken();
}

TEST_F(ScriptedWait, GoesAsLongAsAnyUnitAndEndsByWhatTheHandlerMayNotDo) {
    answer = [](int number) { return number == 0 ? "+OK WAIT 3\n" : "+OK 17\n"; };
    client.setTimeToEnd(std::chrono::hours::max());
    client.waitForToken(std::chrono::hours::max());
    EXPECT_EQ(client.getLeaseEnd() - client.getRefreshDeadline(), seconds(12)); // of 120
    EXPECT_EQ(client.news, "3 ");
    client.releaseToken();
    EXPECT_EQ(BootClock::from(milliseconds::max()), BootClock::duration::max());
    EXPECT_EQ(BootClock::from(seconds::min()), BootClock::duration::min());
    EXPECT_EQ(BootClock::from(std::chrono::hours(24 * 365 * 300)), BootClock::duration::max());
    const std::function<void()> forbidden[] = {
        [&] { client.hasToken(); },     [&] { client.takeToken(); },
        [&] { client.releaseToken(); }, [&] { client.waitForToken(seconds(1)); },
        [&] { client.abandonToken(); }, [&] { const TokenGuard token(client, seconds(1)); }};
    for (const auto& call : forbidden) {
        waits = 0;
        client.setWaitHandler([&](const WaitNews&) { call(); });
        try {
            client.waitForToken();
            FAIL();
        } catch (const TokenException& failure) {
            EXPECT_EQ(failure.getExplanation(), "A wait handler may call cancelWait() only.");
        }
        EXPECT_FALSE(client.hasToken());
    }
}

TEST_F(ScriptedWait, LosesNoTokenThatComesWithTheEnd) {
    answer = [&](int number) {
        if (number == 0)
            client.cancelWait();
        boost::this_thread::sleep(boost::posix_time::milliseconds(number == 0 ? 100 : 1100));
        return "+OK 17\n";
    };
    EXPECT_EQ(client.wait(), cancelled);
    EXPECT_EQ(server.count("RELEASE_TOKEN  17\n"), 1);
    EXPECT_EQ(client.wait(seconds(1)), "nothing, held");
    client.releaseToken();
}

} // namespace
} // namespace norvane
