// The compiled-in cross-section and dose tables and their lookups.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "particle.hpp"

namespace dravik {

// One keyed row of a table; views into the embedded data.
struct GridTableRow {
    std::string_view key;
    // For a row stored compressed (removal_xs), storage that unpack_row fills: read
    // them only after it has returned true.
    std::span<const double> grid;    // eV, ascending
    std::span<const double> values;  // one per grid point
    // Their logs, for the cross-section tables that are read many times per
    // calculation, taken on the row's first read; null in the other tables.
    struct Logs* logs = nullptr;
    // The interval read last, shared by every reader of the row (see interpolate_with_logs).
    std::atomic<std::size_t>* interval_hint = nullptr;
    // A row stored compressed: its packed record (tools/packed_tables.py), and the state
    // of its decoding; empty and null for a row read in place.
    std::span<const unsigned char> packed;
    struct Unpacking* unpacking = nullptr;
};

// The decoding of one compressed row, done once, by its first reader.
struct Unpacking {
    std::once_flag once;
    bool ok = false;
};

// Whether the row's grid and values can be read. A compressed row is decoded by the first
// call (most work reads a handful of the hundreds of rows; the once flag orders the
// decoding before every later read in any thread), and is false for good when its record
// does not decode. A row read in place: true.
bool unpack_row(const GridTableRow& row);

// The logs of one row's grid and values, taken once, by the first reader of the row:
// most work reads a handful of the hundreds of rows.
struct Logs {
    std::once_flag once;
    std::vector<double> grid;
    std::vector<double> values;
};

// A logged row's logs (row.logs not null), taken by the row's first reader, after
// unpack_row (empty if that fails); the once flag orders them before every later read
// in any thread.
const Logs& row_logs(const GridTableRow& row);

// Views into one embedded grid-table blob (layout in tools/blob.py); empty when the
// blob is malformed. The rows of a compressed table (version 2, tools/packed_tables.py)
// come with their packed records only: no grid, values or decoding state.
std::vector<GridTableRow> parse_grid_table(std::span<const unsigned char> bytes);

// Rows sorted by key in byte order.
std::span<const GridTableRow> photon_dose_table();
std::span<const GridTableRow> neutron_dose_table();
std::span<const GridTableRow> photon_xs_table();
std::span<const GridTableRow> removal_xs_table();
// The G-P build-up library (layout of its keys in tools/buildup_gp.py). Rows of G-P
// coefficients hold negative values, whose logs are NaN and never read.
std::span<const GridTableRow> buildup_gp_table();

// Nuclides whose removal row rests on a surrogate (a neighbour's evaluation, wholly or
// above the end of their resolved resonances): the grid's first energy is where it starts.
std::span<const GridTableRow> removal_surrogates_table();

// Exact, case-sensitive key search by bisection; nullptr when absent.
const GridTableRow* find_row(std::span<const GridTableRow> table, std::string_view key);

// A cross-section row's value at `energy_ev`; EnergyOutOfRange names `key` outside its grid.
Result<double> row_cross_section(const GridTableRow& row, std::string_view key, double energy_ev);
// The same with ln(energy_ev) given, for a caller that reads several rows at one energy.
Result<double> row_cross_section(const GridTableRow& row, std::string_view key, double energy_ev,
                                 double log_energy);

// Barns per nucleus.
Result<double> get_removal_cross_section(std::string_view nuclide, double energy_ev);
// Barns per atom of the element.
Result<double> get_photon_removal_xs(std::string_view element, double energy_ev);
// pSv·cm²; the geometry is upper-cased before the lookup.
Result<double> get_dose_coefficient(Particle particle, std::string_view geometry, double energy_ev);
// The row get_dose_coefficient reads for this particle and geometry; null for an unknown
// geometry. row_cross_section on it gives the same values (errors name the row's key).
const GridTableRow* dose_coefficient_row(Particle particle, std::string_view geometry);
// The same through a small per-thread memo by particle, geometry text and the exact
// bits of the energy (a spectrum scanned over thicknesses asks for the same lines again).
// Bounded: each new value replaces the one in its slot; errors are not kept.
Result<double> remembered_dose_coefficient(Particle particle, std::string_view geometry,
                                           double energy_ev);

// Every embedded table is the one tools/embed.py wrote: its size as recorded, its magic,
// and (grid tables) every row readable; DataLoading naming the first that is not. Checked
// once at import, so that a broken table is not taken for an empty one ("unknown nuclide").
Result<void> verify_embedded_tables();

}  // namespace dravik
