// Secondary-photon production table: each nuclide's record of the table written by
// tools/gamma_blob.py, stored compressed (tools/packed_tables.py) and decoded on the
// nuclide's first lookup, and the line and continuum lookups over them.
#include "gamma_data.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "interpolation.hpp"
#include "packed_record.hpp"

extern "C" {
extern const unsigned char dravik_blob_gamma[];
extern const unsigned char dravik_blob_gamma_end[];
extern const std::uint64_t dravik_blob_gamma_size;  // as tools/embed.py wrote it
}

namespace dravik {
namespace {

// The embedded blob: "DRVGAMP1", nuclide count, then per nuclide the offset and length
// of its name, the offset and size of its packed record and the record's length in
// words (five little-endian u64), offsets from the start of the blob.
constexpr char kMagic[8] = {'D', 'R', 'V', 'G', 'A', 'M', 'P', '1'};
constexpr std::size_t kEntryWords = 5;

// A nuclide's record, decoded (every field one 8-byte word, so doubles stay aligned):
//   name length, name bytes padded to 8,
//     reactions: count, then per reaction n, grid[n], xs[n]
//     lines: count, then per line energy, yield
//     components: count, then per component yield, spectrum count,
//       per spectrum incident energy, n, photon_energies[n], values[n]
//   yield: term count, per term reaction (0 none, else 1-based), n, grid[n], values[n]

// One nuclide's decoded record and what it holds; the spans of its GammaNuclide point
// into these.
struct NuclideRecords {
    std::vector<double> words;
    std::vector<GammaYieldTerm> terms;
    std::vector<GammaLine> lines;
    std::vector<ContinuumSpectrum> spectra;
    std::vector<ContinuumComponent> components;
};

class WordCursor {
public:
    explicit WordCursor(std::span<const double> words, std::size_t pos = 0)
        : words_(words), pos_(pos) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    std::size_t position() const { return pos_; }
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

// Reads one nuclide record after its name. With `out` null it only counts, so that
// the second pass can reserve exactly and the spans it hands out never move.
struct Counts {
    std::size_t terms = 0, lines = 0, components = 0, spectra = 0;
};

GammaYield read_yield(WordCursor& in, const std::vector<Reaction>& reactions, Counts& counts,
                      NuclideRecords* out) {
    const std::size_t first = counts.terms;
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
        ++counts.terms;
        if (out != nullptr) out->terms.push_back(term);
    }
    if (out == nullptr) return {};
    return {std::span<const GammaYieldTerm>(out->terms).subspan(first)};
}

void read_records(WordCursor& in, Counts& counts, NuclideRecords* out, GammaNuclide* nuc) {
    std::vector<Reaction> reactions;
    std::uint64_t nreac = in.u64();
    for (std::uint64_t r = 0; r < nreac && in.ok(); ++r) {
        std::uint64_t n = in.u64();
        auto grid = in.doubles(n);
        auto xs = in.doubles(n);
        reactions.emplace_back(grid, xs);
    }
    std::uint64_t nl = in.u64();
    for (std::uint64_t k = 0; k < nl && in.ok(); ++k) {
        GammaLine line;
        line.energy = in.f64();
        line.yield = read_yield(in, reactions, counts, out);
        ++counts.lines;
        if (out != nullptr) out->lines.push_back(line);
    }
    std::uint64_t nc = in.u64();
    for (std::uint64_t c = 0; c < nc && in.ok(); ++c) {
        ContinuumComponent comp;
        comp.yield = read_yield(in, reactions, counts, out);
        const std::size_t first_spectrum = counts.spectra;
        std::uint64_t ns = in.u64();
        for (std::uint64_t s = 0; s < ns && in.ok(); ++s) {
            ContinuumSpectrum spectrum;
            spectrum.incident_energy = in.f64();
            std::uint64_t n = in.u64();
            spectrum.photon_energies = in.doubles(n);
            spectrum.values = in.doubles(n);
            ++counts.spectra;
            if (out != nullptr) out->spectra.push_back(spectrum);
        }
        ++counts.components;
        if (out != nullptr) {
            comp.spectra = std::span<const ContinuumSpectrum>(out->spectra).subspan(first_spectrum);
            out->components.push_back(comp);
        }
    }
    if (in.ok() && out != nullptr && nuc != nullptr) {
        nuc->lines = out->lines;
        nuc->continuum = out->components;
    }
}

// The whole table: every nuclide's name and packed record, read at first use; each
// record is decoded when its nuclide is first looked up.
struct Table {
    std::vector<std::span<const unsigned char>> packed;
    std::vector<std::size_t> words;  // each record's decoded length
    std::unique_ptr<GammaNuclide[]> nuclides;
    std::unique_ptr<NuclideRecords[]> records;
    std::unique_ptr<std::once_flag[]> decoded;
    std::size_t count = 0;
};

template <class T>
T read_le(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when [offset, offset + size) lies inside a blob of `total` bytes.
bool fits(std::uint64_t offset, std::uint64_t size, std::size_t total) {
    return offset <= total && size <= total - offset;
}

bool open_table(Table& t, std::span<const unsigned char> blob) {
    const std::size_t total = blob.size();
    if (total < 16 || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::uint64_t count = read_le<std::uint64_t>(blob.data() + 8);
    if (count > (total - 16) / (8 * kEntryWords)) return false;
    t.nuclides = std::make_unique<GammaNuclide[]>(count);
    t.records = std::make_unique<NuclideRecords[]>(count);
    t.decoded = std::make_unique<std::once_flag[]>(count);
    t.packed.resize(count);
    t.words.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = blob.data() + 16 + 8 * kEntryWords * i;
        const auto name_off = read_le<std::uint64_t>(entry);
        const auto name_len = read_le<std::uint64_t>(entry + 8);
        const auto record_off = read_le<std::uint64_t>(entry + 16);
        const auto record_size = read_le<std::uint64_t>(entry + 24);
        const auto words = read_le<std::uint64_t>(entry + 32);
        // A record holds at least its name; its decoded length must fit in memory.
        if (!fits(name_off, name_len, total) || !fits(record_off, record_size, total) ||
            name_len == 0 || words < 1 + (name_len + 7) / 8 || words > total) {
            return false;
        }
        t.nuclides[i].name = {reinterpret_cast<const char*>(blob.data() + name_off), name_len};
        if (i > 0 && !(t.nuclides[i - 1].name < t.nuclides[i].name)) return false;
        t.packed[i] = blob.subspan(record_off, record_size);
        t.words[i] = words;
    }
    t.count = count;
    return true;
}

std::span<const unsigned char> gamma_blob() {
    return {dravik_blob_gamma, static_cast<std::size_t>(dravik_blob_gamma_end - dravik_blob_gamma)};
}

const Table& table() {
    // A function-local static is initialised once, thread-safely.
    static const std::unique_ptr<Table> kInstance = [] {
        auto t = std::make_unique<Table>();
        if (!open_table(*t, gamma_blob())) t->count = 0;
        return t;
    }();
    return *kInstance;
}

// Nuclide i with its records, decoded by the first reader; a record that does not decode
// or read cleanly leaves the nuclide without data rather than half-built, and marked
// unreadable so that a calculation says so instead of counting no photons.
const GammaNuclide& decoded_nuclide(const Table& t, std::size_t i) {
    std::call_once(t.decoded[i], [&] {
        NuclideRecords& out = t.records[i];
        auto unreadable = [&] {
            out.words = {};
            t.nuclides[i].unreadable = true;
        };
        out.words.resize(t.words[i]);
        if (!unpack_record(t.packed[i], out.words)) return unreadable();
        // The record starts with the nuclide's own name: the directory must agree with it.
        WordCursor name(out.words);
        if (name.text(name.u64()) != t.nuclides[i].name || !name.ok()) return unreadable();
        Counts counts;
        WordCursor first(out.words, name.position());
        read_records(first, counts, nullptr, nullptr);
        if (!first.ok() || first.position() != out.words.size()) return unreadable();
        out.terms.reserve(counts.terms);
        out.lines.reserve(counts.lines);
        out.spectra.reserve(counts.spectra);
        out.components.reserve(counts.components);
        Counts again;
        WordCursor second(out.words, name.position());
        read_records(second, again, &out, &t.nuclides[i]);
    });
    return t.nuclides[i];
}

double value_or_zero(std::span<const double> grid, std::span<const double> values, double x) {
    return interpolate_on_grid(grid, values, x).value_or(0.0);
}

}  // namespace

std::span<const GammaNuclide> gamma_nuclide_table() {
    const Table& t = table();
    for (std::size_t i = 0; i < t.count; ++i) decoded_nuclide(t, i);
    return {t.nuclides.get(), t.count};
}

const GammaNuclide* lookup_gamma_nuclide(std::string_view name) {
    const Table& t = table();
    std::span<const GammaNuclide> rows(t.nuclides.get(), t.count);
    // string_view compares bytes as unsigned char: plain byte order. Only the names are
    // read here; they are set when the table is opened and never written again.
    auto it = std::lower_bound(
        rows.begin(), rows.end(), name,
        [](const GammaNuclide& row, std::string_view key) { return row.name < key; });
    if (it == rows.end() || it->name != name) return nullptr;
    return &decoded_nuclide(t, static_cast<std::size_t>(it - rows.begin()));
}

namespace {

// Lin-lin, the law of the evaluations' multiplicities; 0 outside the grid (or for a
// NaN query); at a doubled energy the later point, as in interpolate_on_grid.
double lin_lin_or_zero(std::span<const double> grid, std::span<const double> values, double x) {
    std::size_t n = grid.size();
    if (n < 2 || !(x >= grid.front() && x <= grid.back())) return 0.0;
    std::size_t i =
        static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), x) - grid.begin());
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
    auto it = std::upper_bound(
        spectra.begin(), spectra.end(), x,
        [](double q, const ContinuumSpectrum& s) { return q < s.incident_energy; });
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
        const auto& longer = b.photon_energies.size() > a.photon_energies.size() ? b : a;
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

std::optional<std::string> gamma_table_problem() {
    const auto bytes = gamma_blob().size();
    if (bytes != dravik_blob_gamma_size) {
        return std::to_string(bytes) + " bytes linked, " + std::to_string(dravik_blob_gamma_size) +
               " written by the build";
    }
    if (bytes < sizeof kMagic || std::memcmp(dravik_blob_gamma, kMagic, sizeof kMagic) != 0)
        return std::string("not a gamma table");
    Table t;
    if (!open_table(t, gamma_blob())) return std::string("malformed nuclide directory");
    return std::nullopt;
}

}  // namespace dravik
