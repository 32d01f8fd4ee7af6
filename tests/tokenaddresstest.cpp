#include "becomes.h"
#include "clockjump.h"
#include "nameservice.h"
#include "openclient.h"
#include "scriptedserver.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace norvane {
namespace {

using Client = OpenClient;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
        EXPECT_EXIT( // in a child, which has no answer to wait for
            std::_Exit(failure([&] { Client(server.port).openConnection(); }) == "nothing" ? 0 : 1),
            testing::ExitedWithCode(0), "");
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

/// Sets the size of the stack of a thread that begins and returns the one of before.
std::size_t setStacks(std::size_t size) {
    std::size_t before = 0;
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    pthread_attr_getstacksize(&attributes, &before);
    pthread_attr_setstacksize(&attributes, size);
    pthread_setattr_default_np(&attributes);
    return before;
}

TEST(TokenAddress, LastOnesDoWhereNoThreadCanBegin) {
    ClockJump clock;
    ScriptedServer server(obliging("120"));
    Client client(server.port, "localhost");
    client.takeToken();
    const auto usual = setStacks(std::size_t{1} << 60); // for which there is no room
    EXPECT_THROW(Client(server.port).takeToken(), boost::thread_resource_error);
    clock.advance(seconds(97));
    EXPECT_TRUE(becomes([&] { return server.count("REFRESH") == 1; }));
    EXPECT_EQ(failure([&] { client.releaseToken(); }), "nothing");
    setStacks(usual);
}

TEST(TokenAddress, NextOneIsAskedWhereNothingCanBeGrantedTwice) {
    ClockJump clock;
    std::atomic<char> deafTo{'G'}; // by the first letter of the command
    ScriptedServer healthy(obliging("120"));
    ScriptedServer silent( // the second address has none
        [&](const std::string& line) { return line[0] == deafTo ? "" : obliging("120")(line); },
        "127.0.0.3", healthy.port);
    Client client(healthy.port, "three.test");
    const auto silence = [&](const std::function<void()>& call, const std::string& command) {
        const int before = silent.count(command);
        boost::thread thread(
            [&] { EXPECT_EQ(failure(call), deafTo == 'T' ? "timed out" : "nothing"); });
        EXPECT_TRUE(becomes([&] { return silent.count(command) > before; }));
        clock.advance(seconds(deafTo == 'T' ? 20 : 7)); // of 20 for three addresses
        thread.join();
    };
    client.setAddressFallback(true);
    silence([&] { client.takeToken(); }, "GET");
    deafTo = 'R';
    silence([&] { client.releaseToken(); }, "RELEASE");
    EXPECT_EQ(healthy.count("RELEASE"), 1);
    deafTo = 'T';
    silence([&] { client.takeToken(); }, "TAKE");
    EXPECT_EQ(healthy.count("TAKE"), 1);
    deafTo = 'G';
    silence([&] { client.waitForToken(); }, "GET");
    client.abandonToken();
    const int opened = silent.count("open");
    client.waitForToken(); // begins where it ended
    EXPECT_EQ(silent.count("open"), opened);
    client.abandonToken();
}

} // namespace
} // namespace norvane
