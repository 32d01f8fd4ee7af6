#include "admintest.h"
#include "becomes.h"
#include "etcdmember.h"
#include "process.h"
#include "tlsserver.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <list>
#include <openssl/err.h>

namespace norvane {
namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

/// What a client of OpenSSL's has: who it is, and the ticket of its last connection.
struct TlsClientSide {
    explicit TlsClientSide(const Certificate* own = nullptr)
        : context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
        if (own == nullptr)
            return;
        SSL_CTX_use_certificate_file(context.get(), own->getFile().c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context.get(), own->getKeyFile().c_str(), SSL_FILETYPE_PEM);
    }

    boost::shared_ptr<SSL_CTX> context;
    boost::shared_ptr<SSL_SESSION> session;
};

/// A client's end of an encrypted connection.
class TlsClient : public TestClient {
public:
    TlsClient(unsigned short port, TlsClientSide& side, const std::string& address = "127.0.0.1")
        : TestClient(port, address), side(side), ssl(SSL_new(side.context.get()), SSL_free) {
        ERR_clear_error();
        SSL_set_fd(ssl.get(), socket.native_handle());
        if (side.session)
            SSL_set_session(ssl.get(), side.session.get());
        connected = SSL_connect(ssl.get()) == 1;
    }

    /// Goes without a word, which is not to spoil the session.
    ~TlsClient() { SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN); }

    void send(const std::string& text) {
        SSL_write(ssl.get(), text.data(), static_cast<int>(text.size()));
    }
    std::string ask(const std::string& text) { return send(text), line(); }
    std::string line() {
        std::string text;
        for (char next = 0; SSL_read(ssl.get(), &next, 1) == 1; text += next)
            if (next == '\n')
                return side.session.reset(SSL_get1_session(ssl.get()), SSL_SESSION_free), text;
        const bool told = (SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
        const char* const reason = ERR_reason_error_string(ERR_get_error());
        return text + (reason != nullptr ? reason : told ? "(end)" : "(lost)");
    }
    bool isResumed() const { return SSL_session_reused(ssl.get()) != 0; }

    bool connected = false;

private:
    TlsClientSide& side;
    boost::shared_ptr<SSL> ssl;
};

class TlsTest : public testing::Test {
protected:
    /// Has the certificates read anew; what standard error said of it.
    std::string reload() {
        testing::internal::CaptureStderr();
        std::raise(SIGHUP);
        for (int turn = 0; turn < 5; ++turn) // the signal comes through a pipe
            onServer(tls.server, [] {});
        return testing::internal::GetCapturedStderr();
    }

    // Its idle limits end 50 ms from now, where the clock is moved on.
    TestClock clock{systemTime() - seconds(20) + milliseconds(50)};
    TlsServer tls{certificates().server, "", clock.get()};
    const unsigned short port = tls.port;
    const TestLog& log = tls.server.log;
    TlsClientSide side;
};

TEST_F(TlsTest, SessionsAreTheSame) {
    TlsClient client(port, side);
    {
        Standstill untilAllHasArrived(tls.server);
        // One record: a read of 512 bytes is one request, the rest is pending without the socket.
        client.send("PING\n" + std::string(506, ' ') + "x" + "NB_TOKENS\n");
    }
    EXPECT_EQ(client.line(), "+OK PONG");
    EXPECT_EQ(client.line(), "+OK 1");
    EXPECT_EQ(client.ask("BYE\n"), "(end)");
    EXPECT_EQ(TlsClient(port, side).ask("GET_TIMEOUT\n"), "+OK 120"); // and is lost without a word
    EXPECT_TRUE(becomes([&] { return log.count(ended) == 2; }));
    EXPECT_EQ(tls.getCounters().tlsConnections, 0U);
}

TEST_F(TlsTest, FirstLinesTimeIncludesTheHandshake) {
    TestClient silent(port);
    TestClient half(port);
    half.send("\x16\x03\x01\x02"); // the beginning of a long record
    EXPECT_TRUE(log.waitFor(begun + begun));
    TlsClient witness(port, side);
    clock.advance(seconds(19));
    half.send("\x01");
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
    clock.advance(seconds(1));
    EXPECT_TRUE(silent.ended());
    EXPECT_TRUE(half.ended());
    EXPECT_EQ(log.count(ended), 2);
    EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
}

