// The coupled neutron to secondary-photon dose.
//
// At radius ρ the uncollided neutron flux e^(−T(ρ)) B(T(ρ)) / (4πρ²) makes photons at the
// rate Σ_k N_k σ_γ,k per unit volume, so a shell of radius ρ and thickness dρ emits
// S'(ρ) dρ = Y e^(−T) B dρ photons per source neutron, Y = Σ_k N_k σ_γ,k. They leave
// isotropically and reach the detector point D on the outer surface (radius R) along
// straight chords, attenuated by the chord's optical path through the concentric layers:
// a shell of strength S gives the fluence S/(8πρR) ∫ e^(−P(ℓ))/ℓ dℓ over ℓ ∈ [R−ρ, R+ρ].
//
// The volume integral is taken along rays from D. A ray leaving D at angle α to the
// inward normal passes the centre at distance p = R sin α; a point on it is placed by
// the angle θ it makes at the centre with the point of closest approach (ρ = p/cos θ).
// In these variables the fluence is
//     φ = 1/(8πR) ∫₀^{π/2} dα ∫₀^{π/2−α} S'(ρ) [e^(−(F(R)−F(ρ))) + e^(−(F(R)+F(ρ)))] dθ,
// F(ρ) being the optical path from the closest approach out to radius ρ: the two terms
// are the points on the near and the far half of the ray. Nothing is singular: the 1/ρ²
// of the flux and the 1/ℓ of the shell kernel are both absorbed. The integrand has kinks
// where a ray grazes a layer boundary (p = b, a square-root kink) and varies fast where
// the layers are optically thick, so the quadrature is Gauss–Legendre on sub-intervals:
// α is cut at every grazing angle (the last piece below it mapped by α = α_b − Δu² to
// absorb the kink), θ at every boundary crossing, and both again so that no piece is more
// than a couple of neutron or photon mean free paths thick, graded towards the detector
// where low-energy photons come from a thin skin.
//
// Photon energies are many (concrete at 14 MeV meets thousands of continuum intervals)
// while the geometry is one: the nodes and their path lengths in every material are set
// up once per stack, and each photon energy costs one exponential per node and half-ray.
#include "secondary_gamma.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "attenuation.hpp"
#include "buildup_gp.hpp"
#include "data.hpp"
#include "gamma_data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "prepared_material.hpp"
#include "stop_check.hpp"

namespace dravik {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Gauss–Legendre, 8 points on [−1, 1].
constexpr std::array<double, 4> kGaussX{0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                        0.9602898564975363};
constexpr std::array<double, 4> kGaussW{0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                        0.1012285362903763};

// And 4 points, for pieces over which little changes.
constexpr std::array<double, 2> kGauss4X{0.3399810435848563, 0.8611363115940526};
constexpr std::array<double, 2> kGauss4W{0.6521451548625461, 0.3478548451374538};

template <typename F>
void gauss_legendre(double a, double b, F&& f, bool few = false) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    if (few) {
        for (std::size_t k = 0; k < kGauss4X.size(); ++k) {
            f(mid - half * kGauss4X[k], half * kGauss4W[k]);
            f(mid + half * kGauss4X[k], half * kGauss4W[k]);
        }
        return;
    }
    for (std::size_t k = 0; k < kGaussX.size(); ++k) {
        f(mid - half * kGaussX[k], half * kGaussW[k]);
        f(mid + half * kGaussX[k], half * kGaussW[k]);
    }
}

// Quadrature limits, divided by the refinement: e-folds of neutron or photon attenuation
// per piece, radians per piece, and the thinnest piece at a detector-side end in units of
// the photon mean free path at kSkinEnergy.
constexpr double kMaxOpticalPerPiece = 6.0;
constexpr double kMaxNeutronPerPiece = 3.0;
constexpr double kMaxAnglePerPiece = 0.5;
constexpr double kSkinPiece = 1.5;
constexpr double kFewPointsExtent = 0.25;
constexpr double kSkinReach = 10.0;
// A zone this thin, in units of the limits and against its outer radius, does not cut α
// at its outer boundary, as long as the piece it joins stays below kJoinedExtent. Both
// are small: a few rays across many kinks of one period sample them unevenly.
constexpr double kThinZoneExtent = 0.25;
constexpr double kThinZoneRelative = 0.025;
constexpr double kJoinedExtent = 0.5;
// Attenuation that sets the piece sizes: a typical secondary photon, and a soft one,
// whose dose comes from the last few millimetres before the detector.
constexpr double kTypicalEnergy = 1e6;  // eV
constexpr double kSkinEnergy = 1.5e5;   // eV
// Photon energies at which the kernel is evaluated, per decade.
constexpr double kLatticePerDecade = 32.0;

// Breakpoints of [a, b]: `uniform` equal pieces, the one at the `b` end split again into
// pieces doubling in width from `finest` at b.
std::vector<double> pieces(double a, double b, std::size_t uniform, double finest) {
    std::vector<double> cuts;
    cuts.reserve(uniform + 16);
    const double width = (b - a) / static_cast<double>(uniform);
    for (std::size_t k = 0; k < uniform; ++k) cuts.push_back(a + width * static_cast<double>(k));
    std::vector<double> skin;
    if (finest > 0.0) {
        for (double h = finest; h * 2.0 < width; h *= 2.0) skin.push_back(b - h);
    }
    cuts.insert(cuts.end(), skin.rbegin(), skin.rend());
    cuts.push_back(b);
    return cuts;
}

// Pieces for an extent in units of the limits: at least one, and at most kMaxPieces, so
// that a shield thousands of mean free paths thick (whose far side adds nothing a double
// can hold) costs time and memory in proportion to its layers, not to its thickness.
constexpr double kMaxPieces = 256.0;
std::size_t count_for(double extent) {
    const double n = std::ceil(extent);
    return n >= 1.0 ? static_cast<std::size_t>(std::min(n, kMaxPieces)) : 1u;
}

