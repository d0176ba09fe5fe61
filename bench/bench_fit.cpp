// Cost of fitting build-up factors: one Shin-Ishii fit over 12 thicknesses (8 simplex
// runs) and one thin-plate spline over 50 three-axis points, each with a prediction; large
// two-axis splines, timed against a reference and with their peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fit.hpp"

namespace {

using namespace dravik;

double shin_ishii_truth(double t) { return 1.6 * std::exp(0.12 * t) - 0.6 * std::exp(-0.25 * t); }

void BM_FitShinIshii12Points(benchmark::State& state) {
    std::vector<double> x, values, sigmas;
    for (int i = 0; i < 12; ++i) {
        const double t = 0.5 + 9.5 * i / 11.0;
        // ±2% alternating, so the simplex has a real residual to settle on.
        const double b = shin_ishii_truth(t) * (i % 2 == 0 ? 1.02 : 0.98);
        x.push_back(t);
        values.push_back(b);
        sigmas.push_back(0.02 * b);
    }
    const std::map<std::string, FitSamples> samples{{"dose-AP-photon", {values, sigmas}}};
    for (auto _ : state) {
        auto fit = BuildupFit::create({"t"}, x, x.size(), 1, samples);
        benchmark::DoNotOptimize(fit);
    }
    state.counters["fits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FitShinIshii12Points)->Unit(benchmark::kMillisecond);

// 50 configurations of a three-layer shield, thicknesses spread by a fixed lattice rule.
struct Campaign3 {
    std::vector<double> points;
    std::map<std::string, FitSamples> samples;
};

const Campaign3& campaign_3_axes() {
    static const Campaign3 kCampaign = [] {
        Campaign3 out;
        FitSamples sample;
        for (int i = 0; i < 50; ++i) {
            const double t1 = 1.0 + 29.0 * std::fmod(i * 0.618034, 1.0);
            const double t2 = 0.5 + 9.5 * std::fmod(i * 0.754878, 1.0);
            const double t3 = 2.0 + 18.0 * std::fmod(i * 0.569840, 1.0);
            out.points.insert(out.points.end(), {t1, t2, t3});
            const double b = std::exp(0.04 * t1 + 0.08 * t2 + 0.02 * t3 + 0.001 * t1 * t2);
            sample.values.push_back(b);
            sample.sigmas.push_back(0.02 * b);
        }
        out.samples.emplace("dose-AP-photon", std::move(sample));
        return out;
    }();
    return kCampaign;
}

void BM_FitSpline50Points3Axes(benchmark::State& state) {
    const Campaign3& c = campaign_3_axes();
    for (auto _ : state) {
        auto fit = BuildupFit::create({"t1", "t2", "t3"}, c.points, 50, 3, c.samples);
        benchmark::DoNotOptimize(fit);
    }
    state.counters["fits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FitSpline50Points3Axes)->Unit(benchmark::kMicrosecond);

void BM_PredictSpline50Points3Axes(benchmark::State& state) {
    const Campaign3& c = campaign_3_axes();
    const BuildupFit fit = *BuildupFit::create({"t1", "t2", "t3"}, c.points, 50, 3, c.samples);
    const double query[] = {12.5, 4.0, 9.0};
    for (auto _ : state) benchmark::DoNotOptimize(predict(fit, "dose-AP-photon", query));
}
BENCHMARK(BM_PredictSpline50Points3Axes);

// Reference for the large fits: 10⁶ thin-plate kernel values (one log each), the unit
// of work of a product with the spline matrix.
double kernel_sum(std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double r = 0.001 + 1e-6 * static_cast<double>(i);
        sum += r * r * std::log(r);
    }
    return sum;
}

double reference_ms() {
    static const double kMs = [] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 5; ++k) benchmark::DoNotOptimize(kernel_sum(1'000'000));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count() /
               5.0;
    }();
    return kMs;
}

void BM_reference_kernel_1e6(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kernel_sum(1'000'000));
}
BENCHMARK(BM_reference_kernel_1e6)->Unit(benchmark::kMillisecond);

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A large two-axis campaign: the dense solve up to 1,500 points, the iterative one above.
// Counters: the time as a multiple of the reference, and the process's peak resident
// memory (a high-water mark, so it covers the largest fit run so far).
void BM_FitSplineManyPoints2Axes(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<double> points;
    FitSamples sample;
    for (std::size_t i = 0; i < n; ++i) {
        const double t1 = 1.0 + 29.0 * std::fmod(static_cast<double>(i) * 0.618034, 1.0);
        const double t2 = 0.5 + 9.5 * std::fmod(static_cast<double>(i) * 0.754878, 1.0);
        points.insert(points.end(), {t1, t2});
        const double b = std::exp(0.04 * t1 + 0.08 * t2 + 0.001 * t1 * t2);
        sample.values.push_back(b);
        sample.sigmas.push_back(0.02 * b);
    }
    std::map<std::string, FitSamples> samples{{"dose-AP-photon", sample}};
    const double ref = reference_ms();
    double ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto fit = BuildupFit::create({"t1", "t2"}, points, n, 2, samples);
        benchmark::DoNotOptimize(fit);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    }
    state.counters["x_reference"] = ms / static_cast<double>(state.iterations()) / ref;
    state.counters["reference_ms"] = ref;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FitSplineManyPoints2Axes)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
