// The one table interpolation: log-log where the bracketing interval allows it, else linear.
#include "interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dravik {
namespace {

// Index i of the interval [grid[i], grid[i+1]] that holds x, or nullopt outside.
std::optional<std::size_t> find_interval(std::span<const double> grid, std::size_t n, double x) {
    if (n < 2) return std::nullopt;
    // Written so that a NaN query fails both tests and counts as outside.
    if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;
    // Largest i with grid[i] <= x, at most n-2: on a doubled energy (a step in the
    // data) this is the later of the two points, and x == grid.back() uses the last interval.
    const auto upper =
        std::upper_bound(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(n), x);
    return std::min(static_cast<std::size_t>(upper - grid.begin()) - 1, n - 2);
}

bool log_log_allowed(double x0, double x1, double y0, double y1) {
    return x1 > 0.0 && x0 > 0.0 && y0 > 0.0 && y1 > 0.0;
}

double linear(double x, double x0, double x1, double y0, double y1) {
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

}  // namespace

std::optional<double> interpolate_on_grid(std::span<const double> grid,
                                          std::span<const double> values, double x) {
    const std::size_t n = std::min(grid.size(), values.size());
    const auto interval = find_interval(grid, n, x);
    if (!interval) return std::nullopt;
    const std::size_t i = *interval;
    const double x0 = grid[i], x1 = grid[i + 1];
    const double y0 = values[i], y1 = values[i + 1];
    if (log_log_allowed(x0, x1, y0, y1)) {
        return std::exp(std::log(y0) + (std::log(x) - std::log(x0)) /
                                           (std::log(x1) - std::log(x0)) *
                                           (std::log(y1) - std::log(y0)));
    }
    return linear(x, x0, x1, y0, y1);
}

namespace {

template <class LogX>
std::optional<double> logged(std::span<const double> grid, std::span<const double> values,
                             std::span<const double> log_grid, std::span<const double> log_values,
                             double x, LogX&& log_x, std::atomic<std::size_t>* hint) {
    const std::size_t n =
        std::min({grid.size(), values.size(), log_grid.size(), log_values.size()});
    std::size_t i = hint != nullptr ? hint->load(std::memory_order_relaxed) : n;
    // grid[i] <= x < grid[i+1] makes i the largest index with grid[i] <= x, which is
    // what the bisection finds (x == grid.back() never passes and takes the bisection).
    if (!(i + 1 < n && grid[i] <= x && x < grid[i + 1])) {
        const auto interval = find_interval(grid, n, x);
        if (!interval) return std::nullopt;
        i = *interval;
        if (hint != nullptr) hint->store(i, std::memory_order_relaxed);
    }
    const double x0 = grid[i], x1 = grid[i + 1];
    const double y0 = values[i], y1 = values[i + 1];
    if (log_log_allowed(x0, x1, y0, y1)) {
        const double lx0 = log_grid[i], lx1 = log_grid[i + 1];
        const double ly0 = log_values[i], ly1 = log_values[i + 1];
        return std::exp(ly0 + (log_x() - lx0) / (lx1 - lx0) * (ly1 - ly0));
    }
    return linear(x, x0, x1, y0, y1);
}

}  // namespace

std::optional<double> interpolate_with_logs(std::span<const double> grid,
                                            std::span<const double> values,
                                            std::span<const double> log_grid,
                                            std::span<const double> log_values, double x,
                                            std::atomic<std::size_t>* hint) {
    return logged(
        grid, values, log_grid, log_values, x, [x] { return std::log(x); }, hint);
}

std::optional<double> interpolate_with_logs(std::span<const double> grid,
                                            std::span<const double> values,
                                            std::span<const double> log_grid,
                                            std::span<const double> log_values, double x,
                                            double log_x, std::atomic<std::size_t>* hint) {
    return logged(
        grid, values, log_grid, log_values, x, [log_x] { return log_x; }, hint);
}

}  // namespace dravik