// One photon energy met in the call: its dose coefficient and, per material group, its
// attenuation coefficient (looked up on first use).
struct PhotonEnergy {
    double energy_ev = 0.0;
    std::optional<double> dose_coefficient;  // absent: outside the photon dose table
};

struct Line {
    std::size_t photon = 0;
    double yield = 0.0;  // barns
};

struct NuclideData {
    Result<double> atomic_mass{0.0};
    std::optional<CalcError> record_error;  // its photon-production record did not decode
    std::vector<Line> lines;
    // Continuum intervals that can reach the detector, as (photon, barns × spectrum × width
    // ÷ yield) — the interval's share of the component, times the component's yield later.
    struct Interval {
        std::size_t photon = 0;
        double width = 0.0;      // eV
        double value_sum = 0.0;  // v_q + v_(q+1), per eV
    };
    struct Component {
        double yield = 0.0;  // barns
        std::vector<Interval> intervals;
    };
    std::vector<Component> continuum;
};

// Layers holding the same resolved material at the same density attenuate and produce
// alike; they form one group and share every lookup.
struct Group {
    const Layer* layer = nullptr;
    std::optional<Result<double>> removal;  // cm⁻¹
    // The material's resolution; null until prepare.
    std::shared_ptr<const PreparedMaterial> resolved;
    std::vector<std::size_t> nuclides;  // index into nuclide data, per term
    // Photons per cm of path per unit neutron fluence, per photon energy (index), with a
    // dose coefficient and a non-zero yield only.
    std::vector<std::pair<std::size_t, double>> emissions;
    bool emissions_built = false;
    double mu_typical = 0.0;  // cm⁻¹
    double mu_skin = 0.0;     // cm⁻¹
    // Photon energies whose attenuation lookup cannot fail here (none: any may).
    std::optional<std::pair<double, double>> sure;
};

// A run of adjacent layers of one group (or of void), as the geometry sees it.
struct Zone {
    double inner = 0.0;
    double outer = 0.0;
    std::size_t group = kNone;     // kNone: void
    std::size_t material = kNone;  // index among the stack's attenuating groups
    double removal = 0.0;          // cm⁻¹
    double depth = 0.0;            // neutron optical depth at `inner`
};

// Quadrature nodes whose emission point lies in one producing group: the weight (with the
// neutron flux folded in) and, per attenuating material, the path length of the near and
// the far half-ray from the point to the detector.
struct NodeSet {
    std::vector<double> weight;
    std::vector<std::vector<double>> near_path;  // [material][node], cm
    std::vector<std::vector<double>> far_path;
};

}  // namespace

struct SecondaryPhotonProfile::State {
    State(std::span<const Layer> layers_in, std::string_view geometry_in, double energy,
          double refinement_in = 1.0)
        : layers(layers_in),
          geometry(geometry_in),
          energy_ev(energy),
          refinement(refinement_in),
          group_of_layer(layers_in.size(), kNone),
          photon_dose_row(dose_coefficient_row(Particle::Photon, geometry_in)) {
        for (std::size_t j = 0; j < layers.size(); ++j) {
            const auto& material = layers[j].material;
            if (!material) continue;
            std::size_t g = groups.size();
            for (std::size_t k = 0; k < groups.size(); ++k) {
                const Material& other = *groups[k].layer->material;
                if (material->prepared && other.prepared == material->prepared &&
                    other.density == material->density) {
                    g = k;
                    break;
                }
            }
            if (g == groups.size()) {
                Group group;
                group.layer = &layers[j];
                group.sure = photon_attenuation_window(layers[j]);
                groups.push_back(std::move(group));
            }
            group_of_layer[j] = g;
        }
    }

    std::span<const Layer> layers;
    std::string geometry;
    double energy_ev;
    double refinement;
    std::vector<std::size_t> group_of_layer;
    // Read once per photon energy; null for an unknown geometry, which then has no photon
    // dose at any energy (the neutron dose reports it first).
    const GridTableRow* photon_dose_row;
    std::vector<Group> groups;
    std::vector<NuclideData> nuclides;
    std::unordered_map<std::string, std::size_t> nuclide_index;
    std::vector<PhotonEnergy> photons;
    std::unordered_map<double, std::size_t> photon_index;
    std::optional<Result<double>> neutron_coefficient;

    const Result<double>& removal(std::size_t layer) {
        const std::size_t g = group_of_layer[layer];
        if (g == kNone) {
            static const Result<double> kZero{0.0};
            return kZero;
        }
        Group& group = groups[g];
        if (!group.removal)
            group.removal = layer_macro_xs(*group.layer, Particle::Neutron, energy_ev);
        return *group.removal;
    }

    // μ of group g at lattice energy l (per_decade points a decade), kept between calls.
    std::unordered_map<double, std::unordered_map<long, std::vector<double>>> lattice;
    double lattice_mu(long l, double per_decade, double energy, std::size_t g) {
        auto& row = lattice[per_decade][l];
        if (row.empty()) {
            row.resize(groups.size());
            for (std::size_t h = 0; h < groups.size(); ++h)
                row[h] = layer_macro_xs(*groups[h].layer, Particle::Photon, energy).value_or(0.0);
        }
        return row[g];
    }

    // μ of group g at a photon energy met in the call, looked up on first use.
    std::vector<std::optional<Result<double>>> photon_mu_slots;  // [photon × groups + g]
    const Result<double>& photon_mu(std::size_t photon, std::size_t g) {
        if (photon_mu_slots.size() < photons.size() * groups.size())
            photon_mu_slots.resize(photons.size() * groups.size());
        auto& slot = photon_mu_slots[photon * groups.size() + g];
        if (!slot)
            slot = layer_macro_xs(*groups[g].layer, Particle::Photon, photons[photon].energy_ev);
        return *slot;
    }

