#include "pool/leasepool.h"

#include "testserver.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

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

TEST(LeasePool, TakesALapseTimeAndAnotherSize) {
    TestClock clock;
    ScriptedPool scripted(1, clock);
    LeasePool& pool = scripted.pool;
    pool.setLapseTime(boost::posix_time::seconds(126));
    pool.setEndHandler([](TokenId id, LeaseEnd) { ADD_FAILURE() << id << " is forgotten"; });
    EXPECT_TRUE(scripted.take(7));
    clock.advance(boost::posix_time::seconds(126));
    EXPECT_TRUE(pool.isHeld(7));
    pool.reset(2);
    EXPECT_EQ(pool.getNbFree(), 2U);
    pool.restore({LeaseRecord{8}});
    pool.restore({LeaseRecord{9}, LeaseRecord{10}});
    EXPECT_FALSE(scripted.take(11));
    EXPECT_EQ(pool.getNbHeld(), 3U);
    pool.setEndHandler({});
    clock.advance(boost::posix_time::seconds(126) + microseconds(1));
    EXPECT_EQ(pool.getNbFree(), 2U);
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
    std::size_t getNbHeld() { return sweep(), leases.size(); }

private:
    void sweep() {
        for (auto lease = leases.begin(); lease != leases.end();)
            lease = lease->second + tokenTimeout < clock.now() ? leases.erase(lease) : ++lease;
    }

    const std::size_t size;
    const TestClock& clock;
    std::map<TokenId, Time> leases;
};

TEST(LeasePool, AgreesWithAWalkOverAllLeasesAlsoWhenTheClockStepsBack) {
    TestClock clock;
    ScriptedPool scripted(40, clock);
    LeasePool& pool = scripted.pool;
    WalkedPool walked(40, clock);
    std::mt19937 random(1);
    for (int step = 0; step < 100000; ++step) {
        const TokenId id = random() % 64; // collides often
        switch (random() % 4) {
        case 0:
            ASSERT_EQ(scripted.take(id), walked.take(id)) << step;
            break;
        case 1:
            ASSERT_EQ(pool.renew(id), walked.renew(id)) << step;
            break;
        case 2:
            ASSERT_EQ(pool.drop(id), walked.drop(id)) << step;
            break;
        default:
            // So that leases often are as old as they may be, or a microsecond older.
            clock.advance(boost::posix_time::seconds(static_cast<int>(random() % 12) - 4) +
                          microseconds(random() % 2));
        }
        ASSERT_EQ(pool.getNbHeld(), walked.getNbHeld()) << step;
        ASSERT_EQ(pool.isHeld(id), walked.renew(id) && pool.renew(id)) << step;
    }
}

} // namespace
} // namespace norvane
