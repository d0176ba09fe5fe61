// The four number renderings and the debug rendering of texts and pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "render.hpp"

namespace {

using dravik::render_debug;
using dravik::render_plain;
using dravik::render_scientific;
using dravik::render_whole;

// NaN and the infinities go through the same case tables as finite values; every check compares
// rendered text, so a NaN input can still be matched with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of a number table: a label streamed into any failure so that the failing row names
// itself, the input, and the exact expected text.
struct NumberCase {
    const char* what;
    double x;
    const char* expected;
};

// render_plain never switches to an exponent. It writes the shortest digits that round-trip and
// pads with zeros, so 2^70 gives its 17 shortest digits followed by five zeros, 22 digits in all.
TEST(RenderPlain, ShortestPositionalText) {
    const NumberCase cases[] = {
        {"integral value has no point", 1.0, "1"},
        {"half", 0.5, "0.5"},
        {"quarter", 0.25, "0.25"},
        {"negative integral", -2.0, "-2"},
        {"million without exponent", 1e6, "1000000"},
        {"small value without exponent", 1e-7, "0.0000001"},
        {"20 MeV", 2e7, "20000000"},
        {"data-range minimum", 1e-5, "0.00001"},
        {"negative zero keeps its sign", -0.0, "-0"},
        {"zero", 0.0, "0"},
        {"shortest round trip of 0.1", 0.1, "0.1"},
        {"mixed digits", 123.456, "123.456"},
        // 2^70 = 1180591620717411303424; its shortest round trip needs 17 digits.
        {"shortest digits padded with zeros", 1180591620717411303424.0, "1180591620717411300000"},
        {"1e21 positional", 1e21, "1000000000000000000000"},
        {"not a number", kNaN, "NaN"},
        {"infinity", kInf, "inf"},
        {"negative infinity", -kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_plain(c.x), c.expected) << c.what;
}

// At both ends of the double range the text stays positional: 5e-324 is "0." followed by 323 zeros
// and a 5, and the largest double is 17 digits followed by 292 zeros, 309 digits.
TEST(RenderPlain, ExtremesStayPositional) {
    const std::string tiny = render_plain(5e-324);  // smallest subnormal
    EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
    const std::string huge = render_plain(std::numeric_limits<double>::max());
    EXPECT_EQ(huge, "17976931348623157" + std::string(292, '0'));
}

// Four significant digits with an unpadded exponent that has no plus sign. Exact decimal ties go
// to the even digit, so 12345 gives 1.234e4 and 12355 gives 1.236e4; 9.9996 rounds to 10.00, which
// is renormalised to 1.000e1.
TEST(RenderScientific, FourSignificantDigits) {
    const NumberCase cases[] = {
        {"one", 1.0, "1.000e0"},
        {"negative exponent", 0.5, "5.000e-1"},
        {"exact tie rounds to even (down)", 12345.0, "1.234e4"},
        {"exact tie rounds to even (up)", 12355.0, "1.236e4"},
        {"negative value", -0.00025, "-2.500e-4"},
        {"rounding carries into the exponent", 9.9996, "1.000e1"},
        {"three-digit exponent", 1e100, "1.000e100"},
        {"zero", 0.0, "0.000e0"},
        // 1.0005 is stored as 1.000499999..., below the tie.
        {"binary value below the decimal tie", 1.0005, "1.000e0"},
        {"not a number", kNaN, "NaN"},
        {"infinity", kInf, "inf"},
        {"negative infinity", -kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_scientific(c.x), c.expected) << c.what;
}

TEST(RenderWhole, NearestIntegerTiesToEven) {
    const NumberCase cases[] = {
        {"fraction dropped", 1000000.4, "1000000"},
        {"small value to zero", 0.0253, "0"},
        {"tie to even, down", 2.5, "2"},
        {"tie to even, up", 3.5, "4"},
        {"above the tie", 2.5000001, "3"},
        {"negative tie", -2.5, "-2"},
        {"2^70 exact, every digit", 1180591620717411303424.0, "1180591620717411303424"},
        {"not a number", kNaN, "NaN"},
        {"infinity", kInf, "inf"},
        {"negative infinity", -kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_whole(c.x), c.expected) << c.what;
}

// substr(293) of the 309-digit text is its last 16 characters, so only the head and the tail of
// the exact digits are checked.
TEST(RenderWhole, LargestDoublePrintsEveryDigit) {
    // (2^53 - 1) × 2^971, an integer of 309 digits.
    const std::string text = render_whole(std::numeric_limits<double>::max());
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.substr(0, 20), "17976931348623157081");
    EXPECT_EQ(text.substr(293), "4026184124858368");
}

// render_debug is positional from 1e-4 up to but not including 1e16, adding .0 to integral values.
// Outside that range the mantissa keeps only its shortest digits, so 1e16 prints as 1e16.
TEST(RenderDebug, Floats) {
    const NumberCase cases[] = {
        {"integral value gets .0", 1.0, "1.0"},
        {"half", 0.5, "0.5"},
        {"below 1e-4 uses exponent", 0.00001, "1e-5"},
        {"negative small value", -0.00001, "-1e-5"},
        {"1e-4 is positional", 0.0001, "0.0001"},
        {"just below 1e16 is positional", 9999999999999998.0, "9999999999999998.0"},
        {"1e16 uses exponent", 1e16, "1e16"},
        {"mantissa keeps its digits", 1.5e16, "1.5e16"},
        {"long mantissa", 1.2345e-7, "1.2345e-7"},
        {"zero", 0.0, "0.0"},
        {"negative zero", -0.0, "-0.0"},
        {"not a number", kNaN, "NaN"},
        {"infinity", kInf, "inf"},
        {"negative infinity", -kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_debug(c.x), c.expected) << c.what;
}

TEST(RenderDebug, Texts) {
    struct Case {
        const char* what;
        // A std::string rather than a C string, so the row built from three bytes with a null in
        // the middle keeps the null and the byte after it.
        std::string text;
        const char* expected;
    };
    // Backslash, double quote, tab, CR, LF and null get short escapes. Other controls (C0, DEL,
    // C1, U+2028) get a lower-case hexadecimal code point. Printable non-ASCII stays literal, and
    // an invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"plain text is quoted", "Fe", "\"Fe\""},
        {"empty text", "", "\"\""},
        {"backslash", "a\\b", "\"a\\\\b\""},
        {"double quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"single quote stays", "it's", "\"it's\""},
        {"tab, carriage return, line feed", "\t\r\n", "\"\\t\\r\\n\""},
        {"null character", std::string("a\0b", 3), "\"a\\0b\""},
        {"other C0 control as code point", "\x01", "\"\\u{1}\""},
        {"delete", "\x7f", "\"\\u{7f}\""},
        {"C1 control (next line)", "\xc2\x85", "\"\\u{85}\""},
        {"line separator", "\xe2\x80\xa8", "\"\\u{2028}\""},
        {"printable non-ASCII stays literal", "g/cm³ é τ", "\"g/cm³ é τ\""},
        {"invalid UTF-8 byte reads as the replacement character", "a\xff", "\"a\xef\xbf\xbd\""},
        {"character beyond the BMP stays literal", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_debug(std::string_view(c.text)), c.expected) << c.what;
}

// An empty list gives []. Otherwise the (name, number) pairs are bracketed and joined by a comma
// and a space, so 1.0 keeps its .0 and 1e-5 keeps its exponent.
TEST(RenderDebug, ListsOfPairs) {
    const std::vector<std::pair<std::string, double>> empty;
    EXPECT_EQ(render_debug(empty), "[]");
    const std::vector<std::pair<std::string, double>> one{{"Fe", 0.5}};
    EXPECT_EQ(render_debug(one), "[(\"Fe\", 0.5)]");
    const std::vector<std::pair<std::string, double>> two{{"H1", 1.0}, {"O16", 1e-5}};
    EXPECT_EQ(render_debug(two), "[(\"H1\", 1.0), (\"O16\", 1e-5)]");
}

}  // namespace
