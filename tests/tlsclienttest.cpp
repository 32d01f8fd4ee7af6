#include "becomes.h"
#include "certificates.h"
#include "client/tlstokenclient.h"
#include "client/tokenclients.h"
#include "client/tokenerrors.h"
#include "clockjump.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

/// A server like obliging() behind TLS, one connection after the other; it tells of each handshake
/// that it has completed.
class TlsServer {
public:
    explicit TlsServer(const Certificate& certificate, bool asks = false,
                       int version = TLS1_3_VERSION)
        : acceptor(ioService, {boost::asio::ip::address_v4::loopback(), 0}),
          port(acceptor.local_endpoint().port()) {
        context.use_certificate_chain_file(certificate.getFile());
        context.use_private_key_file(certificate.getKeyFile(), ssl::context::pem);
        SSL_CTX_set_max_proto_version(context.native_handle(), version);
        SSL_CTX_set_session_id_context(context.native_handle(),
                                       reinterpret_cast<const unsigned char*>("test"), 4);
        if (asks) {
            context.load_verify_file(certificates().authority.getFile());
            context.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        }
        thread = boost::thread([this] { run(); });
    }
    ~TlsServer() {
        stopping = true;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        thread.join();
    }

    std::atomic<int> full{0};
    std::atomic<int> resumed{0};

private:
    void run() {
        for (;;) {
            ssl::stream<tcp::socket> stream(ioService, context);
            boost::system::error_code error;
            acceptor.accept(stream.next_layer(), error);
            if (stopping)
                return;
            if (!stream.handshake(ssl::stream_base::server, error))
                serve(stream);
        }
    }

    void serve(ssl::stream<tcp::socket>& stream) {
        ++(SSL_session_reused(stream.native_handle()) == 1 ? resumed : full);
        boost::system::error_code error;
        std::string line;
        while (boost::asio::read_until(stream, boost::asio::dynamic_buffer(line), '\n', error) >
               0) {
            line.pop_back();
            if (line != "WAIT_TOKEN") // for which no token ever comes
                boost::asio::write(stream, boost::asio::buffer(obliging("120")(line)), error);
            line.clear();
        }
        stream.shutdown(error);
    }

    boost::asio::io_service ioService;
    ssl::context context{ssl::context::tls_server};
    tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    boost::thread thread;

public:
    const unsigned short port;
};

/// A client that trusts the tests' authority.
struct Client : TlsTokenClient {
    explicit Client(unsigned short port, const std::string& host = "127.0.0.1") {
        setHost(host);
        setPort(port);
        setCaFile(certificates().authority.getFile());
    }
};

/// What a take and its release throw: "unreached" and the reason, "broken" and the words, the words
/// of another exception, or nothing.
std::string failure(HostTokenClient& client) {
    try {
        client.takeToken();
        client.releaseToken();
    } catch (const ServerNotReached& error) {
        return "unreached: " + error.getReason().message();
    } catch (const TokenException& error) {
        return error.getExplanation();
    } catch (const boost::system::system_error& error) {
        return "broken: " + error.code().message();
    }
    return "";
}

TEST(TlsClient, AcceptsNoServerButTheOneThatItWants) {
    const auto& all = certificates();
    const Certificate localClient("localhost", &all.authority);
    const std::string wrong = "unreached: the server's certificate is ";
    const struct {
        const Certificate& certificate;
        std::string host;
        std::string expected;
    } cases[] = {
        {all.server, "localhost", ""},
        {all.server, "127.0.0.1", ""},
        {all.otherName, "localhost", wrong + "for another name (hostname mismatch)"},
        {localClient, "localhost", wrong + "for another name (hostname mismatch)"},
        {all.otherName, "127.0.0.1", wrong + "for another name (IP address mismatch)"},
        {all.server, "", "unreached: Host not found (authoritative)"},
        {all.expiredServer, "localhost", wrong + "expired (certificate has expired)"},
        {all.futureServer, "localhost", wrong + "not yet valid (certificate is not yet valid)"},
        {all.strangeServer, "localhost",
         wrong + "of an unknown authority (unable to get local issuer certificate)"}};
    for (const auto& [certificate, host, expected] : cases) {
        TlsServer server(certificate);
        Client client(server.port, host);
        EXPECT_EQ(failure(client), expected) << host;
        client.setCaFile(""); // what the system trusts
        EXPECT_EQ(failure(client).rfind("unreached: ", 0), 0U) << host;
    }
    ScriptedServer plain([](const std::string&) { return "-ERR Incorrect command\n"; });
    Client client(plain.port);
    EXPECT_NE(failure(client).find("no TLS is spoken there"), std::string::npos);
}

