#include "becomes.h"
#include "clockjump.h"
#include "nameservice.h"
#include "openclient.h"
#include "scriptedserver.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using Client = OpenClient;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string unreached = "Fail to contact the token server. Check your connection. ";

TEST(TokenAddress, SilentNameServiceHoldsNobodyUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClockJump clock;
    const NameService service;
    ScriptedServer server(obliging("120"));
    const int nbAsked = NameService::nbAsked;
    Client(server.port).openConnection();
    EXPECT_EQ(NameService::nbAsked, nbAsked) << "about an address";

    Client client(server.port, "localhost");
    NameService::mood = NameService::hangs;
    boost::thread waiting([&] {
        EXPECT_EQ(failure([&] { client.waitForToken(); }), "The wait for a token was cancelled.");
    });
    sleep(milliseconds(50));
    client.cancelWait();
    EXPECT_TRUE(waiting.timed_join(boost::posix_time::seconds(5)));
    boost::thread taking([&] {
        EXPECT_EQ(failure([&] { client.takeToken(); }), unreached + "Connection timed out");
    });
    for (int tries = 0; tries < 50 && !taking.timed_join(boost::posix_time::milliseconds(100));
         ++tries)
        clock.advance(seconds(20));
    EXPECT_FALSE(taking.joinable());
    EXPECT_EQ(NameService::nbAsked, nbAsked + 1) << "while the first is not answered";
    EXPECT_EXIT(
        {
            NameService::mood = NameService::answers;
            client.takeToken();
            NameService::mood = NameService::hangs;
            clock.advance(seconds(97));
            sleep(milliseconds(100));
            clock.advance(seconds(23));
            sleep(seconds(5));
        },
        testing::KilledBySignal(SIGABRT), "broken");
}

TEST(TokenAddress, LastOnesDoWhileTheNameServiceIsSilent) {
    ClockJump clock;
    const NameService service;
    ScriptedServer server(obliging("120"));
    Client client(server.port, "localhost");
    client.setRefreshRetry(true);
    for (const auto mood : {NameService::fails, NameService::hangs}) {
        NameService::mood = NameService::answers;
        client.takeToken();
        NameService::mood = mood;
        const int refreshes = server.count("REFRESH");
        clock.advance(seconds(97));
        EXPECT_TRUE(becomes([&] { return server.count("REFRESH") == refreshes + 1; }));
        EXPECT_EQ(failure([&] { client.releaseToken(); }), "nothing");
    }
    NameService::mood = NameService::answers;
    client.takeToken();
    NameService::mood = NameService::denies;
    EXPECT_EQ(failure([&] { client.releaseToken(); }),
              unreached + "Host not found (authoritative)");
    client.abandonToken();
    NameService::mood = NameService::fails;
    EXPECT_EQ(failure([&] { client.takeToken(); }),
              unreached + "Host not found (non-authoritative), try again later");
}

} // namespace
} // namespace norvane
