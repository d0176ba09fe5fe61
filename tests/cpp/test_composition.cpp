// Composition keys expanded to nuclide mass weights; the formula parser.
#include <gtest/gtest.h>

#include <string>

#include "composition.hpp"

namespace {

using namespace dravik;

// Adds every weight in list order; for a formula key each weight is count × atomic mass ×
// abundance, so the sum is the molar mass, about 18.0153 for water.
double sum_of(const MassWeights& weights) {
    double sum = 0.0;
    for (const auto& entry : weights) sum += entry.second;
    return sum;
}

// The expected list is in formula order, hydrogen then oxygen, and within each element in its
// stored isotope order; the loop checks names and weights position by position.
TEST(ExpandEntry, WaterFormula) {
    const auto weights = expand_entry("H2O");
    ASSERT_TRUE(weights.has_value());
    // Hand calculation: count × atomic mass × abundance.
    const MassWeights expected{
        {"H1", 2 * 1.007825 * 0.999885}, {"H2", 2 * 2.014102 * 0.000115},
        {"O16", 15.994915 * 0.99757},    {"O17", 16.999132 * 0.00038},
        {"O18", 17.999161 * 0.00205},
    };
    // The size must match before the loop, or indexing by the expected list could read past the
    // end of the result.
    ASSERT_EQ(weights->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*weights)[i].first, expected[i].first);
        EXPECT_DOUBLE_EQ((*weights)[i].second, expected[i].second) << expected[i].first;
    }
    EXPECT_NEAR(sum_of(*weights), 18.0153, 1e-4);
}

// A key that names a tabulated nuclide is taken whole: "H2" is deuterium alone at its atomic mass,
// not two hydrogen atoms.
TEST(ExpandEntry, NuclideNamesComeFirst) {
    EXPECT_EQ(expand_entry("H2").value(), (MassWeights{{"H2", 2.014102}})) << "deuterium";
    EXPECT_EQ(expand_entry("C12").value(), (MassWeights{{"C12", 12.0}}));
}

// Letter case splits the key: "Co" is one element with a single natural isotope, while "CO" reads
// as C then O, giving two carbon and three oxygen isotopes.
TEST(ExpandEntry, CaseDecidesBetweenElementAndFormula) {
    const auto cobalt = expand_entry("Co");
    ASSERT_TRUE(cobalt.has_value());
    EXPECT_EQ(*cobalt, (MassWeights{{"Co59", 58.933195}}));
    const auto carbon_monoxide = expand_entry("CO");
    ASSERT_TRUE(carbon_monoxide.has_value());
    EXPECT_EQ(carbon_monoxide->size(), 5u) << "C12, C13, O16, O17, O18";
    EXPECT_NEAR(sum_of(*carbon_monoxide), 28.010, 1e-3);  // molar mass of CO
}

// Iron and nickel are each element's molar mass over its natural isotopes; every case's expected
// sum scales these by the counts in the key.
TEST(ExpandEntry, CountsScaleTheElement) {
    const double iron = sum_of(expand_element("Fe").value());
    const double nickel = sum_of(expand_element("Ni").value());
    struct Case {
        const char* what;
        const char* key;
        double molar_mass;
    };
    // "Fe60" is no tabulated nuclide, so it falls back to iron with count 60; a zero count drops
    // that element's mass, and a repeated symbol adds it again.
    const Case cases[] = {
        {"untabulated nuclide-like key is sixty iron atoms", "Fe60", 60 * iron},
        {"fractional counts", "Fe0.5Ni0.5", 0.5 * iron + 0.5 * nickel},
        {"count with leading point", "Fe.5", 0.5 * iron},
        {"count with trailing point", "Fe5.", 5 * iron},
        {"zero count", "Fe0Ni", nickel},
        {"repeated element", "FeFe", 2 * iron},
    };
    for (const auto& c : cases) {
        const auto weights = expand_entry(c.key);
        ASSERT_TRUE(weights.has_value()) << c.what << ": " << weights.error().message();
        // The tolerance is relative: for Fe60, about 3351 g/mol, it allows roughly 3.4e-9.
        EXPECT_NEAR(sum_of(*weights), c.molar_mass, 1e-12 * c.molar_mass) << c.what;
    }
}

