// The single error type of the calculation core and its message texts.
#pragma once

#include <expected>
#include <string>

namespace dravik {

// The alternatives, in their fixed order.
enum class ErrorKind {
    InvalidThickness = 0,
    InvalidSourceStrength = 1,
    InvalidEnergy = 2,
    InvalidDensity = 3,
    UnknownNuclide = 4,
    UnknownElement = 5,
    EnergyOutOfRange = 6,
    InvalidComposition = 7,
    UnknownDoseGeometry = 8,
    FormulaParse = 9,
    DataLoading = 10,
    InvalidBuildup = 11,
    NonFiniteBuildup = 12,
    Interrupted = 13,
};
// The numbers are stable: a new kind goes last, after the one that is last now.
static_assert(static_cast<int>(ErrorKind::InvalidThickness) == 0 &&
                  static_cast<int>(ErrorKind::Interrupted) == 13,
              "ErrorKind numbers are stable: append new kinds");

// A tagged record: `kind` says which payload fields are meaningful.
// `name` carries the nuclide, element, geometry or detail text; `value` the
// number of the single-number alternatives (the energy for EnergyOutOfRange, the
// build-up factor for NonFiniteBuildup, whose optical thickness is in `min`).
struct CalcError {
    ErrorKind kind{};
    std::string name;
    double value = 0.0;
    double min = 0.0;
    double max = 0.0;

    static CalcError invalid_thickness(double v);
    static CalcError invalid_source_strength(double v);
    static CalcError invalid_energy(double v);
    static CalcError invalid_density(double v);
    static CalcError unknown_nuclide(std::string name);
    static CalcError unknown_element(std::string symbol);
    static CalcError energy_out_of_range(std::string name, double energy, double min, double max);
    static CalcError invalid_composition();
    static CalcError unknown_dose_geometry(std::string geometry);
    static CalcError formula_parse(std::string detail);
    static CalcError data_loading(std::string detail);
    static CalcError invalid_buildup(std::string detail);
    // A build-up factor that is infinite or NaN where some uncollided flux arrives.
    static CalcError non_finite_buildup(double factor, double optical_thickness);
    // The stop callback of the calling thread asked to end the calculation.
    static CalcError interrupted();

    // The error's one rendering, e.g. "unknown nuclide: Fe".
    std::string message() const;

    friend bool operator==(const CalcError&, const CalcError&) = default;
};

template <class T>
using Result = std::expected<T, CalcError>;

}  // namespace dravik
