// Cost of one weight-window plan for a 2 MeV neutron source behind ordinary concrete,
// for the dose and the secondary-photon dose, with the radius-independent lookups kept
// (cached) and with the full point kernel at every radius (plain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "mesh.hpp"

namespace {

using namespace dravik;

// CPU time of this thread: the machine is shared, so wall time would count other work.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// "Concrete, Ordinary" (NIST / PNNL-15870), element mass fractions, 2.3 g/cm³.
std::vector<Layer> concrete(double thickness_cm) {
    return {Layer{*Material::create({{"H", 0.010},
                                     {"C", 0.001},
                                     {"O", 0.529},
                                     {"Na", 0.016},
                                     {"Mg", 0.002},
                                     {"Al", 0.034},
                                     {"Si", 0.337},
                                     {"K", 0.013},
                                     {"Ca", 0.044},
                                     {"Fe", 0.014}},
                                    "mass", 2.3),
                  thickness_cm}};
}

// A skipped plan costs nearly as much as a built one: the grid comes before the gate.
void BM_Plan(benchmark::State& state, Quantity quantity, double thickness_cm,
             ImportanceEvaluation evaluation) {
    const std::vector<Layer> layers = concrete(thickness_cm);
    const SourceSpec source{Monoenergetic{2e6}, Particle::Neutron};
    std::size_t bins = 0;
    bool planned = false;
    const double t0 = thread_cpu_s();
    for (auto _ : state) {
        auto plan = build_weight_windows_maybe(layers, source, quantity, Particle::Neutron, 1.0,
                                               0.5, evaluation);
        if (!plan) {
            state.SkipWithError(plan.error().message().c_str());
            return;
        }
        planned = plan->has_value();
        bins = planned ? (*plan)->r_grid.size() - 1 : 0;
        benchmark::DoNotOptimize(plan);
    }
    const double per_plan = (thread_cpu_s() - t0) / static_cast<double>(state.iterations());
    state.counters["s_per_plan"] = per_plan;
    // 2 evaluations for τ, 1026 for the grid, one per radial bin for the lower bounds.
    state.counters["us_per_importance"] = per_plan * 1e6 / static_cast<double>(2 + 1026 + bins);
    state.counters["planned"] = planned ? 1.0 : 0.0;
    state.counters["radial_bins"] = static_cast<double>(bins);
}

// A metre of concrete and carbon steel by turns in `layers` layers, as in
// bench_secondary_gamma.cpp; the per-radius cost should grow about linearly with them.
std::vector<Layer> concrete_steel(int layers) {
    const Material concrete = *Material::create({{"H", 0.01},
                                                 {"O", 0.532},
                                                 {"Si", 0.337},
                                                 {"Ca", 0.044},
                                                 {"Al", 0.034},
                                                 {"Fe", 0.014},
                                                 {"Na", 0.029}},
                                                "mass", 2.3);
    const Material steel = *Material::create({{"Fe", 0.98}, {"C", 0.02}}, "mass", 7.85);
    std::vector<Layer> stack;
    for (int k = 0; k < layers; ++k)
        stack.push_back(Layer{k % 2 == 0 ? concrete : steel, 100.0 / layers});
    return stack;
}

// Seconds of thread CPU time for one secondary-photon plan on `layers` layers.
double secondary_plan_seconds(int layers, double energy_ev) {
    const std::vector<Layer> stack = concrete_steel(layers);
    const SourceSpec source{Monoenergetic{energy_ev}, Particle::Neutron};
    const double t0 = thread_cpu_s();
    auto plan = build_weight_windows_maybe(stack, source, SecondaryPhotonDoseQuantity{"AP"},
                                           Particle::Photon, 1.0, 0.5);
    benchmark::DoNotOptimize(plan);
    return plan ? thread_cpu_s() - t0 : -1.0;
}

// Seconds per std::exp call, and per 10-layer plan at 14 MeV: the references of this run.
double exp_seconds() {
    static const double seconds = [] {
        constexpr int kCalls = 2'000'000;
        double x = 1.0;
        const double t0 = thread_cpu_s();
        for (int k = 0; k < kCalls; ++k) {
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(std::exp(x));
        }
        return (thread_cpu_s() - t0) / kCalls;
    }();
    return seconds;
}
double ten_layer_plan_seconds() {
    static const double seconds = secondary_plan_seconds(10, 14e6);
    return seconds;
}

// Each plan reads about 1030 radii of a shortened stack. The per-radius work should grow
// no faster than the layers: vs_10_layers at most 2 for 20 layers, 4 for 40, 8 for 80.
void BM_SecondaryPlanConcreteSteel(benchmark::State& state, int layers, double energy_ev) {
    double total = 0.0;
    for (auto _ : state) {
        const double seconds = secondary_plan_seconds(layers, energy_ev);
        if (seconds < 0.0) {
            state.SkipWithError("plan failed");
            return;
        }
        total += seconds;
    }
    const double per_plan = total / static_cast<double>(state.iterations());
    state.counters["s_per_plan"] = per_plan;
    state.counters["x_exp"] = per_plan / exp_seconds();
    state.counters["vs_10_layers"] = per_plan / ten_layer_plan_seconds();
}

const Quantity kDose = DoseQuantity{"AP"};
const Quantity kSecondary = SecondaryPhotonDoseQuantity{"AP"};

BENCHMARK_CAPTURE(BM_Plan, dose_1m_cached, kDose, 100.0, ImportanceEvaluation::Cached)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Plan, dose_1m_plain, kDose, 100.0, ImportanceEvaluation::Plain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Plan, secondary_photon_dose_1m_cached, kSecondary, 100.0,
                  ImportanceEvaluation::Cached)
    ->Unit(benchmark::kMillisecond);
// Seconds per plan: one iteration is enough to set the cached figure against.
BENCHMARK_CAPTURE(BM_Plan, secondary_photon_dose_1m_plain, kSecondary, 100.0,
                  ImportanceEvaluation::Plain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Thick enough to pass the gate, so the lower bounds are part of the cost.
BENCHMARK_CAPTURE(BM_Plan, secondary_photon_dose_2m_cached, kSecondary, 200.0,
                  ImportanceEvaluation::Cached)
    ->Unit(benchmark::kMillisecond);

// One plan each: they take a tenth of a second or more.
BENCHMARK_CAPTURE(BM_SecondaryPlanConcreteSteel, 10_layers_2MeV, 10, 2e6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SecondaryPlanConcreteSteel, 10_layers_14MeV, 10, 14e6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SecondaryPlanConcreteSteel, 20_layers_14MeV, 20, 14e6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SecondaryPlanConcreteSteel, 40_layers_14MeV, 40, 14e6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SecondaryPlanConcreteSteel, 80_layers_14MeV, 80, 14e6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
