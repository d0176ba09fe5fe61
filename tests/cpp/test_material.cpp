// Material construction, resolution to nuclide mass fractions and mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "material.hpp"

namespace {

using namespace dravik;

// Non-finite inputs are expected to be rejected just like zero or negative ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Material make(std::vector<std::pair<std::string, double>> composition, std::string fraction,
              double density) {
    auto material = Material::create(std::move(composition), std::move(fraction), density);
    // The streamed message is evaluated only when the expectation fails, so error() is called only
    // on a result without a value.
    EXPECT_TRUE(material.has_value()) << material.error().message();
    return *material;
}

// Sum of the fractions of nuclides whose name starts with the element symbol
// followed by a digit.
double element_share(const NuclideFractions& fractions, const std::string& symbol) {
    double share = 0.0;
    for (const auto& [nuclide, x] : fractions) {
        // The digit check keeps "H" from counting "Hf178" and "C" from counting "Ca40".
        if (nuclide.size() > symbol.size() && nuclide.compare(0, symbol.size(), symbol) == 0 &&
            std::isdigit(static_cast<unsigned char>(nuclide[symbol.size()]))) {
            share += x;
        }
    }
    return share;
}

double total(const NuclideFractions& fractions) {
    double sum = 0.0;
    for (const auto& entry : fractions) sum += entry.second;
    return sum;
}

TEST(MaterialCreate, Rejections) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, double>> composition;
        double density;
        ErrorKind expected;
    };
    // Every row must fail, and with the listed kind; the first case with empty composition shows
    // that density is checked before anything else.
    const Case cases[] = {
        {"zero density", {{"Fe", 1.0}}, 0.0, ErrorKind::InvalidDensity},
        {"negative density", {{"Fe", 1.0}}, -7.8, ErrorKind::InvalidDensity},
        {"NaN density", {{"Fe", 1.0}}, kNaN, ErrorKind::InvalidDensity},
        {"infinite density", {{"Fe", 1.0}}, kInf, ErrorKind::InvalidDensity},
        {"density is checked before the composition", {}, 0.0, ErrorKind::InvalidDensity},
        {"empty composition", {}, 1.0, ErrorKind::InvalidComposition},
        {"zero fraction", {{"Fe", 1.0}, {"Ni", 0.0}}, 1.0, ErrorKind::InvalidComposition},
        {"negative fraction", {{"Fe", -1.0}}, 1.0, ErrorKind::InvalidComposition},
        {"NaN fraction", {{"Fe", kNaN}}, 1.0, ErrorKind::InvalidComposition},
        {"infinite fraction", {{"Fe", kInf}}, 1.0, ErrorKind::InvalidComposition},
    };
    for (const auto& c : cases) {
        const auto material = Material::create(c.composition, "mass", c.density);
        ASSERT_FALSE(material.has_value()) << c.what;
        EXPECT_EQ(material.error().kind, c.expected) << c.what;
    }
}

TEST(MaterialCreate, ZeroDensityMessage) {
    // Exact text, including the unit with its superscript three, so any change in number
    // formatting or wording shows here.
    EXPECT_EQ(Material::create({{"Fe", 1.0}}, "mass", 0.0).error().message(),
              "invalid density: 0 g/cm³ (must be > 0)");
}

TEST(MaterialCreate, KeepsWhatItWasGiven) {
    // Keys and the fraction type are checked only on resolution.
    const auto material = Material::create({{"Xy", 2.0}, {"H2O", 1.0}}, "volume", 2.5);
    ASSERT_TRUE(material.has_value());
    // Stored as given, neither sorted nor normalised: the 2.0 stays 2.0 and the order stays Xy,
    // H2O.
    EXPECT_EQ(material->composition,
              (std::vector<std::pair<std::string, double>>{{"Xy", 2.0}, {"H2O", 1.0}}));
    EXPECT_EQ(material->fraction, "volume");
    EXPECT_EQ(material->density, 2.5);
}

