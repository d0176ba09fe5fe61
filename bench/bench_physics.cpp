// Point-kernel cost on a concrete / steel / water stack: one energy, a 100-line
// spectrum, and transmission. Compare with BM_LogReference of the lookup benchmarks.
#include <benchmark/benchmark.h>
#include <time.h>

#include <vector>

#include "bench_support.hpp"
#include "buildup_gp.hpp"
#include "physics.hpp"

namespace {

using namespace dravik;

// 30 cm of concrete, 5 cm of carbon steel, 20 cm of water.
const std::vector<Layer>& shield_stack() {
    static const std::vector<Layer> kLayers{
        Layer{bench::bench_concrete(), 30.0},
        Layer{bench::bench_carbon_steel(), 5.0},
        Layer{bench::bench_material({{"H2O", 1.0}}, 1.0), 20.0},
    };
    return kLayers;
}

std::vector<SpectrumLine> hundred_lines() {
    std::vector<SpectrumLine> lines;
    for (int i = 0; i < 100; ++i) lines.push_back({1e5 + 1e5 * i, 1.0 + i % 3});
    return lines;
}

void BM_DoseOneEnergy(benchmark::State& state, Particle particle) {
    const SourceSpec source{Monoenergetic{2e6}, particle};
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_dose(shield_stack(), source, "AP", NoBuildup{}));
    }
}
BENCHMARK_CAPTURE(BM_DoseOneEnergy, photon, Particle::Photon);
BENCHMARK_CAPTURE(BM_DoseOneEnergy, neutron, Particle::Neutron);

void BM_DoseHundredLines(benchmark::State& state) {
    const SourceSpec source{Spectrum{hundred_lines()}, Particle::Photon};
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_dose(shield_stack(), source, "AP", NoBuildup{}));
    }
}
BENCHMARK(BM_DoseHundredLines);

// Photon dose with build-up, for Co-60 (two lines) and one energy: a Taylor model against
// the G-P kinds on the same stack. The counter vs_taylor is the G-P thread CPU time per
// call over the Taylor one, the two measured in alternating blocks of the same run (CPU
// time: the machine is shared).
void photon_dose_buildup(benchmark::State& state, const SourceSpec& source,
                         const BuildupModel& model) {
    const BuildupModel taylor = TaylorBuildup{25.507, -0.07230, 0.01843};
    auto block = [&](const BuildupModel& m) {
        const double start = bench::thread_cpu_seconds();
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(calculate_dose(shield_stack(), source, "AP", m));
        return bench::thread_cpu_seconds() - start;
    };
    double taylor_s = 0.0;
    double model_s = 0.0;
    for (auto _ : state) {
        taylor_s += block(taylor);
        model_s += block(model);
    }
    state.counters["vs_taylor"] = model_s / taylor_s;
    state.SetItemsProcessed(state.iterations() * 200);
}
void BM_PhotonDoseBuildup(benchmark::State& state, BuildupModel model) {
    const SourceSpec co60{Spectrum{{{1173228.0, 0.9985}, {1332492.0, 0.999826}}}, Particle::Photon};
    photon_dose_buildup(state, co60, model);
}
void BM_PhotonDoseBuildupOneEnergy(benchmark::State& state, BuildupModel model) {
    photon_dose_buildup(state, SourceSpec{Monoenergetic{1.25e6}, Particle::Photon}, model);
}
#define BUILDUP_CASES(bench)                                                                  \
    BENCHMARK_CAPTURE(bench, taylor, BuildupModel{TaylorBuildup{25.507, -0.07230, 0.01843}}); \
    BENCHMARK_CAPTURE(bench, gp_concrete,                                                     \
                      BuildupModel{GeometricProgressionBuildup{                               \
                          *gp_library_set("concrete", GPResponse::Exposure)}});               \
    BENCHMARK_CAPTURE(bench, gp_outermost,                                                    \
                      BuildupModel{GeometricProgressionBuildup{GPLayerRule::Outermost}});     \
    BENCHMARK_CAPTURE(bench, gp_most_mfp,                                                     \
                      BuildupModel{GeometricProgressionBuildup{GPLayerRule::MostMfp}});       \
    BENCHMARK_CAPTURE(bench, gp_material,                                                     \
                      BuildupModel{GeometricProgressionBuildup{*shield_stack()[0].material}})
BUILDUP_CASES(BM_PhotonDoseBuildup);
BUILDUP_CASES(BM_PhotonDoseBuildupOneEnergy);

void BM_Transmission(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            calculate_transmission_fraction(shield_stack(), Particle::Neutron, 2e6));
    }
}
BENCHMARK(BM_Transmission);

}  // namespace
