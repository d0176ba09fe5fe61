// The coupled neutron to secondary-photon dose: neutron dose at the outer surface plus
// the photons each material layer emits from its mid-radius, attenuated uncollided.
#include "secondary_gamma.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data.hpp"
#include "gamma_data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "prepared_material.hpp"

namespace dravik {
namespace {

// Photon attenuation and dose coefficient at the photon energies met in one call.
// Every stored value is what the plain lookup returns, so the sums built from them
// carry the same bits as recomputing each lookup for every line and interval.
class PhotonEnergyCache {
public:
    PhotonEnergyCache(std::span<const Layer> layers, std::string_view geometry)
        : layers_(layers), geometry_(geometry), group_of_layer_(layers.size(), kVoid) {
        // Layers sharing one resolved material and density attenuate identically, so
        // they share a group (alternating stacks hold only two materials).
        for (std::size_t j = 0; j < layers.size(); ++j) {
            const auto& material = layers[j].material;
            if (!material) continue;
            std::size_t group = groups_.size();
            for (std::size_t g = 0; g < groups_.size(); ++g) {
                const Material& other = *groups_[g].layer->material;
                if (material->prepared && other.prepared == material->prepared &&
                    other.density == material->density) {
                    group = g;
                    break;
                }
            }
            if (group == groups_.size()) groups_.push_back(make_group(layers[j]));
            group_of_layer_[j] = group;
        }
        // Concrete at 14 MeV meets about 2500 photon energies, steel about 300.
        index_.reserve(1024);
        entries_.reserve(1024);
        mu_.reserve(1024 * groups_.size());
        mu_ok_.reserve(1024 * groups_.size());
    }

    struct Entry {
        double energy = 0.0;
        double dose_coefficient = 0.0;  // pSv·cm²
        bool has_dose_coefficient = false;
        bool has_mu = false;
        // e^(−P) from the production point of layer `attenuation_layer`, when every
        // attenuation lookup on the way succeeded.
        std::size_t attenuation_layer = kNone;
        double attenuation = 0.0;
        bool attenuation_failed = false;
    };

    std::size_t index(double energy) {
        auto [it, inserted] = index_.try_emplace(energy, entries_.size());
        if (inserted) {
            Entry entry;
            entry.energy = energy;
            auto h = get_dose_coefficient(Particle::Photon, geometry_, energy);
            entry.has_dose_coefficient = h.has_value();
            if (h) entry.dose_coefficient = *h;
            entries_.push_back(entry);
            mu_.resize(mu_.size() + groups_.size(), 0.0);
            mu_ok_.resize(mu_ok_.size() + groups_.size(), 0);
        }
        return it->second;
    }

    const Entry& entry(std::size_t index) const { return entries_[index]; }

    // e^(−P) from layer i for a discrete line; an attenuation error is returned.
    Result<double> line_attenuation(std::size_t index, std::size_t i) {
        Entry& e = entries_[index];
        if (e.attenuation_layer == i && !e.attenuation_failed) return e.attenuation;
        auto path = optical_path(index, i, true);
        if (!path) return std::unexpected(std::move(path.error()));
        remember(e, i, std::exp(-*path), false);
        return e.attenuation;
    }

    // e^(−P) from layer i for a continuum interval; failed lookups count as 0.
    double continuum_attenuation(std::size_t index, std::size_t i) {
        Entry& e = entries_[index];
        if (e.attenuation_layer != i) {
            auto strict = optical_path(index, i, true);
            if (strict) {
                remember(e, i, std::exp(-*strict), false);
            } else {
                remember(e, i, 0.0, true);
            }
        }
        if (!e.attenuation_failed) return e.attenuation;
        return std::exp(-*optical_path(index, i, false));
    }

private:
    static constexpr std::size_t kVoid = static_cast<std::size_t>(-1);
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // One layer per distinct material (same resolution and density): layers that share a
    // material share its μ.
    struct Group {
        const Layer* layer = nullptr;
    };

    static Group make_group(const Layer& layer) { return Group{&layer}; }

    // μ of every group at one photon energy.
    void compute_mu(std::size_t index) {
        const double energy = entries_[index].energy;
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const std::size_t slot = index * groups_.size() + g;
            auto mu = layer_macro_xs(*groups_[g].layer, Particle::Photon, energy);
            mu_ok_[slot] = mu.has_value();
            mu_[slot] = mu.value_or(0.0);
        }
        entries_[index].has_mu = true;
    }

