#include "cluster/leadership.h"

#include "clockjump.h"
#include "cluster/election.h"
#include "cluster/etcdjournal.h"
#include "cluster/leasetable.h"
#include "etcdmember.h"
#include "pool/idsource.h"

#include <algorithm>
#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <csignal>
#include <gtest/gtest.h>

namespace norvane {
namespace {

const std::string noSpace = "etcdserver: mvcc: database space exceeded";

/// A server's term as the active one, with a real member of etcd, on the test's own thread.
class LeadershipTest : public testing::Test {
protected:
    LeadershipTest() {
        const auto won = takeTurn(election);
        EXPECT_TRUE(won.isOwn);
        leadership = boost::make_shared<Leadership>(
            boost::ref(ioService), members, keys, *won.leader, won.leaseId, won.sent,
            [this](const std::string& reason) { loss = "lost" + reason; });
        journal.begin(*leadership, 2000);
    }

    Election::Outcome takeTurn(Election& taking) {
        Election::Outcome found;
        taking.takeTurn([&](const auto& outcome) { found = outcome; });
        run([&] { return found.answered; });
        return found;
    }
    /// Runs the event loop until then, or for 10 seconds.
    template <typename Condition>
    void run(Condition condition) {
        run(ioService, condition);
    }
    template <typename Condition>
    static void run(boost::asio::io_service& loop, Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        loop.restart();
        while (!condition() && std::chrono::steady_clock::now() < end)
            loop.run_one_until(end);
        EXPECT_TRUE(condition());
    }
    /// What nobody but the active server should do; etcd's answer. The active server stands still
    /// meanwhile, so that it does not notice before its next call.
    nlohmann::json meddle(const std::string& path, const nlohmann::json& body) {
        EtcdAnswer found;
        other.post(path, body, [&](const EtcdAnswer& answer) { found = answer; });
        run(meddling, [&] { return found.arrived && found.error.empty(); });
        return found.body;
    }
    /// The most leases that were recorded at any of etcd's revisions.
    std::size_t countMost() {
        std::size_t most = 0;
        for (std::int64_t revision = 2, last = 2; revision <= last; ++revision) {
            const auto table = meddle(
                "/v3/kv/range",
                etcd::rangePrefix(keys.getFirstLease(), keys.getEndOfLeases(), 0, revision).body);
            most = std::max(most, etcd::getKeyValues(table).size());
            last = etcd::getRevision(table);
        }
        return most;
    }
    void put(const std::string& key, const std::string& value) {
        meddle("/v3/kv/put", etcd::put(key, value).body);
    }
    void setNoSpace(const std::string& action) {
        meddle("/v3/maintenance/alarm", {{"action", action}, {"alarm", "NOSPACE"}});
    }
    std::string record(TokenId id) {
        std::string result = "pending";
        journal.record({id, "10.0.0.1", {}, {}},
                       [&](const std::string& failure) { result = failure; });
        run([&] { return result != "pending"; });
        return result;
    }
    /// Has these recorded, from the one to before the other, and waits for the last one.
    std::string recordAll(TokenId begin, TokenId end) {
        for (; begin + 1 < end; ++begin)
            journal.record({begin, {}, {}, {}}, [](const std::string&) {});
        return record(begin);
    }
    std::string confirm() {
        std::string result;
        leadership->confirm([&](bool active) { result = active ? "active" : "not active"; });
        run([&] { return !result.empty(); });
        return result;
    }
    std::vector<TokenId> readTable(std::size_t nbExpected = 0) {
        std::vector<TokenId> ids;
        bool ended = false;
        LeaseTable table(ioService, members, keys);
        table.read(
            1, nbExpected,
            [&](const auto& page) {
                for (const auto& lease : page)
                    ids.push_back(lease.id);
            },
            [&] { ended = true; });
        run([&] { return ended; });
        return ids;
    }