TEST(MassFractions, WaterByMassAndByAtomAgree) {
    // H2O by mass and two H per one O by atom describe the same water, so both must resolve to the
    // same five nuclides.
    const auto by_mass = mass_fractions(make({{"H2O", 1.0}}, "mass", 1.0));
    const auto by_atom = mass_fractions(make({{"H", 2.0}, {"O", 1.0}}, "atom", 1.0));
    ASSERT_TRUE(by_mass.has_value());
    ASSERT_TRUE(by_atom.has_value());
    struct Expected {
        const char* nuclide;
        double fraction;
        double tolerance;  // half a unit of the last quoted digit
    };
    const Expected expected[] = {
        {"H1", 0.111873, 5e-7},  {"H2", 0.0000257, 5e-8}, {"O16", 0.885695, 5e-7},
        {"O17", 0.000359, 5e-7}, {"O18", 0.002048, 5e-7},
    };
    // Both results have the same count and order, since entries come back sorted by nuclide name:
    // H1, H2, O16, O17, O18.
    ASSERT_EQ(by_mass->size(), std::size(expected));
    ASSERT_EQ(by_atom->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ((*by_mass)[i].first, e.nuclide);
        EXPECT_EQ((*by_atom)[i].first, e.nuclide);
        EXPECT_NEAR((*by_mass)[i].second, e.fraction, e.tolerance) << e.nuclide;
        // The two routes must agree to 1e-12 relative, much tighter than the quoted reference
        // digits.
        EXPECT_NEAR((*by_atom)[i].second, (*by_mass)[i].second, 1e-12 * (*by_mass)[i].second)
            << e.nuclide;
    }
    // Resolved fractions sum to one within 1e-15.
    EXPECT_NEAR(total(*by_mass), 1.0, 1e-15);
}

TEST(MassFractions, FractionsAreNormalised) {
    const auto fractions = mass_fractions(make({{"Fe", 3.0}, {"Ni", 1.0}}, "mass", 8.0));
    ASSERT_TRUE(fractions.has_value());
    // Fe 3 and Ni 1 by mass normalise to 3/4 and 1/4.
    EXPECT_NEAR(element_share(*fractions, "Fe"), 0.75, 1e-15);
    EXPECT_NEAR(element_share(*fractions, "Ni"), 0.25, 1e-15);
    // Strictly increasing names also rule out a nuclide listed twice.
    for (std::size_t i = 1; i < fractions->size(); ++i) {
        EXPECT_LT((*fractions)[i - 1].first, (*fractions)[i].first) << "sorted by name";
    }
}

TEST(MassFractions, AtomFractionsWeighByMolarMass) {
    // One iron atom per nickel atom: mass shares follow the mean atomic masses.
    const double iron =
        53.939611 * 0.05845 + 55.934936 * 0.91754 + 56.935394 * 0.02119 + 57.933274 * 0.00282;
    const double nickel = 57.935343 * 0.68077 + 59.930786 * 0.26223 + 60.931056 * 0.0114 +
                          61.928345 * 0.03634 + 63.927966 * 0.00926;
    const auto fractions = mass_fractions(make({{"Fe", 1.0}, {"Ni", 1.0}}, "atom", 8.0));
    ASSERT_TRUE(fractions.has_value());
    EXPECT_NEAR(element_share(*fractions, "Fe"), iron / (iron + nickel), 1e-14);
}

TEST(MassFractions, DuplicateNuclidesMerge) {
    // Half the mass is Fe56 given directly. The other half is natural iron, split among its four
    // isotopes by mass share.
    const auto fractions = mass_fractions(make({{"Fe56", 1.0}, {"Fe", 1.0}}, "mass", 7.8));
    ASSERT_TRUE(fractions.has_value());
    // The direct Fe56 merges with the Fe56 from natural iron, leaving Fe54, Fe56, Fe57 and Fe58;
    // after sorting, Fe56 is second.
    ASSERT_EQ(fractions->size(), 4u);
    EXPECT_EQ((*fractions)[1].first, "Fe56");
    EXPECT_NEAR((*fractions)[1].second,
                0.5 + 0.5 * (55.934936 * 0.91754) /
                          (53.939611 * 0.05845 + 55.934936 * 0.91754 + 56.935394 * 0.02119 +
                           57.933274 * 0.00282),
                1e-15);
}

