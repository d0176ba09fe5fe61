// G-P photon build-up (ANSI/ANS-6.4.3): coefficients from the compiled-in library, by
// equivalent atomic number for any material, evaluated at depth in mean free paths
// without coherent scattering.
#include "buildup_gp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "buildup.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "prepared_material.hpp"
#include "render.hpp"
#include "units.hpp"

namespace dravik {
namespace {

struct LibraryEntry {
    std::string_view name;
    int z;
};

// The standard's 23 elements in ascending Z, then its three compounds.
constexpr std::array<LibraryEntry, 26> kLibrary{{
    {"beryllium", 4}, {"boron", 5},       {"carbon", 6},     {"nitrogen", 7},   {"oxygen", 8},
    {"sodium", 11},   {"magnesium", 12},  {"aluminum", 13},  {"silicon", 14},   {"phosphorus", 15},
    {"sulfur", 16},   {"argon", 18},      {"potassium", 19}, {"calcium", 20},   {"iron", 26},
    {"copper", 29},   {"molybdenum", 42}, {"tin", 50},       {"lanthanum", 57}, {"gadolinium", 64},
    {"tungsten", 74}, {"lead", 82},       {"uranium", 92},   {"water", 0},      {"air", 0},
    {"concrete", 0},
}};
constexpr std::size_t kLibraryElements = 23;
constexpr std::array<std::string_view, 5> kParams{"b", "c", "a", "xk", "d"};

// The standard's energies, and where depth is counted: where the partial cross sections
// are tabulated (tools/buildup_gp.py).
constexpr double kGPMinEv = 15e3;
constexpr double kGPMaxEv = 15e6;
constexpr double kMfpMinEv = 1e4;
constexpr double kMfpMaxEv = 2e7;

std::string_view response_key(GPResponse response) {
    return response == GPResponse::Exposure ? "exposure" : "energy_absorption";
}

// Every set the blob holds, built once; a set whose rows are missing is left out.
const std::vector<GPLibrarySet>& library() {
    static const std::vector<GPLibrarySet> kSets = [] {
        std::vector<GPLibrarySet> out;
        for (const GPResponse response : {GPResponse::Exposure, GPResponse::EnergyAbsorption}) {
            for (const LibraryEntry& entry : kLibrary) {
                GPLibrarySet set{std::string(entry.name), response, entry.z, {}};
                bool complete = true;
                for (std::size_t k = 0; k < kParams.size(); ++k) {
                    std::string key = "gp:";
                    key += response_key(response);
                    key += ':';
                    key += entry.name;
                    key += ':';
                    key += kParams[k];
                    set.rows[k] = find_row(buildup_gp_table(), key);
                    complete = complete && set.rows[k] != nullptr;
                }
                if (complete) out.push_back(std::move(set));
            }
        }
        return out;
    }();
    return kSets;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

const GridTableRow* scatter_row(std::string_view prefix, std::string_view element) {
    std::string key(prefix);
    key += element;
    return find_row(buildup_gp_table(), key);
}

// A row's value at `energy_ev`, read like every cross-section table; the error says
// where depth can be counted.
Result<double> scatter_value(const GridTableRow* row, std::string_view element, double energy_ev) {
    if (row == nullptr) return std::unexpected(CalcError::unknown_element(std::string(element)));
    auto v = row_cross_section(*row, element, energy_ev);
    if (v) return *v;
    return std::unexpected(CalcError::invalid_buildup(
        "depth in mean free paths is counted from " + render_plain(kMfpMinEv) + " to " +
        render_plain(kMfpMaxEv) + " eV, not at " + render_plain(energy_ev) + " eV"));
}

// Per unit density: Σ atom density × (total − coherent), × incoherent, and ×
// (photoelectric + pair).
struct ScatterSums {
    double non_coherent = 0.0;  // cm²/g
    double incoherent = 0.0;    // cm²/g
    double absorption = 0.0;    // cm²/g
};

Result<ScatterSums> scatter_sums(const PreparedMaterial& prepared, double energy_ev) {
    if (!prepared.terms) return std::unexpected(prepared.terms.error());
    ScatterSums sums;
    const GridTableRow* last_row = nullptr;
    double non_coherent = 0.0;
    double incoherent = 0.0;
    double absorption = 0.0;
    for (const AttenuationTerm& term : *prepared.terms) {
        if (term.photon_row == nullptr)
            return std::unexpected(CalcError::unknown_element(term.element));
        if (term.photon_row != last_row) {  // isotopes of one element share its rows
            auto total = row_cross_section(*term.photon_row, term.element, energy_ev);
            if (!total) return std::unexpected(std::move(total.error()));
            auto coherent =
                scatter_value(scatter_row("coh:", term.element), term.element, energy_ev);
            if (!coherent) return std::unexpected(std::move(coherent.error()));
            auto compton =
                scatter_value(scatter_row("inc:", term.element), term.element, energy_ev);
            if (!compton) return std::unexpected(std::move(compton.error()));
            auto absorbed =
                scatter_value(scatter_row("abs:", term.element), term.element, energy_ev);
            if (!absorbed) return std::unexpected(std::move(absorbed.error()));
            non_coherent = *total - *coherent;
            incoherent = *compton;
            absorption = *absorbed;
            last_row = term.photon_row;
        }
        if (!term.atomic_mass) return std::unexpected(term.atomic_mass.error());
        const double atoms = (term.mass_fraction * kAvogadro) / *term.atomic_mass * kBarn;
        sums.non_coherent += non_coherent * atoms;
        sums.incoherent += incoherent * atoms;
        sums.absorption += absorption * atoms;
    }
    return sums;
}

// Per-thread memory of a material's sums and equivalent-Z coefficients at one energy.
// The entry holds its material's resolution, so the key cannot be reused by another
// material while the entry lives; a hit returns the very numbers a miss computes.
struct Memo {
    std::shared_ptr<const PreparedMaterial> owner;
    std::uint64_t energy_bits = 0;
    bool has_sums = false;
    ScatterSums sums;
    bool has_coefficients = false;
    GPCoefficients coefficients;
};
// Four ways per set, so that the few materials and lines of one calculation do not evict
// each other whichever sets their keys fall in.
constexpr std::size_t kMemoSetBits = 6;
constexpr std::size_t kMemoWays = 4;

Memo* memo_for(const Material& material, double energy_ev) {
    if (!material.prepared) return nullptr;
    thread_local std::array<Memo, (std::size_t{1} << kMemoSetBits) * kMemoWays> memos;
    thread_local std::array<std::uint8_t, std::size_t{1} << kMemoSetBits> next_way{};
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    const auto ptr = reinterpret_cast<std::uintptr_t>(material.prepared.get());
    const std::uint64_t hash =
        (static_cast<std::uint64_t>(ptr >> 4) ^ bits) * 0x9E3779B97F4A7C15ull;
    const auto set = static_cast<std::size_t>(hash >> (64 - kMemoSetBits));
    Memo* ways = &memos[set * kMemoWays];
    for (std::size_t w = 0; w < kMemoWays; ++w) {
        if (ways[w].owner == material.prepared && ways[w].energy_bits == bits) return &ways[w];
    }
    Memo& victim = ways[next_way[set]];
    next_way[set] = static_cast<std::uint8_t>((next_way[set] + 1) % kMemoWays);
    victim = Memo{material.prepared, bits, false, {}, false, {}};
    return &victim;
}

Result<ScatterSums> material_sums(const Material& material, double energy_ev, Memo* memo) {
    if (memo != nullptr && memo->has_sums) return memo->sums;
    auto sums = scatter_sums(*resolution(material), energy_ev);
    if (sums && memo != nullptr) {
        memo->sums = *sums;
        memo->has_sums = true;
    }
    return sums;
}

// The library's elements with the rows of their Compton fraction, ascending in Z.
struct LibraryElement {
    const GPLibrarySet* set;
    std::string_view symbol;
    const GridTableRow* incoherent;
    const GridTableRow* absorption;
};

const std::vector<LibraryElement>& library_elements() {
    static const std::vector<LibraryElement> kElements = [] {
        std::vector<LibraryElement> out;
        for (const GPLibrarySet& set : library()) {
            if (set.z == 0 || set.response != GPResponse::Exposure) continue;
            const std::string_view symbol = element_symbols()[static_cast<std::size_t>(set.z)];
            out.push_back({&set, symbol, scatter_row("inc:", symbol), scatter_row("abs:", symbol)});
        }
        return out;
    }();
    return kElements;
}

// −ln of the Compton fraction, ln(1 + (photoelectric + pair) / incoherent): formed from
// the non-Compton part itself, since near 1 MeV the fraction differs from 1 only by
// 1e-5 to 1e-3 in light elements, below the precision of a difference of totals.
double non_compton_log(double incoherent, double absorption) {
    return std::log1p(absorption / incoherent);
}

Result<double> element_non_compton_log(const LibraryElement& element, double energy_ev) {
    auto incoherent = scatter_value(element.incoherent, element.symbol, energy_ev);
    if (!incoherent) return std::unexpected(std::move(incoherent.error()));
    auto absorption = scatter_value(element.absorption, element.symbol, energy_ev);
    if (!absorption) return std::unexpected(std::move(absorption.error()));
    return non_compton_log(*incoherent, *absorption);
}

// The bracketing pair and the equivalent Z of a material's −ln(Compton fraction) s.
struct Bracket {
    const LibraryElement* lower;
    const LibraryElement* upper;
    double z;
};

Result<Bracket> bracket(double s, double energy_ev) {
    const auto& elements = library_elements();
    if (elements.size() != kLibraryElements)
        return std::unexpected(CalcError::data_loading("G-P library incomplete"));
    std::array<double, kLibraryElements> logs{};
    for (std::size_t k = 0; k < elements.size(); ++k) {
        auto v = element_non_compton_log(elements[k], energy_ev);
        if (!v) return std::unexpected(std::move(v.error()));
        logs[k] = *v;
    }
    // The first neighbours in Z that enclose s (it grows with Z, except by the K edges
    // of the heavy elements). Z is linear in ln(Compton fraction) between them.
    for (std::size_t k = 0; k + 1 < elements.size(); ++k) {
        const double s1 = logs[k];
        const double s2 = logs[k + 1];
        if (!((s1 <= s && s <= s2) || (s2 <= s && s <= s1))) continue;
        const double z1 = elements[k].set->z;
        const double z2 = elements[k + 1].set->z;
        const double z = s1 == s2 ? z1 : (z1 * (s2 - s) + z2 * (s - s1)) / (s2 - s1);
        return Bracket{&elements[k], &elements[k + 1], z};
    }
    // Enclosed by no pair: beyond the library's span (hydrogen-rich materials can be
    // lighter than beryllium), or past an element where s peaks between its neighbours
    // (lead at 20 keV, or lead itself rounded a hair above its own value). The element
    // nearest in s lends its own coefficients.
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < elements.size(); ++k)
        if (std::abs(s - logs[k]) < std::abs(s - logs[nearest])) nearest = k;
    const LibraryElement* e = &elements[nearest];
    return Bracket{e, e, static_cast<double>(e->set->z)};
}

Result<GPCoefficients> equivalent_coefficients(const Bracket& br, double energy_ev) {
    // An element without data at this energy (lead and uranium below 30 keV): say which
    // equivalent Z needed it.
    auto explain = [&](CalcError error) {
        error.name = "equivalent Z " + render_plain(std::round(br.z * 100.0) / 100.0) + " at " +
                     render_plain(energy_ev) + " eV needs " + br.lower->set->name +
                     (br.lower == br.upper ? "" : " and " + br.upper->set->name) + ": " +
                     error.name;
        return std::unexpected(std::move(error));
    };
    auto p1 = gp_library_coefficients(*br.lower->set, energy_ev);
    if (!p1) return explain(std::move(p1.error()));
    if (br.lower == br.upper) return p1;
    auto p2 = gp_library_coefficients(*br.upper->set, energy_ev);
    if (!p2) return explain(std::move(p2.error()));
    const double l1 = std::log(static_cast<double>(br.lower->set->z));
    const double l2 = std::log(static_cast<double>(br.upper->set->z));
    const double l = std::log(br.z);
    auto mix = [&](double v1, double v2) { return (v1 * (l2 - l) + v2 * (l - l1)) / (l2 - l1); };
    return GPCoefficients{mix(p1->b, p2->b), mix(p1->c, p2->c), mix(p1->a, p2->a),
                          mix(p1->xk, p2->xk), mix(p1->d, p2->d)};
}

Result<double> equivalent_z_of(const Material& material, double energy_ev, Memo* memo,
                               Bracket* out) {
    auto sums = material_sums(material, energy_ev, memo);
    if (!sums) return std::unexpected(std::move(sums.error()));
    auto br = bracket(non_compton_log(sums->incoherent, sums->absorption), energy_ev);
    if (!br) return std::unexpected(std::move(br.error()));
    if (out != nullptr) *out = *br;
    return br->z;
}

}  // namespace

std::string_view gp_response_name(GPResponse response) {
    return response == GPResponse::Exposure ? "exposure" : "energy absorption";
}

std::string_view gp_layer_rule_name(GPLayerRule rule) {
    return rule == GPLayerRule::Outermost ? "outermost" : "most_mfp";
}

Result<const GPLibrarySet*> gp_library_set(std::string_view name, GPResponse response) {
    const std::string wanted = lower_ascii(name);
    std::string names;
    for (const GPLibrarySet& set : library()) {
        if (set.response != response) continue;
        if (set.name == wanted) return &set;
        if (!names.empty()) names += ", ";
        names += set.name;
    }
    if (names.empty()) return std::unexpected(CalcError::data_loading("G-P library missing"));
    return std::unexpected(CalcError::invalid_buildup(
        "no " + std::string(gp_response_name(response)) + " G-P data for " + render_debug(name) +
        " (the library has " + names + ")"));
}

Result<double> gp_factor(const GPCoefficients& p, double mfp) {
    if (mfp == 0.0) return 1.0;
    // [tanh(x/xk − 2) − tanh(−2)] / [1 − tanh(−2)] with tanh(z) = 1 − 2/(e^(2z) + 1): one
    // exp in place of tanh's expm1, to a few ulps of 1, far below the form's own error.
    static const double kOneMinus = 1.0 - std::tanh(-2.0);
    const double rise = 1.0 - 2.0 / ((std::exp(2.0 * (mfp / p.xk - 2.0)) + 1.0) * kOneMinus);
    const double k = p.c * std::pow(mfp, p.a) + p.d * rise;
    double b;
    if (k == 1.0) {
        b = 1.0 + (p.b - 1.0) * mfp;
    } else {
        // (K^x − 1)/(K − 1) without the cancellation of K^x − 1 where K^x is near 1:
        // expm1 there, and the cheaper exp where K^x − 1 loses at most a bit or two.
        const double y = mfp * std::log(k);
        const double grown = std::abs(y) < 0.75 ? std::expm1(y) : std::exp(y) - 1.0;
        b = 1.0 + (p.b - 1.0) * (grown / (k - 1.0));
    }
    if (!std::isfinite(b)) {
        return std::unexpected(CalcError::invalid_buildup("G-P factor at " + render_plain(mfp) +
                                                          " mfp is not a finite number"));
    }
    return b;
}

namespace {

Result<GPCoefficients> interpolated_library_coefficients(const GPLibrarySet& set,
                                                         double energy_ev) {
    const std::span<const double> grid = set.rows[0]->grid;
    if (!(energy_ev >= grid.front() && energy_ev <= grid.back())) {
        return std::unexpected(CalcError::invalid_buildup(
            "G-P data for " + set.name + " cover " + render_plain(grid.front()) + " to " +
            render_plain(grid.back()) + " eV, not " + render_plain(energy_ev) + " eV"));
    }
    // The largest i with grid[i] <= E, at most n − 2: at a doubled (K-edge) energy the
    // later, above-edge set; below it, the interval that ends at the edge holds the
    // below-edge set flat.
    const auto upper = std::upper_bound(grid.begin(), grid.end(), energy_ev);
    const std::size_t i =
        std::min<std::size_t>(static_cast<std::size_t>(upper - grid.begin()) - 1, grid.size() - 2);
    const double t =
        (std::log(energy_ev) - std::log(grid[i])) / (std::log(grid[i + 1]) - std::log(grid[i]));
    double v[5];
    for (std::size_t k = 0; k < 5; ++k) {
        const std::span<const double> values = set.rows[k]->values;
        v[k] = values[i] + t * (values[i + 1] - values[i]);
    }
    return GPCoefficients{v[0], v[1], v[2], v[3], v[4]};
}

}  // namespace

Result<GPCoefficients> gp_library_coefficients(const GPLibrarySet& set, double energy_ev) {
    // The last few sets and energies of this thread: a calculation reads the same ones for
    // every call. Only values are kept; an energy out of range is worked out again.
    struct Remembered {
        const GPLibrarySet* set = nullptr;
        std::uint64_t energy_bits = 0;
        GPCoefficients coefficients;
    };
    constexpr std::size_t kRemembered = 8;
    thread_local std::array<Remembered, kRemembered> remembered{};
    thread_local std::size_t next = 0;
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    for (const Remembered& r : remembered)
        if (r.set == &set && r.energy_bits == bits) return r.coefficients;
    auto coefficients = interpolated_library_coefficients(set, energy_ev);
    if (coefficients) {
        remembered[next] = {&set, bits, *coefficients};
        next = (next + 1) % kRemembered;
    }
    return coefficients;
}

Result<double> gp_mfp_coefficient(const Material& material, double energy_ev) {
    auto sums = material_sums(material, energy_ev, memo_for(material, energy_ev));
    if (!sums) return std::unexpected(std::move(sums.error()));
    return material.density * sums->non_coherent;
}

Result<double> gp_equivalent_z(const Material& material, double energy_ev) {
    return equivalent_z_of(material, energy_ev, memo_for(material, energy_ev), nullptr);
}

Result<GPCoefficients> gp_material_coefficients(const Material& material, double energy_ev) {
    Memo* memo = memo_for(material, energy_ev);
    if (memo != nullptr && memo->has_coefficients) return memo->coefficients;
    if (!(energy_ev >= kGPMinEv && energy_ev <= kGPMaxEv)) {
        return std::unexpected(CalcError::invalid_buildup(
            "G-P data cover " + render_plain(kGPMinEv) + " to " + render_plain(kGPMaxEv) +
            " eV, not " + render_plain(energy_ev) + " eV"));
    }
    Bracket br{};
    auto z = equivalent_z_of(material, energy_ev, memo, &br);
    if (!z) return std::unexpected(std::move(z.error()));
    auto coefficients = equivalent_coefficients(br, energy_ev);
    if (coefficients && memo != nullptr) {
        memo->coefficients = *coefficients;
        memo->has_coefficients = true;
    }
    return coefficients;
}

Result<GPCoefficients> gp_coefficients(const GeometricProgressionBuildup& model,
                                       const Material* governing, double energy_ev) {
    struct Pick {
        const Material* governing;
        double energy_ev;
        Result<GPCoefficients> operator()(const GPCoefficients& p) const { return p; }
        Result<GPCoefficients> operator()(const GPLibrarySet* set) const {
            return gp_library_coefficients(*set, energy_ev);
        }
        Result<GPCoefficients> operator()(const Material& material) const {
            return gp_material_coefficients(material, energy_ev);
        }
        Result<GPCoefficients> operator()(GPLayerRule) const {
            if (governing == nullptr)
                return std::unexpected(
                    CalcError::invalid_buildup("a layer rule needs a layer material"));
            return gp_material_coefficients(*governing, energy_ev);
        }
    };
    return std::visit(Pick{governing, energy_ev}, model.source);
}

Result<GPCoefficients> gp_coefficients_nearest(const GeometricProgressionBuildup& model,
                                               const Material* governing, double energy_ev) {
    double lo = kGPMinEv;
    double hi = kGPMaxEv;
    if (const auto* set = std::get_if<const GPLibrarySet*>(&model.source)) {
        const std::span<const double> grid = (*set)->rows[0]->grid;
        lo = grid.front();
        hi = grid.back();
    }
    const double energy = std::clamp(energy_ev, lo, hi);
    auto coefficients = gp_coefficients(model, governing, energy);
    if (coefficients) return coefficients;
    // An equivalent Z between elements whose data start higher (lead and uranium): the
    // first energy every element covers.
    double common = lo;
    for (const LibraryElement& element : library_elements())
        common = std::max(common, element.set->rows[0]->grid.front());
    if (energy < common) return gp_coefficients(model, governing, common);
    return coefficients;
}

Result<double> photon_buildup_factor(const BuildupModel& model, const Material* governing,
                                     double energy_ev, double tau, double mfp_depth) {
    const auto* gp = std::get_if<GeometricProgressionBuildup>(&model);
    if (gp == nullptr) return buildup_factor(model, tau);
    auto coefficients = gp_coefficients(*gp, governing, energy_ev);
    if (!coefficients) return std::unexpected(std::move(coefficients.error()));
    const bool library_data = !std::holds_alternative<GPCoefficients>(gp->source);
    if (library_data && !(mfp_depth <= kGPMaxMfp)) {
        return std::unexpected(
            CalcError::invalid_buildup("depth " + render_plain(mfp_depth) + " mfp is beyond the " +
                                       render_plain(kGPMaxMfp) + " mfp of the G-P data"));
    }
    return gp_factor(*coefficients, mfp_depth);
}

Result<double> stack_buildup_factor(const BuildupModel& model, std::span<const Layer> layers,
                                    Particle particle, double energy_ev, double tau) {
    const auto* gp = std::get_if<GeometricProgressionBuildup>(&model);
    if (gp == nullptr) return buildup_factor(model, tau);
    if (particle != Particle::Photon) {
        return std::unexpected(CalcError::invalid_buildup(
            "G-P factors are for photons, not for a neutron calculation"));
    }
    const auto* rule = std::get_if<GPLayerRule>(&gp->source);
    double depth = 0.0;
    double most = -1.0;
    const Material* governing = nullptr;
    for (const Layer& layer : layers) {
        if (!layer.material) continue;
        auto mu = gp_mfp_coefficient(*layer.material, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        const double mfp = *mu * layer.thickness;
        depth += mfp;
        // Outermost: the last material met. Most mfp: ties go to the outer layer.
        if (rule != nullptr && (*rule == GPLayerRule::Outermost || mfp >= most)) {
            governing = &*layer.material;
            most = mfp;
        }
    }
    // A rule over a stack with no material: nothing scatters, nothing builds up.
    if (rule != nullptr && governing == nullptr) return 1.0;
    return photon_buildup_factor(model, governing, energy_ev, tau, depth);
}

}  // namespace dravik
