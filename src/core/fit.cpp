// Build-up fits: Shin-Ishii and power-saturator forms by Nelder-Mead over one axis, a
// smoothing thin-plate spline of ln B over several, predictions and range checks.
#include "fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "render.hpp"
#include "stop_check.hpp"

namespace dravik {
namespace {

// Objective value standing in for anything non-finite, so the simplex never sees NaN.
constexpr double kBadObjective = 1e30;
constexpr double kMinSigma = 1e-10;
// Largest dense spline system (128 MiB) tried when the iterative solve gives up.
constexpr std::size_t kDenseFallbackLimit = 4096;

double shin_ishii_at(const ShinIshii& f, double x) {
    return f.a * std::exp(-f.alpha1 * x) + (1.0 - f.a) * std::exp(-f.alpha2 * x);
}

double power_saturator_at(const PowerSaturator& f, double x) {
    // Written so that a NaN x also becomes 1e-12.
    const double clamped = x > 1e-12 ? x : 1e-12;
    return f.a * std::pow(clamped, f.b) * (1.0 - std::exp(-f.c * x));
}

// r²·ln r, the thin-plate kernel in any dimension.
double thin_plate_kernel(double r) { return r >= 1e-12 ? r * r * std::log(r) : 0.0; }

double distance(const double* a, const double* b, std::size_t n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

double spline_at(const ThinPlateSpline& s, std::span<const double> x) {
    std::vector<double> q(s.n_dims);
    for (std::size_t j = 0; j < s.n_dims; ++j) q[j] = x[j] / s.scales[j];
    double sum = s.polynomial[0];
    for (std::size_t j = 0; j < s.n_dims; ++j) sum += s.polynomial[1 + j] * q[j];
    for (std::size_t i = 0; i < s.n_points; ++i)
        sum += s.weights[i] *
               thin_plate_kernel(distance(q.data(), s.centres.data() + i * s.n_dims, s.n_dims));
    return s.log_target ? std::exp(sum) : sum;
}

// Weight of a point in the least-squares sums: 1/s², with s floored so that a zero
// sigma stays usable; the sign of a sigma does not matter once squared.
std::vector<double> inverse_sigmas(std::span<const double> sigmas) {
    std::vector<double> inverse(sigmas.size());
    for (std::size_t i = 0; i < sigmas.size(); ++i)
        inverse[i] = 1.0 / std::max(std::abs(sigmas[i]), kMinSigma);
    return inverse;
}

template <class Model>
double weighted_squares(const Model& model, std::span<const double> x,
                        std::span<const double> values, std::span<const double> inverse_sigma) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = (model(x[i]) - values[i]) * inverse_sigma[i];
        sum += d * d;
        if (!std::isfinite(sum)) return kBadObjective;
    }
    return sum;
}

// Runs the simplex from each start in turn and keeps the first strictly best result.
Params3 multi_start(const std::function<double(const Params3&)>& objective,
                    std::span<const Params3> starts, const Params3& steps) {
    Params3 best = starts.front();
    double best_value = std::numeric_limits<double>::infinity();
    for (const Params3& start : starts) {
        const Params3 candidate = nelder_mead(objective, start, steps).best;
        const double value = objective(candidate);
        if (std::isfinite(value) && value < best_value) {
            best = candidate;
            best_value = value;
        }
    }
    return best;
}

// ---- dense linear algebra for the spline ---------------------------------------------

// Row-major LU factors with partial pivoting; perm[k] is the original row now at k.
struct LuFactors {
    std::vector<double> lu;
    std::vector<std::size_t> perm;
    std::size_t m = 0;
};

// Fails when a pivot falls below `tolerance` in magnitude. Works in the matrix it is
// given. Blocked: a panel of columns is factored, then its rows of U and the rest of
// the matrix are updated a strip of columns at a time, so that the rows of the panel
// stay in cache. Every element still receives its updates one pivot at a time in pivot
// order, so the factors have the bits of plain elimination, only sooner.
std::optional<LuFactors> lu_factor(std::vector<double> a, std::size_t m, double tolerance) {
    constexpr std::size_t kPanel = 32;   // pivots per block
    constexpr std::size_t kStrip = 256;  // columns per strip of the trailing update
    LuFactors f{std::move(a), std::vector<std::size_t>(m), m};
    std::iota(f.perm.begin(), f.perm.end(), std::size_t{0});
    double* lu = f.lu.data();
    for (std::size_t kb = 0; kb < m; kb += kPanel) {
        const std::size_t kend = std::min(kb + kPanel, m);
        // The panel: columns kb..kend-1, with row swaps over whole rows.
        for (std::size_t k = kb; k < kend; ++k) {
            if (stop_requested()) return std::nullopt;  // the caller reports the stop
            std::size_t pivot = k;
            for (std::size_t i = k + 1; i < m; ++i)
                if (std::abs(lu[i * m + k]) > std::abs(lu[pivot * m + k])) pivot = i;
            if (!(std::abs(lu[pivot * m + k]) >= tolerance)) return std::nullopt;
            if (pivot != k) {
                std::swap_ranges(lu + k * m, lu + (k + 1) * m, lu + pivot * m);
                std::swap(f.perm[k], f.perm[pivot]);
            }
            const double diagonal = lu[k * m + k];
            for (std::size_t i = k + 1; i < m; ++i) {
                const double factor = lu[i * m + k] / diagonal;
                lu[i * m + k] = factor;
                for (std::size_t j = k + 1; j < kend; ++j) lu[i * m + j] -= factor * lu[k * m + j];
            }
        }
        // Columns right of the panel: row i takes the updates of pivots kb..min(i, kend)-1
        // in order; rows inside the panel become rows of U before the rows below read them.
        for (std::size_t jb = kend; jb < m; jb += kStrip) {
            const std::size_t jend = std::min(jb + kStrip, m);
            for (std::size_t i = kb + 1; i < m; ++i) {
                double* row = lu + i * m;
                const std::size_t kmax = std::min(i, kend);
                for (std::size_t k = kb; k < kmax; ++k) {
                    const double factor = row[k];
                    const double* pivot_row = lu + k * m;
                    for (std::size_t j = jb; j < jend; ++j) row[j] -= factor * pivot_row[j];
                }
            }
        }
    }
    return f;
}

std::vector<double> lu_solve(const LuFactors& f, std::span<const double> rhs) {
    const std::size_t m = f.m;
    std::vector<double> z(m);
    for (std::size_t i = 0; i < m; ++i) {
        double sum = rhs[f.perm[i]];
        for (std::size_t k = 0; k < i; ++k) sum -= f.lu[i * m + k] * z[k];
        z[i] = sum;
    }
    for (std::size_t i = m; i-- > 0;) {
        double sum = z[i];
        for (std::size_t k = i + 1; k < m; ++k) sum -= f.lu[i * m + k] * z[k];
        z[i] = sum / f.lu[i * m + i];
    }
    return z;
}

// Least-squares solution of a rank-deficient system: damped normal equations
// (AᵀA + μI) refined a few times (iterated Tikhonov), which converges to the minimum-norm
// solution on the well-determined directions and leaves the undetermined ones at zero.
std::optional<std::vector<double>> least_squares(const std::vector<double>& a,
                                                 const std::vector<double>& rhs, std::size_t m) {
    std::vector<double> normal(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        if (stop_requested()) return std::nullopt;  // the caller reports the stop
        for (std::size_t j = 0; j < m; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < m; ++k) sum += a[k * m + i] * a[k * m + j];
            normal[i * m + j] = sum;
        }
    }
    double largest_diagonal = 0.0;
    for (std::size_t i = 0; i < m; ++i)
        largest_diagonal = std::max(largest_diagonal, normal[i * m + i]);
    const double damping = 1e-12 * largest_diagonal;
    for (std::size_t i = 0; i < m; ++i) normal[i * m + i] += damping;
    const auto factors = lu_factor(std::move(normal), m, std::numeric_limits<double>::min());
    if (!factors) return std::nullopt;

