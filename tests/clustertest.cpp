#include "becomes.h"
#include "clockjump.h"
#include "config/tokensettings.h"
#include "etcdmember.h"
#include "process.h"
#include "program/entry.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <array>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <list>

namespace norvane {
namespace {

/// Two servers of one pool of 3 tokens, on one port of two addresses, with one member of etcd.
class ClusterTest : public testing::Test {
protected:
    struct Node {
        std::string address;
        TemporaryFile settings;
        boost::shared_ptr<Process> process;

        void start() {
            process = boost::make_shared<Process>(std::vector<std::string>{TOKENSERVER, "-X"},
                                                  std::vector{"NORVANE_CONFIG=" + settings.name});
        }
        void kill() {
            process->signal(SIGKILL);
            process->wait();
        }
        bool says(const std::string& text) const {
            return process->errors().find(text) != std::string::npos;
        }
    };

    Node createNode(const std::string& address, int nbTokens = 3) const {
        return {
            address,
            TemporaryFile("NB_TOKENS=" + std::to_string(nbTokens) +
                          "\nSTRICT=yes\nLEASES=etcd\nQUEUE=yes\nETCD_PREFIX=/test/pool\nPORT=" +
                          std::to_string(port) + "\nLISTEN=" + address +
                          "\nETCD_ENDPOINTS=" + etcd.getEndpoint() + "\n"),
            {}};
    }

    /// One after the other, so that the first is active.
    void SetUp() override {
        active.start();
        ASSERT_TRUE(becomes([this] { return active.says("is active now"); }))
            << active.process->errors();
        standby.start();
        ASSERT_TRUE(becomes([this] { return standby.says("is a standby now"); }));
    }

    TestClient connect(const Node& node) const { return TestClient(port, node.address); }
    std::string ask(const Node& node, const std::string& request) const {
        return connect(node).ask(request + "\n");
    }
    std::string take(const Node& node) const { return connect(node).take(); }
    bool isRefused(const Node& node) const { return norvane::isRefused(port, node.address); }

