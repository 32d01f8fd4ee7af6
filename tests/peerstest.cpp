#include "server/peers.h"

#include "becomes.h"
#include "testserver.h"

#include <boost/smart_ptr/make_shared.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <unistd.h>

namespace norvane {
namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

/// Peers that do as the test says; the server's thread's, but for what is atomic.
class FakePeers : public Peers {
public:
    explicit FakePeers(TokenServer& server) : server(server) {}

    void start() override { server.openListener(); }
    bool isActive() const override { return active; }
    void confirm(std::function<void(bool)> handler) override {
        server.getIoService().post([this, handler] { handler(active = active && confirms); });
    }
    boost::shared_ptr<Route> createRoute(const Client& client, bool isForwarded,
                                         ClientLook clientLook) override {
        look = std::move(clientLook);
        EXPECT_EQ(client.address, isForwarded ? "10.1.2.3" : "127.0.0.1");
        return boost::make_shared<FakeRoute>(*this);
    }
    bool isSecret(std::string_view text) const override { return text == "s3cret"; }
    void retire() override { busy = true; }
    bool isBusy() const override { return busy; }

    void answer(const std::string& line, const Answer& answer) {
        const auto handler = std::move(asked.at(line)->handler);
        asked.erase(line);
        handler(answer);
    }

    struct FakeRoute : Route {
        explicit FakeRoute(FakePeers& peers) : peers(peers) { ++peers.nbRoutes; }
        ~FakeRoute() override { --peers.nbRoutes; }
        void ask(const Request& request, const std::optional<Time>&, AnswerHandler asker) override {
            handler = std::move(asker);
            peers.asked[buildRequest(request)] = this;
        }
        bool withdraw() override { return peers.withdrawn = true; }
        FakePeers& peers;
        AnswerHandler handler;
    };

    TokenServer& server;
    std::atomic<bool> active{true};
    std::atomic<bool> confirms{true};
    std::atomic<bool> busy{false};
    std::atomic<int> nbRoutes{0};
    std::atomic<bool> withdrawn{false};
    std::map<std::string, FakeRoute*> asked;
    ClientLook look; ///< for the last client
};

/// Cannot record anything.
struct FailingJournal : Journal {
    explicit FailingJournal(TokenServer& server) : server(server) {}
    void record(const LeaseRecord&, Handler handler) override {
        server.getIoService().post([this, handler] { before(), handler("no etcd"); });
    }
    void label(TokenId, const std::string&) override {}
    void forget(TokenId) override {}
    JournalFigures getFigures() override { return {}; }
    bool isBusy() override { return false; }
    bool isFailing() override { return true; }
    void setRecoveryHandler(std::function<void()>) override {}

    TokenServer& server;
    std::function<void()> before = [] {};
};

class PeersTest : public testing::Test {
protected:
    PeersTest() {
        onServer(server, [] {}); // it listens
    }

    void awaitAsked(const std::string& line) {
        ASSERT_TRUE(becomes([&] {
            bool found = false;
            onServer(server, [&] { found = peers->asked.count(line) != 0; });
            return found;
        })) << line;
    }

    /// Waits for the line to be asked, and answers it.
    void answer(const std::string& line, const Peers::Answer& answer) {
        awaitAsked(line);
        onServer(server, [&] { peers->answer(line, answer); });
    }