    std::vector<double> z(m, 0.0);
    std::vector<double> correction_rhs(m);
    for (int pass = 0; pass < 8; ++pass) {
        if (stop_requested()) return std::nullopt;
        std::vector<double> residual(rhs);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) residual[i] -= a[i * m + j] * z[j];
        for (std::size_t j = 0; j < m; ++j) {
            double sum = 0.0;
            for (std::size_t i = 0; i < m; ++i) sum += a[i * m + j] * residual[i];
            correction_rhs[j] = sum;
        }
        const std::vector<double> correction = lu_solve(*factors, correction_rhs);
        for (std::size_t j = 0; j < m; ++j) z[j] += correction[j];
    }
    return z;
}

// ---- iterative solve of large spline systems ------------------------------------------
//
// The saddle system [K + D, P; Pᵀ, 0]·[w; c] = [y; 0] has w in the null space of Pᵀ (the
// weights see no affine function), where K + D is positive definite. Conjugate gradients
// run there, with residuals projected onto that space. The preconditioner adds the
// solutions of small saddle systems over overlapping spatial blocks (each keeps its own
// weights free of affine parts, so their sum does too) and of one coarse system over a
// few points of every block, which carries the smooth global part the blocks cannot see.

// r²·ln r written as ½·r²·ln r², without the square root.
double kernel_of_squared(double d2) { return d2 >= 1e-24 ? 0.5 * d2 * std::log(d2) : 0.0; }

