// The CalcError message texts.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "error.hpp"

namespace {

using dravik::CalcError;
using dravik::ErrorKind;

// Each factory's message is compared in full. Numbers print in shortest form: −1.5, 0, −0 with its
// sign kept, and NaN and inf as words. 1e-5 prints in plain decimal as 0.00001. String arguments
// such as "ap" and the formula detail are copied into the message unchanged, and the density unit
// is compared byte for byte.
TEST(CalcErrorMessage, EveryAlternative) {
    struct Case {
        const char* what;
        CalcError error;
        const char* expected;
    };
    // energy_out_of_range takes the nuclide, the energy and then the two range bounds.
    // non_finite_buildup takes the factor before the optical thickness, and its message names them
    // in that same order.
    const Case cases[] = {
        {"thickness", CalcError::invalid_thickness(-1.5),
         "invalid layer thickness: -1.5 (must be > 0)"},
        {"source strength", CalcError::invalid_source_strength(0.0),
         "invalid source strength: 0 (must be > 0)"},
        {"energy of negative zero keeps its sign", CalcError::invalid_energy(-0.0),
         "invalid energy: -0 eV (must be > 0)"},
        {"density with UTF-8 unit", CalcError::invalid_density(0.0),
         "invalid density: 0 g/cm\xc2\xb3 (must be > 0)"},
        {"NaN density", CalcError::invalid_density(std::numeric_limits<double>::quiet_NaN()),
         "invalid density: NaN g/cm³ (must be > 0)"},
        {"nuclide", CalcError::unknown_nuclide("Fe"), "unknown nuclide: Fe"},
        {"element", CalcError::unknown_element("Tc"), "unknown element: Tc"},
        {"25 MeV neutron on H1, fields in message order",
         CalcError::energy_out_of_range("H1", 25e6, 1e-5, 2e7),
         "energy 25000000 eV is outside data range [0.00001, 20000000] for nuclide H1"},
        {"composition", CalcError::invalid_composition(),
         "invalid composition: fractions must be > 0"},
        {"dose geometry as given", CalcError::unknown_dose_geometry("ap"),
         "unknown dose geometry: ap (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"formula detail verbatim", CalcError::formula_parse("empty formula: ''"),
         "failed to parse chemical formula: empty formula: ''"},
        {"data loading", CalcError::data_loading("dose missing"),
         "data loading error: dose missing"},
        {"build-up overflow, factor then depth",
         CalcError::non_finite_buildup(std::numeric_limits<double>::infinity(), 700.5),
         "build-up factor inf at optical thickness 700.5 is not a finite number"},
        {"interrupted", CalcError::interrupted(), "calculation interrupted"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected) << c.what;
}

// The numbering itself is held by static_asserts next to the enum; here, that each
// factory makes the kind it is named after.
TEST(CalcErrorMessage, EachFactoryMakesItsKind) {
    // Fourteen factories, each paired with the kind it must set. invalid_buildup appears only
    // here, since the message cases above have no entry for it.
    const std::pair<CalcError, ErrorKind> cases[] = {
        {CalcError::invalid_thickness(1), ErrorKind::InvalidThickness},
        {CalcError::invalid_source_strength(1), ErrorKind::InvalidSourceStrength},
        {CalcError::invalid_energy(1), ErrorKind::InvalidEnergy},
        {CalcError::invalid_density(1), ErrorKind::InvalidDensity},
        {CalcError::unknown_nuclide("X1"), ErrorKind::UnknownNuclide},
        {CalcError::unknown_element("Xx"), ErrorKind::UnknownElement},
        {CalcError::energy_out_of_range("H1", 1, 0, 2), ErrorKind::EnergyOutOfRange},
        {CalcError::invalid_composition(), ErrorKind::InvalidComposition},
        {CalcError::unknown_dose_geometry("x"), ErrorKind::UnknownDoseGeometry},
        {CalcError::formula_parse("x"), ErrorKind::FormulaParse},
        {CalcError::data_loading("x"), ErrorKind::DataLoading},
        {CalcError::invalid_buildup("x"), ErrorKind::InvalidBuildup},
        {CalcError::non_finite_buildup(1, 2), ErrorKind::NonFiniteBuildup},
        {CalcError::interrupted(), ErrorKind::Interrupted},
    };
    // The kind is printed as its integer, so a failure shows which enumerator came out wrong.
    for (const auto& [error, kind] : cases) EXPECT_EQ(error.kind, kind) << static_cast<int>(kind);
}

}  // namespace
