// Cost of one removal and one photon cross-section lookup, next to a plain binary search
// over 4000 doubles and one std::log call measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "data.hpp"

namespace {

// CPU time of this thread: the machine is shared, so wall time would count other work.
double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Energies spread over the U238 resonance region and the fast range, cycled so that
// branch prediction and caches see a realistic mix rather than one repeated query.
std::vector<double> query_energies(double lo, double hi) {
    std::vector<double> e;
    for (int i = 0; i < 256; ++i) {
        const double u =
            i * 0.618034 - std::floor(i * 0.618034);  // golden-ratio spread over [0, 1)
        e.push_back(lo * std::pow(hi / lo, u));
    }
    return e;
}

const std::vector<double>& reference_grid() {
    static const std::vector<double> kGrid = [] {
        std::vector<double> g(4000);
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = 1e-5 * std::pow(2e12, i / 3999.0);
        return g;
    }();
    return kGrid;
}

// CPU ns per plain binary search over 4000 doubles, timed once per run with the same clock
// as the lookups, so that every lookup can report its cost in units of that search.
double reference_ns() {
    static const double kNs = [] {
        const auto& grid = reference_grid();
        const auto q = query_energies(1e-5, 2e7);
        constexpr int kCalls = 4'000'000;
        const double t0 = thread_cpu_ns();
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(std::upper_bound(grid.begin(), grid.end(), q[i & 255]));
        }
        return (thread_cpu_ns() - t0) / kCalls;
    }();
    return kNs;
}

// Runs `call` in the benchmark loop and adds ns per call and its ratio to the reference.
template <class Call>
void run(benchmark::State& state, Call&& call) {
    const double ref = reference_ns();
    std::size_t k = 0;
    const double t0 = thread_cpu_ns();
    for (auto _ : state) call(k++ & 255);
    const double ns =
        (thread_cpu_ns() - t0) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ns_per_call"] = ns;
    state.counters["ratio_to_search4000"] = ns / ref;
}

void BM_reference_binary_search_4000(benchmark::State& state) {
    const auto& grid = reference_grid();
    const auto q = query_energies(1e-5, 2e7);
    run(state, [&](std::size_t k) {
        benchmark::DoNotOptimize(std::upper_bound(grid.begin(), grid.end(), q[k]));
    });
}

void BM_reference_log(benchmark::State& state) {
    const auto q = query_energies(1e-5, 2e7);
    run(state, [&](std::size_t k) { benchmark::DoNotOptimize(std::log(q[k])); });
}

void BM_removal_lookup_U238(benchmark::State& state) {
    const auto q = query_energies(1e-5, 2e7);
    run(state, [&](std::size_t k) {
        benchmark::DoNotOptimize(dravik::get_removal_cross_section("U238", q[k]));
    });
}

void BM_photon_lookup_Pb(benchmark::State& state) {
    const auto q = query_energies(1.0, 1e11);
    run(state, [&](std::size_t k) {
        benchmark::DoNotOptimize(dravik::get_photon_removal_xs("Pb", q[k]));
    });
}

BENCHMARK(BM_reference_log);
BENCHMARK(BM_reference_binary_search_4000);
BENCHMARK(BM_removal_lookup_U238);
BENCHMARK(BM_photon_lookup_Pb);

}  // namespace

BENCHMARK_MAIN();
