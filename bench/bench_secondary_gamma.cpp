// Coupled neutron and secondary-photon dose on ten alternating concrete and steel
// shells (1 m in all), as the weight-window planner evaluates it; each run also
// reports its cost in units of one std::exp call (counter x_exp, from thread CPU
// time, so other processes on the machine do not skew the ratio).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "secondary_gamma.hpp"

namespace {

using namespace dravik;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

Material bench_material(std::vector<std::pair<std::string, double>> composition, double density) {
    return *Material::create(std::move(composition), "mass", density);
}

// `density_scale` other than 1 makes a stack whose materials differ from the usual one.
std::vector<Layer> make_concrete_steel_stack(double density_scale) {
    const Material concrete = bench_material({{"H", 0.01},
                                              {"O", 0.532},
                                              {"Si", 0.337},
                                              {"Ca", 0.044},
                                              {"Al", 0.034},
                                              {"Fe", 0.014},
                                              {"Na", 0.029}},
                                             2.3 * density_scale);
    const Material steel = bench_material({{"Fe", 0.98}, {"C", 0.02}}, 7.85);
    std::vector<Layer> stack;
    for (int k = 0; k < 10; ++k) stack.push_back(Layer{k % 2 == 0 ? concrete : steel, 10.0});
    return stack;
}

const std::vector<Layer>& concrete_steel_stack() {
    static const std::vector<Layer> kLayers = [] {
        const Material concrete = bench_material({{"H", 0.01},
                                                  {"O", 0.532},
                                                  {"Si", 0.337},
                                                  {"Ca", 0.044},
                                                  {"Al", 0.034},
                                                  {"Fe", 0.014},
                                                  {"Na", 0.029}},
                                                 2.3);
        const Material steel = bench_material({{"Fe", 0.98}, {"C", 0.02}}, 7.85);
        std::vector<Layer> stack;
        for (int k = 0; k < 10; ++k) stack.push_back(Layer{k % 2 == 0 ? concrete : steel, 10.0});
        return stack;
    }();
    return kLayers;
}

// Seconds per std::exp call, measured once.
double exp_seconds() {
    static const double kSeconds = [] {
        constexpr int kCalls = 2'000'000;
        double x = 1.0;
        const double start = thread_cpu_seconds();
        for (int k = 0; k < kCalls; ++k) {
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(std::exp(x));
        }
        return (thread_cpu_seconds() - start) / kCalls;
    }();
    return kSeconds;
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
    const std::vector<Layer> stacks[2] = {make_concrete_steel_stack(1.0),
                                          make_concrete_steel_stack(1.0 + 1e-15)};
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
