// CalcError factories and the one place where its message texts are rendered.
#include "error.hpp"

#include <utility>

#include "dose_geometry.hpp"
#include "render.hpp"

namespace dravik {
namespace {

// "AP, PA, RLAT, LLAT, ROT, or ISO"
std::string dose_geometry_choices() {
    std::string out;
    for (std::size_t i = 0; i < kDoseGeometries.size(); ++i) {
        // The separator is chosen before each entry after the first: ", or " only before the last,
        // so with the six geometries i = 5 gives ", or ISO" and a one-entry list would get no
        // separator at all.
        if (i > 0) out += i + 1 == kDoseGeometries.size() ? ", or " : ", ";
        out += kDoseGeometries[i];
    }
    return out;
}

// The other payload fields keep their defaults; this matters because operator== compares every
// field, so two errors built by the same factory from the same value are equal.
CalcError with_value(ErrorKind kind, double v) {
    CalcError e;
    e.kind = kind;
    e.value = v;
    return e;
}

// Takes the text by value and moves it in, so a caller passing a temporary string makes no copy;
// value, min and max stay zero.
CalcError with_name(ErrorKind kind, std::string name) {
    CalcError e;
    e.kind = kind;
    e.name = std::move(name);
    return e;
}

}  // namespace

CalcError CalcError::invalid_thickness(double v) {
    return with_value(ErrorKind::InvalidThickness, v);
}
CalcError CalcError::invalid_source_strength(double v) {
    return with_value(ErrorKind::InvalidSourceStrength, v);
}
CalcError CalcError::invalid_energy(double v) { return with_value(ErrorKind::InvalidEnergy, v); }
CalcError CalcError::invalid_density(double v) { return with_value(ErrorKind::InvalidDensity, v); }
CalcError CalcError::unknown_nuclide(std::string name) {
    return with_name(ErrorKind::UnknownNuclide, std::move(name));
}
CalcError CalcError::unknown_element(std::string symbol) {
    return with_name(ErrorKind::UnknownElement, std::move(symbol));
}
// Fills all four payload fields; message() renders `value` as the asked energy and `min`/`max` as
// the bounds of the row's grid.
CalcError CalcError::energy_out_of_range(std::string name, double energy, double min, double max) {
    CalcError e = with_name(ErrorKind::EnergyOutOfRange, std::move(name));
    e.value = energy;
    e.min = min;
    e.max = max;
    return e;
}
// Carries no payload, so any two of these compare equal.
CalcError CalcError::invalid_composition() {
    CalcError e;
    e.kind = ErrorKind::InvalidComposition;
    return e;
}
CalcError CalcError::unknown_dose_geometry(std::string geometry) {
    return with_name(ErrorKind::UnknownDoseGeometry, std::move(geometry));
}
CalcError CalcError::formula_parse(std::string detail) {
    return with_name(ErrorKind::FormulaParse, std::move(detail));
}
CalcError CalcError::data_loading(std::string detail) {
    return with_name(ErrorKind::DataLoading, std::move(detail));
}
CalcError CalcError::invalid_buildup(std::string detail) {
    return with_name(ErrorKind::InvalidBuildup, std::move(detail));
}

// `min` here holds the optical thickness, not a lower bound; message() reads it back under this
// kind only, and `max` stays zero.
CalcError CalcError::non_finite_buildup(double factor, double optical_thickness) {
    CalcError e = with_value(ErrorKind::NonFiniteBuildup, factor);
    e.min = optical_thickness;
    return e;
}
CalcError CalcError::interrupted() {
    CalcError e;
    e.kind = ErrorKind::Interrupted;
    return e;
}

// Each case reads only the fields that its factory set, so a new kind needs both a factory that
// fills its fields and a case here that renders them.
std::string CalcError::message() const {
    switch (kind) {
        case ErrorKind::InvalidThickness:
            return "invalid layer thickness: " + render_plain(value) + " (must be > 0)";
        case ErrorKind::InvalidSourceStrength:
            return "invalid source strength: " + render_plain(value) + " (must be > 0)";
        case ErrorKind::InvalidEnergy:
            return "invalid energy: " + render_plain(value) + " eV (must be > 0)";
        case ErrorKind::InvalidDensity:
            return "invalid density: " + render_plain(value) + " g/cm³ (must be > 0)";
        case ErrorKind::UnknownNuclide:
            return "unknown nuclide: " + name;
        case ErrorKind::UnknownElement:
            return "unknown element: " + name;
        case ErrorKind::EnergyOutOfRange:
            return "energy " + render_plain(value) + " eV is outside data range [" +
                   render_plain(min) + ", " + render_plain(max) + "] for nuclide " + name;
        case ErrorKind::InvalidComposition:
            return "invalid composition: fractions must be > 0";
        case ErrorKind::UnknownDoseGeometry:
            // The accepted names come from kDoseGeometries, so the message always lists the same
            // geometries that the dose lookup searches.
            return "unknown dose geometry: " + name + " (expected " + dose_geometry_choices() + ")";
        case ErrorKind::FormulaParse:
            return "failed to parse chemical formula: " + name;
        case ErrorKind::DataLoading:
            return "data loading error: " + name;
        case ErrorKind::InvalidBuildup:
            return "invalid build-up: " + name;
        case ErrorKind::NonFiniteBuildup:
            return "build-up factor " + render_plain(value) + " at optical thickness " +
                   render_plain(min) + " is not a finite number";
        case ErrorKind::Interrupted:
            return "calculation interrupted";
    }
    // Reached only for a kind outside the enumerators, such as an integer cast to ErrorKind; the
    // result is then an empty string.
    return {};
}

}  // namespace dravik