double squared_distance(const double* a, const double* b, std::size_t n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// K + D: a packed lower triangle while that stays small, recomputed row by row beyond.
class SplineOperator {
public:
    static constexpr std::size_t kMaxStored = std::size_t{6} << 20;  // 48 MiB of doubles

    SplineOperator(const double* centres, std::size_t n, std::size_t d,
                   std::vector<double> diagonal)
        : c_(centres), n_(n), d_(d), diagonal_(std::move(diagonal)) {}

    // Fills the stored triangle if it fits; false when stopped.
    bool prepare() {
        if (n_ * (n_ + 1) / 2 > kMaxStored) return true;
        packed_.resize(n_ * (n_ + 1) / 2);
        for (std::size_t i = 0; i < n_; ++i) {
            if (i % 64 == 0 && stop_requested()) return false;
            double* row = packed_.data() + i * (i + 1) / 2;
            for (std::size_t j = 0; j < i; ++j)
                row[j] = kernel_of_squared(squared_distance(c_ + i * d_, c_ + j * d_, d_));
            row[i] = diagonal_[i];
        }
        return true;
    }

    double entry(std::size_t i, std::size_t j) const {
        if (i == j) return diagonal_[i];
        return kernel_of_squared(squared_distance(c_ + i * d_, c_ + j * d_, d_));
    }

    // y = (K + D)·x over the lower triangle, each pair once; false when stopped.
    bool apply(const std::vector<double>& x, std::vector<double>& y) const {
        std::fill(y.begin(), y.end(), 0.0);
        std::vector<double> scratch(packed_.empty() ? n_ : 0);
        for (std::size_t i = 0; i < n_; ++i) {
            if ((packed_.empty() || i % 256 == 0) && stop_requested()) return false;
            const double* row = nullptr;
            if (packed_.empty()) {
                for (std::size_t j = 0; j < i; ++j)
                    scratch[j] = kernel_of_squared(squared_distance(c_ + i * d_, c_ + j * d_, d_));
                row = scratch.data();
            } else {
                row = packed_.data() + i * (i + 1) / 2;
            }
            const double xi = x[i];
            double sum = 0.0;
            for (std::size_t j = 0; j < i; ++j) {
                sum += row[j] * x[j];
                y[j] += row[j] * xi;
            }
            y[i] += sum + diagonal_[i] * xi;
        }
        return true;
    }

private:
    const double* c_;
    std::size_t n_, d_;
    std::vector<double> diagonal_;
    std::vector<double> packed_;
};

// The saddle system of a subset of the points, factored; applied to a residual it gives
// weights on the subset that are free of affine parts.
struct LocalSolve {
    std::vector<std::size_t> index;
    LuFactors factors;
};

std::optional<LocalSolve> local_solve(const SplineOperator& op, const double* centres,
                                      std::size_t d, std::vector<std::size_t> index) {
    const std::size_t l = index.size();
    const std::size_t m = l + d + 1;
    std::vector<double> a(m * m, 0.0);
    double largest = 0.0;
    for (std::size_t r = 0; r < l; ++r) {
        for (std::size_t s = 0; s < l; ++s) {
            a[r * m + s] = op.entry(index[r], index[s]);
            largest = std::max(largest, std::abs(a[r * m + s]));
        }
        a[r * m + l] = a[l * m + r] = 1.0;
        for (std::size_t k = 0; k < d; ++k)
            a[r * m + l + 1 + k] = a[(l + 1 + k) * m + r] = centres[index[r] * d + k];
    }
    auto factors = lu_factor(std::move(a), m, std::max(1e-15, 1e-14 * largest));
    if (!factors) return std::nullopt;
    return LocalSolve{std::move(index), std::move(*factors)};
}

void add_local(const LocalSolve& s, const std::vector<double>& r, std::vector<double>& out,
               std::vector<double>& rhs) {
    rhs.assign(s.factors.m, 0.0);
    for (std::size_t a = 0; a < s.index.size(); ++a) rhs[a] = r[s.index[a]];
    const std::vector<double> z = lu_solve(s.factors, rhs);
    for (std::size_t a = 0; a < s.index.size(); ++a) out[s.index[a]] += z[a];
}

// Leaves of at most `leaf` points, by halving the widest axis at its median.
void split(const double* centres, std::size_t d, std::vector<std::size_t>& idx, std::size_t lo,
           std::size_t hi, std::size_t leaf,
           std::vector<std::pair<std::size_t, std::size_t>>& out) {
    if (hi - lo <= leaf) {
        out.emplace_back(lo, hi);
        return;
    }
    std::size_t axis = 0;
    double widest = -1.0;
    for (std::size_t k = 0; k < d; ++k) {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (std::size_t i = lo; i < hi; ++i) {
            low = std::min(low, centres[idx[i] * d + k]);
            high = std::max(high, centres[idx[i] * d + k]);
        }
        if (high - low > widest) widest = high - low, axis = k;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto first = idx.begin();
    std::nth_element(first + static_cast<std::ptrdiff_t>(lo),
                     first + static_cast<std::ptrdiff_t>(mid),
                     first + static_cast<std::ptrdiff_t>(hi), [&](std::size_t a, std::size_t b) {
                         return centres[a * d + axis] < centres[b * d + axis];
                     });
    split(centres, d, idx, lo, mid, leaf, out);
    split(centres, d, idx, mid, hi, leaf, out);
}

// Absent when stopped, when a block or the affine part is degenerate, or when the
// iteration does not converge; the caller then falls back.
std::optional<std::vector<double>> solve_spline_iteratively(const double* centres, std::size_t n,
                                                            std::size_t d,
                                                            std::vector<double> diagonal,
                                                            const std::vector<double>& y) {
    constexpr std::size_t kLeaf = 64;
    constexpr double kOverlap = 0.25;  // of a block's width, added on each side
    constexpr double kTolerance = 1e-12;
    constexpr std::size_t kMaxLocal = 3 * kLeaf;  // points of a widened block
    constexpr int kMaxIterations = 300;

    // Orthonormal basis Q of the affine columns P = QR (Gram-Schmidt, twice).
    const std::size_t np = d + 1;
    std::vector<double> q(np * n), r_factor(np * np, 0.0);
    for (std::size_t k = 0; k < np; ++k) {
        double* col = q.data() + k * n;
        for (std::size_t i = 0; i < n; ++i) col[i] = k == 0 ? 1.0 : centres[i * d + k - 1];
        double norm0 = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm0 += col[i] * col[i];
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t l = 0; l < k; ++l) {
                const double* other = q.data() + l * n;
                double proj = 0.0;
                for (std::size_t i = 0; i < n; ++i) proj += other[i] * col[i];
                for (std::size_t i = 0; i < n; ++i) col[i] -= proj * other[i];
                r_factor[l * np + k] += proj;
            }
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm += col[i] * col[i];
        norm = std::sqrt(norm);
        if (!(norm > 1e-10 * std::sqrt(norm0))) return std::nullopt;  // a constant axis
        for (std::size_t i = 0; i < n; ++i) col[i] /= norm;
        r_factor[k * np + k] = norm;
    }
    auto project = [&](std::vector<double>& v) {
        for (std::size_t k = 0; k < np; ++k) {
            const double* col = q.data() + k * n;
            double proj = 0.0;
            for (std::size_t i = 0; i < n; ++i) proj += col[i] * v[i];
            for (std::size_t i = 0; i < n; ++i) v[i] -= proj * col[i];
        }
    };

    SplineOperator op(centres, n, d, std::move(diagonal));
    if (!op.prepare()) return std::nullopt;

    // Blocks, each widened to the points around it, and the coarse set.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::pair<std::size_t, std::size_t>> leaves;
    split(centres, d, order, 0, n, kLeaf, leaves);
    std::vector<LocalSolve> blocks;
    std::vector<std::size_t> coarse;
    for (const auto& [lo, hi] : leaves) {
        if (stop_requested()) return std::nullopt;
        std::vector<double> low(d, std::numeric_limits<double>::infinity()),
            high(d, -std::numeric_limits<double>::infinity());
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t k = 0; k < d; ++k) {
                low[k] = std::min(low[k], centres[order[i] * d + k]);
                high[k] = std::max(high[k], centres[order[i] * d + k]);
            }
        // The points within the widened box, nearest to the block first; with many
        // axes the box holds too many, and only the nearest are kept.
        std::vector<std::pair<double, std::size_t>> near;
        for (std::size_t i = 0; i < n; ++i) {
            bool inside = true;
            double outside = 0.0;  // squared distance to the block's own box
            for (std::size_t k = 0; k < d && inside; ++k) {
                const double v = centres[i * d + k], margin = kOverlap * (high[k] - low[k]);
                inside = v >= low[k] - margin && v <= high[k] + margin;
                const double gap = std::max({low[k] - v, v - high[k], 0.0});
                outside += gap * gap;
            }
            if (inside) near.emplace_back(outside, i);
        }
        const std::size_t keep = std::min(near.size(), kMaxLocal);
        std::ranges::nth_element(near, near.begin() + static_cast<std::ptrdiff_t>(keep));
        std::vector<std::size_t> index;
        for (std::size_t a = 0; a < keep; ++a) index.push_back(near[a].second);
        std::ranges::sort(index);
        auto block = local_solve(op, centres, d, std::move(index));
        if (!block) return std::nullopt;
        blocks.push_back(std::move(*block));
        const std::size_t size = hi - lo, picks = std::min(size, d + 3);
        for (std::size_t p = 0; p < picks; ++p) coarse.push_back(order[lo + p * size / picks]);
    }
    std::ranges::sort(coarse);
    auto coarse_solve = local_solve(op, centres, d, std::move(coarse));
    if (!coarse_solve) return std::nullopt;

    std::vector<double> scratch;
    auto precondition = [&](const std::vector<double>& r, std::vector<double>& z) {
        std::fill(z.begin(), z.end(), 0.0);
        for (const LocalSolve& block : blocks) add_local(block, r, z, scratch);
        add_local(*coarse_solve, r, z, scratch);
    };

    // Preconditioned conjugate gradients on the null space of Pᵀ.
    std::vector<double> w(n, 0.0), r(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    project(r);
    // Against the whole right-hand side, so that an affine one (no weights) is done at
    // once rather than chasing its rounding.
    const double target = kTolerance * std::sqrt(dot(y, y));
    std::vector<double> z(n), p(n), ap(n);
    precondition(r, z);
    p = z;
    double rz = dot(r, z);
    bool converged = false;
    for (int it = 0; it < kMaxIterations; ++it) {
        if (std::sqrt(dot(r, r)) <= target) {
            converged = true;
            break;
        }
        if (!op.apply(p, ap)) return std::nullopt;
        const double pap = dot(p, ap);
        if (!(pap > 0.0) || !(rz > 0.0)) break;  // not positive definite there: give up
        const double alpha = rz / pap;
        for (std::size_t i = 0; i < n; ++i) {
            w[i] += alpha * p[i];
            r[i] -= alpha * ap[i];
        }
        project(r);
        precondition(r, z);
        const double rz_next = dot(r, z);
        const double beta = rz_next / rz;
        rz = rz_next;
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    if (!converged) return std::nullopt;

    // The affine coefficients fit what the weights leave: R·c = Qᵀ(y − (K + D)·w).
    if (!op.apply(w, ap)) return std::nullopt;
    std::vector<double> left(n);
    for (std::size_t i = 0; i < n; ++i) left[i] = y[i] - ap[i];
    std::vector<double> c(np);
    for (std::size_t k = 0; k < np; ++k)
        c[k] = std::inner_product(left.begin(), left.end(),
                                  q.begin() + static_cast<std::ptrdiff_t>(k * n), 0.0);
    for (std::size_t k = np; k-- > 0;) {
        for (std::size_t l = k + 1; l < np; ++l) c[k] -= r_factor[k * np + l] * c[l];
        c[k] /= r_factor[k * np + k];
    }
    project(left);
    if (!(std::sqrt(dot(left, left)) <= 100.0 * target + 0.0)) return std::nullopt;
    w.insert(w.end(), c.begin(), c.end());
    return w;
}

// ---- construction helpers -------------------------------------------------------------

CalcError fit_input_error(std::string detail) {
    return CalcError::data_loading("build-up fit: " + std::move(detail));
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// For "dose-{geo}-total", the neutron and coupled-photon keys of that geometry.
std::optional<std::pair<std::string, std::string>> total_components(std::string_view key) {
    if (key.size() <= 10 || !key.starts_with("dose-") || !ends_with(key, "-total"))
        return std::nullopt;
    const std::string geo(key.substr(5, key.size() - 5 - 6));
    return std::pair{"dose-" + geo + "-neutron", "dose-" + geo + "-coupled-photon"};
}

std::optional<CalcError> check_inputs(const std::vector<std::string>& axis_names,
                                      std::span<const double> points, std::size_t n_points,
                                      std::size_t n_dims,
                                      const std::map<std::string, FitSamples>& samples) {
    if (n_points == 0) return fit_input_error("no points");
    if (axis_names.size() != n_dims || points.size() != n_points * n_dims)
        return fit_input_error("coordinates do not match the axis and point counts");
    for (std::size_t i = 0; i < n_points; ++i)
        for (std::size_t j = 0; j < n_dims; ++j)
            if (!std::isfinite(points[i * n_dims + j]))
                return fit_input_error("coordinate " + render_plain(points[i * n_dims + j]) +
                                       " of point " + std::to_string(i) + " on axis " +
                                       axis_names[j] + " is not finite");
    for (const auto& [key, sample] : samples) {
        if (sample.values.size() != n_points || sample.sigmas.size() != n_points)
            return fit_input_error(key + " does not have one value and sigma per point");
        for (std::size_t i = 0; i < n_points; ++i) {
            if (!std::isfinite(sample.values[i]))
                return fit_input_error(key + " value " + render_plain(sample.values[i]) +
                                       " at point " + std::to_string(i) + " is not finite");
            if (!std::isfinite(sample.sigmas[i]))
                return fit_input_error(key + " sigma " + render_plain(sample.sigmas[i]) +
                                       " at point " + std::to_string(i) + " is not finite");
        }
    }
    return std::nullopt;
}

}  // namespace

double predict_form(const FitForm& form, std::span<const double> x) {
    if (const auto* f = std::get_if<ShinIshii>(&form)) return shin_ishii_at(*f, x[0]);
    if (const auto* f = std::get_if<PowerSaturator>(&form)) return power_saturator_at(*f, x[0]);
    return spline_at(std::get<ThinPlateSpline>(form), x);
}

NelderMeadRun nelder_mead(const std::function<double(const Params3&)>& objective,
                          const Params3& start, const Params3& steps) {
    struct Vertex {
        Params3 x;
        double f;
    };
    std::array<Vertex, 4> simplex;
    simplex[0] = {start, objective(start)};
    for (std::size_t k = 0; k < 3; ++k) {
        Params3 x = start;
        x[k] += steps[k];
        simplex[k + 1] = {x, objective(x)};
    }
    auto along = [](const Params3& from, double t, const Params3& to) {
        // from + t·(to − from)
        Params3 x;
        for (std::size_t k = 0; k < 3; ++k) x[k] = from[k] + t * (to[k] - from[k]);
        return x;
    };

    NelderMeadRun run;
    bool ordered = false;
    for (; run.iterations < kNelderMeadMaxIterations; ++run.iterations) {
        // A stop leaves the run unfinished; the caller of the fit reports it.
        if (stop_requested()) break;
        std::stable_sort(simplex.begin(), simplex.end(),
                         [](const Vertex& a, const Vertex& b) { return a.f < b.f; });
        ordered = true;
        Vertex& best = simplex[0];
        Vertex& worst = simplex[3];
        if (std::abs(worst.f - best.f) < (std::abs(best.f) + 1.0) * 1e-10) break;
        ordered = false;

        Params3 centroid{};
        for (std::size_t k = 0; k < 3; ++k)
            centroid[k] = (simplex[0].x[k] + simplex[1].x[k] + simplex[2].x[k]) / 3.0;
        const Params3 reflected = along(centroid, -1.0, worst.x);
        const double f_reflected = objective(reflected);
        if (f_reflected < best.f) {
            const Params3 expanded = along(centroid, 2.0, reflected);
            const double f_expanded = objective(expanded);
            worst = f_expanded < f_reflected ? Vertex{expanded, f_expanded}
                                             : Vertex{reflected, f_reflected};
        } else if (f_reflected < simplex[2].f) {
            worst = {reflected, f_reflected};
        } else {
            const Params3 contracted = along(centroid, 0.5, worst.x);
            const double f_contracted = objective(contracted);
            if (f_contracted < worst.f) {
                worst = {contracted, f_contracted};
            } else {
                for (std::size_t v = 1; v < 4; ++v) {
                    simplex[v].x = along(best.x, 0.5, simplex[v].x);
                    simplex[v].f = objective(simplex[v].x);
                }
            }
        }
    }
    // After the iteration limit the simplex is unordered: take the first smallest.
    const auto smallest =
        ordered ? simplex.begin()
                : std::min_element(simplex.begin(), simplex.end(),
                                   [](const Vertex& a, const Vertex& b) { return a.f < b.f; });
    run.best = smallest->x;
    return run;
}

ShinIshii fit_shin_ishii(std::span<const double> x, std::span<const double> values,
                         std::span<const double> sigmas) {
    double x_max = -std::numeric_limits<double>::infinity();
    for (double xi : x)
        if (xi > x_max) x_max = xi;
    // The penalty looks up to three times the thickest point for a curve going negative.
    std::array<double, 100> grid;
    for (std::size_t k = 0; k < grid.size(); ++k)
        grid[k] = (static_cast<double>(k) / 99.0) * 3.0 * x_max;
    const std::vector<double> inverse_sigma = inverse_sigmas(sigmas);

    auto objective = [&](const Params3& p) {
        const ShinIshii form{p[0], p[1], p[2]};
        auto model = [&](double xi) { return shin_ishii_at(form, xi); };
        const double squares = weighted_squares(model, x, values, inverse_sigma);
        if (squares == kBadObjective) return kBadObjective;
        double penalty = 0.0;
        for (double t : grid) {
            const double b = shin_ishii_at(form, t);
            if (b < 0.0) penalty += b * b;
        }
        const double total = squares + 1000.0 * penalty;
        return std::isfinite(total) ? total : kBadObjective;
    };
    static constexpr Params3 kStarts[] = {
        {0.5, 0.1, 0.1}, {0.5, -0.1, 0.1}, {0.5, -0.3, 0.3},  {0.7, -0.1, -0.05},
        {0.7, 0.3, 0.5}, {0.8, -0.2, 0.4}, {0.5, -0.05, 0.0}, {0.3, 0.0, 0.2},
    };
    const Params3 p = multi_start(objective, kStarts, {0.2, 0.3, 0.3});
    return {p[0], p[1], p[2]};
}

PowerSaturator fit_power_saturator(std::span<const double> x, std::span<const double> values,
                                   std::span<const double> sigmas) {
    double b_max = 1e-12;
    for (double b : values)
        if (b > b_max) b_max = b;
    double x_max = 1e-12;
    for (double xi : x)
        if (xi > x_max) x_max = xi;
    const double a0 = b_max / x_max;
    const std::vector<double> inverse_sigma = inverse_sigmas(sigmas);

    auto objective = [&](const Params3& p) {
        const bool valid = p[0] > 0.0 && p[1] >= 0.0 && p[2] > 0.0 && std::isfinite(p[0]) &&
                           std::isfinite(p[1]) && std::isfinite(p[2]);
        if (!valid) return kBadObjective;
        const PowerSaturator form{p[0], p[1], p[2]};
        auto model = [&](double xi) { return power_saturator_at(form, xi); };
        return weighted_squares(model, x, values, inverse_sigma);
    };
    const Params3 starts[] = {
        {a0, 1.0, 1.0},       {a0, 1.5, 0.5},       {a0, 0.5, 2.0},
        {2.0 * a0, 1.2, 1.0}, {0.5 * a0, 0.8, 3.0}, {a0, 2.0, 0.3},
    };
    const Params3 p = multi_start(objective, starts, {0.5 * a0, 0.3, 0.5});
    return {p[0], p[1], p[2]};
}

// Solves the system that `build` writes into an m × m matrix. The factorisation works in
// that one matrix; only a singular system, for the least-squares fallback, builds it
// again.
template <class Build>
std::optional<std::vector<double>> solve_built(Build&& build, const std::vector<double>& rhs,
                                               std::size_t m) {
    std::vector<double> a = build();
    double largest = 0.0;
    for (double v : a) largest = std::max(largest, std::abs(v));
    // A pivot this small against the matrix means the system has no unique solution.
    const double tolerance = std::max(1e-15, 1e-14 * largest);
    if (auto factors = lu_factor(std::move(a), m, tolerance)) return lu_solve(*factors, rhs);
    if (stop_requested()) return std::nullopt;
    return least_squares(build(), rhs, m);
}

std::optional<std::vector<double>> solve_dense(std::vector<double> a, std::vector<double> rhs,
                                               std::size_t m) {
    return solve_built([&a] { return a; }, rhs, m);
}

Result<ThinPlateSpline> fit_thin_plate_spline(std::span<const double> points, std::size_t n_points,
                                              std::size_t n_dims, std::span<const double> values,
                                              std::span<const double> sigmas,
                                              std::size_t iterative_above) {
    ThinPlateSpline s;
    s.n_points = n_points;
    s.n_dims = n_dims;
    s.scales.assign(n_dims, 1.0);
    for (std::size_t i = 0; i < n_points; ++i)
        for (std::size_t j = 0; j < n_dims; ++j)
            s.scales[j] = std::max(s.scales[j], std::abs(points[i * n_dims + j]));
    s.centres.resize(n_points * n_dims);
    for (std::size_t i = 0; i < n_points; ++i)
        for (std::size_t j = 0; j < n_dims; ++j)
            s.centres[i * n_dims + j] = points[i * n_dims + j] / s.scales[j];

    const std::size_t m = n_points + n_dims + 1;
    std::vector<double> rhs(m, 0.0);
    for (std::size_t i = 0; i < n_points; ++i) rhs[i] = std::log(std::max(values[i], 1e-30));
    auto build = [&] {
        std::vector<double> a(m * m, 0.0);
        for (std::size_t i = 0; i < n_points; ++i) {
            if (stop_requested()) break;  // reported below, once the solve is skipped
            const double* ci = s.centres.data() + i * n_dims;
            for (std::size_t j = 0; j < n_points; ++j)
                a[i * m + j] =
                    thin_plate_kernel(distance(ci, s.centres.data() + j * n_dims, n_dims));
            // The variance of ln B on the diagonal turns interpolation into smoothing.
            const double relative_sigma = values[i] > 1e-30 ? sigmas[i] / values[i] : 0.05;
            a[i * m + i] += relative_sigma * relative_sigma;
            a[i * m + n_points] = 1.0;
            a[n_points * m + i] = 1.0;
            for (std::size_t k = 0; k < n_dims; ++k) {
                a[i * m + n_points + 1 + k] = ci[k];
                a[(n_points + 1 + k) * m + i] = ci[k];
            }
        }
        return a;
    };
    std::optional<std::vector<double>> solution;
    if (n_points > iterative_above && n_dims > 0) {
        std::vector<double> diagonal(n_points);
        for (std::size_t i = 0; i < n_points; ++i) {
            const double relative_sigma = values[i] > 1e-30 ? sigmas[i] / values[i] : 0.05;
            diagonal[i] = relative_sigma * relative_sigma;
        }
        solution =
            solve_spline_iteratively(s.centres.data(), n_points, n_dims, std::move(diagonal), rhs);
        // Degenerate or stalled: the dense solve, with its least-squares fallback, while
        // its matrix stays within reason.
        if (!solution && !stop_requested()) {
            if (m > kDenseFallbackLimit)
                return std::unexpected(fit_input_error(
                    "the iterative solve of the spline system of " + std::to_string(n_points) +
                    " points did not converge (duplicate points with zero sigma, or points "
                    "on a line or a plane?)"));
            solution = solve_built(build, rhs, m);
        }
    } else {
        solution = solve_built(build, rhs, m);
    }
    if (stop_requested()) return std::unexpected(CalcError::interrupted());
    if (!solution || !std::ranges::all_of(*solution, [](double v) { return std::isfinite(v); }))
        return std::unexpected(fit_input_error("the spline system has no usable solution"));
    s.weights.assign(solution->begin(), solution->begin() + static_cast<std::ptrdiff_t>(n_points));
    s.polynomial.assign(solution->begin() + static_cast<std::ptrdiff_t>(n_points), solution->end());
    return s;
}

Result<BuildupFit> BuildupFit::create(std::vector<std::string> axis_names,
                                      std::span<const double> points, std::size_t n_points,
                                      std::size_t n_dims,
                                      const std::map<std::string, FitSamples>& samples) {
    if (auto error = check_inputs(axis_names, points, n_points, n_dims, samples))
        return std::unexpected(std::move(*error));

    BuildupFit fit;
    fit.axis_names = std::move(axis_names);
    fit.n_dims = n_dims;
    fit.axis_ranges.assign(n_dims, {std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()});
    for (std::size_t i = 0; i < n_points; ++i)
        for (std::size_t j = 0; j < n_dims; ++j) {
            const double v = points[i * n_dims + j];
            if (v < fit.axis_ranges[j].min) fit.axis_ranges[j].min = v;
            if (v > fit.axis_ranges[j].max) fit.axis_ranges[j].max = v;
        }

    std::vector<double> x;  // the single axis of the 1-D fits
    if (n_dims == 1) x.assign(points.begin(), points.end());
    for (const auto& [key, sample] : samples) {
        // A total whose two parts are both sampled is their sum; its own fit would be
        // thrown away, so it is not made.
        if (auto parts = total_components(key))
            if (samples.contains(parts->first) && samples.contains(parts->second)) {
                fit.composites[key] = {parts->first, parts->second};
                continue;
            }
        if (n_dims == 1 && ends_with(key, "-coupled-photon")) {
            fit.forms.emplace(key, fit_power_saturator(x, sample.values, sample.sigmas));
        } else if (n_dims == 1) {
            fit.forms.emplace(key, fit_shin_ishii(x, sample.values, sample.sigmas));
        } else {
            auto spline =
                fit_thin_plate_spline(points, n_points, n_dims, sample.values, sample.sigmas);
            if (!spline) return std::unexpected(std::move(spline.error()));
            fit.forms.emplace(key, std::move(*spline));
        }
        // The simplex fits stop early when asked to; their forms are then unfinished.
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
    }
    return fit;
}

std::optional<double> predict(const BuildupFit& fit, std::string_view quantity,
                              std::span<const double> x) {
    const std::string key(quantity);
    if (const auto composite = fit.composites.find(key); composite != fit.composites.end()) {
        double sum = 0.0;
        for (const std::string& part : composite->second) {
            const auto form = fit.forms.find(part);
            if (form == fit.forms.end()) return std::nullopt;
            sum += predict_form(form->second, x);
        }
        return sum;
    }
    const auto form = fit.forms.find(key);
    if (form == fit.forms.end()) return std::nullopt;
    return predict_form(form->second, x);
}

std::vector<ExtrapolatedAxis> extrapolated_axes(const BuildupFit& fit, std::span<const double> x) {
    std::vector<ExtrapolatedAxis> outside;
    for (std::size_t j = 0; j < fit.n_dims; ++j) {
        const AxisRange& range = fit.axis_ranges[j];
        if (x[j] < range.min || x[j] > range.max)
            outside.push_back({j, x[j], range.min, range.max});
    }
    return outside;
}

double fit_sample_sigma(std::optional<double> pk, std::optional<double> mc_std_dev) {
    if (!(pk.value_or(0.0) > 0.0)) return kFitFallbackSigma;
    const double ratio = mc_std_dev.value_or(kFitFallbackSigma) / *pk;
    return ratio > 1e-10 ? ratio : 1e-10;
}

}  // namespace dravik