TEST_F(TlsTest, ClientThatDoesNotReadLosesItsConnection) {
    TlsClient deaf(port, side);
    TlsClient witness(port, side);
    std::signal(SIGPIPE, SIG_IGN); // what OpenSSL's own writing raises
    for (int sent = 0; sent < 200 && tls.getCounters().endedConnections == 0; ++sent) {
        deaf.send(std::string(5000000, '\n'));
        EXPECT_EQ(witness.ask("PING\n"), "+OK PONG");
    }
    EXPECT_EQ(tls.getCounters().endedConnections, 1U);
}

TEST_F(TlsTest, CertificatesAreReadAnewAndOldTicketsEnd) {
    TlsClient before(port, side);
    EXPECT_EQ(before.ask("PING\n"), "+OK PONG");
    std::ofstream(tls.keyFile.name) << readFile(certificates().client.getKeyFile());
    EXPECT_NE(reload().find("[" + tls.keyFile.name + "]: key values mismatch"), std::string::npos);
    EXPECT_TRUE(TlsClient(port, side).isResumed());
    tls.certify(certificates().otherName);
    EXPECT_EQ(reload(), "");
    TlsClient after(port, side);
    EXPECT_TRUE(after.connected);
    EXPECT_FALSE(after.isResumed());
    EXPECT_EQ(before.ask("PING\n"), "+OK PONG");
}