TEST(ExpandEntry, Errors) {
    struct Case {
        const char* what;
        std::string key;
        CalcError expected;
    };
    // Positions count characters, so a multi-byte character is reported whole at its character
    // index; a count too large for a double is an invalid number, and in "Xy(" the unknown element
    // is reported before the parenthesis is reached.
    const Case cases[] = {
        {"empty key", "", CalcError::formula_parse("empty formula: ''")},
        {"blank", "H2 O",
         CalcError::formula_parse("unexpected character ' ' at position 2 in 'H2 O'")},
        {"metastable name read as Ag110 then underscore", "Ag110_m1",
         CalcError::formula_parse("unexpected character '_' at position 5 in 'Ag110_m1'")},
        {"no parentheses", "Ca(OH)2",
         CalcError::formula_parse("unexpected character '(' at position 2 in 'Ca(OH)2'")},
        {"lower-case start", "fe",
         CalcError::formula_parse("unexpected character 'f' at position 0 in 'fe'")},
        {"non-ASCII character is whole and counted as one", "H₂O",
         CalcError::formula_parse("unexpected character '₂' at position 1 in 'H₂O'")},
        {"position counts characters, not bytes", "H₂Oé",
         CalcError::formula_parse("unexpected character '₂' at position 1 in 'H₂Oé'")},
        {"two full stops", "H1.2.3",
         CalcError::formula_parse("invalid number '1.2.3' in 'H1.2.3'")},
        {"lone full stop", "H.O", CalcError::formula_parse("invalid number '.' in 'H.O'")},
        {"count beyond the double range", "H" + std::string(400, '9'),
         CalcError::formula_parse("invalid number '" + std::string(400, '9') + "' in 'H" +
                                  std::string(400, '9') + "'")},
        {"valid symbol without natural composition", "Tc", CalcError::unknown_element("Tc")},
        {"same inside a formula", "TcO2", CalcError::unknown_element("Tc")},
        {"no such element", "Xy2", CalcError::unknown_element("Xy")},
        {"first error wins", "Xy(", CalcError::unknown_element("Xy")},
    };
    // Each key must fail with an error equal to the expected one; the actual message is printed
    // when they differ.
    for (const auto& c : cases) {
        const auto weights = expand_entry(c.key);
        ASSERT_FALSE(weights.has_value()) << c.what;
        EXPECT_EQ(weights.error(), c.expected) << c.what << ": " << weights.error().message();
    }
}

// message() puts "failed to parse chemical formula: " in front of the parser's own text.
TEST(ExpandEntry, ParseErrorMessageAsTheUserSeesIt) {
    EXPECT_EQ(
        expand_entry("Ca(OH)2").error().message(),
        "failed to parse chemical formula: unexpected character '(' at position 2 in 'Ca(OH)2'");
    EXPECT_EQ(expand_entry("").error().message(),
              "failed to parse chemical formula: empty formula: ''");
}

// Lithium weights are atomic mass × abundance with Li6 before Li7; Pm has no natural composition,
// so it is an unknown element.
TEST(ExpandElement, NaturalIsotopesInStoredOrder) {
    const MassWeights expected{{"Li6", 6.015123 * 0.0759}, {"Li7", 7.016003 * 0.9241}};
    EXPECT_EQ(expand_element("Li").value(), expected);
    EXPECT_EQ(expand_element("Pm").error(), CalcError::unknown_element("Pm"));
}

// Before merging, each of C, H and O appears twice in the formula, giving 2 × (2 + 2 + 3) = 14
// terms.
TEST(MergeNuclides, AceticAcidCombinesRepeatedElements) {
    const auto weights = expand_entry("CH3COOH");
    ASSERT_TRUE(weights.has_value());
    EXPECT_EQ(weights->size(), 14u);  // C, H, O terms twice each: 2 × (2 + 2 + 3)
    const MassWeights merged = merge_nuclides(*weights);
    std::vector<std::string> names;
    for (const auto& entry : merged) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"C12", "C13", "H1", "H2", "O16", "O17", "O18"}));
    EXPECT_NEAR(sum_of(merged), 60.052, 1e-3);  // molar mass of acetic acid
    // The merged C12 weight covers both carbon atoms: 2 × 12.0 × 0.9893.
    EXPECT_DOUBLE_EQ(merged[0].second, 2 * 12.0 * 0.9893);
}

// Duplicates sum in list order ("a": 2.0 + 0.5 = 2.5), and names sort by raw bytes, so "Z" comes
// before lower case, "a" before "ab", and the UTF-8 é comes last; empty input gives empty output.
TEST(MergeNuclides, SumsInListOrderAndSortsByBytes) {
    const MassWeights input{{"b", 1.0}, {"a", 2.0},  {"\xc3\xa9", 3.0},
                            {"Z", 4.0}, {"ab", 5.0}, {"a", 0.5}};
    const MassWeights expected{{"Z", 4.0}, {"a", 2.5}, {"ab", 5.0}, {"b", 1.0}, {"\xc3\xa9", 3.0}};
    EXPECT_EQ(merge_nuclides(input), expected);
    EXPECT_TRUE(merge_nuclides({}).empty());
}

}  // namespace
