// The one table interpolation: log-log where the bracketing interval allows it, else linear.
#include "interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dravik {

std::optional<double> interpolate_on_grid(std::span<const double> grid,
                                          std::span<const double> values, double x) {
    const std::size_t n = std::min(grid.size(), values.size());
    if (n < 2) return std::nullopt;
    // Written so that a NaN query fails both tests and counts as outside.
    if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;

    // Largest i with grid[i] <= x, at most n-2: on a doubled energy (a step in the
    // data) this is the later of the two points, and x == grid.back() uses the last interval.
    const auto upper = std::upper_bound(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(n), x);
    const std::size_t i = std::min(static_cast<std::size_t>(upper - grid.begin()) - 1, n - 2);

    const double x0 = grid[i], x1 = grid[i + 1];
    const double y0 = values[i], y1 = values[i + 1];
    if (x1 > 0.0 && x0 > 0.0 && y0 > 0.0 && y1 > 0.0) {
        return std::exp(std::log(y0) +
                        (std::log(x) - std::log(x0)) / (std::log(x1) - std::log(x0)) *
                            (std::log(y1) - std::log(y0)));
    }
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

}  // namespace dravik