TEST(TlsClient, NamesTheAlertThatRefusesItsCertificate) {
    const auto& all = certificates();
    const std::string refuses = "the server refuses the client certificate (alert: ";
    const struct {
        const Certificate* certificate;
        std::string expected;
    } cases[] = {{&all.client, ""},
                 {nullptr, "the server wants a client certificate (alert: certificate required)"},
                 {&all.strangeClient, refuses + "unknown ca)"},
                 {&all.expiredClient, refuses + "certificate expired)"}};
    for (const auto& [certificate, expected] : cases) {
        TlsServer server(all.server, true);
        Client client(server.port);
        if (certificate != nullptr)
            client.setCertificate(certificate->getFile(), certificate->getKeyFile());
        // What is read first, the alert or the connection's end, is a matter of time.
        for (int round = 0; round < 5; ++round)
            EXPECT_EQ(failure(client), expected.empty() ? "" : "broken: " + expected);
    }
    TlsServer before(all.server, true, TLS1_2_VERSION);
    Client client(before.port);
    client.setCertificate(all.strangeClient.getFile(), all.strangeClient.getKeyFile());
    EXPECT_EQ(failure(client), "unreached: " + refuses + "unknown ca)");
}

TEST(TlsClient, ContinuesSessionsUntilItsFilesChange) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        TlsServer server(certificates().server, true, version);
        const TemporaryFile certificate(readFile(certificates().client.getFile()));
        const TemporaryFile key(readFile(certificates().client.getKeyFile()));
        Client client(server.port);
        client.setCertificate(certificate.name, key.name);
        ClockJump clock;
        client.takeToken();
        const auto before = client.getLeaseEnd();
        clock.advance(std::chrono::seconds(97));
        EXPECT_TRUE(becomes([&] { return client.getLeaseEnd() != before; }));
        client.releaseToken();
        EXPECT_EQ(server.full, 1);
        EXPECT_EQ(server.resumed, 2); // the refresh and the release

        std::ofstream(key.name) << "half a ke"; // it is being renewed
        EXPECT_EQ(failure(client), "");
        EXPECT_EQ(server.full, 1);
        std::ofstream(certificate.name) << readFile(certificates().strangeClient.getFile());
        std::ofstream(key.name) << readFile(certificates().strangeClient.getKeyFile());
        EXPECT_NE(failure(client).find("unknown ca"), std::string::npos);
    }
}

TEST(TlsClient, CountsTheHandshakeIntoTheExchange) {
    ScriptedServer silent([](const std::string&) { return ""; });
    ClockJump clock;
    Client client(silent.port);
    std::atomic<bool> ended{false};
    boost::thread taking([&] {
        EXPECT_EQ(failure(client), "unreached: Connection timed out");
        ended = true;
    });
    EXPECT_TRUE(becomes([&] { return silent.count("open") == 1; }));
    clock.advance(std::chrono::milliseconds(18500));
    boost::this_thread::sleep(boost::posix_time::milliseconds(300));
    EXPECT_FALSE(ended);
    clock.advance(std::chrono::milliseconds(1500));
    taking.join();
}

TEST(TlsClient, NamesTheFileThatIsOfNoUse) {
    const auto& mine = certificates().client;
    const std::string elses = certificates().strangeClient.getKeyFile();
    const auto explain = [](const auto& call) -> std::string {
        try {
            call();
        } catch (const TokenException& error) {
            return error.getExplanation();
        }
        return "";
    };
    TlsTokenClient client;
    EXPECT_EQ(explain([&] { client.setCaFile("/nowhere"); }),
              "Cannot read certificates from file [/nowhere]: No such file or directory");
    EXPECT_EQ(explain([&] { client.setCertificate(mine.getKeyFile(), mine.getKeyFile()); }),
              "Cannot read a certificate from file [" + mine.getKeyFile() +
                  "]: there is none in it");
    EXPECT_EQ(explain([&] { client.setCertificate(mine.getFile(), elses); }),
              "Cannot read the key of the certificate from file [" + elses +
                  "]: key values mismatch");
}

TEST(TlsClient, WaitCanBeCancelled) {
    TlsServer server(certificates().server);
    Client client(server.port);
    boost::thread waiting([&] { EXPECT_THROW(client.waitForToken(), WaitCancelled); });
    EXPECT_TRUE(becomes([&] { return server.full == 1; }));
    boost::this_thread::sleep(boost::posix_time::milliseconds(50)); // until it waits
    const auto start = BootClock::now();
    client.cancelWait();
    waiting.join();
    EXPECT_LT(BootClock::now() - start, std::chrono::milliseconds(400));
}

TEST(TlsClient, SettingsChooseTheClient) {
    ScriptedServer plain(obliging("120"));
    TlsServer secured(certificates().server, true);
    const std::string port = "TOKEN_SERVER=localhost\nPORT=" + std::to_string(plain.port) + "\n";
    const std::string tls = "TLS_PORT=" + std::to_string(secured.port) +
                            "\nTLS_CA=" + certificates().authority.getFile() +
                            "\nTLS_CLIENT_CERT=" + certificates().client.getFile() + "\n";
    const std::string key = "TLS_CLIENT_KEY=" + certificates().client.getKeyFile();
    const auto make = [](const std::string& settings) {
        return createTokenClient(TokenSettings(TemporaryFile(settings).name));
    };
    const auto first = make(port);
    EXPECT_EQ(failure(*first), "");
    EXPECT_EQ(plain.count("TAKE"), 1);
    const auto second = make(port + tls + key);
    EXPECT_EQ(failure(*second), "");
    EXPECT_EQ(secured.full + secured.resumed, 2);
    EXPECT_EQ(plain.count("TAKE"), 1);
    EXPECT_THROW(make(port + tls), TokenException);
}

} // namespace
} // namespace norvane
