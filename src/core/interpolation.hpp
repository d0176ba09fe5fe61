// The system's one table interpolation rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>

namespace dravik {

// Log-log where both abscissae and both values of the bracketing interval are
// positive, else linear. Absent outside [grid.front(), grid.back()] (both ends
// inclusive), for fewer than two points and for a NaN query. On a repeated
// energy the later point's interval is used.
std::optional<double> interpolate_on_grid(std::span<const double> grid,
                                          std::span<const double> values, double x);

// The same rule, reading the logs of grid and values from the caller's arrays instead
// of computing them: the same numbers, so the same bits, for one log and one exp.
// `hint`, when given, remembers the interval of the last read: a query that falls in it
// again (a loop over thicknesses at one energy) skips the bisection. Any interval it
// holds is checked before use, so racing threads can only cost a bisection.
std::optional<double> interpolate_with_logs(std::span<const double> grid,
                                            std::span<const double> values,
                                            std::span<const double> log_grid,
                                            std::span<const double> log_values, double x,
                                            std::atomic<std::size_t>* hint = nullptr);
// The same with ln x given, for a caller that reads several rows at one x.
std::optional<double> interpolate_with_logs(std::span<const double> grid,
                                            std::span<const double> values,
                                            std::span<const double> log_grid,
                                            std::span<const double> log_values, double x,
                                            double log_x, std::atomic<std::size_t>* hint = nullptr);

}  // namespace dravik
