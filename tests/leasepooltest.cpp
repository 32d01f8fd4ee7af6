#include "pool/leasepool.h"

#include "testserver.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace norvane {
namespace {

using boost::posix_time::microseconds;

/// A pool that is told which id comes next.
struct ScriptedPool {
    ScriptedPool(std::size_t size, const TestClock& clock)
        : pool(size, clock.get(), {[this] { return next; }, false}) {}
    bool take(TokenId id) {
        next = id;
        const auto taken = pool.take();
        EXPECT_EQ(taken.value_or(id), id);
        return taken.has_value();
    }

    TokenId next = 0;
    LeasePool pool;
};

TEST(LeasePool, IsResetWithoutAnEndOfItsLeases) {
    TestClock clock;
    ScriptedPool scripted(1, clock);
    LeasePool& pool = scripted.pool;
    pool.setEndHandler([](TokenId id, LeaseEnd) { ADD_FAILURE() << id << " is forgotten"; });
    EXPECT_TRUE(scripted.take(7));
    pool.reset(2);
    EXPECT_EQ(pool.getNbFree(), 2U);
    pool.restore({LeaseRecord{8}});
    pool.restore({LeaseRecord{9}, LeaseRecord{10}});
    EXPECT_FALSE(scripted.take(11));
    EXPECT_EQ(pool.getNbHeld(), 3U);
}

/// The same bookkeeping as a walk over all leases.
class WalkedPool {
public:
    WalkedPool(std::size_t size, const TestClock& clock) : size(size), clock(clock) {}
    bool take(TokenId id) {
        return sweep(), leases.size() < size && (leases[id] = clock.now(), true);
    }
    bool renew(TokenId id) {
        return sweep(), leases.count(id) != 0 && (leases[id] = clock.now(), true);
    }
    bool drop(TokenId id) { return sweep(), leases.erase(id) != 0; }
    bool isHeld(TokenId id) { return sweep(), leases.count(id) != 0; }
    std::size_t getNbHeld() { return sweep(), leases.size(); }

private:
    void sweep() {
        if (std::exchange(swept, clock.now()) == clock.now())
            return;
        for (auto lease = leases.begin(); lease != leases.end();)
            lease = lease->second + tokenTimeout < clock.now() ? leases.erase(lease) : ++lease;
    }

    const std::size_t size;
    const TestClock& clock;
    std::map<TokenId, Time> leases;
    Time swept;
};

TEST(LeasePool, StampsALeaseWhenItsIdIsDrawn) {
    TestClock clock;
    const auto draw = [&] { return clock.advance(microseconds(1)), TokenId(7); };
    LeasePool pool(1, clock.get(), {draw, false});
    pool.take();
    clock.advance(tokenTimeout);
    EXPECT_TRUE(pool.isHeld(7));
}

/// What stands recorded: as much as the pool has tokens, and each id once.
class WatchedRecords {
public:
    WatchedRecords(LeasePool& pool, std::size_t size) : size(size) {
        pool.setEndHandler([this](TokenId id, LeaseEnd) { EXPECT_EQ(ids.erase(id), 1U); });
    }
    void add(TokenId id) {
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_LE(ids.size(), size);
    }

    std::set<TokenId> ids;

private:
    const std::size_t size;
};

/// Also while many lapsed leases wait to be ended.
TEST(LeasePool, AgreesWithAWalkOverAllLeasesAlsoWhenTheClockStepsBack) {
    constexpr std::size_t size = 400;
    TestClock clock;
    ScriptedPool scripted(size, clock);
    LeasePool& pool = scripted.pool;
    WatchedRecords records(pool, size);
    bool restIsDue = false;
    pool.setRestHandler([&] { restIsDue = true; });
    WalkedPool walked(size, clock);
    std::mt19937 random(1);
    std::size_t mostLapsed = 0;
    for (int step = 0; step < 20000; ++step) {
        const auto id = static_cast<TokenId>(random() % 1000);
        switch (random() % 16) {
        case 0:
            // So that leases often are as old as they may be, or a microsecond older.
            clock.advance(boost::posix_time::seconds(static_cast<int>(random() % 12) - 4) +
                          microseconds(random() % 2));
            break;
        case 1:
            if (random() % 10 == 0)
                clock.advance(tokenTimeout * (static_cast<int>(random() % 4) - 1));
            break;
        case 2:
            if (random() % 20 == 0 && std::exchange(restIsDue, false))
                pool.sweepSome();
            break;
        case 3:
            ASSERT_EQ(pool.drop(id), walked.drop(id)) << step;
            break;
        case 4:
        case 5:
            ASSERT_EQ(pool.renew(id), walked.renew(id)) << step;
            break;
        default:
            const bool isNew = !pool.isHeld(id);
            ASSERT_EQ(scripted.take(id), walked.take(id)) << step;
            if (isNew && pool.isHeld(id))
                records.add(id);
        }
        ASSERT_EQ(pool.getAge(id).has_value(), walked.isHeld(id)) << step;
        ASSERT_EQ(pool.getNbHeld(), walked.getNbHeld()) << step;
        ASSERT_EQ(pool.isHeld(id), walked.renew(id) && pool.renew(id)) << step;
        mostLapsed = std::max(mostLapsed, records.ids.size() - pool.getNbHeld());
    }
    EXPECT_GT(mostLapsed, size / 2);
    for (clock.advance(tokenTimeout * 9); pool.getNbHeld() + records.ids.size() > 0;)
        pool.sweepSome();
}

} // namespace
} // namespace norvane
