#include "program/entry.h"
#include "certificates.h"
#include "config/tokensettings.h"
#include "process.h"
#include "testserver.h"

#include <gtest/gtest.h>
#include <list>

namespace norvane {
namespace {

const std::string versionLines = "Norvane 3.0 (MacOS32, build 20130522)\n"
                                 "Copyright (C) 2013 the Norvane developers\n"
                                 "All rights reserved.\n\n";
const std::string banner = versionLines + "Nb tokens    : 3\n"
                                          "=======================================\n\n"
                                          "Server is running...\n\n";

class Entry : public testing::Test {
protected:
    const unsigned short port = findFreePort();
    // Beyond 16 bits, which is cut off.
    const TemporaryFile settings{"NB_TOKENS=3\nPORT=" + std::to_string(65536 + port) + "\n"};
    const std::vector<std::string> environment{"NORVANE_CONFIG=" + settings.name};
};

TEST_F(Entry, ServesInTheForeground) {
    Process server({TOKENSERVER, "-X", "whatever"}, environment);
    ASSERT_TRUE(server.waitForOutput("Server started...\n"));
    EXPECT_EQ(TestClient(port).ask("NB_TOKENS\n"), "+OK 3");
    EXPECT_TRUE(server.waitForOutput("** Connection ended"));
    EXPECT_EQ(server.output(), banner + "Server started...\n** New connection from 127.0.0.1\n"
                                        "** Connection ended from 127.0.0.1\n");

    Process second({TOKENSERVER, "--foreground"}, environment);
    EXPECT_EQ(second.wait(), exitFailure);
    EXPECT_EQ(second.output(), banner);
    EXPECT_EQ(second.errors(), "An error occured : bind: Address already in use\n");
    EXPECT_FALSE(catches(server, SIGTERM)); // it ends the server at once
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), -SIGTERM);
}

TEST_F(Entry, RaisesItsDescriptorLimit) {
    Process server({"sh", "-c", "ulimit -Sn 20; exec " TOKENSERVER " -X"}, environment);
    ASSERT_TRUE(server.waitForOutput("Server started...\n"));
    std::list<TestClient> clients;
    for (int more = 0; more < 30; ++more) {
        clients.emplace_back(port);
        EXPECT_EQ(clients.back().ask("PING\n"), "+OK PONG");
    }
}

TEST_F(Entry, StrictTellsWhatItUsesAndRefusesWhatItDoesNotUnderstand) {
    const auto text = "NB_TOKENS=3\nSTRICT=yes\nPORT=" + std::to_string(port) + "\n";
    const TemporaryFile strict(text);
    Process server({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + strict.name});
    ASSERT_TRUE(server.waitForOutput("Server started...\n"));
    EXPECT_EQ(server.output(), banner + "Server started...\n");
    EXPECT_EQ(server.errors(),
              "tokenserver: settings " + strict.name + ", port " + std::to_string(port) + "\n");

    for (const char* wrong : {"PROT=1", "PORT=0", "STRICT=1", "TOKEN_SERVER="}) {
        const TemporaryFile file(text + wrong);
        Process refused({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + file.name});
        EXPECT_EQ(refused.wait(), exitFailure) << wrong;
        EXPECT_EQ(refused.output(), versionLines);
        EXPECT_EQ(refused.errors().substr(0, 26), "An error occured : ERROR [");
    }
}

TEST_F(Entry, TellsWhetherTlsKeepsAnybodyOut) {
    const auto& all = certificates();
    const std::string authority = all.authority.getFile();
    const std::pair<std::string, std::string> cases[] = {
        {"EVENT_LOG=", "need no certificate: TLS_CLIENT_CA is not set\n"},
        {"EVENT_LOG=", "tokenserver: EVENT_LOG in ["},
        {"TLS_CLIENT_CA=" + authority, "must show a certificate of an authority in [" + authority},
        {"TLS_CLIENT_CA=", "Property 'TLS_CLIENT_CA' in file ["},
    };
    for (const auto& [line, expected] : cases) {
        const std::string used = std::to_string(port); // twice, so that it ends
        std::string text = "NB_TOKENS=3\nTOKEN_SERVER=\nTLS_PORT=7464\nPORT=" + used;
        text.append("\nADMIN_PORT=").append(used);
        text.append("\nTLS_CERT=").append(all.server.getFile());
        text.append("\nTLS_KEY=").append(all.server.getKeyFile());
        const TemporaryFile file(text.append("\n").append(line));
        const Process server({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + file.name});
        EXPECT_EQ(server.wait(), exitFailure);
        EXPECT_NE(server.errors().find(expected), std::string::npos) << server.errors();
    }
}

TEST_F(Entry, ServerIsAsStrictAsItsSettings) {
    const TemporaryFile leases;
    const std::pair<std::string, bool> cases[] = {
        {"STRICT=no", false},
        {"STRICT=yes", true},
        {"LEASES=file\nLEASES_FILE=" + leases.name, true}, // whose leases outlive it
    };
    for (const auto& [line, strict] : cases) {
        const TemporaryFile file("NB_TOKENS=3\n" + line + "\n");
        const boost::scoped_ptr<TokenServer> server(createTokenServer(TokenSettings(file.name)));
        EXPECT_EQ(server->isStrict(), strict) << line;
    }
}

} // namespace
} // namespace norvane
