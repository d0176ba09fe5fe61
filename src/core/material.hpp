// The material record, its resolution to nuclide mass fractions and the two mixing rules.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "composition.hpp"
#include "error.hpp"

namespace dravik {

struct PreparedMaterial;

// Built by create and the mixes, then never changed: `prepared` is the resolution of
// the other three fields, shared by every copy. A record built directly has none
// and is resolved on each use.
struct Material {
    std::vector<std::pair<std::string, double>> composition;  // as the user gave it
    std::string fraction;                                     // "mass" or "atom", validated on use
    double density = 0.0;                                     // g/cm³
    std::shared_ptr<const PreparedMaterial> prepared{};

    // Checks density, then emptiness, then fractions; keys are not resolved here.
    static Result<Material> create(std::vector<std::pair<std::string, double>> composition,
                                   std::string fraction, double density);
};

// The material's resolution: `prepared`, or, for a record built directly, resolved now.
// Every reader of a material's nuclides goes through it.
std::shared_ptr<const PreparedMaterial> resolution(const Material& material);

// Nuclide mass fractions summing to 1, sorted by name in byte order.
Result<NuclideFractions> mass_fractions(const Material& material);

// Mass share of the material's nuclides whose neutron removal rows rest on surrogates,
// and those nuclides (byte order).
struct SurrogateShare {
    double mass_fraction = 0.0;
    std::vector<std::string> nuclides;
};
Result<SurrogateShare> surrogate_share(const Material& material);

Result<Material> volume_mix(const Material& a, double fraction_a, const Material& b,
                            double fraction_b);
Result<Material> mass_mix(const Material& a, double fraction_a, const Material& b,
                          double fraction_b);

}  // namespace dravik