    std::size_t photon(double energy) {
        auto [it, inserted] = photon_index.try_emplace(energy, photons.size());
        if (inserted) {
            PhotonEnergy entry;
            entry.energy_ev = energy;
            if (photon_dose_row != nullptr) {
                if (auto h = row_cross_section(*photon_dose_row, geometry, energy))
                    entry.dose_coefficient = *h;
            }
            photons.push_back(std::move(entry));
        }
        return it->second;
    }

    std::size_t nuclide(const std::string& name) {
        auto [it, inserted] = nuclide_index.try_emplace(name, nuclides.size());
        if (!inserted) return it->second;
        NuclideData data;
        data.atomic_mass = atomic_mass(name);
        if (const GammaNuclide* row = lookup_gamma_nuclide(name)) {
            if (row->unreadable) {
                data.record_error = CalcError::data_loading("embedded secondary-photon record '" +
                                                            name + "' does not decode");
            }
            for (const auto& [e, yield] : get_gamma_lines(*row, energy_ev))
                data.lines.push_back({photon(e), yield});
            for (const GammaContinuum& c : get_gamma_continuum(*row, energy_ev)) {
                const auto& e = c.photon_energies;
                const auto& v = c.spectrum;
                if (e.size() < 2) continue;
                NuclideData::Component component;
                component.yield = c.yield_value;
                for (std::size_t q = 0; q + 1 < e.size(); ++q) {
                    const double width = e[q + 1] - e[q];
                    if (width <= 0.0) continue;  // a step in the spectrum
                    const double e_mid = (e[q] + e[q + 1]) * 0.5;
                    if (e_mid <= 0.0) continue;
                    const std::size_t p = photon(e_mid);
                    // Below the dose table (a few keV) an interval adds nothing.
                    if (!photons[p].dose_coefficient) continue;
                    component.intervals.push_back({p, width, v[q] + v[q + 1]});
                }
                data.continuum.push_back(std::move(component));
            }
        }
        // Index again: the vector of photons grew, not this map.
        const std::size_t index = nuclides.size();
        nuclides.push_back(std::move(data));
        nuclide_index[name] = index;
        return index;
    }

    // Resolution and nuclide data of a group, once.
    void prepare(std::size_t g) {
        if (groups[g].resolved) return;
        groups[g].resolved = resolution(*groups[g].layer->material);
        if (!groups[g].resolved->terms) return;
        std::vector<std::size_t> indices;
        for (const AttenuationTerm& term : *groups[g].resolved->terms)
            indices.push_back(nuclide(term.nuclide));
        groups[g].nuclides = std::move(indices);
    }

    // Photons per cm per unit fluence at each energy that can reach the detector; only
    // called once the atomic masses are known to be good.
    void build_emissions(std::size_t g) {
        Group& group = groups[g];
        if (group.emissions_built) return;
        group.emissions_built = true;
        std::vector<std::size_t> slot(photons.size(), kNone);  // per photon energy
        auto add = [&](std::size_t p, double y) {
            if (slot[p] == kNone) {
                slot[p] = group.emissions.size();
                group.emissions.emplace_back(p, 0.0);
            }
            group.emissions[slot[p]].second += y;
        };
        const double density = group.layer->material->density;
        const auto& terms = *group.resolved->terms;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            const NuclideData& data = nuclides[group.nuclides[k]];
            const double atoms = density * terms[k].mass_fraction * kAvogadro / *data.atomic_mass;
            for (const Line& line : data.lines) {
                if (photons[line.photon].dose_coefficient)
                    add(line.photon, atoms * line.yield * kBarn);
            }
            for (const auto& component : data.continuum) {
                const double per_interval = component.yield * atoms * kBarn;
                for (const auto& interval : component.intervals)
                    add(interval.photon, per_interval * interval.width * interval.value_sum * 0.5);
            }
        }
        std::erase_if(group.emissions, [](const auto& e) { return e.second == 0.0; });
        auto mu_at = [&](double energy) {
            auto mu = layer_macro_xs(*group.layer, Particle::Photon, energy);
            return mu.value_or(0.0);
        };
        group.mu_typical = mu_at(kTypicalEnergy);
        group.mu_skin = mu_at(kSkinEnergy);
    }

    // The errors a layer's photons can raise, in the order of the steps: its material's
    // resolution, then per nuclide its atomic mass, its record and the attenuation of its
    // lines in every layer of the stack, from the layer itself outward, then the inner ones.
    std::optional<CalcError> photon_errors(std::size_t i, std::size_t count) {
        const std::size_t g = group_of_layer[i];
        prepare(g);
        const Group& group = groups[g];
        if (!group.resolved->terms) return group.resolved->terms.error();
        for (const std::size_t n : group.nuclides) {
            const NuclideData& data = nuclides[n];
            if (!data.atomic_mass) return data.atomic_mass.error();
            if (data.record_error) return *data.record_error;
            for (const Line& line : data.lines) {
                const double energy = photons[line.photon].energy_ev;
                for (std::size_t step = 0; step < count; ++step) {
                    const std::size_t j = (i + step) % count;
                    const std::size_t h = group_of_layer[j];
                    if (h == kNone) continue;
                    // Only a failure matters here: where none can happen, no lookup.
                    const auto& sure = groups[h].sure;
                    if (sure && sure->first <= energy && energy <= sure->second) continue;
                    const auto& mu = photon_mu(line.photon, h);
                    if (!mu) return mu.error();
                }
            }
        }
        return std::nullopt;
    }

    // Where each emission of group g sits on the lattice of per_decade points a decade:
    // the lattice point below it, the fraction t of the step above, and the weights of
    // cubic interpolation through the points i − 1 … i + 2. Kept between calls, as the
    // emissions are.
    struct Placement {
        long index = 0;
        double t = 0.0;
        std::array<double, 4> w{};
        double yield = 0.0;
        double dose_coefficient = 0.0;
    };
    std::vector<std::vector<Placement>> placed;
    std::vector<double> placed_per_decade;
    const std::vector<Placement>& placements(std::size_t g, double per_decade) {
        placed.resize(groups.size());
        placed_per_decade.resize(groups.size(), 0.0);
        auto& out = placed[g];
        if (placed_per_decade[g] == per_decade) return out;
        placed_per_decade[g] = per_decade;
        out.clear();
        out.reserve(groups[g].emissions.size());
        for (const auto& [p, yield] : groups[g].emissions) {
            const double x = std::log10(photons[p].energy_ev) * per_decade;
            const double fl = std::floor(x);
            const double t = x - fl;
            Placement e;
            e.index = static_cast<long>(fl);
            e.t = t;
            e.w = {-t * (t - 1.0) * (t - 2.0) / 6.0, (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0,
                   -(t + 1.0) * t * (t - 2.0) / 2.0, (t + 1.0) * t * (t - 1.0) / 6.0};
            e.yield = yield;
            e.dose_coefficient = *photons[p].dose_coefficient;
            out.push_back(e);
        }
        return out;
    }

    // passes[g][h]: the photons of group g raise no error in a stack holding group h.
    std::vector<std::vector<bool>> passes;

    Result<double> photon_dose(std::span<const double> thickness, const BuildupModel& model,
                               double refinement, const BuildupModel& photon_model);
};