    const unsigned short port = findFreePort();
    EtcdMember etcd;
    Node active = createNode("127.0.0.1");
    Node standby = createNode("127.0.0.2");
};

const std::string refreshed = "+OK Token refreshed";

TEST_F(ClusterTest, WhoWaitsKeepsWaitingWhereverTheTokensAre) {
    const std::string ids[] = {take(active), take(active), take(active)};
    const auto expectWaiting = [this](const Node& node, const std::string& number) {
        EXPECT_TRUE(becomes([&] { return ask(node, "NB_WAITING") == "+OK " + number; }));
    };
    auto gone = connect(standby);
    auto first = connect(standby);
    auto second = connect(standby);
    gone.send("WAIT_TOKEN\n");
    expectWaiting(active, "1");
    first.send("WAIT_TOKEN\n");
    expectWaiting(active, "2");
    gone.socket.close();
    expectWaiting(active, "1");
    EXPECT_EQ(ask(active, "RELEASE_TOKEN " + ids[0]), "+OK Token released");
    EXPECT_EQ(first.line().substr(0, 4), "+OK ");

    second.send("WAIT_TOKEN\n");
    expectWaiting(active, "1");
    active.kill();
    expectWaiting(standby, "1");
    EXPECT_EQ(ask(standby, "RELEASE_TOKEN " + ids[1]), "+OK Token released");
    EXPECT_EQ(second.line().substr(0, 4), "+OK ");
}

TEST_F(ClusterTest, AnyAddressServesOnePool) {
    const std::string first = take(active);
    const std::string second = take(standby);
    EXPECT_EQ(ask(standby, "REFRESH_TOKEN " + first), refreshed);
    EXPECT_EQ(ask(active, "REFRESH_TOKEN " + second), refreshed);
    EXPECT_EQ(ask(standby, "NB_FREE_TOKENS"), "+OK 1");
    EXPECT_EQ(ask(standby, "REFRESH_TOKEN 1"), "-ERR The provided token id is incorrect.");
    EXPECT_EQ(ask(standby, "FORWARD 1 wrong 10.0.0.1"), "-ERR Incorrect command");

    // A crash: what has been taken or given back stays so, whoever is asked, from the first moment
    // on.
    EXPECT_EQ(ask(active, "RELEASE_TOKEN " + first), "+OK Token released");
    const std::string third = take(standby);
    active.kill();
    EXPECT_EQ(ask(standby, "REFRESH_TOKEN " + second), refreshed);
    EXPECT_EQ(ask(standby, "REFRESH_TOKEN " + third), refreshed);
    EXPECT_EQ(ask(standby, "NB_FREE_TOKENS"), "+OK 1");

    // SIGTERM: at once, and by the other one.
    active.start();
    ASSERT_TRUE(becomes([this] { return active.says("is a standby now"); }));
    auto waiting = connect(standby);
    EXPECT_EQ(waiting.ask("PING\n"), "+OK PONG");
    standby.process->signal(SIGSTOP);
    waiting.send("REFRESH_TOKEN " + second + "\n");
    standby.process->signal(SIGTERM);
    standby.process->signal(SIGCONT);
    const auto begin = std::chrono::steady_clock::now();
    std::string reply = waiting.line();
    // It ends after two seconds, with or without it, where the machine is busy.
    if (reply == "(end)" &&
        std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(1500))
        reply = ask(active, "REFRESH_TOKEN " + second);
    EXPECT_EQ(reply, refreshed);
    EXPECT_EQ(ask(active, "REFRESH_TOKEN " + third), refreshed);
    EXPECT_EQ(standby.process->wait(), -SIGTERM);
}

TEST_F(ClusterTest, TakesNothingForClientsThatHaveGone) {
    Node third = createNode("127.0.0.3", 7);
    third.start();
    ASSERT_TRUE(becomes([&] { return third.says("is a standby now"); }));
    EXPECT_TRUE(becomes([&] { return third.says("the pool has 3 tokens"); }));
    active.kill();
    // One of the two carries out what it has held, the other one sends it on.
    std::list<TestClient> staying;
    for (const Node* node : {&standby, &third}) {
        auto halfClosed = connect(*node);
        auto gone = connect(*node);
        staying.emplace_back(port, node->address);
        for (TestClient* client : {&halfClosed, &gone, &staying.back()})
            client->send("TAKE_TOKEN\n");
        gone.socket.close();
        halfClosed.send("PING\n"); // which is read later than its end
        halfClosed.socket.shutdown(boost::asio::socket_base::shutdown_send);
        EXPECT_TRUE(halfClosed.ended());
    }
    for (TestClient& client : staying)
        EXPECT_EQ(client.line().substr(0, 4), "+OK ");
    EXPECT_EQ(ask(third, "NB_FREE_TOKENS"), "+OK 1");
}

TEST_F(ClusterTest, AStoppedServerAnswersNothingFromItsPoolWhenItContinues) {
    const std::string id = take(active);
    auto refresher = connect(active);
    auto taker = connect(active);
    EXPECT_EQ(refresher.ask("PING\n"), "+OK PONG");
    EXPECT_EQ(taker.ask("PING\n"), "+OK PONG");
    active.process->signal(SIGSTOP);
    refresher.send("REFRESH_TOKEN " + id + "\n");
    taker.send("TAKE_TOKEN\n");
    EXPECT_EQ(ask(standby, "RELEASE_TOKEN " + id), "+OK Token released");
    for (int token = 0; token < 3; ++token)
        take(standby);

    active.process->signal(SIGCONT);
    // Where they are answered it is by the other one, as it has been from then on.
    for (auto* client : {&refresher, &taker})
        EXPECT_NE(client->line().substr(0, 3), "+OK");
    ASSERT_TRUE(becomes([this] { return active.says("is not active any more"); }));
    ASSERT_TRUE(becomes([this] { return !isRefused(active); }));
    EXPECT_EQ(ask(active, "NB_FREE_TOKENS"), "+OK 0");
}

TEST_F(ClusterTest, WithoutEtcdNobodyAnswers) {
    const std::string id = take(active);
    etcd.signal(SIGSTOP);
    auto waiting = connect(standby);
    ASSERT_TRUE(becomes([this] { return isRefused(active) && isRefused(standby); }));
    EXPECT_TRUE(active.says("etcd does not answer"));
    waiting.send("PING\n");
    EXPECT_TRUE(waiting.ended());

    // Who cannot listen then leaves it to the other one, even if that comes later.
    boost::asio::io_service ioService;
    boost::scoped_ptr<boost::asio::ip::tcp::acceptor> stranger(new boost::asio::ip::tcp::acceptor(
        ioService, {boost::asio::ip::make_address(active.address), port}));
    standby.process->signal(SIGSTOP);
    etcd.signal(SIGCONT);
    ASSERT_TRUE(becomes([this] { return active.says("cannot listen"); }));
    standby.process->signal(SIGCONT);
    ASSERT_TRUE(becomes([this] { return standby.says("is active now"); }));
    EXPECT_EQ(ask(standby, "REFRESH_TOKEN " + id), refreshed);
    stranger.reset();
    ASSERT_TRUE(becomes([this] { return !isRefused(active); }));
    EXPECT_EQ(ask(active, "REFRESH_TOKEN " + id), refreshed);
}

/// A server of a pool of one token, in this process, on a thread of its own.
struct LocalServer {
    explicit LocalServer(const std::string& endpoint)
        : settings("NB_TOKENS=1\nLEASES=etcd\nETCD_PREFIX=/test/pool\nLISTEN=127.0.0.1\nPORT=" +
                   std::to_string(port) + "\nETCD_ENDPOINTS=" + endpoint + "\n"),
          server(createTokenServer(TokenSettings(settings.name))) {
        server->setLogStream(&logStream);
        thread = boost::thread([this] { server->start(); });
    }
    ~LocalServer() {
        server->getIoService().stop();
        thread.join();
    }

