#include "base/tokenexception.h"
#include "becomes.h"
#include "flushes.h"
#include "pool/leasefile.h"
#include "process.h"
#include "testserver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <list>

namespace norvane {
namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

class Leases : public testing::Test {
protected:
    /// The ids in the file, which no server must have.
    std::size_t countRecords() { return LeaseFile(file.name).takeRecovered().size(); }

    const TemporaryFile file;
    /// The timers of sessions that begin now look at it in 50 ms.
    TestClock clock{bootTime() - seconds(20) + milliseconds(50)};
};

TEST_F(Leases, AreHeldAgainAfterARestartAsIfRefreshedThen) {
    TestClock clock{bootTime()}; // no session's timer goes by it for long
    std::string ids[3];
    {
        TestServer server(3, clock.get(), true, file.name);
        TestClient client(server.port);
        for (auto& id : ids)
            id = client.take();
        client.ask("RELEASE_TOKEN " + ids[2] + "\n");
        clock.advance(seconds(100));
        EXPECT_EQ(client.ask("REFRESH_TOKEN " + ids[0] + "\n"), "+OK Token refreshed");
    }
    EXPECT_EQ(countRecords(), 2U);
    {
        TestServer smaller(1, clock.get(), true, file.name);
        TestClient client(smaller.port);
        EXPECT_EQ(client.ask("NB_FREE_TOKENS\n"), "+OK 0");
        clock.advance(tokenTimeout);
        EXPECT_EQ(client.ask("REFRESH_TOKEN " + ids[1] + "\n"), "+OK Token refreshed");
        EXPECT_EQ(client.ask("RELEASE_TOKEN " + ids[0] + "\n"), "+OK Token released");
        EXPECT_TRUE(smaller.log.waitFor("1 taken token(s), 0 free token(s)\n"));
        EXPECT_EQ(client.ask("TAKE_TOKEN\n"), "-ERR No token available. Please wait.");
        clock.advance(tokenTimeout + seconds(1));
        const std::string last = client.take();
        EXPECT_EQ(smaller.log.count("** Token taken ( " + last), 1);
    }
    EXPECT_EQ(countRecords(), 1U) << "the lapsed one is gone with the take that got its token";
}

TEST_F(Leases, TakeIsAnsweredWhenItIsDurableAndHoldsUpNobody) {
    TestServer server(4, clock.get(), true, file.name);
    TestClient taker(server.port);
    TestClient gone(server.port);
    Flushes flushes(Flushes::wait);
    taker.send("TAKE_TOKEN\n");
    gone.send("TAKE_TOKEN\n");
    const auto freeBecome = [&](const std::string& number) {
        TestClient witness(server.port);
        return becomes([&] { return witness.ask("NB_FREE_TOKENS\n") == "+OK " + number; });
    };
    EXPECT_TRUE(freeBecome("2"));
    gone.reset();
    taker.send("PING\n");
    clock.advance(seconds(30)); // longer than the idle limit
    boost::this_thread::sleep(milliseconds(100));
    TestClient late(server.port);
    late.send("TAKE_TOKEN\n");
    EXPECT_TRUE(freeBecome("1"));
    EXPECT_EQ(server.log.count("** Token taken"), 0);
    EXPECT_EQ(taker.socket.available(), 0U);
    clock.advance(tokenTimeout - seconds(20));
    flushes.set(Flushes::pass);
    EXPECT_EQ(taker.line(), "-ERR The lease has lapsed before it was recorded.");
    EXPECT_EQ(taker.line(), "+OK PONG");
    EXPECT_TRUE(boost::starts_with(late.line(), "+OK "));
    EXPECT_EQ(taker.ask("NB_FREE_TOKENS\n"), "+OK 3");
    EXPECT_EQ(server.log.count("** Token taken"), 1);
}

TEST_F(Leases, HundredsOfTakesShareAFlush) {
    TestServer server(300, clock.get(), true, file.name);
    std::list<TestClient> takers;
    Flushes flushes(Flushes::wait);
    for (int more = 0; more < 200; ++more) {
        takers.emplace_back(server.port);
        takers.back().send("TAKE_TOKEN\n");
    }
    TestClient witness(server.port);
    EXPECT_TRUE(becomes([&] { return witness.ask("NB_FREE_TOKENS\n") == "+OK 100"; }));
    std::uint64_t seen = 0;
    std::uint64_t mostAtOnce = 0;
    const std::function<void()> look = [&] {
        const auto takes = server.server->getCounters().takes;
        mostAtOnce = std::max(mostAtOnce, takes - std::exchange(seen, takes));
        if (takes < 200)
            server.server->getIoService().post(look);
    };
    onServer(server, look);
    flushes.set(Flushes::pass);
    for (auto& taker : takers)
        EXPECT_TRUE(boost::starts_with(taker.line(), "+OK "));
    EXPECT_LE(flushes.count(), 3);
    onServer(server, [&] { EXPECT_LE(mostAtOnce, 50U) << "takes answered in one turn"; });
}

TEST_F(Leases, DiskThatFailsRefusesTakesUntilItWorksAgain) {
    {
        TestServer server(2, clock.get(), true, file.name);
        TestClient client(server.port);
        const std::string first = client.take();
        testing::internal::CaptureStderr();
        Flushes flushes(Flushes::fail);
        for (int again = 0; again < 2; ++again)
            EXPECT_TRUE(boost::starts_with(client.ask("TAKE_TOKEN\n"),
                                           "-ERR The token cannot be recorded: "));
        EXPECT_EQ(client.ask("RELEASE_TOKEN " + first + "\n"), "+OK Token released");
        EXPECT_EQ(client.ask("NB_FREE_TOKENS\n"), "+OK 2");
        flushes.set(Flushes::pass);
        client.take();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 2) << told;
        EXPECT_NE(told.find("[" + file.name + "]"), std::string::npos) << told;
        EXPECT_EQ(server.log.count("** Token taken"), 2);
    }
    const Flushes full(Flushes::fail);
    EXPECT_EQ(countRecords(), 1U) << "what was released meanwhile is not forgotten";
}

