// The value records that cross the core's boundary.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "material.hpp"
#include "particle.hpp"

namespace dravik {

struct SpectrumLine {
    double energy_ev = 0.0;
    double weight = 0.0;
};

struct Monoenergetic {
    double energy_ev = 0.0;
};

// Stored unchanged: not sorted, not normalised, not validated.
struct Spectrum {
    std::vector<SpectrumLine> lines;
};

using EnergySpec = std::variant<Monoenergetic, Spectrum>;

struct SourceSpec {
    EnergySpec energy;
    Particle particle = Particle::Neutron;
};

// A layer's material, or none. It reads like std::optional<Material>, but copies of a
// layer share one immutable Material instead of copying its composition: a calculation
// copies its layers on every call.
class LayerMaterial {
public:
    LayerMaterial() = default;
    LayerMaterial(std::nullopt_t) {}
    LayerMaterial(Material material)
        : material_(std::make_shared<const Material>(std::move(material))) {}
    LayerMaterial(std::optional<Material> material) {
        if (material) material_ = std::make_shared<const Material>(std::move(*material));
    }

    bool has_value() const { return material_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const Material& operator*() const { return *material_; }
    const Material* operator->() const { return material_.get(); }
    const Material& value() const {
        if (!material_) throw std::bad_optional_access();
        return *material_;
    }

private:
    std::shared_ptr<const Material> material_;
};

// One spherical shell; no material means void.
struct Layer {
    LayerMaterial material;
    double thickness = 0.0;  // cm
};

// The build-up alternatives, in their fixed order.
struct NoBuildup {};
struct LinearBuildup {
    double a = 0.0;
};
struct PolynomialBuildup {
    std::vector<double> coeffs;
};
struct TaylorBuildup {
    double a = 0.0;
    double alpha1 = 0.0;
    double alpha2 = 0.0;
};
struct ConstantBuildup {
    double value = 1.0;
};

// The geometric-progression (G-P) form of ANSI/ANS-6.4.3, evaluated at each photon's own
// energy and depth in mean free paths (buildup_gp.hpp has the formula and the library).
struct GPCoefficients {
    double b = 1.0;
    double c = 1.0;
    double a = 0.0;
    double xk = 1.0;
    double d = 0.0;
};
enum class GPResponse { Exposure = 0, EnergyAbsorption = 1 };
// Which layer's material governs a stack: the outermost one, or the one with the most
// mean free paths at the photon's energy.
enum class GPLayerRule { Outermost = 0, MostMfp = 1 };
struct GPLibrarySet;  // one material and response of the compiled-in library
struct GeometricProgressionBuildup {
    // One coefficient set for every energy; a library set; any material by its equivalent
    // atomic number; or the layer material that a rule picks.
    std::variant<GPCoefficients, const GPLibrarySet*, Material, GPLayerRule> source;
};

using BuildupModel = std::variant<NoBuildup, LinearBuildup, PolynomialBuildup, TaylorBuildup,
                                  ConstantBuildup, GeometricProgressionBuildup>;

struct CalcResult {
    std::optional<double> dose;  // Sv per source particle
    double flux = 0.0;           // cm⁻² per source particle
    double optical_thickness = 0.0;
    double transmission_fraction = 0.0;
    double buildup_factor = 1.0;
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
};

}  // namespace dravik