TEST_F(TlsTest, CertificatesThatNoClientAcceptsReplaceNoGoodOnes) {
    EXPECT_TRUE(TlsClient(port, side).ask("PING\n") == "+OK PONG");
    const std::pair<const Certificate&, const char*> cases[] = {
        {certificates().expiredServer, "has expired"},
        {certificates().futureServer, "is not valid yet"},
        {certificates().clientsServer, "it is not for servers (serverAuth)"}};
    for (const auto& [bad, reason] : cases) {
        tls.certify(bad);
        EXPECT_NE(reload().find(reason), std::string::npos) << reason;
        EXPECT_TRUE(TlsClient(port, side).isResumed());
    }
    testing::internal::CaptureStderr();
    TlsServer late(certificates().expiredServer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tokenserver: the certificate [" + late.certificateFile.name + "] has expired\n");
    EXPECT_TRUE(TlsClient(late.port, side).connected);
    late.certify(certificates().futureServer);
    reload();
    EXPECT_TRUE(becomes([&] {
        std::string trouble;
        onServer(late.server, [&] { trouble = late.server.server->getTls()->getTrouble(); });
        return trouble.find("is not valid yet") != std::string::npos;
    }));
}

TEST_F(TlsTest, SilentOnesAndThenTheOldestGiveWay) {
    Handshakes& all = tls.server.server->getUnfinishedHandshakes();
    onServer(tls.server, [&] { all.setLimits({5, 2, 5}); });
    std::list<TestClient> half;
    std::list<TestClient> silent;
    const auto becomesFull = [&](bool (Handshakes::*isFull)() const) {
        bool is = false;
        return becomes([&] { return onServer(tls.server, [&] { is = (all.*isFull)(); }), is; });
    };
    for (int more = 0; more < 2; ++more) {
        half.emplace_back(port);
        half.back().send("\x16\x03\x01\x02");
    }
    EXPECT_TRUE(becomesFull(&Handshakes::isBegunFull));
    for (int more = 0; more < 3; ++more)
        silent.emplace_back(port);
    EXPECT_TRUE(becomesFull(&Handshakes::isFull));
    EXPECT_EQ(log.count(ended), 0);
    TlsClient proper(port, side);
    EXPECT_EQ(proper.ask("PING\n"), "+OK PONG");
    EXPECT_TRUE(silent.front().ended());
    EXPECT_TRUE(half.front().ended());
    EXPECT_EQ(log.count(ended), 2);
}

TEST(Turns, TheUrgentGoFirst) {
    boost::asio::io_service ioService;
    const auto turns = boost::make_shared<Turns>(boost::ref(ioService));
    std::string done;
    turns->await([&] { done += "a", turns->awaitFirst([&] { done += "d"; }); });
    turns->await([&] { done += "b"; });
    turns->awaitFirst([&] { done += "c"; });
    ioService.run();
    EXPECT_EQ(done, "cadb");
}

using TlsProgram = AdminTest;

TEST_F(TlsProgram, SilentConnectionsLeaveDescriptorsToOthers) {
    const auto tlsPort = findFreePort();
    const auto server = start("TLS_PORT=" + std::to_string(tlsPort) +
                                  "\nTLS_CERT=" + certificates().server.getFile() +
                                  "\nTLS_KEY=" + certificates().server.getKeyFile() + "\n",
                              {"sh", "-c", "ulimit -n 100; exec " TOKENSERVER " -X"});
    std::list<TestClient> silent;
    for (int more = 0; more < 120; ++more)
        silent.emplace_back(tlsPort);
    EXPECT_TRUE(silent.front().ended());
    EXPECT_EQ(TestClient(port).ask("PING\n"), "+OK PONG");
    TlsClientSide side;
    EXPECT_EQ(TlsClient(tlsPort, side).ask("PING\n"), "+OK PONG");
}

TEST(TlsClients, CertificateIsVerifiedAtEachResumption) {
    const TlsServer server(certificates().server, certificates().authority.getFile());
    const auto port = server.port;
    const Certificate brief("brief", &certificates().authority, "", std::chrono::hours(-1),
                            std::chrono::seconds(2));
    TlsClientSide sides[] = {TlsClientSide(&certificates().client), TlsClientSide(&brief),
                             TlsClientSide(&certificates().client), TlsClientSide(&brief)};
    for (auto* each : {sides, sides + 1})
        SSL_CTX_set_max_proto_version(each->context.get(), TLS1_2_VERSION);
    for (auto& each : sides)
        EXPECT_EQ(TlsClient(port, each).ask("PING\n"), "+OK PONG");
    boost::this_thread::sleep(seconds(3)); // there is no other clock for it
    for (auto* each : {sides, sides + 2})
        EXPECT_TRUE(TlsClient(port, *each).isResumed());
    for (auto* each : {sides + 1, sides + 3})
        EXPECT_EQ(TlsClient(port, *each).line(), "sslv3 alert certificate expired");
}

TEST(TlsPool, ForwardsByTlsWithTheClientsName) {
    const EtcdMember etcd;
    const Certificate pooled("server", &certificates().authority, "IP:127.0.0.1,IP:127.0.0.2");
    const std::string authority = certificates().authority.getFile();
    const auto port = findFreePort();
    const auto createSettings = [&](const std::string& address) {
        return TemporaryFile(
            "NB_TOKENS=3\nSTRICT=yes\nLISTEN=127.0.0.1\nPORT=" + std::to_string(findFreePort()) +
            "\nADMIN_PORT=" + std::to_string(findFreePort()) + "\nTLS_LISTEN=" + address +
            "\nTLS_PORT=" + std::to_string(port) + "\nTLS_CERT=" + pooled.getFile() + "\nTLS_KEY=" +
            pooled.getKeyFile() + "\nTLS_CLIENT_CA=" + authority + "\nTLS_CA=" + authority +
            "\nLEASES=etcd\nETCD_PREFIX=/test/pool\nETCD_ENDPOINTS=" + etcd.getEndpoint() + "\n");
    };
    const auto start = [](const TemporaryFile& settings, const std::vector<std::string>& command) {
        return Process(command, {"NORVANE_CONFIG=" + settings.name});
    };
    const auto one = createSettings("127.0.0.1");
    const auto other = createSettings("127.0.0.2");
    const auto active = start(one, {TOKENSERVER, "-X"});
    ASSERT_TRUE(becomes([&] { return active.errors().find("active now") != std::string::npos; }));
    const auto standby = start(other, {TOKENSERVER, "-X"});
    ASSERT_TRUE(becomes([&] { return standby.errors().find("standby now") != std::string::npos; }));
    TlsClientSide side(&certificates().client);
    TlsClient client(port, side, "127.0.0.2");
    EXPECT_EQ(client.ask("TAKE_TOKEN\n").substr(0, 4), "+OK ");
    EXPECT_EQ(client.ask("NB_FREE_TOKENS\n"), "+OK 2");
    const auto holders = start(one, {TOKENCTL, "holders", "--json"});
    EXPECT_TRUE(holders.waitForOutput("\"name\":\"tester\""));
    EXPECT_TRUE(start(one, {TOKENCTL, "holders"}).waitForOutput("LABEL  NAME "));
}

TEST_F(TlsTest, AKeyForAllIsToldAtStartAndReload) {
    EXPECT_EQ(reload(), "");
    std::filesystem::permissions(tls.keyFile.name, std::filesystem::perms(0644));
    const std::string line =
        "tokenserver: everybody on this machine may read the key [" + tls.keyFile.name + "]\n";
    EXPECT_EQ(reload(), line);
    testing::internal::CaptureStderr();
    const Tls again(TlsContext::End::server, {tls.certificateFile.name, tls.keyFile.name, ""});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
}

} // namespace
} // namespace norvane