TEST_F(Leases, LabelThatCannotBeWrittenLeavesItsLeaseRecorded) {
    {
        TestServer server(2, clock.get(), true, file.name,
                          [](TokenServer& made) { made.setLabels(true); });
        TestClient client(server.port);
        const std::string id = client.take();
        Flushes flushes(Flushes::fail);
        EXPECT_EQ(client.ask("LABEL_TOKEN " + id + " make\n"), "+OK Token labelled");
        EXPECT_EQ(client.ask("TAKE_TOKEN\n").substr(0, 4), "-ERR");
        flushes.set(Flushes::fail);
        EXPECT_TRUE(becomes([&] { return flushes.count() > 0; })) << "no further write is tried";
        flushes.set(Flushes::pass);
        EXPECT_TRUE(becomes([&] { return !server.server->getJournal()->getFigures().failing; }));
    }
    EXPECT_EQ(countRecords(), 1U);
}

TEST_F(Leases, FileThatIsMovedTakesNoMoreRecords) {
    TestServer server(2, clock.get(), true, file.name);
    TestClient client(server.port);
    client.take();
    std::filesystem::rename(file.name, file.name + "x");
    for (int isLinked = 0; isLinked < 2; ++isLinked) {
        EXPECT_EQ(client.ask("TAKE_TOKEN\n"),
                  "-ERR The token cannot be recorded: the lease file was moved or replaced");
        if (isLinked == 0)
            std::filesystem::create_symlink(file.name + "x", file.name);
    }
    std::filesystem::rename(file.name + "x", file.name);
    client.take();
}

TEST_F(Leases, FileThatCannotBeUsedIsNamedAndLeftAlone) {
    const auto refusal = [](const std::string& name) -> std::string {
        try {
            LeaseFile used(name);
        } catch (const TokenException& exception) {
            EXPECT_NE(exception.getExplanation().find("[" + name + "]: "), std::string::npos);
            return exception.getExplanation().substr(exception.getExplanation().rfind("]: ") + 3);
        }
        return "none";
    };
    const TemporaryFile text("NB_TOKENS=10\n");
    EXPECT_EQ(refusal(text.name), "file is not a database");
    EXPECT_EQ(readFile(text.name), "NB_TOKENS=10\n");
    EXPECT_EQ(refusal("/no/such/file"), "No such file or directory");
    EXPECT_EQ(refusal(testing::TempDir()), "Is a directory");
    SQLite::Database(text.name + "x", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec("CREATE TABLE lease (id)");
    EXPECT_EQ(refusal(text.name + "x"), "it is the database of another program");
    std::filesystem::remove(text.name + "x");

    LeaseFile(file.name).write({{}, {{7, LeaseRecord{7, "127.0.0.1", systemTime()}}}});
    std::filesystem::create_hard_link(file.name, file.name + "x");
    EXPECT_EQ(refusal(file.name), "it has several names (hard links)");
    std::filesystem::remove(file.name + "x");
    std::fstream(file.name, std::ios::in | std::ios::out).seekp(4096) << "rubbish";
    const std::string damaged = readFile(file.name);
    EXPECT_NE(refusal(file.name), "none");
    EXPECT_EQ(readFile(file.name), damaged);
}

TEST_F(Leases, OneServerHasTheFileAlsoInTheBackground) {
    const auto start = [&](unsigned short port, const std::string& leases, const char* option) {
        const TemporaryFile settings("NB_TOKENS=1\nPORT=" + std::to_string(port) +
                                     "\nLEASES=file\nLEASES_FILE=" + leases + "\n");
        Process server({TOKENSERVER, option}, {"NORVANE_CONFIG=" + settings.name});
        EXPECT_TRUE(becomes([&] {
            return !server.errors().empty() ||
                   server.output().find("Server started") != std::string::npos;
        }));
        return server;
    };
    const unsigned short port = findFreePort();
    const TemporaryFile link;
    std::filesystem::remove(link.name);
    std::filesystem::create_symlink(file.name, link.name);
    {
        const auto first = start(port, file.name, "background");
        EXPECT_EQ(first.wait(), 0); // but not what it has started
        auto second = start(findFreePort(), link.name, "-X");
        EXPECT_EQ(second.wait(), 1);
        EXPECT_TRUE(boost::ends_with(
            second.errors(), link.name + "]: another server has it, or somebody reads it\n"));
        TestClient(port).take();
    }                                           // killed
    for (int tries = 0; tries < 100; ++tries) { // the system takes a moment to end a process
        const auto third = start(port, link.name, "-X");
        if (third.errors().empty()) {
            EXPECT_EQ(TestClient(port).ask("NB_FREE_TOKENS\n"), "+OK 0");
            return;
        }
    }
    FAIL() << "the file stays locked";
}

} // namespace
} // namespace norvane
