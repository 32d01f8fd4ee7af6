#include "base/tokenexception.h"
#include "becomes.h"
#include "flushes.h"
#include "process.h"
#include "testserver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

/// Has the client wait behind the others.
void enter(TestServer& server, TestClient& client) {
    const std::size_t before = server.getNbWaiting();
    client.send("WAIT_TOKEN\n");
    EXPECT_TRUE(server.hasWaiting(before + 1));
}

/// A strict server with one token, which "holder" has, and a line.
class WaitingTest : public testing::Test {
protected:
    /// The server's clock stands, so much behind the time that its timers go by.
    explicit WaitingTest(seconds behind = seconds(0)) : clock(bootTime() - behind) {
        id = holder.take();
    }

    std::string release(const std::string& token) {
        return holder.ask("RELEASE_TOKEN " + token + "\n");
    }
    void enter(TestClient& client) { norvane::enter(server, client); }
    /// Lets the waits of now end.
    void endWaits() { clock.advance(seconds(15)); }

    TestClock clock;
    TestServer server{1, clock.get(), true, "", [](TokenServer& made) { made.setQueue(true); }};
    TestClient holder{server.port};
    std::string id;
    TestClient first{server.port};
    TestClient second{server.port};
    TestClient third{server.port};
};

/// Waits may end three times: in real time theirs is over, and it is looked up on this clock.
class EndedWaitTest : public WaitingTest {
protected:
    EndedWaitTest() : WaitingTest(seconds(45)) {}
};

std::string waitAnswer(TestClient& client) { return client.line().substr(0, 4); }

const std::string none = "-ERR No token available. Please wait.";

TEST_F(WaitingTest, TheFirstGetsWhatIsGivenBackAndNobodyBarges) {
    enter(first);
    first.send("PING\n"); // the next request
    enter(second);
    {
        Standstill untilAllIsQueued(server);
        holder.send("RELEASE_TOKEN " + id + "\n");
        third.send("TAKE_TOKEN\n");
    }
    EXPECT_EQ(holder.line(), "+OK Token released");
    EXPECT_EQ(third.line(), none);
    const std::string reply = first.line();
    EXPECT_TRUE(boost::starts_with(reply, "+OK ")) << reply;
    EXPECT_EQ(first.line(), "+OK PONG");
    EXPECT_EQ(third.ask("NB_WAITING\n"), "+OK 1");
    EXPECT_EQ(third.ask("NB_FREE_TOKENS\n"), "+OK 0");
    EXPECT_TRUE(boost::ends_with(server.log.text(),
                                 "** Token released ( " + id +
                                     " ) \n0 taken token(s), 1 free token(s)\n** Token taken ( " +
                                     reply.substr(4) + " ) \n1 taken token(s), 0 free token(s)\n"));
    release(reply.substr(4));
    release(second.line().substr(4));
    third.take("WAIT_TOKEN"); // it is free
    EXPECT_EQ(third.ask("WAIT_TOKEN 1\n"), "-ERR Incorrect command");
}

TEST_F(EndedWaitTest, WhoeverIsPassedOverComesBackToItsPlace) {
    enter(first);
    TestClient leaving(server.port);
    enter(leaving);
    enter(second);
    enter(third);
    leaving.reset();
    EXPECT_TRUE(server.hasWaiting(3));
    endWaits();
    EXPECT_EQ(first.line(), "+OK WAIT 0");
    EXPECT_EQ(second.line(), "+OK WAIT 1");
    EXPECT_EQ(third.line(), "+OK WAIT 2");
    enter(second);
    enter(third);
    release(id);
    id = second.line().substr(4);
    enter(first);
    release(id);
    id = first.line().substr(4);
    EXPECT_EQ(server.getNbWaiting(), 1U);
    endWaits();
    EXPECT_EQ(third.line(), "+OK WAIT 0");
    enter(second);
    EXPECT_EQ(third.ask("PING\n"), "+OK PONG"); // which gives the place up
    enter(third);
    release(id);
    id = second.line().substr(4);
    endWaits();
    EXPECT_EQ(third.line(), "+OK WAIT 0");
    release(id);
    third.take("WAIT_TOKEN");
    clock.advance(seconds(19)); // the idle limit holds as ever
    EXPECT_EQ(third.ask("PING\n"), "+OK PONG");
}

