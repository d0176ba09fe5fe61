// The closed-form build-up factors.
#include "buildup.hpp"

#include <cmath>
#include <limits>
#include <variant>

namespace dravik {

double buildup_factor(const BuildupModel& model, double tau) {
    struct Evaluate {
        double tau;
        double operator()(const NoBuildup&) const { return 1.0; }
        double operator()(const LinearBuildup& m) const { return tau * m.a + 1.0; }
        double operator()(const PolynomialBuildup& m) const {
            double b = 1.0;
            double power = tau;
            for (const double c : m.coeffs) {
                // A zero coefficient adds nothing, even where τⁿ has overflowed (∞ × 0 is NaN).
                if (c != 0.0) b = b + power * c;
                // Once τⁿ has underflowed to 0 the remaining terms add nothing either.
                if (power == 0.0 || std::isnan(b)) break;
                power = tau * power;
            }
            return b;
        }
        double operator()(const TaylorBuildup& m) const {
            return m.a * std::exp(-(m.alpha1 * tau)) + (1.0 - m.a) * std::exp(-(m.alpha2 * tau));
        }
        double operator()(const ConstantBuildup& m) const { return m.value; }
        // G-P needs the photon's energy and depth in mean free paths, not τ: the
        // calculations go through stack_buildup_factor or photon_buildup_factor.
        double operator()(const GeometricProgressionBuildup&) const {
            return std::numeric_limits<double>::quiet_NaN();
        }
    };
    return std::visit(Evaluate{tau}, model);
}

Result<double> apply_buildup(double uncollided, double buildup, double optical_thickness) {
    if (std::isfinite(buildup)) return uncollided * buildup;
    if (uncollided == 0.0) return 0.0;
    return std::unexpected(CalcError::non_finite_buildup(buildup, optical_thickness));
}

}  // namespace dravik
