// What is left when a server that keeps its leases in a file is killed at work.

#include "becomes.h"
#include "pool/leasefile.h"
#include "process.h"
#include "testserver.h"

#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace norvane {
namespace {

constexpr unsigned seed = 7462;
constexpr int nbRounds = 30;
constexpr std::size_t nbClients = 20;
constexpr std::size_t nbTokens = 12; // not enough for all, so that takes wait for releases

/// Takes, refreshes and releases until its server is gone.
class CrashClient {
public:
    /// nbTaken: to be counted up with each take.
    CrashClient(unsigned number, std::atomic<unsigned>& nbTaken)
        : nbTaken(nbTaken), random(seed + number) {}

    void work(unsigned short port) {
        try {
            TestClient server(port);
            while (step(server)) {
            }
        } catch (const boost::system::system_error&) {
            // The server was killed before the client could connect or send.
        }
    }

    std::string held; ///< the id that it was given and has not begun to release, if any

private:
    /// One request; false if no reply came.
    bool step(TestClient& server) {
        if (held.empty()) {
            const std::string reply = server.ask("TAKE_TOKEN\n");
            if (isAnswered(reply) && reply != "-ERR No token available. Please wait.") {
                EXPECT_EQ(reply.substr(0, 4), "+OK ");
                held = reply.substr(4);
                ++nbTaken;
            }
            return isAnswered(reply);
        }
        const bool refreshes = random() % 2 == 0;
        const std::string id = held;
        if (!refreshes)
            held.clear();
        const auto reply =
            server.ask((refreshes ? "REFRESH_TOKEN " : "RELEASE_TOKEN ") + id + "\n");
        if (isAnswered(reply)) {
            EXPECT_EQ(reply, refreshes ? "+OK Token refreshed" : "+OK Token released");
        }
        return isAnswered(reply);
    }

    static bool isAnswered(const std::string& reply) { return !boost::ends_with(reply, "(end)"); }

    std::atomic<unsigned>& nbTaken;
    std::mt19937 random;
};

class Crash : public testing::Test {
protected:
    Crash() {
        for (unsigned number = 1; number <= nbClients; ++number)
            clients.emplace_back(number, nbTaken);
        std::filesystem::create_directory(directory + "/copy");
        std::ofstream(directory + "/settings")
            << "NB_TOKENS=" << nbTokens << "\nPORT=" << port
            << "\nLEASES=file\nLEASES_FILE=" << directory << "/leases\n";
    }
    ~Crash() override { std::filesystem::remove_all(directory); }

    Process startServer() const {
        Process server({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + directory + "/settings"});
        EXPECT_TRUE(server.waitForOutput("Server started...\n")) << server.errors();
        return server;
    }

    /// Ends the server while all clients are at work, after a few takes.
    void kill(const Process& server) {
        boost::thread_group threads;
        for (auto& client : clients)
            threads.create_thread([this, &client] { client.work(port); });
        const unsigned enough = nbTaken + 1 + static_cast<unsigned>(random() % 100);
        EXPECT_TRUE(becomes([&] { return nbTaken >= enough; }));
        boost::this_thread::sleep(boost::posix_time::microseconds(random() % 3000));
        server.signal(SIGKILL);
        server.wait();
        threads.join_all();
    }

    /// The ids in the lease file; read in a copy, so that the server finds what it has left itself.
    std::set<std::string> recorded() const {
        std::set<std::string> ids;
        for (const char* file : {"/leases", "/leases-wal"})
            std::filesystem::copy(directory + file, directory + "/copy" + file,
                                  std::filesystem::copy_options::overwrite_existing);
        LeaseFile copy(directory + "/copy/leases");
        for (const auto& lease : copy.takeRecovered())
            ids.insert(std::to_string(lease.id));
        return ids;
    }

    /// What the next server holds is what was recorded; all but what clients hold is given back.
    void check(const std::set<std::string>& ids) {
        EXPECT_LE(ids.size(), nbTokens);
        auto left = ids;
        TestClient server(port);
        EXPECT_EQ(server.ask("NB_FREE_TOKENS\n"), "+OK " + std::to_string(nbTokens - ids.size()));
        for (const auto& client : clients) {
            if (client.held.empty())
                continue;
            EXPECT_EQ(server.ask("REFRESH_TOKEN " + client.held + "\n"), "+OK Token refreshed");
            EXPECT_EQ(left.erase(client.held), 1U) << "not recorded, or another's: " << client.held;
        }
        for (const auto& id : left)
            EXPECT_EQ(server.ask("RELEASE_TOKEN " + id + "\n"), "+OK Token released");
    }

    /// In memory where that is possible: what the server has written survives it there too, and no
    /// disk that others keep busy holds the test up.
    const std::string directory = [] {
        const bool hasMemory = std::filesystem::is_directory("/dev/shm");
        std::string name = (hasMemory ? "/dev/shm/" : testing::TempDir()) + "norvane-crash-XXXXXX";
        return std::string(mkdtemp(name.data()));
    }();
    const unsigned short port = findFreePort();
    std::atomic<unsigned> nbTaken{0};
    std::vector<CrashClient> clients;
    std::mt19937 random{seed};
};

TEST_F(Crash, EveryLeaseThatWasAnsweredOutlivesTheServerAndNoneTooMany) {
    std::set<std::string> ids;
    for (int round = 1; round <= nbRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const Process server = startServer();
        check(ids);
        kill(server);
        ids = recorded();
    }
    const Process server = startServer();
    check(ids);
}

} // namespace
} // namespace norvane