TEST(MassFractions, Errors) {
    struct Case {
        const char* what;
        Material material;
        CalcError expected;
    };
    // Records built with braces bypass create, so resolution repeats the fraction checks itself.
    // The fraction type is compared case-sensitively, and an unrecognised type reports invalid
    // composition. A known symbol with no natural composition, such as Tc, reports unknown
    // element. Formula parse errors pass through verbatim; position 2 counts from zero, so it is
    // the space.
    const Case cases[] = {
        {"fraction type is case-sensitive", make({{"Fe", 1.0}}, "Mass", 1.0),
         CalcError::invalid_composition()},
        {"unknown fraction type", make({{"Fe", 1.0}}, "volume", 1.0),
         CalcError::invalid_composition()},
        {"fraction checked before the type", Material{{{"Fe", 0.0}}, "volume", 1.0},
         CalcError::invalid_composition()},
        {"NaN fraction in a record built directly", Material{{{"Fe", kNaN}}, "mass", 1.0},
         CalcError::invalid_composition()},
        {"empty record built directly, by atom", Material{{}, "atom", 1.0},
         CalcError::invalid_composition()},
        {"empty record built directly, by mass", Material{{}, "mass", 1.0},
         CalcError::invalid_composition()},
        {"formula of zero molar mass", make({{"H0", 1.0}}, "mass", 1.0),
         CalcError::invalid_composition()},
        {"same by atom", make({{"H0O0", 1.0}}, "atom", 1.0), CalcError::invalid_composition()},
        {"unknown element key", make({{"Fe", 1.0}, {"Xy", 1.0}}, "mass", 1.0),
         CalcError::unknown_element("Xy")},
        {"element without composition", make({{"Tc", 1.0}}, "atom", 1.0),
         CalcError::unknown_element("Tc")},
        {"formula error as is", make({{"H2 O", 1.0}}, "mass", 1.0),
         CalcError::formula_parse("unexpected character ' ' at position 2 in 'H2 O'")},
    };
    for (const auto& c : cases) {
        const auto fractions = mass_fractions(c.material);
        ASSERT_FALSE(fractions.has_value()) << c.what;
        EXPECT_EQ(fractions.error(), c.expected) << c.what;
    }
    // An unrecognised fraction type carries the same message as a non-positive fraction.
    EXPECT_EQ(mass_fractions(make({{"Fe", 1.0}}, "Mass", 1.0)).error().message(),
              "invalid composition: fractions must be > 0");
}

TEST(MassFractions, ZeroCountNextToPositiveOneIsFine) {
    // A zero count is accepted next to a positive one; it contributes no mass, so H's share is
    // exactly zero.
    const auto fractions = mass_fractions(make({{"H0O", 1.0}}, "mass", 1.0));
    ASSERT_TRUE(fractions.has_value());
    EXPECT_EQ(element_share(*fractions, "H"), 0.0);
    EXPECT_NEAR(element_share(*fractions, "O"), 1.0, 1e-15);
}

class Mixing : public ::testing::Test {
protected:
    // Densities of 1 and 11.35 g/cm³ feed the hand-worked mixture numbers below.
    Material water = make({{"H2O", 1.0}}, "mass", 1.0);
    Material lead = make({{"Pb", 1.0}}, "mass", 11.35);
};

TEST_F(Mixing, ByVolume) {
    // Equal volumes give a density of 0.5·1 + 0.5·11.35 = 6.175, of which lead is 5.675. The
    // mixture is stored by mass.
    const auto mixed = volume_mix(water, 0.5, lead, 0.5);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_NEAR(mixed->density, 6.175, 1e-15);
    EXPECT_EQ(mixed->fraction, "mass");
    const auto fractions = mass_fractions(*mixed);
    ASSERT_TRUE(fractions.has_value());
    EXPECT_NEAR(element_share(*fractions, "Pb"), 5.675 / 6.175, 1e-14);
    EXPECT_NEAR(element_share(*fractions, "O") + element_share(*fractions, "H"), 0.5 / 6.175,
                1e-14);
}

TEST_F(Mixing, ByMass) {
    // Equal masses give the harmonic mean 1/(0.5/1 + 0.5/11.35) ≈ 1.838, and lead carries half the
    // mass.
    const auto mixed = mass_mix(water, 0.5, lead, 0.5);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_NEAR(mixed->density, 1.0 / (0.5 / 1.0 + 0.5 / 11.35), 1e-14);
    EXPECT_NEAR(mixed->density, 1.838, 5e-4);
    const auto fractions = mass_fractions(*mixed);
    ASSERT_TRUE(fractions.has_value());
    EXPECT_NEAR(element_share(*fractions, "Pb"), 0.5, 1e-15);
}

