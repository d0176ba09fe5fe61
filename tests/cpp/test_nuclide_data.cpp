// Nuclide masses, natural compositions, element symbols and the name rule.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "nuclide_data.hpp"

namespace {

using namespace dravik;

// The coverages checked against facts outside the tables: the periodic table ends at
// oganesson (Z = 118); the elements with a natural isotopic composition are those with a
// stable or primordial isotope: Z = 1 to 83 but technetium and promethium, then thorium
// and uranium. Every nuclide of a composition has a mass, and each name is listed once.
TEST(NuclideTables, CoveragesFollowFromIndependentFacts) {
    // A set keeps one copy of each name, so its size equals the table's size only if no nuclide
    // name is listed twice.
    std::set<std::string_view> names;
    for (const auto& row : atomic_mass_table()) names.insert(row.name);
    EXPECT_EQ(names.size(), atomic_mass_table().size()) << "nuclide names are distinct";

    const auto symbols = element_symbols();
    // ASSERT rather than EXPECT stops the test here, so the loop below and index 118 in the next
    // test never read past the end.
    ASSERT_EQ(symbols.size(), 119u);  // Z = 0 (no element) to 118
    // Slot 0 holds no element, so every later index equals its atomic number.
    EXPECT_EQ(symbols[0], "");
    std::set<int> with_composition;
    // Starting at 1 skips that placeholder slot; every real slot must still pass as an element
    // symbol.
    for (std::size_t z = 1; z < symbols.size(); ++z) {
        EXPECT_TRUE(is_element_symbol(symbols[z])) << z;
        const auto abundances = natural_abundances(symbols[z]);
        // Elements with no natural composition are skipped here, but they still had to pass the
        // symbol check above.
        if (!abundances) continue;
        with_composition.insert(static_cast<int>(z));
        double sum = 0.0;
        for (const auto& [nuclide, fraction] : *abundances) {
            EXPECT_TRUE(atomic_mass(nuclide).has_value()) << nuclide;
            sum += fraction;
        }
        // The tolerance of 1e-6 allows for rounding in the stored fractions.
        EXPECT_NEAR(sum, 1.0, 1e-6) << symbols[z];
    }
    // The expected set starts with thorium (90) and uranium (92); the loop adds Z = 1 to 83 except
    // 43 and 61, which is 81 more, so 83 elements in all.
    std::set<int> primordial{90, 92};
    for (int z = 1; z <= 83; ++z)
        if (z != 43 && z != 61) primordial.insert(z);
    // Set equality fails both when an element lacks a composition and when one has an extra
    // composition.
    EXPECT_EQ(with_composition, primordial);
}

TEST(NuclideTables, SymbolsIndexedByAtomicNumber) {
    const auto symbols = element_symbols();
    EXPECT_EQ(symbols[1], "H");
    EXPECT_EQ(symbols[8], "O");
    EXPECT_EQ(symbols[26], "Fe");
    EXPECT_EQ(symbols[82], "Pb");
    EXPECT_EQ(symbols[92], "U");
    EXPECT_EQ(symbols[118], "Og");
}

TEST(NuclideTables, EveryCompositionIsConsistent) {
    for (const std::string_view symbol : element_symbols()) {
        const auto abundances = natural_abundances(symbol);
        if (!abundances) continue;
        double sum = 0.0;
        // Starting at 0 means the first nuclide only needs a positive mass; after that each mass
        // must exceed the one before, so the stored order is ascending.
        double previous_mass = 0.0;
        for (const auto& [nuclide, fraction] : *abundances) {
            EXPECT_GT(fraction, 0.0) << nuclide;
            EXPECT_EQ(nuclide_to_element(nuclide), symbol) << nuclide;
            const auto mass = atomic_mass(nuclide);
            // ASSERT because the next line dereferences the mass.
            ASSERT_TRUE(mass.has_value()) << nuclide << " has no mass";
            EXPECT_GT(*mass, previous_mass) << nuclide << " out of mass-number order";
            previous_mass = *mass;
            sum += fraction;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << symbol;
    }
}

// Mean atomic masses against the IUPAC standard atomic weights.
TEST(NuclideTables, MeanMassesMatchStandardAtomicWeights) {
    struct Case {
        const char* symbol;
        double standard_weight;
        double tolerance;
    };
    // Each tolerance matches the precision of the quoted weight; lead's 207.2 has only one
    // decimal, so it gets 0.1.
    const Case cases[] = {
        {"H", 1.008, 0.001}, {"O", 15.999, 0.001},  {"Fe", 55.845, 0.002},
        {"Pb", 207.2, 0.1},  {"U", 238.029, 0.001},
    };
    for (const auto& c : cases) {
        const auto abundances = natural_abundances(c.symbol);
        ASSERT_TRUE(abundances.has_value()) << c.symbol;
        double mean = 0.0;
        for (const auto& [nuclide, fraction] : *abundances)
            mean += *atomic_mass(nuclide) * fraction;
        EXPECT_NEAR(mean, c.standard_weight, c.tolerance) << c.symbol;
    }
}

// C12 defines the atomic mass unit, so exact equality with 12.0 is expected rather than a
// tolerance.
TEST(AtomicMass, CarbonTwelveIsExact) { EXPECT_EQ(atomic_mass("C12").value(), 12.0); }

TEST(AtomicMass, ElementSymbolIsNoNuclide) {
    const auto mass = atomic_mass("Fe");
    ASSERT_FALSE(mass.has_value());
    // The error carries the rejected name, and its message has the form "unknown nuclide: <name>".
    EXPECT_EQ(mass.error(), CalcError::unknown_nuclide("Fe"));
    EXPECT_EQ(mass.error().message(), "unknown nuclide: Fe");
}

TEST(NuclideNames, Recognition) {
    EXPECT_TRUE(is_nuclide_name("H2")) << "deuterium, never hydrogen gas";
    EXPECT_TRUE(is_nuclide_name("Cm246"));
    // A metastable suffix is refused. Fe60 has the same letters-then-digits shape as Cm246 yet is
    // refused, so shape alone is not enough. Lower case is refused too.
    EXPECT_FALSE(is_nuclide_name("Ag110_m1"));
    EXPECT_FALSE(is_nuclide_name("Fe60"));
    EXPECT_FALSE(is_nuclide_name("fe56"));
}

TEST(ElementSymbols, Recognition) {
    EXPECT_FALSE(is_element_symbol(""));
    EXPECT_TRUE(is_element_symbol("Og"));
    EXPECT_TRUE(is_element_symbol("Tc"));
    // Matching is case-sensitive and exact, so "fe", "FE" and a symbol with digits all fail, while
    // Tc passes even though it has no natural composition.
    EXPECT_FALSE(is_element_symbol("fe"));
    EXPECT_FALSE(is_element_symbol("FE"));
    EXPECT_FALSE(is_element_symbol("Fe56"));
}

TEST(NaturalAbundances, ValidSymbolWithoutComposition) {
    // These are valid symbols, yet each still yields an unknown_element error, because none of
    // them has a natural composition.
    for (const char* symbol : {"Tc", "Pm", "Pu"}) {
        const auto abundances = natural_abundances(symbol);
        ASSERT_FALSE(abundances.has_value()) << symbol;
        EXPECT_EQ(abundances.error(), CalcError::unknown_element(symbol));
    }
    EXPECT_EQ(natural_abundances("Tc").error().message(), "unknown element: Tc");
}

TEST(NaturalAbundances, UraniumInStoredOrder) {
    // Comparing the whole value also compares order, so the nuclides must come back in ascending
    // mass number.
    const Abundances expected{{"U234", 5.4e-05}, {"U235", 0.007204}, {"U238", 0.992742}};
    EXPECT_EQ(natural_abundances("U").value(), expected);
}

TEST(NuclideToElement, NameRule) {
    struct Case {
        const char* what;
        std::string_view name;
        std::string_view expected;
    };
    // The rule these cases pin down: an upper-case letter, an optional lower-case letter, then
    // only digits whose value fits in 32 bits (an empty digit run is allowed). Otherwise the text
    // comes back unchanged. 4294967295 = 2^32 − 1 passes and 4294967296 fails. Sixteen digits with
    // leading zeros still read as 56, so the limit is on the value, not the digit count, while
    // eleven nines exceed it.
    const Case cases[] = {
        {"two-letter symbol", "Fe56", "Fe"},
        {"symbol alone", "Fe", "Fe"},
        {"one-letter symbol", "U235", "U"},
        {"metastable suffix is not all digits", "Ag110_m1", "Ag110_m1"},
        {"lower-case start", "n1", "n1"},
        {"upper-case second letter", "FE56", "FE56"},
        {"largest 32-bit mass number", "Fe4294967295", "Fe"},
        {"mass number beyond 32 bits", "Fe4294967296", "Fe4294967296"},
        {"eleven digits", "Fe99999999999", "Fe99999999999"},
        {"leading zeros still read", "Fe00000000000056", "Fe"},
        {"sign is no digit", "Fe+56", "Fe+56"},
        {"empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nuclide_to_element(c.name), c.expected) << c.what;
}

}  // namespace