namespace {

// The nodes of one stack of zones, detector at radius R.
class Quadrature {
public:
    Quadrature(const std::vector<Zone>& zones, std::span<const Group> groups, std::size_t materials,
               const BuildupModel& model, double refinement)
        : zones_(zones), groups_(groups), materials_(materials), model_(model), f_(refinement) {
        radius_ = zones.back().outer;
        sets_.resize(groups.size());
        producing_.assign(groups.size(), false);
        for (const Zone& zone : zones) {
            if (zone.group != kNone && !groups[zone.group].emissions.empty()) {
                producing_[zone.group] = true;
                auto& set = sets_[zone.group];
                set.near_path.resize(materials);
                set.far_path.resize(materials);
            }
        }
        cumulative_.resize(materials);
        total_.resize(materials);
        skin_mu_.assign(materials, 0.0);
        for (const Zone& zone : zones) {
            if (zone.material != kNone) skin_mu_[zone.material] = groups[zone.group].mu_skin;
        }
        integrate_over_alpha();
    }

    const NodeSet& nodes(std::size_t group) const { return sets_[group]; }
    // The first failure met while placing the nodes (a build-up factor that is not finite).
    const std::optional<CalcError>& error() const { return error_; }

private:
    double mu_typical(const Zone& z) const {
        return z.group == kNone ? 0.0 : groups_[z.group].mu_typical;
    }
    double mu_skin(const Zone& z) const {
        return z.group == kNone ? 0.0 : groups_[z.group].mu_skin;
    }

    // Where rays leave zone j's outer boundary tangentially, and how many pieces its own
    // thickness asks for.
    double grazing_angle(std::size_t j) const {
        if (j + 1 == zones_.size()) return std::numbers::pi / 2;
        return std::asin(std::min(zones_[j].outer / radius_, 1.0));
    }
    double optical_extent(const Zone& zone) const {
        return (zone.outer - zone.inner) *
               std::max(zone.removal / kMaxNeutronPerPiece, mu_typical(zone) / kMaxOpticalPerPiece);
    }

    // α is cut where rays graze a zone boundary, except above thin zones. Below a
    // boundary b the rays cross the zone under it along a chord of length up to
    // √(2bt), t its thickness: the kink is weak where t is small both in mean free paths
    // and against b, and a piece of α spans several such zones while it stays within the
    // limits. Each ray crosses every zone outside its closest approach, so rays in
    // proportion to the zones would make the nodes grow as the square of the layers;
    // this way they grow with the shield's extent, and the nodes with the layers. The
    // zones near the centre, thick against their radius, keep their cuts.
    void integrate_over_alpha() {
        double alpha_lo = 0.0;
        double optical = 0.0;  // of the zones gathered into the piece since alpha_lo
        for (std::size_t j = 0; j < zones_.size(); ++j) {
            if (stop_requested()) return;  // the caller reports the stop
            const Zone& zone = zones_[j];
            const bool last = j + 1 == zones_.size();
            const double alpha_hi = grazing_angle(j);
            if (!(alpha_hi > alpha_lo)) continue;
            optical += optical_extent(zone);
            const double angular = (alpha_hi - alpha_lo) / kMaxAnglePerPiece;
            const double extent = std::max(optical, angular) * f_;
            if (j + 2 < zones_.size()) {
                const double zone_lo = j > 0 ? grazing_angle(j - 1) : 0.0;
                const double own =
                    std::max(optical_extent(zone), (alpha_hi - zone_lo) / kMaxAnglePerPiece) * f_;
                const double next_alpha = grazing_angle(j + 1);
                const double joined = std::max(optical + optical_extent(zones_[j + 1]),
                                               (next_alpha - alpha_lo) / kMaxAnglePerPiece) *
                                      f_;
                const double relative = (zone.outer - zone.inner) / zone.outer * f_;
                if (own < kThinZoneExtent && relative < kThinZoneRelative &&
                    joined < kJoinedExtent) {
                    continue;
                }
            }
            const std::size_t uniform = count_for(extent);
            if (last) {
                // Rays close to the tangent plane are short: the soft photons they carry
                // come from within a mean free path, an angle of about 1/(2μR).
                const double mu = mu_skin(zone);
                const double finest = mu > 0.0 ? kSkinPiece / (f_ * 2.0 * mu * radius_) : 0.0;
                const auto cuts = pieces(alpha_lo, alpha_hi, uniform, finest);
                for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                    gauss_legendre(cuts[k], cuts[k + 1], [&](double a, double w) { ray(a, w); });
                }
            } else {
                const auto cuts = pieces(alpha_lo, alpha_hi, uniform, 0.0);
                for (std::size_t k = 0; k + 2 < cuts.size(); ++k) {
                    gauss_legendre(cuts[k], cuts[k + 1], [&](double a, double w) { ray(a, w); });
                }
                // The ray grazing this zone's outer boundary: a square-root kink at the top.
                const double a0 = cuts[cuts.size() - 2];
                const double width = alpha_hi - a0;
                // A thin zone far from the tangent plane is smooth enough for 4 rays.
                const bool few = uniform == 1 && extent < kFewPointsExtent;
                gauss_legendre(
                    0.0, 1.0,
                    [&](double u, double w) { ray(alpha_hi - width * u * u, w * 2.0 * width * u); },
                    few);
            }
            alpha_lo = alpha_hi;
            optical = 0.0;
        }
    }

