// Secondary-photon production data (photons emitted by neutron reactions) and
// its two lookups: discrete lines and continuum spectra at a neutron energy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik {

// One factor pair of a production cross section: a tabulated factor times,
// when `xs_grid` is not empty, a reaction cross section. Capture resonances
// make the cross section long, so it is stored once per reaction and shared by
// all the lines of that reaction, each of which only keeps its (short)
// multiplicity. Both are read lin-lin, the law of the reconstructed cross
// sections and of the evaluations' multiplicities (read log-log, a two-point
// multiplicity from 1e-5 eV to 20 MeV would be off by tens of % at thermal).
// Outside either grid a factor counts as 0.
struct GammaYieldTerm {
    std::span<const double> xs_grid;  // eV; empty: no cross-section factor
    std::span<const double> xs;       // barns
    std::span<const double> grid;     // eV
    std::span<const double> values;   // multiplicity, or barns without xs factor
};

// Production cross section in barns per nucleus: the sum of its terms.
struct GammaYield {
    std::span<const GammaYieldTerm> terms;
};

struct GammaLine {
    double energy = 0.0;  // photon energy, eV
    GammaYield yield;
};

struct ContinuumSpectrum {
    double incident_energy = 0.0;             // eV
    std::span<const double> photon_energies;  // eV, ascending, from 0
    std::span<const double> values;           // per eV
};

struct ContinuumComponent {
    GammaYield yield;
    std::span<const ContinuumSpectrum> spectra;  // ascending incident energy
};

struct GammaNuclide {
    std::string_view name;
    std::span<const ContinuumComponent> continuum;  // may be empty
    std::span<const GammaLine> lines;               // ascending photon energy; empty: no line data
    bool unreadable = false;  // its record did not decode: no data, and none to trust
};

struct GammaContinuum {
    std::vector<double> photon_energies;
    std::vector<double> spectrum;
    double yield_value = 0.0;
};

// Rows sorted by name in byte order; parsed from the embedded table on first use.
std::span<const GammaNuclide> gamma_nuclide_table();

// Why the embedded table is not the one tools/embed.py wrote (its size, its magic, its
// nuclide directory), or nothing. A record that does not decode is found when its nuclide
// is first looked up, and leaves that nuclide without photon data.
std::optional<std::string> gamma_table_problem();

// Exact, case-sensitive search; nullptr when the nuclide has no photon data.
const GammaNuclide* lookup_gamma_nuclide(std::string_view name);

// Barns at the neutron energy; absent parts count as 0.
double evaluate_gamma_yield(const GammaYield& yield, double energy_ev);

// (photon energy eV, production barns) of the lines producing at E, ascending.
std::vector<std::pair<double, double>> get_gamma_lines(const GammaNuclide& nuclide,
                                                       double energy_ev);
std::vector<std::pair<double, double>> get_gamma_lines(std::string_view name, double energy_ev);

// One record per component producing at E, with its spectrum at E.
std::vector<GammaContinuum> get_gamma_continuum(const GammaNuclide& nuclide, double energy_ev);
std::vector<GammaContinuum> get_gamma_continuum(std::string_view name, double energy_ev);

}  // namespace dravik
