// The embedded grid tables: parsed in place from the blobs linked into the library,
// searched by key bisection and read with interpolate_on_grid.
#include "data.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gamma_data.hpp"
#include "interpolation.hpp"
#include "packed_record.hpp"
#include "render.hpp"

// Start and one-past-end of each blob, placed by the assembler stubs that data/meson.build
// generates (16-byte aligned, so the 8-aligned doubles inside are read in place), and the
// size tools/embed.py wrote.
#define DRAVIK_BLOB(name)                                                                      \
    extern "C" __attribute__((visibility("hidden"))) const unsigned char dravik_blob_##name[]; \
    extern "C" __attribute__((visibility("hidden")))                                           \
    const unsigned char dravik_blob_##name##_end[];                                            \
    extern "C" __attribute__((visibility("hidden"))) const std::uint64_t dravik_blob_##name##_size;
DRAVIK_BLOB(photon_dose)
DRAVIK_BLOB(neutron_dose)
DRAVIK_BLOB(photon_xs)
DRAVIK_BLOB(removal_xs)
DRAVIK_BLOB(buildup_gp)
DRAVIK_BLOB(removal_surrogates)
#undef DRAVIK_BLOB

namespace dravik {
namespace {

static_assert(std::endian::native == std::endian::little, "the tables are stored little-endian");

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kRowSize = 40;
constexpr char kMagic[8] = {'D', 'R', 'V', 'K', 'G', 'R', 'I', 'D'};
constexpr std::uint32_t kVersion = 1;        // grids and values read in place
constexpr std::uint32_t kPackedVersion = 2;  // one compressed record per row

template <class T>
T read_le(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::span<const unsigned char> blob(const unsigned char* begin, const unsigned char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

// True when [offset, offset + count * size) lies inside a blob of `total` bytes.
bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::size_t total) {
    return offset <= total && count <= (total - offset) / size;
}

std::span<const double> doubles_at(std::span<const unsigned char> bytes, std::uint64_t offset,
                                   std::uint64_t count) {
    const unsigned char* p = bytes.data() + offset;
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(double) != 0) return {};
    return {reinterpret_cast<const double*>(p), static_cast<std::size_t>(count)};
}

// Rows that carry the logs of their grids and values, each taken on first use; a
// compressed table's rows also their grids and values, decoded on first use.
struct LoggedTable {
    std::vector<GridTableRow> rows;
    std::unique_ptr<Logs[]> logs;                       // one per row
    std::unique_ptr<std::atomic<std::size_t>[]> hints;  // one per row
    // Compressed rows: each one's grid then values, and its decoding state. Allocated
    // whole and written row by row: pages of rows never read are never touched.
    std::unique_ptr<double[]> storage;
    std::unique_ptr<Unpacking[]> unpacking;
};

LoggedTable with_logs(std::vector<GridTableRow> rows, std::span<const unsigned char> bytes) {
    LoggedTable table{std::move(rows), nullptr, nullptr, nullptr, nullptr};
    const std::size_t count = table.rows.size();
    table.logs = std::make_unique<Logs[]>(count);
    table.hints = std::make_unique<std::atomic<std::size_t>[]>(count);
    for (std::size_t k = 0; k < count; ++k) {
        table.rows[k].logs = &table.logs[k];
        table.rows[k].interval_hint = &table.hints[k];
    }
    if (count == 0 || table.rows[0].packed.empty()) return table;
    // The point counts are in the row directory (checked by parse_grid_table).
    std::vector<std::uint64_t> points(count);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        points[k] = read_le<std::uint64_t>(bytes.data() + kHeaderSize + k * kRowSize + 16);
        total += 2 * points[k];
    }
    table.storage = std::make_unique_for_overwrite<double[]>(total);
    table.unpacking = std::make_unique<Unpacking[]>(count);
    double* next = table.storage.get();
    for (std::size_t k = 0; k < count; ++k) {
        const auto n = static_cast<std::size_t>(points[k]);
        table.rows[k].grid = {next, n};
        table.rows[k].values = {next + n, n};
        table.rows[k].unpacking = &table.unpacking[k];
        next += 2 * n;
    }
    return table;
}

LoggedTable logged_table(std::span<const unsigned char> bytes) {
    return with_logs(parse_grid_table(bytes), bytes);
}

}  // namespace