    // One ray at angle α with quadrature weight w.
    void ray(double alpha, double w_alpha) {
        const double p = radius_ * std::sin(alpha);
        // The zone holding the closest approach.
        std::size_t first = 0;
        while (first + 1 < zones_.size() && zones_[first].outer <= p) ++first;
        // Path lengths per material from the closest approach to the detector.
        std::fill(total_.begin(), total_.end(), 0.0);
        double s_lo = 0.0;
        for (std::size_t k = first; k < zones_.size(); ++k) {
            const double s_hi = half_chord(zones_[k].outer, p);
            if (zones_[k].material != kNone) total_[zones_[k].material] += s_hi - s_lo;
            s_lo = s_hi;
        }
        std::fill(cumulative_.begin(), cumulative_.end(), 0.0);
        s_lo = 0.0;
        const double scale = w_alpha / (kFourPi * 2.0 * radius_);
        for (std::size_t k = first; k < zones_.size(); ++k) {
            const Zone& zone = zones_[k];
            const double s_hi = half_chord(zone.outer, p);
            if (zone.group != kNone && producing_[zone.group] && s_hi > s_lo) {
                segment(zone, p, s_lo, s_hi, scale);
            }
            if (zone.material != kNone) cumulative_[zone.material] += s_hi - s_lo;
            s_lo = s_hi;
        }
    }

    static double half_chord(double b, double p) {
        const double d = (b - p) * (b + p);
        return d > 0.0 ? std::sqrt(d) : 0.0;
    }

    // The points of a ray in one producing zone, s ∈ [s_lo, s_hi] from the closest approach.
    void segment(const Zone& zone, double p, double s_lo, double s_hi, double scale) {
        const double theta_lo = std::atan2(s_lo, p);
        const double theta_hi = std::atan2(s_hi, p);
        const double optical = (s_hi - s_lo) * std::max(zone.removal / kMaxNeutronPerPiece,
                                                        mu_typical(zone) / kMaxOpticalPerPiece);
        const double angular = (theta_hi - theta_lo) / (2.0 * kMaxAnglePerPiece);
        const double extent = std::max(optical, angular) * f_;
        const std::size_t uniform = count_for(extent);
        // Soft photons from the segment's detector end must still cross what lies beyond
        // it; behind kSkinReach of their mean free paths they add nothing, and the
        // segment needs no grading towards that end.
        double beyond = 0.0;
        for (std::size_t m = 0; m < materials_; ++m) {
            const double here = m == zone.material ? s_hi - s_lo : 0.0;
            beyond += skin_mu_[m] * (total_[m] - cumulative_[m] - here);
        }
        const double mu = mu_skin(zone);
        const double finest = mu > 0.0 && beyond < kSkinReach ? kSkinPiece / (f_ * mu) : 0.0;
        const auto cuts = pieces(s_lo, s_hi, uniform, finest);
        // A piece a small part of the limits wide is smooth enough for 4 points.
        const bool few = cuts.size() == 2 && extent < kFewPointsExtent;
        NodeSet& set = sets_[zone.group];
        const std::size_t m_here = zone.material;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            const double t_lo = std::atan2(cuts[k], p);
            const double t_hi = std::atan2(cuts[k + 1], p);
            gauss_legendre(
                t_lo, t_hi,
                [&](double theta, double w_theta) {
                    const double s = p * std::tan(theta);
                    const double rho = std::hypot(p, s);
                    const double depth = zone.depth + zone.removal * (rho - zone.inner);
                    // Neutron build-up at the optical depth of the emission point, as for the
                    // flux at the surface.
                    auto neutrons =
                        apply_buildup(std::exp(-depth), buildup_factor(model_, depth), depth);
                    if (!neutrons && !error_) error_ = neutrons.error();
                    set.weight.push_back(scale * w_theta * (neutrons ? *neutrons : 0.0));
                    for (std::size_t m = 0; m < materials_; ++m) {
                        const double from_centre = cumulative_[m] + (m == m_here ? s - s_lo : 0.0);
                        set.near_path[m].push_back(total_[m] - from_centre);
                        set.far_path[m].push_back(total_[m] + from_centre);
                    }
                },
                few);
        }
    }

    const std::vector<Zone>& zones_;
    std::span<const Group> groups_;
    std::size_t materials_;
    const BuildupModel& model_;
    double f_;
    double radius_ = 0.0;
    std::vector<NodeSet> sets_;
    std::vector<bool> producing_;
    std::vector<double> cumulative_;
    std::vector<double> total_;
    std::vector<double> skin_mu_;  // per material, cm⁻¹ at kSkinEnergy
    std::optional<CalcError> error_;
};

