#include "becomes.h"
#include "client/tlstokenclient.h"
#include "client/tokenclients.h"
#include "clockjump.h"
#include "openclient.h"
#include "scriptedserver.h"
#include "tlsserver.h"

#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<bool> filesHang{false};
} // namespace

/// The system's, but for the hanging. For the library too, which is linked statically.
int stat(const char* name, struct stat* found) {
    while (filesHang)
        usleep(1000);
    return fstatat(AT_FDCWD, name, found, 0);
}

namespace norvane {
namespace {

const std::string& authority() { return certificates().authority.getFile(); }

/// A client that trusts the tests' authority.
struct Client : TlsTokenClient {
    explicit Client(unsigned short port, const std::string& host = "127.0.0.1") {
        setHost(host);
        setPort(port);
        setCaFile(authority());
    }
};

/// What a take and its release throw.
std::string failureOf(HostTokenClient& client) {
    return failure([&] { client.takeToken(), client.releaseToken(); });
}

TEST(TlsClient, AcceptsNoServerButTheOneThatItWants) {
    const auto& all = certificates();
    const Certificate localClient("localhost", &all.authority);
    const std::string wrong = unreached + "the server's certificate is ";
    const struct {
        const Certificate& certificate;
        std::string host;
        std::string expected;
    } cases[] = {
        {all.server, "localhost", "nothing"},
        {all.server, "127.0.0.1", "nothing"},
        {all.otherName, "localhost", wrong + "for another name (hostname mismatch)"},
        {localClient, "localhost", wrong + "for another name (hostname mismatch)"},
        {all.otherName, "127.0.0.1", wrong + "for another name (IP address mismatch)"},
        {all.server, "", unreached + "Host not found (authoritative)"},
        {all.expiredServer, "localhost", wrong + "expired (certificate has expired)"},
        {all.futureServer, "localhost", wrong + "not yet valid (certificate is not yet valid)"},
        {all.strangeServer, "localhost",
         wrong + "of an unknown authority (unable to get local issuer certificate)"}};
    for (const auto& [certificate, host, expected] : cases) {
        TlsServer server(certificate);
        Client client(server.port, host);
        EXPECT_EQ(failureOf(client), expected) << host;
        client.setCaFile(""); // what the system trusts
        EXPECT_EQ(failureOf(client).rfind(unreached, 0), 0U) << host;
    }
    ScriptedServer plain([](const std::string&) { return "-ERR Incorrect command\n"; });
    Client client(plain.port);
    EXPECT_NE(failureOf(client).find("no TLS is spoken there"), std::string::npos);
}

TEST(TlsClient, NamesTheAlertThatRefusesItsCertificate) {
    const auto& all = certificates();
    const Certificate future("tester", &all.authority, "", std::chrono::hours(24));
    const std::string refuses = "the server refuses the client certificate (alert: ";
    const struct {
        const Certificate* certificate;
        std::string expected;
    } cases[] = {{&all.client, "nothing"},
                 {nullptr, "the server wants a client certificate (alert: certificate required)"},
                 {&all.strangeClient, refuses + "unknown ca)"},
                 {&future, refuses + "bad certificate)"},
                 {&all.expiredClient, refuses + "certificate expired)"}};
    for (const auto& [certificate, expected] : cases) {
        TlsServer server(all.server, authority());
        Client client(server.port);
        if (certificate != nullptr)
            client.setCertificate(certificate->getFile(), certificate->getKeyFile());
        // What is read first, the alert or the connection's end, is a matter of time.
        for (int round = 0; round < 5; ++round) {
            const std::string found = failureOf(client);
            EXPECT_TRUE(boost::ends_with(found, expected)) << found;
            EXPECT_FALSE(boost::starts_with(found, unreached)) << found;
        }
    }
    TlsServer before(all.server, authority(), {}, TLS1_2_VERSION);
    Client client(before.port);
    client.setCertificate(all.strangeClient.getFile(), all.strangeClient.getKeyFile());
    EXPECT_EQ(failureOf(client), unreached + refuses + "unknown ca)");
    EXPECT_EQ(before.getCounters().failedHandshakes, 1U);
}

TEST(TlsClient, ContinuesSessionsUntilItsFilesChange) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        TlsServer server(certificates().server, authority(), {}, version);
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
        EXPECT_EQ(server.getNbFull(), 1U);
        EXPECT_EQ(server.getCounters().resumptions, 2U); // the refresh and the release

        std::ofstream(key.name) << "half a ke"; // it is being renewed
        EXPECT_EQ(failureOf(client), "nothing");
        EXPECT_EQ(server.getNbFull(), 1U);
        std::ofstream(certificate.name) << readFile(certificates().strangeClient.getFile());
        std::ofstream(key.name) << readFile(certificates().strangeClient.getKeyFile());
        EXPECT_NE(failureOf(client).find("unknown ca"), std::string::npos);
    }
}

TEST(TlsClient, CountsFilesAndHandshakeIntoTheExchange) {
    ScriptedServer silent([](const std::string&) { return ""; });
    TlsServer server(certificates().server);
    ClockJump clock;
    Client client(server.port);
    EXPECT_EQ(failureOf(client), "nothing");
    filesHang = true;
    client.setPort(silent.port);
    const auto start = BootClock::now();
    boost::thread taking([&] { EXPECT_EQ(failureOf(client), unreached + "Connection timed out"); });
    while (silent.count("open") == 0 && BootClock::now() - start < std::chrono::seconds(19)) {
        sleep(std::chrono::milliseconds(100));
        clock.advance(std::chrono::milliseconds(500));
    }
    filesHang = silent.count("open") == 1; // and not for ever where they are waited for
    EXPECT_TRUE(filesHang);
    clock.advance(std::chrono::ceil<std::chrono::milliseconds>(start + std::chrono::seconds(20) -
                                                               BootClock::now()));
    taking.join();
    EXPECT_LT(BootClock::now() - start, std::chrono::seconds(24)) << "5 for the files, and the 20";
    client.setPort(server.port);
    EXPECT_EQ(failureOf(client), "nothing");
    filesHang = false;
}

TEST(TlsClient, OfSettingsCanBeCancelled) {
    TlsServer server(certificates().server, authority());
    TestClient(server.server.port).take();
    const std::string settings = "TOKEN_SERVER=localhost\nTLS_PORT=" + std::to_string(server.port) +
                                 "\nTLS_CA=" + authority() +
                                 "\nTLS_CLIENT_CERT=" + certificates().client.getFile() +
                                 "\nTLS_CLIENT_KEY=" + certificates().client.getKeyFile();
    const auto client = createTokenClient(TokenSettings(TemporaryFile(settings).name));
    boost::thread waiting([&] { EXPECT_THROW(client->waitForToken(), WaitCancelled); });
    EXPECT_TRUE(server.server.hasWaiting(1));
    const auto start = BootClock::now();
    client->cancelWait();
    waiting.join();
    EXPECT_LT(BootClock::now() - start, std::chrono::milliseconds(400));
}

} // namespace
} // namespace norvane
