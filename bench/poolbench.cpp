// The pool's operations against the number of leases held.

#include "pool/leasepool.h"

#include <benchmark/benchmark.h>

namespace norvane {
namespace {

constexpr std::size_t poolSize = 65535;

/// Spread over the ids, so that neighbours in time are none among the ids.
TokenId idOf(std::size_t lease) { return static_cast<TokenId>(lease * 2654435761U); }

/// The ids of the leases 1, 2 and so on.
IdSource idsInTurn() {
    return {[lease = std::size_t(0)]() mutable { return idOf(++lease); }, false};
}

LeasePool poolHolding(std::size_t leases, const Clock& clock) {
    LeasePool pool(poolSize, clock, idsInTurn());
    for (std::size_t lease = 1; lease <= leases; ++lease)
        pool.take();
    return pool;
}

void takeAndDrop(benchmark::State& state) {
    auto pool = poolHolding(static_cast<std::size_t>(state.range(0)), systemTime);
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.drop(*pool.take()));
}
BENCHMARK(takeAndDrop)->Arg(0)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Arg(65534);

void renew(benchmark::State& state) {
    const auto leases = static_cast<std::size_t>(state.range(0));
    auto pool = poolHolding(leases, systemTime);
    std::size_t next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.renew(idOf(next++ % leases + 1)));
}
BENCHMARK(renew)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Arg(65534);

void count(benchmark::State& state) {
    auto pool = poolHolding(static_cast<std::size_t>(state.range(0)), systemTime);
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.getNbHeld());
}
BENCHMARK(count)->Arg(0)->Arg(65534);

void lapseAllAtOnce(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Time now = systemTime();
        auto pool = poolHolding(static_cast<std::size_t>(state.range(0)), [&now] { return now; });
        now += tokenTimeout + boost::posix_time::seconds(1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pool.getNbHeld());
    }
}
BENCHMARK(lapseAllAtOnce)->Arg(65534)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