// e^x for x ≤ 0, to about 1e-15 relative, and 0 where e^x leaves the normal range
// (below about −708): written without branches, calls or floating-point comparisons
// (which the compiler will not turn into selects while they may trap), so that the node
// loops vectorise, and free of the slow path the library's exp takes on underflow.
inline double exp_of_negative(double x) {
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 0.6931471803691238;
    constexpr double kLn2Lo = 1.9082149292705877e-10;
    constexpr double kShifter = 6755399441055744.0;  // 1.5 × 2^52: rounds to an integer
    const double t = x * kLog2e + kShifter;
    const double k = t - kShifter;
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| ≤ ln2/2
    double p = 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const auto k_int = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(kShifter);
    // 2^k, or 0 where k < −1022 (the sign bit of k + 1022 masks the exponent away).
    const std::int64_t biased = k_int + 1022;
    const std::int64_t keep = ~(biased >> 63);
    const double scale = std::bit_cast<double>(((biased + 1) << 52) & keep);
    return p * scale;
}

// The node loops take most of the time: on x86-64 with glibc they are also built for
// AVX2, chosen at load time. Both builds do the same IEEE operations in the same order
// (no fused multiply-add, the sum in node order), so they give the same bits.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__)
#define DRAVIK_WIDE_VECTORS [[gnu::target_clones("avx2", "default")]]
#else
#define DRAVIK_WIDE_VECTORS
#endif

// Σ over nodes of the weight times the uncollided transmission of both half-rays, at
// the photon energy whose attenuation coefficients per material are `mu`. Without photon
// build-up; transmitted_built_up multiplies each exponential by its chord's factor.
DRAVIK_WIDE_VECTORS double transmitted(const NodeSet& set, std::span<const double> mu) {
    const std::size_t count = set.weight.size();
    thread_local std::vector<double> near_depth, far_depth;
    if (near_depth.size() < count) {
        near_depth.resize(count);
        far_depth.resize(count);
    }
    // The first attenuating material sets the depths (0 + x is x), the others add to them:
    // no pass to clear the arrays first.
    bool set_yet = false;
    for (std::size_t m = 0; m < mu.size(); ++m) {
        const double mu_m = mu[m];
        if (mu_m == 0.0) continue;
        const double* near = set.near_path[m].data();
        const double* far = set.far_path[m].data();
        double* near_out = near_depth.data();
        double* far_out = far_depth.data();
        if (!set_yet) {
            for (std::size_t i = 0; i < count; ++i) {
                near_out[i] = mu_m * near[i];
                far_out[i] = mu_m * far[i];
            }
            set_yet = true;
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                near_out[i] += mu_m * near[i];
                far_out[i] += mu_m * far[i];
            }
        }
    }
    if (!set_yet) {
        std::fill_n(near_depth.begin(), count, 0.0);
        std::fill_n(far_depth.begin(), count, 0.0);
    }
    const double* weight = set.weight.data();
    double* term = near_depth.data();
    const double* far = far_depth.data();
    for (std::size_t i = 0; i < count; ++i) {
        term[i] = weight[i] * (exp_of_negative(-term[i]) + exp_of_negative(-far[i]));
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += term[i];
    return sum;
}

// A photon build-up at one lattice energy, as the chords need it.
struct ChordBuildup {
    const BuildupModel* model = nullptr;              // any kind but none
    const GeometricProgressionBuildup* gp = nullptr;  // set for G-P
    // G-P: coefficients per material in cm⁻¹ for the depth in mean free paths (without
    // coherent scattering), and the coefficient sets: one for every chord, or one per
    // material for the "most_mfp" rule.
    std::vector<double> mfp;
    std::vector<GPCoefficients> coefficients;
};

// As transmitted, each half-ray's exponential times its build-up factor: the analytic
// kinds at the chord's optical depth, G-P at its depth in mean free paths, at most
// kGPMaxMfp (a deeper chord carries e^−40 of its photons; the factor beyond the data
// would only be a guess). A half-ray that carries nothing is not evaluated.
Result<double> transmitted_built_up(const NodeSet& set, std::span<const double> mu,
                                    const ChordBuildup& buildup) {
    const std::size_t count = set.weight.size();
    const std::size_t materials = mu.size();
    const bool per_material = buildup.coefficients.size() > 1;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        double term = 0.0;
        for (const auto* paths : {&set.near_path, &set.far_path}) {
            double tau = 0.0;
            for (std::size_t m = 0; m < materials; ++m) tau += mu[m] * (*paths)[m][i];
            const double uncollided = exp_of_negative(-tau);
            if (uncollided == 0.0) continue;
            double factor = 0.0;
            if (buildup.gp == nullptr) {
                factor = buildup_factor(*buildup.model, tau);
            } else {
                // Most mean free paths: ties go to the later material, met first further out.
                double depth = 0.0;
                double most = -1.0;
                std::size_t governing = 0;
                for (std::size_t m = 0; m < materials; ++m) {
                    const double x = buildup.mfp[m] * (*paths)[m][i];
                    depth += x;
                    if (x >= most) {
                        most = x;
                        governing = m;
                    }
                }
                auto b = gp_factor(buildup.coefficients[per_material ? governing : 0],
                                   std::min(depth, kGPMaxMfp));
                if (!b) return std::unexpected(std::move(b.error()));
                factor = *b;
            }
            term += uncollided * factor;
        }
        sum += set.weight[i] * term;
    }
    return sum;
}

}  // namespace