    boost::shared_ptr<FakePeers> peers;
    boost::shared_ptr<FailingJournal> journal;
    /// The timers of sessions that begin now look at it in 50 ms.
    TestClock clock{bootTime() - seconds(20) + milliseconds(50)};
    TestServer server{3, clock.get(), true, "", [this](TokenServer& made) {
                          peers = boost::make_shared<FakePeers>(boost::ref(made));
                          journal = boost::make_shared<FailingJournal>(boost::ref(made));
                          made.setPeers(peers);
                          made.keepLeases(journal, {});
                          made.setQueue(true);
                          made.setLabels(true);
                      }};
};

const std::string incorrect = "-ERR Incorrect command";
const std::string unknownId = "-ERR The provided token id is incorrect.";

TEST_F(PeersTest, AnswerForAServerThatIsNotActive) {
    peers->active = false;
    TestClient client(server.port);
    TestClient second(server.port);
    client.send("  NB_TOKENS  07\tx  y \r\n");
    second.send("PING\n");
    answer("PING\n", {});
    EXPECT_TRUE(second.ended());
    clock.advance(seconds(30)); // longer than the idle limit
    boost::this_thread::sleep(milliseconds(100));
    client.send("PING\n"); // not read yet
    answer("NB_TOKENS 7 x  y\n", {false, "+OK 42\n"});
    EXPECT_EQ(client.line(), "+OK 42");
    answer("PING\n", {true, ""});
    EXPECT_EQ(client.line(), "+OK PONG");
    EXPECT_EQ(peers->nbRoutes, 1);
    EXPECT_EQ(client.ask("BYE\n"), "(end)");
    EXPECT_TRUE(becomes([&] { return peers->nbRoutes == 0; }));
    EXPECT_EQ(server.log.count("** New connection from 127.0.0.1\n"), 2);
    EXPECT_EQ(server.log.count("** Connection ended from 127.0.0.1\n"), 2);
}

TEST_F(PeersTest, AskedWhereThisServerIsNoLongerTheActiveOne) {
    TestClient client(server.port);
    EXPECT_EQ(client.ask("TAKE_TOKEN\n"), "-ERR The token cannot be recorded: no etcd");
    EXPECT_EQ(client.ask("REFRESH_TOKEN 5\n"), unknownId);
    peers->confirms = false;
    client.send("REFRESH_TOKEN 5\n");
    answer("REFRESH_TOKEN 5\n", {false, "+OK Token refreshed\n"});
    EXPECT_EQ(client.line(), "+OK Token refreshed");
    for (const std::string request : {"RELEASE_TOKEN 5\n", "LABEL_TOKEN 5 x\n"}) {
        peers->active = peers->confirms = true;
        const std::string reply = client.ask(request);
        EXPECT_EQ(reply, request[0] == 'R' ? "+OK Token released" : unknownId);
        peers->confirms = false;
        client.send(request);
        answer(request, {false, "+OK there\n"});
        EXPECT_EQ(client.line(), "+OK there");
    }
    onServer(server, [&] {
        peers->active = true;
        journal->before = [&] { peers->active = false; };
    });
    client.send("TAKE_TOKEN\n");
    answer("TAKE_TOKEN\n", {false, "+OK 5\n"});
    EXPECT_EQ(client.line(), "+OK 5");
    // A take that has waited for long.
    client.send("TAKE_TOKEN\n");
    awaitAsked("TAKE_TOKEN\n");
    onServer(server, [&] { EXPECT_TRUE(peers->look()); });
    client.socket.close();
    EXPECT_TRUE(becomes([&] { return peers->withdrawn.load(); }));
    answer("TAKE_TOKEN\n", {false, "+OK 42\n"});
    answer("RELEASE_TOKEN 42\n", {false, "+OK Token released\n"}); // nobody knows of it
    peers->active = true;
    EXPECT_EQ(TestClient(server.port).ask("NB_FREE_TOKENS\n"), "+OK 3");
}

TEST_F(PeersTest, WaitForATokenWhereverItIs) {
    const std::string wait = "WAIT_TOKEN\n";
    onServer(server, [&] {
        server.server->resetPool(1);
        server.server->restoreLeases({{7}});
    });
    TestClient client(server.port);
    client.send(wait);
    EXPECT_TRUE(server.hasWaiting(1));
    peers->active = false;
    onServer(server, [&] { server.server->releaseToken(7); });
    EXPECT_EQ(server.getNbWaiting(), 1U) << "it hands over what may be another's";
    onServer(server, [&] { server.server->resetPool(3); }); // now it is
    answer(wait, {false, "+OK WAIT 7\n"});
    EXPECT_EQ(client.line(), "+OK WAIT 7");
    EXPECT_EQ(client.ask("WAIT_TOKEN 7\n"), incorrect);
    client.send(wait);
    awaitAsked(wait);
    client.reset();
    EXPECT_TRUE(becomes([&] { return peers->withdrawn.load(); }));
    answer(wait, {false, "+OK 42\n"});
    answer("RELEASE_TOKEN 42\n", {false, "+OK Token released\n"}); // nobody knows of it
    TestClient forwarder(server.port);
    EXPECT_EQ(forwarder.ask("FORWARD 1 s3cret 10.1.2.3\n"), "+OK Forwarding");
    onServer(server, [&] { server.server->resetPool(0), peers->active = true; });
    EXPECT_EQ(forwarder.ask("WAIT_TOKEN 0\n"), "+OK WAIT 0");
}

TEST_F(PeersTest, IntroducedByAnotherServer) {
    TestClient client(server.port);
    for (const char* wrong :
         {"FORWARD", "FORWARD 1 s3cret", "FORWARD 2 s3cret 10.1.2.3", "FORWARD 1 secret 10.1.2.3",
          "FORWARD 1 s3cret here", "FORWARD 1 s3cret 10.1.2.3 PING"})
        EXPECT_EQ(client.ask(wrong + std::string("\n")), incorrect) << wrong;

    TestClient forwarder(server.port);
    EXPECT_EQ(forwarder.ask("FORWARD 1 s3cret 10.1.2.3\n"), "+OK Forwarding");
    EXPECT_EQ(forwarder.ask("FORWARD 1 s3cret 10.1.2.4\n"), incorrect);
    EXPECT_EQ(forwarder.ask("PING\n"), "+OK PONG");
    peers->active = false;
    forwarder.send("PING\n");
    answer("PING\n", {});
    EXPECT_TRUE(forwarder.ended());
    (void)TestClient(server.port); // which asks nothing
    EXPECT_TRUE(server.log.waitFor("** New connection from 127.0.0.1\n"
                                   "** New connection from 10.1.2.3\n"
                                   "** Connection ended from 10.1.2.3\n"
                                   "** New connection from 127.0.0.1\n"
                                   "** Connection ended from 127.0.0.1\n"));
    EXPECT_EQ(TestClient(TestServer(1).port).ask("FORWARD 1 s3cret 10.1.2.3\n"), incorrect);
}

TEST_F(PeersTest, ABrowserIsNotForwarded) {
    peers->active = false;
    onServer(server, [&] { server.server->setHttpRefused(true); });
    EXPECT_EQ(TestClient(server.port).ask("GET / HTTP/1.1\n"), "(end)");
}

TEST_F(PeersTest, ListenAndCloseAllAlternately) {
    const auto close = [&] { server.server->closeListener(); };
    const auto open = [&] { server.server->openListener(); };
    peers->active = false;
    TestClient asking(server.port);
    asking.send("PING\n");
    answer("PING\n", {false, "+OK\n"});
    EXPECT_EQ(asking.line(), "+OK");
    asking.send("PING\n");
    TestClient idle(server.port);
    EXPECT_TRUE(becomes([&] { return peers->nbRoutes == 1; }));
    boost::scoped_ptr<TestClient> queued;
    {
        Standstill untilConnected(server);
        queued.reset(new TestClient(server.port));
        server.server->getIoService().post(close);
    }
    for (TestClient* client : {&asking, &idle, queued.get()})
        EXPECT_TRUE(client->line() != "+OK PONG");
    EXPECT_TRUE(isRefused(server.port));
    onServer(server, [] {}); // all is closed
    EXPECT_EQ(peers->nbRoutes, 0) << "the request that waits is still there";
    peers->active = true;
    onServer(server, [&] { close(), open(), open(), close(), open(); });
    TestClient client(server.port);
    EXPECT_EQ(client.ask("PING\n"), "+OK PONG");
    EXPECT_EQ(server.log.count("** Connection ended"), server.log.count("** New connection") - 1);
}

TEST_F(PeersTest, SigtermServesWhatIsQueuedElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto retire = [this] {
        peers->active = false;
        TestClient client(server.port);
        {
            Standstill untilQueued(server);
            client.send("PING\n");
            kill(getpid(), SIGTERM);
        }
        answer("PING\n", {false, "+OK there\n"});
        std::cerr << client.line();
        peers->busy = false;
        onServer(server, [] {}); // which notices that
        pause();
    };
    EXPECT_EXIT(retire(), testing::KilledBySignal(SIGTERM), "^\\+OK there$");
}

} // namespace
} // namespace norvane
