#include "base/tokenexception.h"
#include "becomes.h"
#include "client/tcptokenclient.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <boost/thread/synchronized_value.hpp>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <random>
#include <sys/socket.h>

/// The system's, which also knows a name with three addresses.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
    static const auto system =
        reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (std::string_view(node) != "three.test")
        return system(node, service, hints, found);
    for (const char* address : {"127.0.0.3", "127.0.0.2", "127.0.0.1"}) {
        const int error = system(address, service, hints, found);
        if (error != 0)
            return error;
        found = &(*found)->ai_next;
    }
    return 0;
}

namespace norvane {
namespace {

using boost::asio::ip::tcp;
using std::chrono::steady_clock;
using Journal = std::vector<std::string>;

/// A client with the transport laid open.
class Client : public TcpTokenClient {
public:
    explicit Client(unsigned short port, const std::string& host = "127.0.0.1") {
        setHost(host);
        setPort(port);
    }
    using TcpTokenClient::openConnection;
    using TcpTokenClient::sendCommand;
    using TcpTokenClient::waitServerReply;
};

/// What the call throws: an explanation, "timed out", another error's text, or "nothing".
template <typename Call>
std::string failure(Call call) {
    try {
        call();
    } catch (const TokenException& exception) {
        return exception.getExplanation();
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::timed_out ? "timed out" : error.what();
    }
    return "nothing";
}

const std::string noContact = "Fail to contact the token server. Check your connection.";

TEST(TokenClient, SendsTheseBytesOneConnectionAnOperation) {
    ScriptedServer server(obliging("120"));
    Client client(server.port);
    client.releaseToken(); // none held: nothing is sent
    client.takeToken();
    client.takeToken();
    EXPECT_TRUE(client.hasToken());
    client.releaseToken();
    EXPECT_FALSE(client.hasToken());
    EXPECT_TRUE(becomes([&] { return server.count("close") == 2; }));
    EXPECT_EQ(server.getJournal(), (Journal{"open", "GET_TIMEOUT\n", "TAKE_TOKEN\n", "close",
                                            "open", "RELEASE_TOKEN  17\n", "close"}));
}

TEST(TokenClient, RefreshesAfterFourFifthsOfTheLease) {
    ScriptedServer ten(obliging("10"));
    ScriptedServer five(obliging("5"));
    ScriptedServer huge(obliging("4294967295")); // must not become a period below zero
    ScriptedServer larger(obliging("99999999999999999999"));
    Client clients[] = {Client(ten.port), Client(five.port), Client(huge.port),
                        Client(larger.port)};
    for (auto& client : clients)
        client.takeToken();
    ASSERT_TRUE(becomes([&] {
        return ten.count("REFRESH_TOKEN  17\n") >= 1 && five.count("REFRESH_TOKEN  17\n") >= 2;
    }));
    const auto expectGap = [](const ScriptedServer& server, const std::string& from,
                              std::size_t refresh, int seconds) {
        const auto gap = server.timesOf("REFRESH_TOKEN")[refresh] - server.timesOf(from)[0];
        EXPECT_GE(gap, std::chrono::milliseconds(seconds * 1000 - 1));
        EXPECT_LT(gap, std::chrono::milliseconds(seconds * 1000 + 1500)); // on a busy machine
    };
    expectGap(ten, "TAKE_TOKEN", 0, 8);
    expectGap(five, "TAKE_TOKEN", 0, 4);
    expectGap(five, "REFRESH_TOKEN", 1, 4);
    EXPECT_EQ(huge.count("REFRESH_TOKEN") + larger.count("REFRESH_TOKEN"), 0);
    for (auto& client : clients)
        client.releaseToken();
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
    EXPECT_EQ(ask("\n"), "");
    EXPECT_EQ(failure([&] { ask("-ERR No token.\n"); }), " No token.");
    EXPECT_EQ(failure([&] { ask("-ERR\n"); }), "The token server sent an error.");
    EXPECT_EQ(failure([&] { ask(ScriptedServer::hangUp); }), "read_until: End of file");
    EXPECT_EQ(failure([&] { ask(std::string(70000, 'x')); }), "read_until: Element not found");
    EXPECT_EQ(server.getJournal()[1], "X  1 2\n");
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
    EXPECT_EQ(failure(take), " No token available. Please wait.");
    fail("TAKE_TOKEN", ScriptedServer::hangUp);
    EXPECT_EQ(failure(take), "read_until: End of file");

    // A thread needs a stack: none of this size can be had.
    pthread_attr_t attributes;
    pthread_attr_t before;
    pthread_getattr_default_np(&before);
    pthread_getattr_default_np(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t(1) << 46);
    fail("", "");
    ASSERT_EQ(pthread_setattr_default_np(&attributes), 0);
    EXPECT_THROW(client.takeToken(), boost::thread_resource_error);
    pthread_setattr_default_np(&before);
    EXPECT_FALSE(client.hasToken());

    client.takeToken();
    fail("RELEASE_TOKEN", "-ERR not now\n");
    EXPECT_EQ(failure(release), " not now");
    EXPECT_TRUE(client.hasToken());
    fail("", "");
    client.releaseToken();
}

TEST(TokenClient, TriesEveryAddressOfTheHost) {
    ScriptedServer server(obliging("120")); // does not listen on the first two addresses
    Client client(server.port, "three.test");
    client.takeToken();
    client.releaseToken();
    EXPECT_EQ(server.count("RELEASE_TOKEN"), 1);

    Client nowhere(findFreePort());
    EXPECT_EQ(failure([&] { nowhere.takeToken(); }), noContact);
    Client nobody(server.port, "no-such-host.invalid");
    EXPECT_EQ(failure([&] { nobody.takeToken(); }), noContact);
}

/// A listening socket that completes no further connection: its backlog is full.
class FullBacklog {
public:
    FullBacklog() : acceptor(ioService, tcp::v4()) {
        acceptor.bind({boost::asio::ip::address_v4::loopback(), 0});
        acceptor.listen(0);
        for (auto* socket : {&first, &second}) {
            socket->open(tcp::v4());
            socket->non_blocking(true);
            // In progress is the only answer that there can be.
            (void)::connect(socket->native_handle(), acceptor.local_endpoint().data(),
                            sizeof(sockaddr_in));
        }
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }

private:
    boost::asio::io_service ioService;
    tcp::acceptor acceptor;
    tcp::socket first{ioService};
    tcp::socket second{ioService};
};

TEST(TokenClient, GivesASilentServer20SecondsForTheWholeExchange) {
    const FullBacklog deaf;
    ScriptedServer silent([](const std::string&) { return ""; });
    ScriptedServer slow([](const std::string& line) {
        boost::this_thread::sleep(boost::posix_time::seconds(10));
        return line == "GET_TIMEOUT" ? "+OK 120\n" : "+O";
    });
    const std::pair<unsigned short, std::string> cases[] = {
        {deaf.port(), noContact}, {silent.port, "timed out"}, {slow.port, "timed out"}};
    boost::thread_group threads;
    for (const auto& [port, expected] : cases) {
        threads.create_thread([port = port, expected = expected] {
            Client client(port);
            const auto start = steady_clock::now();
            EXPECT_EQ(failure([&] { client.takeToken(); }), expected);
            const auto passed = steady_clock::now() - start;
            EXPECT_GE(passed, std::chrono::seconds(20)) << port;
            EXPECT_LT(passed, std::chrono::seconds(25)) << port;
        });
    }
    threads.join_all();
}

TEST(TokenClient, ReleaseNeverHangsAndEndsTheRefreshing) {
    ScriptedServer server(obliging("1")); // refreshes follow one another without pause
    Client client(server.port);
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        client.takeToken();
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

TEST(TokenClient, FailedRefreshEndsTheProgramWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto hold = [](const ScriptedServer::Script& script) {
        ScriptedServer server(script);
        Client client(server.port);
        client.takeToken();
        boost::this_thread::sleep(boost::posix_time::seconds(30));
    };
    const auto refuse = [](const std::string& line) {
        return line[1] == 'E' && line[2] == 'F' ? "-ERR no\n" : obliging("1")(line);
    };
    // Silence, too, and well before 20 seconds: the lease of 2 seconds will have lapsed.
    const auto fallSilent = [](const std::string& line) {
        return line[1] == 'E' && line[2] == 'F' ? "" : obliging("2")(line);
    };
    const std::string once =
        "^terminate called [^\n]*\n  what\\(\\):  ERROR \\[function refreshLoop\\]: "
        "Connection with token server broken.\n$";
    EXPECT_EXIT(hold(refuse), testing::KilledBySignal(SIGABRT), once);
    const auto start = steady_clock::now();
    EXPECT_EXIT(hold(fallSilent), testing::KilledBySignal(SIGABRT), once);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(TokenClient, ReleasingAgainAndAgainDoesNotOutlastTheLease) {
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

TEST(TokenClient, HolderThatIsDestroyedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScriptedServer server(obliging("120"));
            Client(server.port).takeToken();
        },
        "pure virtual");
}

} // namespace
} // namespace norvane