Result<double> SecondaryPhotonProfile::State::photon_dose(std::span<const double> thickness,
                                                          const BuildupModel& model,
                                                          double refinement,
                                                          const BuildupModel& photon_model) {
    const std::size_t count = thickness.size();
    // A layer's errors depend only on its group and the groups in the stack: once a
    // group is known to pass with every group present, its layers need no second look
    // (the planner asks again at every radius).
    std::vector<bool> present(groups.size(), false);
    for (std::size_t i = 0; i < count; ++i) {
        if (group_of_layer[i] != kNone) present[group_of_layer[i]] = true;
    }
    passes.resize(groups.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t g = group_of_layer[i];
        if (g == kNone) continue;
        auto& pass = passes[g];
        pass.resize(groups.size(), false);
        bool known = true;
        for (std::size_t h = 0; h < groups.size(); ++h) known = known && (!present[h] || pass[h]);
        if (known) continue;
        if (auto error = photon_errors(i, count)) return std::unexpected(std::move(*error));
        for (std::size_t h = 0; h < groups.size(); ++h) pass[h] = pass[h] || present[h];
    }

    // Zones: adjacent layers of one group merge; layers of no thickness drop out.
    std::vector<Zone> zones;
    std::vector<std::size_t> material_of_group(groups.size(), kNone);
    std::size_t materials = 0;
    double radius = 0.0;
    double depth = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = thickness[i];
        if (!(t > 0.0)) continue;
        const std::size_t g = group_of_layer[i];
        if (g != kNone) {
            build_emissions(g);
            if (material_of_group[g] == kNone) material_of_group[g] = materials++;
        }
        const double sigma = *removal(i);
        if (!zones.empty() && zones.back().group == g) {
            zones.back().outer = radius + t;
        } else {
            Zone zone;
            zone.inner = radius;
            zone.outer = radius + t;
            zone.group = g;
            zone.material = g == kNone ? kNone : material_of_group[g];
            zone.removal = sigma;
            zone.depth = depth;
            zones.push_back(zone);
        }
        radius += t;
        depth += sigma * t;
    }
    bool any_production = false;
    for (const Zone& zone : zones) {
        any_production =
            any_production || (zone.group != kNone && !groups[zone.group].emissions.empty());
    }
    if (!any_production) return 0.0;

    const Quadrature quadrature(zones, groups, materials, model, refinement);
    if (stop_requested()) return std::unexpected(CalcError::interrupted());
    if (quadrature.error()) return std::unexpected(*quadrature.error());
    std::vector<double> mu(materials, 0.0);  // per material at the lattice energy in hand

    // The photon build-up, per lattice energy: for G-P the materials' depth coefficients
    // and the coefficient sets the model's source or layer rule picks.
    const bool built_up = !std::holds_alternative<NoBuildup>(photon_model);
    const auto* gp = std::get_if<GeometricProgressionBuildup>(&photon_model);
    const auto* rule = gp != nullptr ? std::get_if<GPLayerRule>(&gp->source) : nullptr;
    std::vector<const Material*> material_of(materials, nullptr);
    for (std::size_t h = 0; h < groups.size(); ++h) {
        if (material_of_group[h] != kNone)
            material_of[material_of_group[h]] = &*groups[h].layer->material;
    }
    const Material* outermost = nullptr;
    for (const Zone& zone : zones) {
        if (zone.material != kNone) outermost = material_of[zone.material];
    }
    std::unordered_map<long, ChordBuildup> chord_buildup;
    std::optional<CalcError> failure;
    auto buildup_at = [&](long l, double energy) -> const ChordBuildup* {
        auto [it, inserted] = chord_buildup.try_emplace(l);
        ChordBuildup& b = it->second;
        if (!inserted) return &b;
        b.model = &photon_model;
        b.gp = gp;
        if (gp == nullptr) return &b;
        b.mfp.resize(materials);
        for (std::size_t m = 0; m < materials; ++m) {
            // Outside the range where depth is counted (10 keV to 20 MeV), the attenuation
            // with coherent scattering.
            b.mfp[m] = gp_mfp_coefficient(*material_of[m], energy).value_or(mu[m]);
        }
        std::vector<const Material*> governing{outermost};
        if (rule != nullptr && *rule == GPLayerRule::MostMfp) governing = material_of;
        for (const Material* g : governing) {
            auto c = gp_coefficients_nearest(*gp, g, energy);
            if (!c) {
                failure = std::move(c.error());
                chord_buildup.erase(it);
                return nullptr;
            }
            b.coefficients.push_back(*c);
        }
        return &b;
    };
    // The kernel of each group on a lattice of photon energies, read at each emission
    // energy by cubic interpolation of its logarithm in log E.
    const double per_decade = kLatticePerDecade * refinement;
    double dose = 0.0;
    std::vector<bool> done(groups.size(), false);
    for (const Zone& zone : zones) {
        if (zone.group == kNone || done[zone.group]) continue;
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        done[zone.group] = true;
        const NodeSet& set = quadrature.nodes(zone.group);
        const std::vector<Placement>& placed = placements(zone.group, per_decade);
        if (placed.empty()) continue;
        // The kernel and its logarithm at the lattice points the emissions need, each
        // evaluated once.
        long lowest = placed.front().index, highest = lowest;
        for (const Placement& e : placed) {
            lowest = std::min(lowest, e.index);
            highest = std::max(highest, e.index);
        }
        const long first = lowest - 1;
        const std::size_t span = static_cast<std::size_t>(highest + 3 - first);
        std::vector<double> kernel(span, 0.0), log_kernel(span, 0.0);
        std::vector<bool> known(span, false);
        auto kernel_at = [&](long l) {
            const std::size_t slot = static_cast<std::size_t>(l - first);
            if (!known[slot]) {
                known[slot] = true;
                const double energy = std::pow(10.0, static_cast<double>(l) / per_decade);
                for (std::size_t h = 0; h < groups.size(); ++h) {
                    if (material_of_group[h] == kNone) continue;
                    // A failed lookup counts as no attenuation there.
                    mu[material_of_group[h]] = lattice_mu(l, per_decade, energy, h);
                }
                if (!built_up) {
                    kernel[slot] = transmitted(set, mu);
                } else if (const ChordBuildup* b = buildup_at(l, energy)) {
                    auto k = transmitted_built_up(set, mu, *b);
                    if (k) {
                        kernel[slot] = *k;
                    } else {
                        failure = std::move(k.error());
                    }
                }
                if (kernel[slot] > 0.0) log_kernel[slot] = std::log(kernel[slot]);
            }
            return slot;
        };
        for (const Placement& e : placed) {
            const std::size_t s0 = kernel_at(e.index - 1), s1 = kernel_at(e.index),
                              s2 = kernel_at(e.index + 1), s3 = kernel_at(e.index + 2);
            const double k0 = kernel[s0], k1 = kernel[s1], k2 = kernel[s2], k3 = kernel[s3];
            double k = 0.0;
            if (k0 > 0.0 && k1 > 0.0 && k2 > 0.0 && k3 > 0.0) {
                k = std::exp(e.w[0] * log_kernel[s0] + e.w[1] * log_kernel[s1] +
                             e.w[2] * log_kernel[s2] + e.w[3] * log_kernel[s3]);
            } else {
                k = k1 + (k2 - k1) * e.t;
            }
            dose += e.yield * k * e.dose_coefficient * kPsvToSv;
        }
        if (failure) return std::unexpected(std::move(*failure));
    }
    return dose;
}