bool unpack_row(const GridTableRow& row) {
    if (row.packed.empty()) return true;
    if (row.unpacking == nullptr) return false;  // a compressed row without its storage
    Unpacking& state = *row.unpacking;
    std::call_once(state.once, [&] {
        // The row's grid and values are adjacent in the table's storage, which is not const.
        double* out = const_cast<double*>(row.grid.data());
        state.ok = unpack_record(row.packed, {out, 2 * row.grid.size()});
    });
    return state.ok;
}

const Logs& row_logs(const GridTableRow& row) {
    Logs& logs = *row.logs;
    std::call_once(logs.once, [&] {
        if (!unpack_row(row)) return;
        auto take_logs = [](std::span<const double> xs, std::vector<double>& out) {
            out.reserve(xs.size());
            for (const double x : xs) out.push_back(std::log(x));
        };
        take_logs(row.grid, logs.grid);
        take_logs(row.values, logs.values);
    });
    return logs;
}

std::vector<GridTableRow> parse_grid_table(std::span<const unsigned char> bytes) {
    const std::size_t total = bytes.size();
    if (total < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return {};
    const unsigned char* h = bytes.data();
    const auto version = read_le<std::uint32_t>(h + 8);
    const auto count = read_le<std::uint32_t>(h + 12);
    if ((version != kVersion && version != kPackedVersion) ||
        !fits(kHeaderSize, count, kRowSize, total))
        return {};

    std::vector<GridTableRow> rows;
    rows.reserve(count);
    for (std::uint32_t r = 0; r < count; ++r) {
        const unsigned char* d = h + kHeaderSize + r * kRowSize;
        const auto key_off = read_le<std::uint64_t>(d);
        const auto key_len = read_le<std::uint64_t>(d + 8);
        const auto points = read_le<std::uint64_t>(d + 16);
        if (!fits(key_off, key_len, 1, total) || points < 2) return {};
        GridTableRow row;
        row.key = std::string_view(reinterpret_cast<const char*>(h + key_off), key_len);
        if (version == kVersion) {
            // offsets of the grid and of the values
            const auto grid_off = read_le<std::uint64_t>(d + 24);
            const auto value_off = read_le<std::uint64_t>(d + 32);
            if (!fits(grid_off, points, 8, total) || !fits(value_off, points, 8, total)) return {};
            row.grid = doubles_at(bytes, grid_off, points);
            row.values = doubles_at(bytes, value_off, points);
            if (row.grid.size() != points || row.values.size() != points) return {};
        } else {
            // offset and size of the packed record; its grid and values, 2 * points
            // doubles, must fit in memory
            const auto record_off = read_le<std::uint64_t>(d + 24);
            const auto record_size = read_le<std::uint64_t>(d + 32);
            if (!fits(record_off, record_size, 1, total) || record_size == 0 || points > total)
                return {};
            row.packed = bytes.subspan(record_off, record_size);
        }
        // Bisection needs strictly ascending keys.
        if (!rows.empty() && !(rows.back().key < row.key)) return {};
        rows.push_back(row);
    }
    return rows;
}

// Each table is parsed on first use; a function-local static gives the once-only,
// thread-safe initialisation, and afterwards the rows are read-only.
std::span<const GridTableRow> photon_dose_table() {
    static const std::vector<GridTableRow> kRows =
        parse_grid_table(blob(dravik_blob_photon_dose, dravik_blob_photon_dose_end));
    return kRows;
}

std::span<const GridTableRow> neutron_dose_table() {
    static const std::vector<GridTableRow> kRows =
        parse_grid_table(blob(dravik_blob_neutron_dose, dravik_blob_neutron_dose_end));
    return kRows;
}

std::span<const GridTableRow> photon_xs_table() {
    static const LoggedTable kTable =
        logged_table(blob(dravik_blob_photon_xs, dravik_blob_photon_xs_end));
    return kTable.rows;
}

std::span<const GridTableRow> removal_xs_table() {
    static const LoggedTable kTable =
        logged_table(blob(dravik_blob_removal_xs, dravik_blob_removal_xs_end));
    return kTable.rows;
}

std::span<const GridTableRow> buildup_gp_table() {
    static const LoggedTable kTable =
        logged_table(blob(dravik_blob_buildup_gp, dravik_blob_buildup_gp_end));
    return kTable.rows;
}

std::span<const GridTableRow> removal_surrogates_table() {
    static const std::vector<GridTableRow> kRows =
        parse_grid_table(blob(dravik_blob_removal_surrogates, dravik_blob_removal_surrogates_end));
    return kRows;
}

const GridTableRow* find_row(std::span<const GridTableRow> table, std::string_view key) {
    // string_view compares bytes as unsigned char, a prefix sorting first: byte order.
    const auto it =
        std::lower_bound(table.begin(), table.end(), key,
                         [](const GridTableRow& row, std::string_view k) { return row.key < k; });
    if (it == table.end() || it->key != key) return nullptr;
    return &*it;
}

namespace {

// Interpolates `row` at `energy_ev` (whose log, for a logged row, `log_energy` gives);
// outside its grid, the range error under `name`.
template <class Name>
Result<double> row_value(const GridTableRow& row, double energy_ev,
                         const std::optional<double>& log_energy, Name&& name) {
    // A compressed row that does not decode; the logs of a logged row are taken after
    // decoding, and are empty only then (a row has two points or more).
    auto undecodable = [&] {
        return std::unexpected(CalcError::data_loading("embedded table row '" +
                                                       std::string(row.key) + "' does not decode"));
    };
    std::optional<double> v;
    if (row.logs == nullptr) {
        if (!unpack_row(row)) return undecodable();
        v = interpolate_on_grid(row.grid, row.values, energy_ev);
    } else {
        const Logs& logs = row_logs(row);
        if (logs.grid.empty()) return undecodable();
        v = log_energy ? interpolate_with_logs(row.grid, row.values, logs.grid, logs.values,
                                               energy_ev, *log_energy, row.interval_hint)
                       : interpolate_with_logs(row.grid, row.values, logs.grid, logs.values,
                                               energy_ev, row.interval_hint);
    }
    if (v) return *v;
    return std::unexpected(
        CalcError::energy_out_of_range(name(), energy_ev, row.grid.front(), row.grid.back()));
}

// Full Unicode upper-casing can only turn these non-ASCII letters into ASCII text; every
// other non-ASCII character stays non-ASCII and so can never match an (ASCII) geometry key.
struct AsciiUpper {
    char32_t code_point;
    std::string_view upper;
};
constexpr std::array<AsciiUpper, 10> kAsciiUppers{{
    {U'\u00DF', "SS"},  // sharp s
    {U'\u0131', "I"},   // dotless i
    {U'\u017F', "S"},   // long s
    {U'\uFB00', "FF"},
    {U'\uFB01', "FI"},
    {U'\uFB02', "FL"},  // ligatures
    {U'\uFB03', "FFI"},
    {U'\uFB04', "FFL"},
    {U'\uFB05', "ST"},
    {U'\uFB06', "ST"},
}};

// Longest geometry key is 4 bytes; anything that upper-cases to more cannot match.
constexpr std::size_t kMaxGeometryKey = 8;

// Upper-cases `text` into `out`; false when the result cannot be a geometry key.
bool upper_geometry(std::string_view text, std::array<char, kMaxGeometryKey>& out,
                    std::size_t& len) {
    len = 0;
    auto append = [&](std::string_view s) {
        if (len + s.size() > out.size()) return false;
        std::copy(s.begin(), s.end(), out.begin() + static_cast<std::ptrdiff_t>(len));
        len += s.size();
        return true;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            const char u =
                (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
            if (!append(std::string_view(&u, 1))) return false;
            ++pos;
            continue;
        }
        char32_t cp = 0;
        pos += decode_utf8(text, pos, cp);
        const auto it = std::find_if(kAsciiUppers.begin(), kAsciiUppers.end(),
                                     [cp](const AsciiUpper& m) { return m.code_point == cp; });
        if (it == kAsciiUppers.end() || !append(it->upper)) return false;
    }
    return true;
}

}  // namespace

Result<double> row_cross_section(const GridTableRow& row, std::string_view key, double energy_ev) {
    return row_value(row, energy_ev, std::nullopt, [&] { return std::string(key); });
}

Result<double> row_cross_section(const GridTableRow& row, std::string_view key, double energy_ev,
                                 double log_energy) {
    return row_value(row, energy_ev, log_energy, [&] { return std::string(key); });
}

Result<double> get_removal_cross_section(std::string_view nuclide, double energy_ev) {
    const GridTableRow* row = find_row(removal_xs_table(), nuclide);
    if (row == nullptr) return std::unexpected(CalcError::unknown_nuclide(std::string(nuclide)));
    return row_cross_section(*row, nuclide, energy_ev);
}

Result<double> get_photon_removal_xs(std::string_view element, double energy_ev) {
    const GridTableRow* row = find_row(photon_xs_table(), element);
    if (row == nullptr) return std::unexpected(CalcError::unknown_element(std::string(element)));
    return row_cross_section(*row, element, energy_ev);
}

const GridTableRow* dose_coefficient_row(Particle particle, std::string_view geometry) {
    std::array<char, kMaxGeometryKey> upper{};
    std::size_t len = 0;
    const auto table = particle == Particle::Photon ? photon_dose_table() : neutron_dose_table();
    return upper_geometry(geometry, upper, len)
               ? find_row(table, std::string_view(upper.data(), len))
               : nullptr;
}

Result<double> get_dose_coefficient(Particle particle, std::string_view geometry,
                                    double energy_ev) {
    const GridTableRow* row = dose_coefficient_row(particle, geometry);
    if (row == nullptr)
        return std::unexpected(CalcError::unknown_dose_geometry(std::string(geometry)));
    return row_value(*row, energy_ev, std::nullopt, [&] {
        std::string name(particle_name(particle));
        name += " dose ";
        name += geometry;
        return name;
    });
}

namespace {

// The key packs a set top bit, the particle, the geometry text (at most 7 bytes) and its
// length; 0 is never a key, so a zeroed entry is empty.
struct DoseMemoEntry {
    std::uint64_t key = 0;
    std::uint64_t energy_bits = 0;
    double value = 0.0;
};

constexpr unsigned kDoseMemoBits = 9;
thread_local std::array<DoseMemoEntry, std::size_t{1} << kDoseMemoBits> dose_memo{};

}  // namespace

Result<double> remembered_dose_coefficient(Particle particle, std::string_view geometry,
                                           double energy_ev) {
    // Every valid geometry name is short; a longer text goes the plain way.
    if (geometry.size() > 7) return get_dose_coefficient(particle, geometry, energy_ev);
    std::uint64_t key = (std::uint64_t{1} << 63) |
                        (static_cast<std::uint64_t>(geometry.size()) << 56) |
                        (static_cast<std::uint64_t>(particle == Particle::Photon) << 60);
    for (std::size_t k = 0; k < geometry.size(); ++k)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(geometry[k])) << (8 * k);
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    const std::uint64_t h = (key * 0x9E3779B97F4A7C15ULL) ^ (bits * 0xC2B2AE3D27D4EB4FULL);
    // Pairs of slots, newest first, as in the memo of attenuation sums.
    DoseMemoEntry* pair =
        &dose_memo[static_cast<std::size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL >>
                                            (64 - kDoseMemoBits)) &
                   ~std::size_t{1}];
    for (int k = 0; k < 2; ++k)
        if (pair[k].key == key && pair[k].energy_bits == bits) return pair[k].value;
    auto value = get_dose_coefficient(particle, geometry, energy_ev);
    if (value) {
        pair[1] = pair[0];
        pair[0] = DoseMemoEntry{key, bits, *value};
    }
    return value;
}