TEST_F(Mixing, CompositionIsSortedNuclideNames) {
    const auto mixed = volume_mix(water, 1.0, lead, 3.0);
    ASSERT_TRUE(mixed.has_value());
    // Five water nuclides plus four lead isotopes, each appearing once, in strictly increasing
    // name order.
    ASSERT_EQ(mixed->composition.size(), 5u + 4u);
    for (std::size_t i = 1; i < mixed->composition.size(); ++i) {
        EXPECT_LT(mixed->composition[i - 1].first, mixed->composition[i].first);
    }
}

TEST_F(Mixing, FractionsAreRelative) {
    // Only the ratio of the two fractions matters. Results are compared bit for bit, so 2:2 and
    // 0.5:0.5 must normalise identically.
    EXPECT_EQ(volume_mix(water, 2.0, lead, 2.0).value().composition,
              volume_mix(water, 0.5, lead, 0.5).value().composition);
    EXPECT_EQ(mass_mix(water, 2.0, lead, 2.0).value().density,
              mass_mix(water, 0.5, lead, 0.5).value().density);
}

TEST_F(Mixing, ZeroFractionKeepsNuclidesAtZero) {
    // With zero lead the density is exactly water's, yet all nine nuclides stay listed, the four
    // lead ones at fraction zero.
    for (const auto& mixed : {volume_mix(water, 1.0, lead, 0.0), mass_mix(water, 1.0, lead, 0.0)}) {
        ASSERT_TRUE(mixed.has_value());
        EXPECT_EQ(mixed->density, 1.0);
        EXPECT_EQ(mixed->composition.size(), 9u);
        EXPECT_EQ(mixed->composition.front().first, "H1");
        // The lead entries stay with fraction 0, which resolution refuses.
        EXPECT_EQ(mass_fractions(*mixed).error(), CalcError::invalid_composition());
    }
}

TEST_F(Mixing, BadFractionsAreRejected) {
    struct Case {
        const char* what;
        double fa;
        double fb;
    };
    const Case cases[] = {
        {"both zero", 0.0, 0.0},
        {"negative", -0.5, 1.5},
        {"NaN", kNaN, 0.5},
        {"infinite", kInf, 0.5},
        {"sum overflows", 1.7e308, 1.7e308},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(volume_mix(water, c.fa, lead, c.fb).error(), CalcError::invalid_composition())
            << c.what;
        EXPECT_EQ(mass_mix(water, c.fa, lead, c.fb).error(), CalcError::invalid_composition())
            << c.what;
    }
}

TEST_F(Mixing, UnknownKeyReportsItsError) {
    const Material bad = make({{"Xy", 1.0}}, "mass", 1.0);
    // The unknown key is reported whichever side of the mix holds it, and by both mixing routes.
    EXPECT_EQ(volume_mix(water, 0.5, bad, 0.5).error(), CalcError::unknown_element("Xy"));
    EXPECT_EQ(mass_mix(bad, 0.5, water, 0.5).error(), CalcError::unknown_element("Xy"));
}

}  // namespace

namespace {

// Mn55 (one isotope, rows from its resonances and a surrogate above them) against Fe56
// (evaluated): the share is the mass fraction of the flagged nuclides.
TEST(SurrogateShare, CountsTheMassOfFlaggedNuclides) {
    // Fe56 alone gives a zero share and an empty nuclide list.
    auto none = surrogate_share(make({{"Fe56", 1.0}}, "mass", 7.87));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->mass_fraction, 0.0);
    EXPECT_TRUE(none->nuclides.empty());

    // A quarter of the mass as natural Mn, which resolves to Mn55 only, gives a share of 0.25 and
    // lists Mn55.
    auto some = surrogate_share(make({{"Fe56", 0.75}, {"Mn", 0.25}}, "mass", 7.5));
    ASSERT_TRUE(some.has_value());
    EXPECT_NEAR(some->mass_fraction, 0.25, 1e-12);
    EXPECT_EQ(some->nuclides, std::vector<std::string>{"Mn55"});

    // An unresolvable key makes the whole call fail rather than counting as zero.
    EXPECT_FALSE(surrogate_share(make({{"Xx99", 1.0}}, "mass", 1.0)).has_value());
}

}  // namespace