SecondaryPhotonProfile::SecondaryPhotonProfile(std::span<const Layer> layers,
                                               std::string_view geometry, double energy_ev,
                                               const SecondaryPhotonQuadrature& quadrature)
    : state_(std::make_unique<State>(layers, geometry, energy_ev, quadrature.refinement)) {}
SecondaryPhotonProfile::~SecondaryPhotonProfile() = default;
SecondaryPhotonProfile::SecondaryPhotonProfile(SecondaryPhotonProfile&&) noexcept = default;
SecondaryPhotonProfile& SecondaryPhotonProfile::operator=(SecondaryPhotonProfile&&) noexcept =
    default;

Result<double> SecondaryPhotonProfile::photon_dose(std::span<const double> thicknesses) {
    State& s = *state_;
    if (s.energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(s.energy_ev));
    // The errors of the neutron dose come first, as in the full calculation.
    for (std::size_t j = 0; j < thicknesses.size(); ++j) {
        if (const auto& sigma = s.removal(j); !sigma) return std::unexpected(sigma.error());
    }
    if (!s.neutron_coefficient)
        s.neutron_coefficient = get_dose_coefficient(Particle::Neutron, s.geometry, s.energy_ev);
    if (!*s.neutron_coefficient) return std::unexpected(s.neutron_coefficient->error());
    return s.photon_dose(thicknesses, NoBuildup{}, s.refinement, NoBuildup{});
}

namespace {

// The lookups of the latest stack, per thread: a second call on the same materials (the
// same call again, another thickness, a scan) skips the nuclear data, the production
// spectra and the attenuation lattice, which are most of a call. The state is a function
// of the materials alone, so it gives the same bits and the same errors as a fresh one.
// Materials match as the groups do: the same prepared data at the same density; the
// memo holds copies of the layers, so that data stays alive while it is compared.
struct RememberedState {
    std::vector<Layer> layers;
    std::string geometry;
    double energy_ev = 0.0;
    double refinement = 0.0;
    std::unique_ptr<SecondaryPhotonProfile::State> state;
};

bool same_materials(std::span<const Layer> a, std::span<const Layer> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j) {
        const auto& x = a[j].material;
        const auto& y = b[j].material;
        if (x.has_value() != y.has_value()) return false;
        if (x && (!x->prepared || x->prepared != y->prepared || x->density != y->density))
            return false;
    }
    return true;
}

SecondaryPhotonProfile::State& remembered_state(std::span<const Layer> layers,
                                                std::string_view geometry, double energy_ev,
                                                double refinement) {
    thread_local RememberedState memo;
    if (!memo.state || memo.energy_ev != energy_ev || memo.refinement != refinement ||
        memo.geometry != geometry || !same_materials(memo.layers, layers)) {
        memo.state.reset();
        memo.layers.assign(layers.begin(), layers.end());
        memo.geometry = std::string(geometry);
        memo.energy_ev = energy_ev;
        memo.refinement = refinement;
        memo.state = std::make_unique<SecondaryPhotonProfile::State>(memo.layers, geometry,
                                                                     energy_ev, refinement);
    }
    return *memo.state;
}

}  // namespace

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(
    std::span<const Layer> layers, std::string_view geometry, const BuildupModel& neutron_buildup,
    double energy_ev, const SecondaryPhotonQuadrature& quadrature,
    const BuildupModel& photon_buildup) {
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));

    double total_radius = 0.0;
    for (const Layer& layer : layers) total_radius += layer.thickness;

    auto flux = calculate_uncollided_flux(layers, Particle::Neutron, neutron_buildup, energy_ev);
    if (!flux) return std::unexpected(std::move(flux.error()));
    auto neutron_coefficient = get_dose_coefficient(Particle::Neutron, geometry, energy_ev);
    if (!neutron_coefficient) return std::unexpected(std::move(neutron_coefficient.error()));
    const double neutron_dose = flux->flux * *neutron_coefficient * kPsvToSv;

    SecondaryPhotonProfile::State& state =
        remembered_state(layers, geometry, energy_ev, quadrature.refinement);
    std::vector<double> thickness;
    thickness.reserve(layers.size());
    for (const Layer& layer : layers) thickness.push_back(layer.thickness);
    auto photon_dose =
        state.photon_dose(thickness, neutron_buildup, state.refinement, photon_buildup);
    if (!photon_dose) return std::unexpected(std::move(photon_dose.error()));

    SecondaryGammaResult result;
    result.neutron_dose = neutron_dose;
    result.secondary_photon_dose = *photon_dose;
    result.total_dose = neutron_dose + *photon_dose;
    result.total_distance_cm = total_radius;
    result.source_strength = 1.0;
    return result;
}

}  // namespace dravik
