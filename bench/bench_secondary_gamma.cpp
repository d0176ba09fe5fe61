// Coupled neutron and secondary-photon dose on ten alternating concrete and steel
// shells (1 m in all), as the weight-window planner evaluates it; each run also
// reports its cost in units of one std::exp call (counter x_exp, from thread CPU
// time, so other processes on the machine do not skew the ratio).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "bench_support.hpp"
#include "secondary_gamma.hpp"

namespace {

using namespace dravik;

using bench::concrete_steel;
using bench::exp_seconds;
using bench::thread_cpu_seconds;

const std::vector<Layer>& concrete_steel_stack() {
    static const std::vector<Layer> kLayers = concrete_steel(10);
    return kLayers;
}

void BM_SecondaryGammaReferenceExp(benchmark::State& state) {
    double x = 1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(std::exp(x));
    }
}

void BM_SecondaryGammaConcreteSteel(benchmark::State& state, double energy_ev) {
    const auto& layers = concrete_steel_stack();
    const double exp_cost = exp_seconds();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            calculate_secondary_photon_dose_rate(layers, "AP", NoBuildup{}, energy_ev));
    }
    const double per_call =
        (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    state.counters["x_exp"] = per_call / exp_cost;
}

// Every call on materials other than the previous call's: the per-thread memo of the
// nuclear data never hits, so this is the cost of a first call.
void BM_SecondaryGammaConcreteSteelCold(benchmark::State& state, double energy_ev) {
    const std::vector<Layer> stacks[2] = {concrete_steel(10), concrete_steel(10, 1.0 + 1e-15)};
    const double exp_cost = exp_seconds();
    const double start = thread_cpu_seconds();
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            calculate_secondary_photon_dose_rate(stacks[k++ % 2], "AP", NoBuildup{}, energy_ev));
    }
    const double per_call =
        (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
    state.counters["x_exp"] = per_call / exp_cost;
}

}  // namespace

BENCHMARK(BM_SecondaryGammaReferenceExp);
BENCHMARK_CAPTURE(BM_SecondaryGammaConcreteSteel, 2MeV, 2e6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecondaryGammaConcreteSteel, 14MeV, 14e6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecondaryGammaConcreteSteelCold, 2MeV, 2e6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecondaryGammaConcreteSteelCold, 14MeV, 14e6)->Unit(benchmark::kMillisecond);
