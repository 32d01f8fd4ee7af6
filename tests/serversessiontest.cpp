#include "allocations.h"
#include "becomes.h"
#include "nodescriptors.h"
#include "testserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace norvane {
namespace {

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

void sleep(milliseconds time) { boost::this_thread::sleep(time); }

TEST(ServerSession, LogsOneEndForEachBeginningThatOwesOne) {
    TestServer server(2);
    TestClient(server.port).ask("BYE\n");
    TestClient(server.port).ask("PING\n"); // then the end of its stream
    TestClient(server.port).send("PI");    // and in the middle of a line
    TestClient halfClosed(server.port);
    halfClosed.send("TAKE_TOKEN\n");
    halfClosed.socket.shutdown(boost::asio::socket_base::shutdown_send);
    EXPECT_EQ(halfClosed.line().substr(0, 4), "+OK ");
    EXPECT_TRUE(halfClosed.ended());
    EXPECT_EQ(TestClient(server.port).ask("NB_FREE_TOKENS\n"), "+OK 1"); // the lease is still there
    EXPECT_TRUE(becomes([&] { return server.log.count(ended) == 5; }));
    EXPECT_EQ(server.log.count(begun), 5);
}

TEST(ServerSession, ResetsAtAnyPointEndOneSessionOnly) {
    TestServer server(2);
    TestClient witness(server.port);
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
    {
        Standstill untilReset(server);
        TestClient(server.port).reset(); // before it is accepted
    }
    for (const char* sent : {"", "PI", "PING\n", "PING\nPI"}) {
        TestClient client(server.port);
        client.send(sent);
        client.reset();
        EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
    }
    TestClient goodbye(server.port);
    EXPECT_EQ(goodbye.ask("PING\n"), "+OK PONG");
    {
        Standstill untilReset(server);
        goodbye.send("BYE\n");
        goodbye.socket.shutdown(boost::asio::socket_base::shutdown_send);
        goodbye.reset();
    }
    TestClient last(server.port);
    EXPECT_EQ(last.ask("PING\n"), "+OK PONG");
    EXPECT_EQ(server.log.count(ended), 1) << "BYE owes its line even if the peer has reset";
}

/// A clock by which the sessions that begin now reach their idle limit in 50 ms of real time: then
/// their timer's wait ends, and the limit is looked up on this clock again.
Time nearIdleLimit(Time now = systemTime()) { return now - seconds(20) + milliseconds(50); }

void testIdleLimit(bool strict) {
    TestClock clock(nearIdleLimit(strict ? bootTime() : systemTime()));
    TestServer server(1, clock.get(), strict);
    TestClient silent(server.port);
    TestClient trickling(server.port);
    TestClient served(server.port);
    trickling.send("PI");
    EXPECT_TRUE(server.log.waitFor(begun + begun + begun));
    clock.advance(seconds(20) - microseconds(1));
    trickling.send("N");
    EXPECT_EQ(served.ask("PING\n"), "+OK PONG");
    sleep(milliseconds(100)); // for the timers
    EXPECT_EQ(server.log.count(ended), 0);
    clock.advance(microseconds(1));
    EXPECT_TRUE(silent.ended());
    EXPECT_TRUE(trickling.ended());
    EXPECT_EQ(served.ask("PING\n"), "+OK PONG");
    EXPECT_EQ(server.log.count(ended), 2);
}

TEST(ServerSession, IdleLimitIs20SecondsForAWholeLine) {
    for (const bool strict : {false, true})
        testIdleLimit(strict);

    const TestClock clock(bootTime());
    TestServer server(1, clock.get(), true);
    EXPECT_EQ(TestClient(server.port).ask("PING\n"), "+OK PONG");
    TestClient idle(server.port);
    sleep(milliseconds(50));
    EXPECT_LT(clock.calls, 100) << "it awaits another clock's time";
}

TEST(ServerSession, IdleLimitHoldsWhenTheClockStepsBack) {
    TestClock clock(nearIdleLimit());
    TestServer server(1, clock.get());
    TestClient client(server.port);
    EXPECT_TRUE(server.log.waitFor(begun));
    clock.advance(seconds(15));
    EXPECT_EQ(client.ask("PING\n"), "+OK PONG");
    sleep(milliseconds(100)); // now the wait ends 15 seconds later
    clock.advance(seconds(-15));
    EXPECT_EQ(client.ask("PING\n"), "+OK PONG");
    onServer(server, [] {}); // it waits again
    clock.advance(seconds(20));
    EXPECT_TRUE(client.ended());
}

TEST(ServerSession, QueuedTimerSparesWhoWasServedAndWhoIsGone) {
    TestClock clock(nearIdleLimit());
    TestServer server(1, clock.get());
    TestClient served(server.port);
    TestClient gone(server.port);
    EXPECT_TRUE(server.log.waitFor(begun + begun));
    {
        Standstill untilBothAreDue(server);
        clock.advance(seconds(19));
        served.send("PING\n");
        gone.reset();
        sleep(milliseconds(100));
    }
    EXPECT_EQ(served.line(), "+OK PONG");
    clock.advance(seconds(10));
    EXPECT_EQ(served.ask("PING\n"), "+OK PONG");
    EXPECT_EQ(server.log.count(ended), 0);
}

TEST(ServerSession, ClientThatDoesNotReadLosesItsConnectionAndHoldsUpNobody) {
    TestServer server(1);
    TestClient witness(server.port);
    TestClient deaf(server.port);
    const auto flood = [&] {
        for (int sent = 0; sent < 200; ++sent) {
            deaf.send(std::string(5000000, '\n'));
            EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
        }
    };
    EXPECT_THROW(flood(), boost::system::system_error);
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
}

TEST(ServerSession, OfABrowserIsEndedAtItsFirstRequest) {
    TestServer server(3, {}, true, "", [](TokenServer& made) { made.setHttpRefused(true); });
    const std::string rest =
        " /" + std::string(2000, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\nTAKE_TOKEN\n";
    const std::string incorrect = "-ERR Incorrect command";
    for (const std::string method :
         {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
        TestClient browser(server.port);
        for (const char letter : method)
            browser.send(std::string(1, letter)), onServer(server, [] {});
        browser.send(rest);
        EXPECT_TRUE(browser.ended()) << method;
    }
    EXPECT_TRUE(becomes([&] { return server.log.count(ended) == 10; }));
    for (const char* const word : {"GETS", "get", "P", "/ GET", "\n"})
        EXPECT_EQ(TestClient(server.port).ask(word + rest), incorrect) << word;
    TestClient second(server.port);
    EXPECT_EQ(second.ask("\n"), incorrect);
    EXPECT_EQ(second.ask("GET / HTTP/1.1\r\n"), incorrect);
    onServer(server, [&] {
        EXPECT_EQ(server.server->getNbTakenTokens(), 0U);
        EXPECT_EQ(server.server->getCounters().httpEnds, 10U);
    });
    EXPECT_EQ(TestClient(TestServer(1, {}, true).port).ask("GET" + rest), incorrect);
}

TEST(WrongIds, AreToldOnceAMinuteWhileTheyLast) {
    TestClock clock;
    TokenServer server(1, true, clock.get());
    const auto told = [&](const std::string& address, int number) {
        testing::internal::CaptureStderr();
        for (int more = 0; more < number; ++more)
            server.releaseToken(5, {address});
        return testing::internal::GetCapturedStderr();
    };
    for (int other = 0; other < 2500; ++other) // which would fill the table
        EXPECT_EQ(told("10.0.0." + std::to_string(other), 1), "");
    EXPECT_EQ(told("127.0.0.1", 1999) + told("10.1.0.9", 1000), "");
    clock.advance(seconds(59));
    const std::string warning = told("127.0.0.2", 2000);
    EXPECT_NE(warning.find("6000 wrong ones within 60 s, of which at least 2"), std::string::npos);
    EXPECT_NE(warning.find(" from 127.0.0.0/8\n"), std::string::npos) << warning;
    clock.advance(seconds(1));
    EXPECT_EQ(told("10.1.0.9", 5999), "");
    EXPECT_NE(told("10.1.0.9", 1).find("at least 6000 from 10.1.0.9\n"), std::string::npos);
    EXPECT_EQ(server.getCounters().wrongReleases, 13499U);
}

TEST(ServerSession, LongLineTakesNoMemory) {
    TestServer server(1);
    std::size_t before = 0;
    std::size_t after = 0;
    onServer(server, [&] { before = allocations.bytes; });
    TestClient client(server.port);
    for (const std::string word : {"a", "a "}) {
        std::string text = "PING ";
        while (text.size() < 4 << 20)
            text += word;
        EXPECT_EQ(client.ask(text + "\n"), "+OK PONG");
    }
    onServer(server, [&] { after = allocations.bytes; });
    EXPECT_LT(after - before, 10000U);
}

TEST(ServerSession, MemoryThatRunsOutEndsNoMoreThanOneSession) {
    TestServer server(3);
    TestClient witness(server.port);
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
    for (int good = 0; good < 40; ++good) {
        onServer(server, [=] { allocations.good = good, allocations.bad = 1 + good % 3; });
        const std::string reply = TestClient(server.port).ask("TAKE_TOKEN\n");
        EXPECT_TRUE(reply == "(end)" || reply[0] == '+' || reply[0] == '-') << reply;
        onServer(server, [] { allocations.good = -1; });
        ASSERT_EQ(TestClient(server.port).ask("PING\n"), "+OK PONG") << good;
    }
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
}

TEST(ServerSession, AcceptingPausesWhileDescriptorsAreOut) {
    TestServer server(1);
    TestClient served(server.port);
    EXPECT_EQ(served.ask("PING\n"), "+OK PONG");
    const auto endpoint = served.socket.remote_endpoint();
    boost::asio::ip::tcp::socket first(served.ioService, boost::asio::ip::tcp::v4());
    const auto cpuTime = [&server] {
        timespec used{};
        onServer(server, [&used] { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used); });
        return seconds(used.tv_sec) + microseconds(used.tv_nsec / 1000);
    };
    {
        const NoDescriptors untilTried;
        first.connect(endpoint);
        const auto before = cpuTime();
        sleep(milliseconds(250));
        EXPECT_EQ(served.ask("PING\n"), "+OK PONG");
        EXPECT_LT(cpuTime() - before, milliseconds(100)) << "it spins";
        EXPECT_EQ(server.log.count(begun), 1);
    }
    EXPECT_TRUE(server.log.waitFor(begun + begun));
}

} // namespace
} // namespace norvane
