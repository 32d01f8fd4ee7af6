#include "becomes.h"
#include "client/tokenguard.h"
#include "clockjump.h"
#include "openclient.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <boost/thread/synchronized_value.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>

namespace norvane {
namespace {

using boost::asio::ip::tcp;
using Client = OpenClient;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(TokenClient, RefreshesAfterFourFifthsOfTheLeaseAndAgainEachSecondIfAsked) {
    const struct {
        bool retry;
        std::string lease;
        int take; ///< how long the take lasts
        int none; ///< how long after that there is no refresh
    } cases[] = {{false, "120", 10, 94}, {false, "60", 19, 33}, {true, "120", 10, 84}};
    for (const auto& [retry, lease, take, none] : cases) {
        ClockJump clock;
        const int nbLost = retry ? 2 : 0;
        std::atomic<int> refreshes{0};
        ScriptedServer server([&, slow = seconds(take), timeout = lease](const std::string& line) {
            if (line == "TAKE_TOKEN")
                clock.advance(slow);
            return line == "REFRESH_TOKEN  17" && ++refreshes <= nbLost ? ScriptedServer::hangUp
                                                                        : obliging(timeout)(line);
        });
        Client client(server.port);
        client.setRefreshRetry(retry);
        client.takeToken();
        clock.advance(seconds(none)); // 0.8 after the sending, or the end; 0.9 at most
        sleep(milliseconds(300));
        EXPECT_EQ(server.count("REFRESH"), 0);
        clock.advance(seconds(3));
        EXPECT_TRUE(becomes([&] { return server.count("REFRESH") == nbLost + 1; }));
        sleep(milliseconds(100)); // for one too many
        const auto times = server.timesOf("REFRESH");
        ASSERT_EQ(times.size(), static_cast<std::size_t>(nbLost) + 1);
        EXPECT_GT(times.back() - times.front(), milliseconds(950 * nbLost - 1));
        client.releaseToken();
    }
    ScriptedServer huge(obliging("99999999999999999999")); // must not become a period below zero
    Client never(huge.port);
    never.takeToken();
    sleep(milliseconds(20));
    never.releaseToken();
    EXPECT_EQ(huge.count("REFRESH"), 0);
}

TEST(TokenClient, LeaseCountsFromTheSending) {
    std::atomic<int> lease{2};
    ScriptedServer server([&](const std::string& line) {
        sleep(milliseconds(line == "GET_TIMEOUT" ? 0 : 1100));
        return obliging(std::to_string(lease))(line);
    });
    Client client(server.port);
    client.setTimeToEnd(seconds(-1));
    const auto start = BootClock::now();
    client.takeToken();
    EXPECT_LT(client.getLeaseEnd() - start, milliseconds(2900));
    EXPECT_EQ(client.getRefreshDeadline(), client.getLeaseEnd());
    client.abandonToken();

    lease = 1;
    EXPECT_EQ(failure([&] { client.takeToken(); }), "timed out");
    EXPECT_FALSE(client.hasToken());
}

TEST(TokenClient, AttemptWithoutReplyGivesWayToTheNextAddressAfter4Seconds) {
    ClockJump clock;
    ScriptedServer healthy(obliging("120"));
    ScriptedServer hanging( // the second address has none
        [](const std::string& line) { return line[2] == 'F' ? "" : obliging("120")(line); },
        "127.0.0.3", healthy.port);
    Client client(healthy.port, "three.test");
    client.setRefreshRetry(true);
    client.takeToken();
    const auto before = client.getLeaseEnd();
    clock.advance(seconds(96));
    EXPECT_TRUE(becomes([&] { return hanging.count("REFRESH") == 1; }));
    const auto start = steady_clock::now();
    clock.advance(seconds(4));
    EXPECT_TRUE(becomes([&] { return client.getLeaseEnd() != before; }));
    EXPECT_LT(steady_clock::now() - start, seconds(3));
    EXPECT_EQ(healthy.count("REFRESH"), 1);
    clock.advance(seconds(96));
    EXPECT_TRUE(becomes([&] { return healthy.count("REFRESH") == 2; }));
    EXPECT_EQ(hanging.count("REFRESH"), 1);
    client.releaseToken(); // to the first address again, as every take and release
    EXPECT_EQ(hanging.count("RELEASE"), 1);
}

TEST(TokenClient, JudgesReplies) {
    boost::synchronized_value<std::string> reply;
    ScriptedServer server([&](const std::string&) { return reply.get(); });
    Client client(server.port);
    const auto ask = [&](const std::string& answer) {
        reply = answer;
        client.openConnection(); // drops the connection before
        client.sendCommand("X", {" 1", "2"});
        return client.waitServerReply();
    };
    EXPECT_EQ(ask("+OK 120\n"), " 120");
    EXPECT_EQ(ask("+OK  a  b \r\nmore"), "  a  b \r");
    EXPECT_EQ(ask("+OK\n"), "");
    EXPECT_EQ(ask("PONG 1\n"), "");
    EXPECT_EQ(failure([&] { ask("-ERR No token.\n"); }), "refused No token.");
    EXPECT_EQ(failure([&] { ask("-ERR\n"); }), "refusedThe token server sent an error.");
    EXPECT_EQ(failure([&] { ask(ScriptedServer::hangUp); }), "read_until: End of file");
    EXPECT_EQ(failure([&] { ask(std::string(70000, 'x')); }), "read_until: Element not found");
    EXPECT_EQ(server.getJournal()[1], "X  1 2\n");
    client.setStrictReplies(true);
    EXPECT_EQ(ask("+OK 120\n"), " 120");
    for (const std::string rubbish : {"+OK\n", "PONG 1\n"})
        EXPECT_EQ(failure([&] { ask(rubbish); }), "The reply is not a token server's.");
}

TEST(TokenClient, FailedOperationsLeaveItAsItWas) {
    boost::synchronized_value<std::pair<std::string, std::string>> refusal;
    ScriptedServer server([&](const std::string& line) {
        const auto [command, answer] = refusal.get();
        return line.substr(0, line.find(' ')) == command ? answer : obliging("120")(line);
    });
    Client client(server.port);
    const auto take = [&] { client.takeToken(); };
    const auto release = [&] { client.releaseToken(); };
    const auto fail = [&](const std::string& command, const std::string& answer) {
        refusal = std::pair(command, answer);
    };
    for (const std::string timeout : {"+OK soon\n", "+OK\n", "+OK -5\n"}) {
        fail("GET_TIMEOUT", timeout);
        EXPECT_EQ(failure(take), "The token server announced no lease time.");
    }
    fail("TAKE_TOKEN", "-ERR No token available. Please wait.\n");
    EXPECT_EQ(failure(take), "refused No token available. Please wait.");
    EXPECT_TRUE(becomes([&] { return server.count("close") == server.count("open"); }));
    EXPECT_FALSE(client.hasToken());

    fail("", "");
    client.takeToken();
    fail("RELEASE_TOKEN", "-ERR not now\n");
    EXPECT_EQ(failure(release), "refused not now");
    EXPECT_TRUE(becomes([&] { return server.count("close") == server.count("open"); }));
    EXPECT_TRUE(client.hasToken());
    fail("", "");
    client.releaseToken();
}

/// A listening socket that completes no further connection: its backlog is full.
class FullBacklog {
public:
    FullBacklog(const char* address, unsigned short port) : acceptor(ioService, tcp::v4()) {
        acceptor.bind({boost::asio::ip::address::from_string(address), port});
        acceptor.listen(0);
        for (auto* socket : {&first, &second}) {
            socket->open(tcp::v4());
            socket->non_blocking(true);
            // In progress is the only answer that there can be.
            (void)::connect(socket->native_handle(), acceptor.local_endpoint().data(),
                            sizeof(sockaddr_in));
        }
    }

private:
    boost::asio::io_service ioService;
    tcp::acceptor acceptor;
    tcp::socket first{ioService};
    tcp::socket second{ioService};
};

TEST(TokenClient, TriesEveryAddressOfTheHostForItsShareOfTheTime) {
    ClockJump clock;
    ScriptedServer server(obliging("120")); // does not listen on the first two addresses
    const FullBacklog silent("127.0.0.3", server.port);
    Client client(server.port, "three.test");
    boost::thread taking([&] { client.takeToken(); });
    sleep(milliseconds(100));
    clock.advance(seconds(6)); // of 20 for three addresses
    sleep(milliseconds(100));
    EXPECT_EQ(server.count("open"), 0);
    clock.advance(seconds(1));
    taking.join();
    EXPECT_TRUE(client.hasToken());
    client.abandonToken();

    Client nowhere(findFreePort());
    EXPECT_EQ(failure([&] { nowhere.takeToken(); }), unreached + "Connection refused");
}

TEST(TokenClient, GivesASilentServer20SecondsForTheWholeExchange) {
    ClockJump clock;
    ScriptedServer silent([](const std::string&) { return ""; });
    ScriptedServer slow(
        [](const std::string& line) { return line == "GET_TIMEOUT" ? "+OK 120\n" : "+O"; });
    std::atomic<int> ended{0};
    boost::thread_group threads;
    for (const auto port : {silent.port, slow.port}) {
        threads.create_thread([&, port] {
            Client client(port);
            EXPECT_EQ(failure([&] { client.takeToken(); }), "timed out");
            ++ended;
        });
    }
    EXPECT_TRUE(becomes([&] { return silent.count("GET") + slow.count("TAKE") == 2; }));
    clock.advance(milliseconds(18500));
    sleep(milliseconds(300));
    EXPECT_EQ(ended, 0);
    clock.advance(milliseconds(1500));
    const auto start = steady_clock::now();
    threads.join_all();
    EXPECT_LT(steady_clock::now() - start, seconds(4));
}

TEST(TokenClient, ReleaseNeverHangsAndEndsTheRefreshing) {
    ScriptedServer server(obliging("1")); // refreshes follow one another without pause
    Client client(server.port);
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        client.takeToken();
        client.takeToken(); // held already: nothing is sent
        for (auto spins = random() % 4; spins > 0; --spins)
            boost::this_thread::yield();
        client.releaseToken();
    }
    const auto journal = server.getJournal();
    bool held = false;
    int late = 0;
    for (const auto& event : journal) {
        held = event == "TAKE_TOKEN\n" || (held && event != "RELEASE_TOKEN  17\n");
        late += event == "REFRESH_TOKEN  17\n" && !held;
    }
    EXPECT_EQ(late, 0) << "refreshes after the release";
    EXPECT_EQ(server.count("TAKE_TOKEN"), 2000);
}

TEST(TokenClient, GuardGivesTheTokenBackOrUp) {
    std::atomic<bool> deaf{false};
    ScriptedServer server([&](const std::string& line) {
        return line[2] == 'L' && deaf ? ScriptedServer::hangUp : obliging("1")(line);
    });
    Client client(server.port);
    EXPECT_EQ(failure([&] {
                  const TokenGuard token(client);
                  EXPECT_TRUE(client.hasToken());
                  EXPECT_EQ(failure([&] { const TokenGuard inner(client); }),
                            "Another guard holds the client's token.");
                  EXPECT_TRUE(client.hasToken());
                  client.releaseToken();
                  { const TokenGuard next(client); }
                  throw boost::system::system_error(boost::asio::error::timed_out);
              }),
              "timed out");
    EXPECT_EQ(server.count("RELEASE_TOKEN"), 2);
    deaf = true;
    { const TokenGuard token(client); }
    EXPECT_FALSE(client.hasToken());
    const int refreshes = server.count("REFRESH");
    sleep(milliseconds(50)); // they would follow one another without pause
    EXPECT_EQ(server.count("REFRESH"), refreshes);
}

TEST(TokenClient, TokenBelongsToTheProcessThatTookIt) {
    ClockJump clock;
    std::atomic<bool> answers{false};
    ScriptedServer server([&](const std::string& line) {
        while (line[2] == 'F' && !answers)
            sleep(milliseconds(1));
        return obliging("120")(line);
    });
    auto client = std::make_unique<Client>(server.port);
    client->takeToken();
    clock.advance(seconds(96)); // a refresh begins, which holds the lock
    ASSERT_TRUE(becomes([&] { return server.count("REFRESH") == 1; }));
    EXPECT_EXIT( // in a child
        {
            const bool held = client->hasToken();
            const auto taking = failure([&] { client->takeToken(); });
            client->releaseToken();
            client->abandonToken();
            client.reset();
            std::_Exit(held                                                         ? 1
                       : taking == "The token belongs to the process that took it." ? 0
                                                                                    : 2);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(server.count("RELEASE_TOKEN"), 0);
    EXPECT_EQ(server.count("open"), 2);
    answers = true;
    client->releaseToken();
    EXPECT_EQ(server.count("RELEASE_TOKEN"), 1);
}

} // namespace
} // namespace norvane