    // Photon optical path from the mid-radius of layer i to the outer surface:
    // half of layer i, then every outer layer in order. A failed lookup either ends
    // the sum with its error (discrete lines) or counts as no attenuation (continuum).
    Result<double> optical_path(std::size_t index, std::size_t i, bool fail_on_error) {
        if (!entries_[index].has_mu) compute_mu(index);
        const double* mu_row = mu_.data() + index * groups_.size();
        const std::size_t ok_row = index * groups_.size();
        double path = 0.0;
        for (std::size_t j = i; j < layers_.size(); ++j) {
            double mu = 0.0;
            const std::size_t group = group_of_layer_[j];
            if (group != kVoid) {
                if (mu_ok_[ok_row + group]) {
                    mu = mu_row[group];
                } else if (fail_on_error) {
                    // Errors are rare: ask again for the error itself.
                    auto failed = layer_macro_xs(layers_[j], Particle::Photon, entries_[index].energy);
                    if (!failed) return std::unexpected(std::move(failed.error()));
                    mu = *failed;
                }
            }
            if (j == i) {
                path = layers_[j].thickness * mu * 0.5;
            } else {
                path += mu * layers_[j].thickness;
            }
        }
        return path;
    }

    static void remember(Entry& entry, std::size_t i, double attenuation, bool failed) {
        entry.attenuation_layer = i;
        entry.attenuation = attenuation;
        entry.attenuation_failed = failed;
    }