    const unsigned short port = findFreePort();
    const TemporaryFile settings;
    const boost::scoped_ptr<TokenServer> server;
    TestLog log;
    std::ostream logStream{&log};
    boost::thread thread;
};

TEST(ClusterStart, SaysThatEtcdIsTooSlowForIt) {
    const auto nobody = answeringHttp(
        R"({"header":{"revision":"5"},"succeeded":true,"responses":[{"response_range":{}}]})");
    // Only who is active is answered.
    const ScriptedServer etcd([nobody, writes = false](const std::string& line) mutable {
        if (line.find("POST") != std::string::npos)
            writes = line.find("/v3/kv/txn") == std::string::npos;
        return writes ? "" : nobody(line);
    });
    TestLog errors;
    std::streambuf* const before = std::cerr.rdbuf(&errors);
    {
        ClockJump clock;
        const LocalServer server("http://127.0.0.1:" + std::to_string(etcd.port));
        EXPECT_TRUE(errors.waitFor("this server is a standby now"));
        clock.advance(std::chrono::seconds(10));
        EXPECT_TRUE(errors.waitFor("no server can become active: etcd takes too long to write"));
    }
    std::cerr.rdbuf(before);
}

TEST(ClusterLapse, ComesAfterAllThatTheServerBeforeMayHaveAnswered) {
    EtcdMember etcd;
    ClockJump clock;
    const LocalServer server(etcd.getEndpoint());
    // After a jump it has to hear from etcd first; until then it holds requests or refuses them.
    const auto ask = [&](const std::string& request) {
        std::string reply;
        const auto isReply = [&] { return reply[0] == '+' || reply[0] == '-'; };
        EXPECT_TRUE(becomes([&] {
            try {
                reply = isReply() ? reply : TestClient(server.port).ask(request + "\n");
            } catch (const boost::system::system_error&) {
                // It does not listen now.
            }
            return isReply();
        }));
        return reply;
    };
    const std::string refresh = "REFRESH_TOKEN " + ask("TAKE_TOKEN").substr(4);
    clock.advance(std::chrono::seconds(122)); // and some more for the proof
    EXPECT_EQ(ask(refresh), refreshed);
    clock.advance(std::chrono::milliseconds(126100));
    EXPECT_EQ(ask(refresh), "-ERR The provided token id is incorrect.");
}

} // namespace
} // namespace norvane
