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

/// Ends as the loss of a token ends a program, and says on standard error before that what is known
/// of it. The program comes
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
    static const auto standard = std::get_terminate();
    std::set_terminate([] {
        const auto reason = holder.getLossReason();
        std::cerr << (reason->isRefused ? "refused: " : "unreached: ") << reason->text << ", "
                  << asked.count("REFRESH") << " sent" << (reason->since < resumed ? "?\n" : "\n");
        standard();
    });
    resumed = BootClock::now() + seconds(due);
    clock.advance(seconds(due));
    sleep(seconds(5));
    std::_Exit(0);
}

TEST(TokenLoss, HasAReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::string answer;
        bool retry;
        int due, stopped;
        std::string reason;
    } cases[] = {{"+OK late\n", false, 97, 30, "unreached: .* timed out, 1 sent"},
                 {"+OK\n", true, 121, 0, "unreached: .* stopped for too long .*, 0 sent"},
                 {"-ERR no\n", true, 97, 0, "refused: no, 1 sent"},
                 {"", false, 97, 24, "unreached: .* timed out, 1 sent"},
                 {ScriptedServer::hangUp, true, 97, 24, "unreached: .*, 1 sent"},
                 {ScriptedServer::hangUp, false, 97, 0, "unreached: End of.*, 1 sent"}};
    for (const auto& [answer, retry, due, stopped, reason] : cases)
        EXPECT_EXIT(lose(answer, retry, due, stopped), testing::KilledBySignal(SIGABRT),
                    "^" + reason +
                        "\nterminate called [^\n]*\n  what\\(\\):  ERROR \\[function "
                        "refreshLoop\\]: Connection with token server broken.\n$");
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