    EtcdMember etcd;
    boost::asio::io_service ioService;
    const PoolKeys keys{"/test/pool"};
    const boost::shared_ptr<EtcdMembers> members =
        boost::make_shared<EtcdMembers>(parseEtcdEndpoints(etcd.getEndpoint()));
    boost::asio::io_service meddling;
    EtcdClient other{meddling, members};
    Election election{ioService, members, keys, {"10.0.0.9", 7462}};
    EtcdJournal journal{ioService, keys};
    boost::shared_ptr<Leadership> leadership;
    std::string loss;
};

TEST_F(LeadershipTest, WritesOnceWhateverBecomesOfTheAnswers) {
    EXPECT_EQ(record(1), "");
    EXPECT_EQ(record(2), "");
    journal.forget(1);
    etcd.signal(SIGSTOP);
    bool recorded = false;
    journal.record({3, {}, {}, {}},
                   [&](const std::string& failure) { recorded = failure.empty(); });
    ioService.restart();
    ioService.run_for(std::chrono::milliseconds(2800)); // it is sent a second time
    EXPECT_FALSE(recorded);
    etcd.signal(SIGCONT);
    run([&] { return recorded; });
    EXPECT_EQ(record(4), "");
    EXPECT_EQ(readTable(), (std::vector<TokenId>{2, 3, 4}));

    // More than a transaction, or a page, takes; an id that goes and comes again.
    for (TokenId id = 5; id < 2000; ++id)
        journal.record({id, {}, {}, {}}, [](const std::string&) {});
    journal.forget(5);
    EXPECT_EQ(record(5), "");
    EXPECT_EQ(readTable().size(), 1998);
    EXPECT_EQ(loss, "");

    // What went through though nobody heard of it.
    const auto number = std::to_string(leadership->getNbWritten() + 1);
    put(keys.getBatch(), number);
    EXPECT_EQ(record(6), "");
    EXPECT_EQ(confirm(), "active");
    EXPECT_EQ(loss, "");
}

TEST_F(LeadershipTest, ReadsEachLeaseOnceHoweverTheTableIsDivided) {
    std::vector<TokenId> ids = {0, idLimit - 1, idLimit, 4294967295};
    std::vector<etcd::Operation> operations = {etcd::put(keys.getFirstLease() + "odd", "")};
    for (TokenId border = 1; border < 41; ++border)
        for (const TokenId before : {1U, 0U})
            ids.push_back(static_cast<TokenId>(border * std::uint64_t(idLimit) / 41) - before);
    for (const TokenId id : ids)
        operations.push_back(etcd::put(keys.getLease(id), "{}"));
    meddle("/v3/kv/txn", etcd::transaction({}, operations));
    auto found = readTable(40000);
    std::sort(ids.begin(), ids.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, ids);
}

TEST_F(LeadershipTest, IsValidOnlyForFiveSecondsWithoutProof) {
    EXPECT_EQ(confirm(), "active");
    EXPECT_TRUE(leadership->isValid());
    etcd.signal(SIGSTOP);
    ClockJump clock;
    clock.advance(std::chrono::milliseconds(4500));
    EXPECT_TRUE(leadership->isValid());
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(leadership->isValid());
    etcd.signal(SIGCONT);
    EXPECT_EQ(confirm(), "active");
    EXPECT_TRUE(leadership->isValid());
}

TEST_F(LeadershipTest, StaysActiveWhileEtcdHasNoSpace) {
    int recoveries = 0;
    journal.setRecoveryHandler([&] { ++recoveries; });
    recordAll(1, 300);
    run([&] { return !journal.isBusy(); });
    setNoSpace("ACTIVATE");
    for (TokenId id = 1; id < 300; ++id)
        journal.forget(id);
    EXPECT_EQ(record(300), noSpace);
    EXPECT_FALSE(leadership->isWriting()); // not at once again
    recordAll(1000, 1200);
    EXPECT_EQ(record(1200), noSpace);
    EXPECT_EQ(confirm(), "active");
    EXPECT_TRUE(journal.isFailing());
    EXPECT_FALSE(journal.isBusy());
    Election another(ioService, members, keys, {"10.0.0.8", 7462});
    EXPECT_EQ(takeTurn(another).leader->address.host, "10.0.0.9");

    // What was refused is none of what is left to be forgotten.
    setNoSpace("DEACTIVATE");
    const auto nbWrites = journal.getFigures().writes;
    run([&] { return recoveries == 1 && !journal.isBusy(); });
    EXPECT_EQ(journal.getFigures().writes, nbWrites + 3);
    EXPECT_EQ(readTable(), std::vector<TokenId>());
    EXPECT_EQ(record(302), "");
}

TEST_F(LeadershipTest, ForgetsOfWhatWasRefusedOnlyWhatMayHaveBeenWritten) {
    int recoveries = 0;
    journal.setRecoveryHandler([&] { ++recoveries; });
    put(keys.getLease(1), "{}");
    put(keys.getLease(2), "{}"); // as a try may do that is not answered
    setNoSpace("ACTIVATE");
    EXPECT_EQ(record(1), noSpace);
    setNoSpace("DEACTIVATE");
    run([&] { return recoveries == 1; }); // though nothing waits
    setNoSpace("ACTIVATE");
    etcd.signal(SIGSTOP);
    std::string refusal;
    journal.record({2, {}, {}, {}}, [&](const std::string& failure) { refusal = failure; });
    ioService.restart();
    ioService.run_for(std::chrono::milliseconds(2800)); // it is sent a second time
    EXPECT_EQ(refusal, "");
    etcd.signal(SIGCONT);
    run([&] { return !refusal.empty(); });
    setNoSpace("DEACTIVATE");
    run([&] { return recoveries == 2 && !journal.isBusy(); });
    EXPECT_EQ(readTable(), std::vector<TokenId>{1});
}

TEST_F(LeadershipTest, RecordsNoMoreThanThePoolHasAndWaitsForNoMoreForgetsThanThatTakes) {
    journal.begin(*leadership, 600);
    recordAll(1, 601);
    const auto nbWrites = journal.getFigures().writes;
    for (TokenId id = 1; id <= 600; ++id)
        journal.forget(id);
    EXPECT_EQ(recordAll(1000, 1010), "");
    EXPECT_LE(journal.getFigures().writes - nbWrites, 2U) << "it waits for what it does not need";
    // What comes again before it is forgotten, and what ends before it is recorded.
    journal.forget(1001);
    recordAll(1001, 1002);
    journal.label(1002, "x");
    journal.forget(1002);
    journal.record({2000, {}, {}, {}}, [](const std::string&) {});
    journal.forget(2000);
    run([&] { return !journal.isBusy(); });
    EXPECT_EQ(readTable().size(), 9U);
    EXPECT_EQ(countMost(), 600U) << "whoever takes over then has more leases than tokens";

    recordAll(4000, 4300);
    journal.begin(*leadership, 100); // as where the pool was made smaller
    for (TokenId id = 4000; id < 4250; ++id)
        journal.forget(id);
    EXPECT_EQ(record(5000), "");
    EXPECT_LE(readTable().size(), 100U);
}

TEST_F(LeadershipTest, IsWonWhereEtcdTakesLongerThanASecondToWrite) {
    Election slow(ioService, members, PoolKeys("/test/other"), {"10.0.0.9", 7462});
    Election::Outcome won;
    for (int tries = 0; !won.isOwn && tries < 5; ++tries) { // the machine may be slow too
        etcd.signal(SIGSTOP);
        boost::asio::steady_timer timer(ioService, std::chrono::milliseconds(1300));
        timer.async_wait([&](const boost::system::error_code&) { etcd.signal(SIGCONT); });
        won = takeTurn(slow);
    }
    EXPECT_TRUE(won.isOwn);
}

TEST_F(LeadershipTest, WritesNothingOnceItIsLost) {
    put(keys.getActive(), "{}");
    EXPECT_EQ(record(1), "this server is not the active one any more");
    EXPECT_FALSE(leadership->isValid());
    EXPECT_EQ(loss, "lost");
    EXPECT_EQ(readTable(), std::vector<TokenId>());
}

TEST_F(LeadershipTest, GivesUpWhatHasGoneBackInTime) {
    EXPECT_EQ(record(1), "");
    EXPECT_EQ(record(2), "");
    put(keys.getBatch(), "1");
    EXPECT_EQ(confirm(), "not active");
    EXPECT_NE(loss.find("back in time"), std::string::npos);
}

TEST_F(LeadershipTest, ResignsSoThatAnotherMayTakeOver) {
    bool resigned = false;
    leadership->resign([&] { resigned = true; });
    EXPECT_FALSE(leadership->isValid());
    run([&] { return resigned; });
    Election another(ioService, members, keys, {"10.0.0.8", 7462});
    EXPECT_TRUE(takeTurn(another).isOwn);
    const auto found = takeTurn(election);
    EXPECT_FALSE(found.isOwn);
    EXPECT_EQ(found.leader->address.host, "10.0.0.8");
}

} // namespace
} // namespace norvane
