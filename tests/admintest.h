#pragma once

#include "process.h"
#include "testserver.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>
#include <list>
#include <nlohmann/json.hpp>

namespace norvane {

using nlohmann::json;

/// A server's program with an admin port, a client, and what the settings say more.
class AdminTest : public testing::Test {
protected:
    Process start(const std::string& more,
                  const std::vector<std::string>& command = {TOKENSERVER, "-X"}) {
        settings.emplace_back("NB_TOKENS=2\nSTRICT=yes\nPORT=" + std::to_string(port) +
                              "\nADMIN_PORT=" + std::to_string(admin) + "\n" + more);
        Process server(command, {"NORVANE_CONFIG=" + settings.back().name});
        EXPECT_TRUE(server.waitForOutput("Server started...\n")) << server.errors();
        return server;
    }

    /// All that comes back until the connection ends.
    std::string exchange(const std::string& sent) const {
        TestClient client(admin);
        client.send(sent);
        boost::asio::streambuf received;
        boost::system::error_code ignored; // the end, or a reset
        boost::asio::read(client.socket, received, ignored);
        return {boost::asio::buffers_begin(received.data()),
                boost::asio::buffers_end(received.data())};
    }
    std::string get(const std::string& path, const std::string& more = "") const {
        return exchange("GET " + path + " HTTP/1.0\r\n" + more + "\r\n");
    }
    static std::string statusOf(const std::string& answer) { return answer.substr(9, 3); }
    json read(const std::string& path) const {
        const std::string answer = get(path);
        return json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    }
    std::string take() const { return TestClient(port).take(); }

    const unsigned short port = findFreePort();
    const unsigned short admin = findFreePort();
    std::list<TemporaryFile> settings;
    const TemporaryFile file;
};

} // namespace norvane
