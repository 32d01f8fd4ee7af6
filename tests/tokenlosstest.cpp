#include "becomes.h"
#include "clockjump.h"
#include "openclient.h"
#include "scriptedserver.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using Client = OpenClient;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(TokenLoss, FailedRefreshEndsTheProgramWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto hold = [](const std::string& answer, bool retry, int secondsSilent) {
        ClockJump clock;
        ScriptedServer server([&](const std::string& line) {
            return line[1] == 'E' && line[2] == 'F' ? answer : obliging("120")(line);
        });
        Client client(server.port);
        client.setRefreshRetry(retry);
        client.takeToken();
        clock.advance(seconds(96));
        becomes([&] { return server.count("REFRESH") == 1; });
        clock.advance(seconds(secondsSilent));
        sleep(seconds(15)); // less than the exchange's limit, and than the rest of the lease
    };
    const std::string once =
        "^terminate called [^\n]*\n  what\\(\\):  ERROR \\[function refreshLoop\\]: "
        "Connection with token server broken.\n$";
    EXPECT_EXIT(hold(ScriptedServer::hangUp, false, 0), testing::KilledBySignal(SIGABRT), once);
    EXPECT_EXIT(hold("-ERR no\n", true, 0), testing::KilledBySignal(SIGABRT), once);
    EXPECT_EXIT(hold(ScriptedServer::hangUp, true, 24), testing::KilledBySignal(SIGABRT), once);
    EXPECT_EXIT(hold("", false, 24), testing::KilledBySignal(SIGABRT), once);
}

TEST(TokenLoss, ReleasingAgainAndAgainDoesNotOutlastTheLease) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = steady_clock::now();
    EXPECT_EXIT(
        {
            ScriptedServer server([](const std::string& line) {
                return line.substr(0, 2) == "RE" ? std::string() : obliging("2")(line);
            });
            Client client(server.port);
            client.takeToken();
            boost::this_thread::sleep(boost::posix_time::milliseconds(100));
            for (;;)
                failure([&] { client.releaseToken(); });
        },
        testing::KilledBySignal(SIGABRT), "broken");
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(TokenLoss, HolderThatIsDestroyedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScriptedServer server(obliging("120"));
            Client(server.port).takeToken();
        },
        "pure virtual");
}

/// Ends with the loss of a token, and says on standard error what is known of it. The program comes
/// to its refresh so long after the take, and is stopped for so long while it waits for the reply.
[[noreturn]] void lose(const std::string& answer, bool retry, int due, int stopped) {
    static ClockJump clock;
    static BootClock::time_point resumed;
    ScriptedServer server([&](const std::string& line) {
        clock.advance(seconds(line[2] == 'F' ? stopped : 0));
        return line[2] == 'F' ? answer : obliging("120")(line);
    });
    static ScriptedServer& asked = server;
    Client client(server.port);
    static Client& holder = client;
    client.setRefreshRetry(retry);
    client.takeToken();
    std::set_terminate([] {
        const auto reason = holder.getLossReason();
        std::cerr << (reason->isRefused ? "refused: " : "unreached: ") << reason->text << ", "
                  << asked.count("REFRESH") << " sent" << (reason->since < resumed ? "?" : "");
        std::_Exit(1);
    });
    resumed = BootClock::now() + seconds(due);
    clock.advance(seconds(due));
    sleep(seconds(5));
    std::_Exit(0);
}

TEST(TokenLoss, HasAReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = testing::ExitedWithCode(1);
    EXPECT_EXIT(lose("+OK late\n", false, 97, 30), ends, "^unreached: .* timed out, 1 sent$");
    EXPECT_EXIT(lose("+OK\n", true, 121, 0), ends,
                "^unreached: .* stopped for too long .*, 0 sent$");
    EXPECT_EXIT(lose("-ERR no\n", true, 97, 0), ends, "^refused: no, 1 sent$");
    EXPECT_EXIT(lose(ScriptedServer::hangUp, false, 97, 0), ends, "^unreached: End of.*, 1 sent$");
}

TEST(TokenLoss, IsNoneWhereTheTokenIsGivenBackAsAnAttemptFails) {
    ScriptedServer server([&](const std::string& line) {
        return line[2] == 'F' ? ScriptedServer::hangUp : obliging("1")(line);
    });
    Client client(server.port);
    client.setRefreshRetry(true);
    for (int round = 0; round < 200; ++round) {
        client.takeToken();
        while (server.count("REFRESH") <= round)
            boost::this_thread::yield();
        round % 2 == 0 ? client.abandonToken() : client.releaseToken();
    }
}

} // namespace
} // namespace norvane
