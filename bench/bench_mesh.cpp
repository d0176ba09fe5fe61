// Cost of one weight-window plan for a 2 MeV neutron source behind ordinary concrete,
// for the dose and the secondary-photon dose, with the radius-independent lookups kept
// (cached) and with the full point kernel at every radius (plain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "bench_support.hpp"
#include "mesh.hpp"

namespace {

using namespace dravik;

using bench::concrete_steel;
using bench::exp_seconds;
using bench::thread_cpu_seconds;

// A skipped plan costs nearly as much as a built one: the grid comes before the gate.
void BM_Plan(benchmark::State& state, Quantity quantity, double thickness_cm,
             ImportanceEvaluation evaluation) {
    const std::vector<Layer> layers{Layer{bench::ordinary_concrete(), thickness_cm}};
    const SourceSpec source{Monoenergetic{2e6}, Particle::Neutron};
    std::size_t bins = 0;
    bool planned = false;
    const double t0 = thread_cpu_seconds();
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
    const double per_plan = (thread_cpu_seconds() - t0) / static_cast<double>(state.iterations());
    state.counters["s_per_plan"] = per_plan;
    // 2 evaluations for τ, 1026 for the grid, one per radial bin for the lower bounds.
    state.counters["us_per_importance"] = per_plan * 1e6 / static_cast<double>(2 + 1026 + bins);
    state.counters["planned"] = planned ? 1.0 : 0.0;
    state.counters["radial_bins"] = static_cast<double>(bins);
}

// Seconds of thread CPU time for one secondary-photon plan on `layers` layers.
double secondary_plan_seconds(int layers, double energy_ev) {
    const std::vector<Layer> stack = concrete_steel(layers);
    const SourceSpec source{Monoenergetic{energy_ev}, Particle::Neutron};
    const double t0 = thread_cpu_seconds();
    auto plan = build_weight_windows_maybe(stack, source, SecondaryPhotonDoseQuantity{"AP"},
                                           Particle::Photon, 1.0, 0.5);
    benchmark::DoNotOptimize(plan);
    return plan ? thread_cpu_seconds() - t0 : -1.0;
}

// Seconds per 10-layer plan at 14 MeV: the reference of this run for the longer stacks.
double ten_layer_plan_seconds() {
    static const double kSeconds = secondary_plan_seconds(10, 14e6);
    return kSeconds;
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
