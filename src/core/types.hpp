// The value records that cross the core's boundary.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "material.hpp"

namespace dravik {

enum class Particle { Neutron = 0, Photon = 1 };

// "neutron" or "photon".
std::string_view particle_name(Particle particle);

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

// One spherical shell; no material means void.
struct Layer {
    std::optional<Material> material;
    double thickness = 0.0;  // cm
};

// The five build-up alternatives, in their fixed order.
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
using BuildupModel =
    std::variant<NoBuildup, LinearBuildup, PolynomialBuildup, TaylorBuildup, ConstantBuildup>;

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
