// Secondary-photon production table: views into the embedded blob written by
// tools/gamma_blob.py, and the line and continuum lookups over them.
#include "gamma_data.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "interpolation.hpp"

extern "C" {
extern const char dravik_blob_gamma[];
extern const char dravik_blob_gamma_end[];
}

namespace dravik {
namespace {

// Layout (every field one little-endian 8-byte word, so doubles stay aligned):
//   "DRVGAM01", nuclides, terms, lines, components, spectra (totals, for reserving)
//   per nuclide: name length, name bytes padded to 8,
//     reactions: count, then per reaction n, grid[n], xs[n]
//     lines: count, then per line energy, yield
//     components: count, then per component yield, spectrum count,
//       per spectrum incident energy, n, photon_energies[n], values[n]
//   yield: term count, per term reaction (0 none, else 1-based), n, grid[n], values[n]
constexpr char kMagic[8] = {'D', 'R', 'V', 'G', 'A', 'M', '0', '1'};

struct Table {
    std::vector<double> aligned_copy;  // used only if the blob is not 8-byte aligned
    std::vector<GammaYieldTerm> terms;
    std::vector<GammaLine> lines;
    std::vector<ContinuumSpectrum> spectra;
    std::vector<ContinuumComponent> components;
    std::vector<GammaNuclide> nuclides;
};

class WordCursor {
public:
    explicit WordCursor(std::span<const double> words) : words_(words) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    std::uint64_t u64() {
        if (!take(1)) return 0;
        std::uint64_t v;
        std::memcpy(&v, &words_[pos_ - 1], sizeof v);
        return v;
    }
    double f64() { return take(1) ? words_[pos_ - 1] : 0.0; }
    std::span<const double> doubles(std::uint64_t n) {
        if (!take(n)) return {};
        return words_.subspan(pos_ - n, n);
    }
    std::string_view text(std::uint64_t n) {
        std::uint64_t nwords = (n + 7) / 8;
        if (!take(nwords)) return {};
        return {reinterpret_cast<const char*>(&words_[pos_ - nwords]), n};
    }

private:
    bool take(std::uint64_t n) {
        if (!ok_ || n > words_.size() - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const double> words_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

using Reaction = std::pair<std::span<const double>, std::span<const double>>;

GammaYield read_yield(WordCursor& in, const std::vector<Reaction>& reactions, Table& t) {
    std::size_t first = t.terms.size();
    std::uint64_t nterms = in.u64();
    for (std::uint64_t k = 0; k < nterms && in.ok(); ++k) {
        GammaYieldTerm term;
        std::uint64_t reaction = in.u64();
        if (reaction > reactions.size()) {
            in.fail();
            return {};
        }
        if (reaction > 0) {
            term.xs_grid = reactions[reaction - 1].first;
            term.xs = reactions[reaction - 1].second;
        }
        std::uint64_t n = in.u64();
        term.grid = in.doubles(n);
        term.values = in.doubles(n);
        if (t.terms.size() == t.terms.capacity()) {  // header count too small
            in.fail();
            return {};
        }
        t.terms.push_back(term);
    }
    return {std::span<const GammaYieldTerm>(t.terms).subspan(first)};
}

// Any inconsistency leaves the table empty rather than half-built.
bool parse(std::span<const double> words, Table& t) {
    WordCursor in(words);
    if (words.empty() || std::memcmp(words.data(), kMagic, 8) != 0) return false;
    in.f64();
    std::uint64_t nnuc = in.u64();
    std::uint64_t nterms = in.u64(), nlines = in.u64(), ncomp = in.u64(), nspectra = in.u64();
    if (!in.ok() || nnuc > words.size() || nterms > words.size() || nlines > words.size() ||
        ncomp > words.size() || nspectra > words.size()) {
        return false;
    }
    // Reserved exactly, so the spans handed out below never move.
    t.terms.reserve(nterms);
    t.lines.reserve(nlines);
    t.components.reserve(ncomp);
    t.spectra.reserve(nspectra);
    t.nuclides.reserve(nnuc);
    std::vector<Reaction> reactions;
    for (std::uint64_t i = 0; i < nnuc && in.ok(); ++i) {
        GammaNuclide nuc;
        nuc.name = in.text(in.u64());
        reactions.clear();
        std::uint64_t nreac = in.u64();
        for (std::uint64_t r = 0; r < nreac && in.ok(); ++r) {
            std::uint64_t n = in.u64();
            auto grid = in.doubles(n);
            auto xs = in.doubles(n);
            reactions.emplace_back(grid, xs);
        }
        std::size_t first_line = t.lines.size();
        std::uint64_t nl = in.u64();
        for (std::uint64_t k = 0; k < nl && in.ok(); ++k) {
            GammaLine line;
            line.energy = in.f64();
            line.yield = read_yield(in, reactions, t);
            if (t.lines.size() == t.lines.capacity()) return false;
            t.lines.push_back(line);
        }
        nuc.lines = std::span<const GammaLine>(t.lines).subspan(first_line);
        std::size_t first_comp = t.components.size();
        std::uint64_t nc = in.u64();
        for (std::uint64_t c = 0; c < nc && in.ok(); ++c) {
            ContinuumComponent comp;
            comp.yield = read_yield(in, reactions, t);
            std::size_t first_spectrum = t.spectra.size();
            std::uint64_t ns = in.u64();
            for (std::uint64_t s = 0; s < ns && in.ok(); ++s) {
                ContinuumSpectrum spectrum;
                spectrum.incident_energy = in.f64();
                std::uint64_t n = in.u64();
                spectrum.photon_energies = in.doubles(n);
                spectrum.values = in.doubles(n);
                if (t.spectra.size() == t.spectra.capacity()) return false;
                t.spectra.push_back(spectrum);
            }
            comp.spectra = std::span<const ContinuumSpectrum>(t.spectra).subspan(first_spectrum);
            if (t.components.size() == t.components.capacity()) return false;
            t.components.push_back(comp);
        }
        nuc.continuum = std::span<const ContinuumComponent>(t.components).subspan(first_comp);
        t.nuclides.push_back(nuc);
    }
    return in.ok() && t.terms.size() == nterms && t.lines.size() == nlines &&
           t.components.size() == ncomp && t.spectra.size() == nspectra;
}

const Table& table() {
    // A function-local static is initialised once, thread-safely.
    static const std::unique_ptr<Table> instance = [] {
        auto t = std::make_unique<Table>();
        const char* begin = dravik_blob_gamma;
        std::size_t bytes = static_cast<std::size_t>(dravik_blob_gamma_end - dravik_blob_gamma);
        std::size_t nwords = bytes / sizeof(double);
        std::span<const double> words;
        if (reinterpret_cast<std::uintptr_t>(begin) % alignof(double) == 0) {
            words = {reinterpret_cast<const double*>(begin), nwords};
        } else {
            t->aligned_copy.resize(nwords);
            std::memcpy(t->aligned_copy.data(), begin, nwords * sizeof(double));
            words = t->aligned_copy;
        }
        if (!parse(words, *t)) {
            t->nuclides.clear();
        }
        return t;
    }();
    return *instance;
}

double value_or_zero(std::span<const double> grid, std::span<const double> values, double x) {
    return interpolate_on_grid(grid, values, x).value_or(0.0);
}

}  // namespace

std::span<const GammaNuclide> gamma_nuclide_table() { return table().nuclides; }

const GammaNuclide* lookup_gamma_nuclide(std::string_view name) {
    auto rows = gamma_nuclide_table();
    // string_view compares bytes as unsigned char: plain byte order.
    auto it = std::lower_bound(rows.begin(), rows.end(), name,
                               [](const GammaNuclide& row, std::string_view key) {
                                   return row.name < key;
                               });
    if (it == rows.end() || it->name != name) return nullptr;
    return &*it;
}

namespace {

// Lin-lin, the law of the evaluations' multiplicities; 0 outside the grid (or for a
// NaN query); at a doubled energy the later point, as in interpolate_on_grid.
double lin_lin_or_zero(std::span<const double> grid, std::span<const double> values, double x) {
    std::size_t n = grid.size();
    if (n < 2 || !(x >= grid.front() && x <= grid.back())) return 0.0;
    std::size_t i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), x) -
                                             grid.begin());
    i = std::min(i == 0 ? 0 : i - 1, n - 2);
    double x0 = grid[i], x1 = grid[i + 1], y0 = values[i], y1 = values[i + 1];
    if (!(x1 > x0)) return y1;
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

}  // namespace

double evaluate_gamma_yield(const GammaYield& yield, double energy_ev) {
    double sum = 0.0;
    for (const auto& term : yield.terms) {
        double factor = lin_lin_or_zero(term.grid, term.values, energy_ev);
        if (factor == 0.0) continue;
        if (!term.xs_grid.empty()) factor *= lin_lin_or_zero(term.xs_grid, term.xs, energy_ev);
        sum += factor;
    }
    return sum;
}

std::vector<std::pair<double, double>> get_gamma_lines(const GammaNuclide& nuclide,
                                                       double energy_ev) {
    std::vector<std::pair<double, double>> out;
    for (const auto& line : nuclide.lines) {
        double v = evaluate_gamma_yield(line.yield, energy_ev);
        if (v > 0.0) out.emplace_back(line.energy, v);
    }
    return out;
}

std::vector<std::pair<double, double>> get_gamma_lines(std::string_view name, double energy_ev) {
    const GammaNuclide* nuclide = lookup_gamma_nuclide(name);
    if (nuclide == nullptr) return {};
    return get_gamma_lines(*nuclide, energy_ev);
}

namespace {

GammaContinuum copy_spectrum(const ContinuumSpectrum& s, double yield_value) {
    return {std::vector<double>(s.photon_energies.begin(), s.photon_energies.end()),
            std::vector<double>(s.values.begin(), s.values.end()), yield_value};
}

// A spectrum at photon energy g, absent taken as 0; below_step: at an energy the
// spectrum holds twice, the first of its values.
double spectrum_value(const ContinuumSpectrum& s, double g, bool below_step) {
    if (below_step) {
        auto it = std::lower_bound(s.photon_energies.begin(), s.photon_energies.end(), g);
        if (it != s.photon_energies.end() && *it == g) {
            return s.values[static_cast<std::size_t>(it - s.photon_energies.begin())];
        }
    }
    return value_or_zero(s.photon_energies, s.values, g);
}

// Largest j with e[j] <= x, at most m - 2: the interval rule of interpolate_on_grid.
std::size_t bracket(std::span<const ContinuumSpectrum> spectra, double x) {
    auto it = std::upper_bound(spectra.begin(), spectra.end(), x,
                               [](double q, const ContinuumSpectrum& s) {
                                   return q < s.incident_energy;
                               });
    std::size_t j = static_cast<std::size_t>(it - spectra.begin());
    j = j == 0 ? 0 : j - 1;
    return std::min(j, spectra.size() - 2);
}

}  // namespace

std::vector<GammaContinuum> get_gamma_continuum(const GammaNuclide& nuclide, double energy_ev) {
    std::vector<GammaContinuum> out;
    const double e_n = energy_ev;
    for (const auto& comp : nuclide.continuum) {
        double y = evaluate_gamma_yield(comp.yield, e_n);
        // !(y > 0) also drops a NaN yield
        if (!(y > 0.0) || comp.spectra.empty()) continue;
        auto spectra = comp.spectra;
        std::size_t m = spectra.size();
        if (m == 1) {
            out.push_back(copy_spectrum(spectra[0], y));
            continue;
        }
        if (e_n < spectra.front().incident_energy || e_n > spectra.back().incident_energy) {
            const auto& nearest =
                e_n <= spectra.front().incident_energy ? spectra.front() : spectra.back();
            out.push_back(copy_spectrum(nearest, y));
            continue;
        }
        if (e_n != e_n) continue;  // unordered query: treated as outside, nothing to add
        std::size_t j = bracket(spectra, e_n);
        const auto& a = spectra[j];
        const auto& b = spectra[j + 1];
        const auto& longer =
            b.photon_energies.size() > a.photon_energies.size() ? b : a;
        double frac = (e_n - a.incident_energy) / (b.incident_energy - a.incident_energy);
        GammaContinuum rec;
        rec.photon_energies.assign(longer.photon_energies.begin(), longer.photon_energies.end());
        rec.spectrum.reserve(rec.photon_energies.size());
        const auto& grid = rec.photon_energies;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            // The first point of a doubled energy is the value below the step; plain
            // interpolation would give both points the value above it.
            bool below_step = k + 1 < grid.size() && grid[k + 1] == grid[k];
            double va = spectrum_value(a, grid[k], below_step);
            double vb = spectrum_value(b, grid[k], below_step);
            rec.spectrum.push_back(va + (vb - va) * frac);
        }
        rec.yield_value = y;
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<GammaContinuum> get_gamma_continuum(std::string_view name, double energy_ev) {
    const GammaNuclide* nuclide = lookup_gamma_nuclide(name);
    if (nuclide == nullptr) return {};
    return get_gamma_continuum(*nuclide, energy_ev);
}

}  // namespace dravik