namespace {

// Why the embedded grid table is not the one the build wrote, or nothing.
std::optional<std::string> grid_table_problem(const unsigned char* begin, const unsigned char* end,
                                              std::uint64_t written) {
    const auto bytes = blob(begin, end);
    if (bytes.size() != written) {
        return std::to_string(bytes.size()) + " bytes linked, " + std::to_string(written) +
               " written by the build";
    }
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::string("not a grid table");
    const auto count = read_le<std::uint32_t>(bytes.data() + 12);
    if (parse_grid_table(bytes).size() != count) return std::string("malformed");
    return std::nullopt;
}

}  // namespace

Result<void> verify_embedded_tables() {
    struct Entry {
        const char* name;
        const unsigned char* begin;
        const unsigned char* end;
        std::uint64_t written;
    };
#define DRAVIK_ENTRY(name) \
    Entry { #name, dravik_blob_##name, dravik_blob_##name##_end, dravik_blob_##name##_size }
    const Entry entries[] = {DRAVIK_ENTRY(photon_dose), DRAVIK_ENTRY(neutron_dose),
                             DRAVIK_ENTRY(photon_xs), DRAVIK_ENTRY(removal_xs),
                             DRAVIK_ENTRY(buildup_gp)};
#undef DRAVIK_ENTRY
    for (const Entry& e : entries) {
        if (auto problem = grid_table_problem(e.begin, e.end, e.written))
            return std::unexpected(CalcError::data_loading("embedded table '" +
                                                           std::string(e.name) + "': " + *problem));
    }
    if (auto problem = gamma_table_problem())
        return std::unexpected(CalcError::data_loading("embedded table 'gamma': " + *problem));
    return {};
}

}  // namespace dravik