    std::span<const Layer> layers_;
    std::string_view geometry_;
    std::vector<std::size_t> group_of_layer_;
    std::vector<Group> groups_;
    std::unordered_map<double, std::size_t> index_;
    std::vector<Entry> entries_;
    std::vector<double> mu_;  // entry-major, one slot per group
    std::vector<unsigned char> mu_ok_;
};

// One continuum interval that can reach the detector: positive width and midpoint,
// and a photon dose coefficient at the midpoint.
struct ContinuumInterval {
    double width = 0.0;         // eV
    double value_sum = 0.0;     // v_q + v_(q+1), per eV
    std::size_t energy = 0;     // index into the photon energy cache
};

struct ContinuumRecord {
    double yield_value = 0.0;  // barns
    std::vector<ContinuumInterval> intervals;
};

// What one nuclide contributes at the source energy; looked up once per call and
// shared by every layer that holds the nuclide.
struct NuclideGammaData {
    Result<double> atomic_mass{0.0};
    std::vector<std::pair<double, double>> lines;  // (photon energy eV, barns)
    std::vector<std::size_t> line_energies;  // index into the photon energy cache, per line
    std::vector<ContinuumRecord> continuum;
};

NuclideGammaData gamma_data_of(const std::string& nuclide, double energy_ev,
                               PhotonEnergyCache& photons) {
    NuclideGammaData data;
    data.atomic_mass = atomic_mass(nuclide);
    const GammaNuclide* row = lookup_gamma_nuclide(nuclide);
    if (row == nullptr) return data;
    data.lines = get_gamma_lines(*row, energy_ev);
    for (const auto& line : data.lines) data.line_energies.push_back(photons.index(line.first));
    for (const GammaContinuum& c : get_gamma_continuum(*row, energy_ev)) {
        const auto& e = c.photon_energies;
        const auto& v = c.spectrum;
        if (e.size() < 2) continue;
        ContinuumRecord record;
        record.yield_value = c.yield_value;
        for (std::size_t q = 0; q + 1 < e.size(); ++q) {
            const double width = e[q + 1] - e[q];
            if (width <= 0.0) continue;  // a step in the spectrum
            const double e_mid = (e[q] + e[q + 1]) * 0.5;
            if (e_mid <= 0.0) continue;
            const std::size_t energy = photons.index(e_mid);
            // Below the dose table (a few keV) an interval adds nothing.
            if (!photons.entry(energy).has_dose_coefficient) continue;
            record.intervals.push_back({width, v[q] + v[q + 1], energy});
        }
        data.continuum.push_back(std::move(record));
    }
    return data;
}

}  // namespace

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev) {
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
    const std::size_t n = layers.size();

    double total_radius = 0.0;
    for (const Layer& layer : layers) total_radius += layer.thickness;

    auto flux = calculate_uncollided_flux(layers, Particle::Neutron, neutron_buildup, energy_ev);
    if (!flux) return std::unexpected(std::move(flux.error()));
    auto neutron_coefficient = get_dose_coefficient(Particle::Neutron, geometry, energy_ev);
    if (!neutron_coefficient) return std::unexpected(std::move(neutron_coefficient.error()));
    const double neutron_dose = flux->flux * *neutron_coefficient * kPsvToSv;

    // Neutron optical depth and radius at the inner surface of every layer.
    std::vector<double> depth(n + 1, 0.0);
    std::vector<double> radius(n + 1, 0.0);
    std::vector<double> removal(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        auto sigma = layer_macro_xs(layers[i], Particle::Neutron, energy_ev);
        if (!sigma) return std::unexpected(std::move(sigma.error()));
        removal[i] = *sigma;
        depth[i + 1] = depth[i] + *sigma * layers[i].thickness;
        radius[i + 1] = radius[i] + layers[i].thickness;
    }

    PhotonEnergyCache photons(layers, geometry);
    std::unordered_map<std::string, NuclideGammaData> nuclide_data;
    double photon_dose = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Layer& layer = layers[i];
        if (!layer.material) continue;
        auto fractions = mass_fractions(*layer.material);
        if (!fractions) return std::unexpected(std::move(fractions.error()));
        const double t = layer.thickness;
        const double tau_mid = t * removal[i] * 0.5 + depth[i];
        const double buildup_mid = buildup_factor(neutron_buildup, tau_mid);
        if (fractions->empty()) continue;

        const double r_mid = t * 0.5 + radius[i];
        const double flux_mid = (1.0 / (kFourPi * (r_mid * r_mid))) * std::exp(-tau_mid) * buildup_mid;
        const double to_surface = total_radius - r_mid;
        const double geometric = 1.0 / (kFourPi * (to_surface * to_surface));
        // A shell of no thickness holds no atoms; its formula would read ∞ × 0 at the
        // centre or at the surface, so it is left out (its lookups still run).
        const bool produces = t > 0.0;
        const double density = layer.material->density;

        for (const auto& [nuclide, w] : *fractions) {
            auto it = nuclide_data.find(nuclide);
            if (it == nuclide_data.end()) {
                it = nuclide_data.emplace(nuclide, gamma_data_of(nuclide, energy_ev, photons)).first;
            }
            const NuclideGammaData& data = it->second;
            if (!data.atomic_mass) return std::unexpected(data.atomic_mass.error());
            const double atoms = density * w * kAvogadro / *data.atomic_mass;  // per cm³

            for (std::size_t k = 0; k < data.lines.size(); ++k) {
                const std::size_t energy = data.line_energies[k];
                auto attenuation = photons.line_attenuation(energy, i);
                if (!attenuation) return std::unexpected(std::move(attenuation.error()));
                const auto& entry = photons.entry(energy);
                if (!entry.has_dose_coefficient || !produces) continue;
                photon_dose += atoms * data.lines[k].second * kBarn * flux_mid * kFourPi *
                               (r_mid * r_mid) * t * geometric * *attenuation *
                               entry.dose_coefficient * kPsvToSv;
            }

            if (!produces) continue;
            for (const ContinuumRecord& record : data.continuum) {
                // The leading factors of Y are the same for every interval.
                const double per_interval = record.yield_value * atoms * kBarn * flux_mid * kFourPi *
                                            (r_mid * r_mid) * t;
                for (const ContinuumInterval& interval : record.intervals) {
                    const double photons_per_neutron =
                        per_interval * interval.width * interval.value_sum * 0.5;
                    // Nothing emitted: adding zero changes no bit, so skip the lookups.
                    if (photons_per_neutron == 0.0) continue;
                    const double attenuation = photons.continuum_attenuation(interval.energy, i);
                    photon_dose += photons_per_neutron * geometric * attenuation *
                                   photons.entry(interval.energy).dose_coefficient * kPsvToSv;
                }
            }
        }
    }

    SecondaryGammaResult result;
    result.neutron_dose = neutron_dose;
    result.secondary_photon_dose = photon_dose;
    result.total_dose = neutron_dose + photon_dose;
    result.total_distance_cm = total_radius;
    result.source_strength = 1.0;
    return result;
}

}  // namespace dravik