TEST_F(WaitingTest, TheEndOfTheConnectionLosesThePlace) {
    enter(first);
    enter(second);
    enter(third);
    first.reset();
    EXPECT_TRUE(server.hasWaiting(2));
    second.socket.shutdown(boost::asio::socket_base::shutdown_send);
    EXPECT_TRUE(server.hasWaiting(1));
    EXPECT_TRUE(second.ended());
    EXPECT_EQ(server.log.count("** Connection ended"), 1);
    TestClient hidden(server.port);
    TestClient unwritable(server.port);
    TestClient fourth(server.port);
    enter(hidden);
    enter(unwritable);
    enter(fourth);
    hidden.send("PING\n");
    boost::this_thread::sleep(milliseconds(20)); // for these to be seen alone
    hidden.socket.shutdown(boost::asio::socket_base::shutdown_send);
    third.socket.close();
    {
        Standstill untilAllIsQueued(server);
        holder.send("RELEASE_TOKEN " + id + "\n");
        unwritable.reset();
    }
    EXPECT_EQ(waitAnswer(fourth), "+OK ");
    EXPECT_TRUE(hidden.ended());
    EXPECT_EQ(holder.line(), "+OK Token released");
    EXPECT_EQ(holder.ask("NB_WAITING\n"), "+OK 0");
}

TEST(Waiting, WhatLapsesIsHandedOnAtItsTime) {
    TestClock late{bootTime() - seconds(120) + milliseconds(50)};
    TestServer lapsing(1, late.get(), true, "", [](TokenServer& made) { made.setQueue(true); });
    TestClient dead(lapsing.port);
    dead.take();
    late.advance(seconds(118));
    TestClient waiter(lapsing.port);
    enter(lapsing, waiter);
    late.advance(seconds(2));
    boost::this_thread::sleep(milliseconds(100)); // for the timer
    EXPECT_EQ(lapsing.log.count("** Token taken"), 1);
    onServer(lapsing, [&] {
        late.advance(microseconds(1));
        EXPECT_THROW(lapsing.server->takeToken(), TokenException) << "it barges";
    });
    EXPECT_EQ(waitAnswer(waiter), "+OK ");
}

TEST(Waiting, HasItsTokenWhenTheLeaseIsDurable) {
    const TemporaryFile file;
    TestClock clock{bootTime() - seconds(17)}; // waits may end once before their time
    TestServer server(1, clock.get(), true, file.name,
                      [](TokenServer& made) { made.setQueue(true); });
    TestClient holder(server.port);
    TestClient first(server.port);
    TestClient second(server.port);
    TestClient third(server.port);
    const auto refused = [&](std::uint64_t times) {
        return becomes([&] {
            std::uint64_t found = 0;
            onServer(server, [&] { found = server.server->getCounters().refusedTakes; });
            return found == times;
        });
    };
    Flushes flushes(Flushes::fail);
    for (auto* waiter : {&first, &second, &third}) // the first though a token is free
        enter(server, *waiter);
    EXPECT_TRUE(refused(1));
    flushes.set(Flushes::pass);
    const std::string id = first.line().substr(4);
    flushes.set(Flushes::fail);
    EXPECT_EQ(holder.ask("RELEASE_TOKEN " + id + "\n"), "+OK Token released");
    EXPECT_TRUE(refused(2));
    EXPECT_EQ(holder.ask("NB_WAITING\n"), "+OK 2");
    EXPECT_EQ(server.server->getCounters().handOvers, 1U);
    clock.advance(seconds(15));
    EXPECT_EQ(second.line(), "+OK WAIT 0");
    EXPECT_EQ(third.line(), "+OK WAIT 1");
    enter(server, third);
    enter(server, second);
    flushes.set(Flushes::pass);
    const std::string next = second.line().substr(4);
    flushes.set(Flushes::wait);
    EXPECT_EQ(holder.ask("RELEASE_TOKEN " + next + "\n"), "+OK Token released");
    EXPECT_EQ(holder.ask("NB_WAITING\n"), "+OK 0");
    third.socket.close(); // whom nobody tells any more
    flushes.set(Flushes::pass);
    EXPECT_TRUE(becomes([&] { return holder.ask("NB_FREE_TOKENS\n") == "+OK 1"; }));
    EXPECT_EQ(server.server->getCounters().handOvers, 2U);
}

} // namespace
} // namespace norvane
