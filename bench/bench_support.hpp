// What the benchmark programs share: thread CPU time (the machine is shared, so wall time
// would count other work), the cost of one std::exp call as the reference of a run, and
// the materials and stacks they time.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "material.hpp"
#include "types.hpp"

namespace dravik::bench {

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Seconds of thread CPU time per std::exp call, measured once per run.
inline double exp_seconds() {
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

inline Material bench_material(std::vector<std::pair<std::string, double>> composition,
                               double density) {
    return *Material::create(std::move(composition), "mass", density);
}

// "Concrete, Ordinary" (NIST / PNNL-15870), element mass fractions, 2.3 g/cm³.
inline Material ordinary_concrete() {
    return bench_material({{"H", 0.010},
                           {"C", 0.001},
                           {"O", 0.529},
                           {"Na", 0.016},
                           {"Mg", 0.002},
                           {"Al", 0.034},
                           {"Si", 0.337},
                           {"K", 0.013},
                           {"Ca", 0.044},
                           {"Fe", 0.014}},
                          2.3);
}

// The benchmarks' concrete (mass fractions, 2.3 g/cm³ times `density_scale`) and carbon
// steel (7.85 g/cm³).
inline Material bench_concrete(double density_scale = 1.0) {
    return bench_material({{"H", 0.01},
                           {"O", 0.532},
                           {"Si", 0.337},
                           {"Ca", 0.044},
                           {"Al", 0.034},
                           {"Fe", 0.014},
                           {"Na", 0.029}},
                          2.3 * density_scale);
}
inline Material bench_carbon_steel() { return bench_material({{"Fe", 0.98}, {"C", 0.02}}, 7.85); }

// A metre of concrete and carbon steel by turns, in `layers` layers, concrete first.
inline std::vector<Layer> concrete_steel(int layers, double density_scale = 1.0) {
    const Material concrete = bench_concrete(density_scale);
    const Material steel = bench_carbon_steel();
    std::vector<Layer> stack;
    for (int k = 0; k < layers; ++k)
        stack.push_back(Layer{k % 2 == 0 ? concrete : steel, 100.0 / layers});
    return stack;
}

}  // namespace dravik::bench
