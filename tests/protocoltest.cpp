#include "testserver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace norvane {
namespace {

/// Plays one transcript of the protocol's document.
class Transcript {
public:
    void play(const std::string& line) {
        std::smatch match;
        const std::regex pool("\\(a pool of (\\d+) tokens?( and a line)?\\)");
        if (std::regex_match(line, match, pool))
            connect(static_cast<unsigned short>(std::stoi(match[1])), false, match[2].matched);
        else if (line == "(a server that takes labels)")
            connect(10, true);
        else if (std::regex_match(line, match, std::regex("\\((\\d+) seconds pass\\)")))
            clock.advance(boost::posix_time::seconds(std::stoi(match[1])));
        else if (line == "(the server closes the connection)")
            EXPECT_TRUE(client->ended());
        else if (std::regex_match(line, match, std::regex("C:( (.*))?")))
            send(match[2]);
        else if (boost::starts_with(line, "S: "))
            expect(line.substr(3));
        else
            ADD_FAILURE() << "not understood: " << line;
    }

private:
    void connect(unsigned short nbTokens, bool labels = false, bool queue = false) {
        server.reset(new TestServer(nbTokens, clock.get()));
        onServer(*server, [&] {
            server->server->setLabels(labels);
            server->server->setQueue(queue);
        });
        client.reset(new TestClient(server->port));
    }

    void send(std::string request) {
        if (!client)
            connect(10);
        for (const auto& [written, real] : ids)
            boost::replace_all(request, written, real);
        client->send(request + "\n");
        isTake = request == "TAKE_TOKEN" || request == "WAIT_TOKEN";
        // For the line to be in the server before time passes.
        if (boost::starts_with(request, "WAIT_TOKEN"))
            boost::this_thread::sleep(boost::posix_time::milliseconds(50));
    }

    /// The id in the document stands for the one that the server draws.
    void expect(const std::string& written) {
        const std::string reply = client->line();
        if (isTake && std::regex_match(written, std::regex("\\+OK \\d+"))) {
            EXPECT_TRUE(std::regex_match(reply, std::regex("\\+OK \\d+"))) << reply;
            ids[written.substr(4)] = reply.substr(4);
        } else {
            EXPECT_EQ(reply, written);
        }
    }

    /// In real time the wait for a token is over at once, and then it is looked up on this clock.
    TestClock clock{systemTime() - boost::posix_time::seconds(15)};
    boost::scoped_ptr<TestServer> server;
    boost::scoped_ptr<TestClient> client;
    std::map<std::string, std::string> ids;
    bool isTake = false;
};

TEST(Protocol, DocumentedTranscriptsHold) {
    std::ifstream document(SOURCE_DIR "/docs/protocol.md");
    boost::scoped_ptr<Transcript> transcript;
    int played = 0;
    for (std::string line; std::getline(document, line);) {
        if (line == "```transcript")
            transcript.reset(new Transcript), ++played;
        else if (line == "```")
            transcript.reset();
        else if (transcript)
            transcript->play(line);
    }
    EXPECT_GE(played, 9);
}

} // namespace
} // namespace norvane
