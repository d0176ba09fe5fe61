// The table interpolation rule: bounds, doubled energies, log-log versus linear, NaN.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interpolation.hpp"

namespace {

using dravik::interpolate_on_grid;

// The cases are shared with the generator's tests: tests/data/interpolation_cases.json.
// A small reader for that file's shape (objects, arrays, strings without escapes,
// numbers, null) keeps the tests free of a JSON library.
struct Json {
    // The default kind is Null, and a parsed null literal leaves a value in exactly this state.
    // Fields live in an ordered map, so a repeated key keeps the last value assigned to it.
    enum class Kind { Null, Number, String, Array, Object } kind = Kind::Null;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // Uses at(), so a missing key throws std::out_of_range and stops reading the case file instead
    // of yielding an empty value.
    const Json& operator[](const std::string& key) const { return fields.at(key); }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
};

class JsonReader {
public:
    explicit JsonReader(std::string text) : s_(std::move(text)) {}
    // Recursive descent that dispatches on the first non-space character: a brace, a bracket, a
    // quote or the literal null. Anything else goes to strtod, so true, false or stray text
    // throws. Reading past the end of the text throws from at().
    Json value() {
        skip();
        Json v;
        const char c = s_.at(i_);
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++i_;
            // Each member's trailing comma is consumed if present, and the loop ends only on the
            // closing brace. If the text ends first, at() throws.
            while (skip(), s_.at(i_) != '}') {
                std::string key = string();
                skip();
                expect(':');
                v.fields[key] = value();
                skip();
                if (s_.at(i_) == ',') ++i_;
            }
            ++i_;
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++i_;
            while (skip(), s_.at(i_) != ']') {
                v.items.push_back(value());
                skip();
                if (s_.at(i_) == ',') ++i_;
            }
            ++i_;
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
        } else {
            v.kind = Json::Kind::Number;
            char* end = nullptr;
            v.number = std::strtod(s_.c_str() + i_, &end);
            // strtod consumed nothing, so the character here cannot start any value.
            if (end == s_.c_str() + i_)
                throw std::runtime_error("bad JSON at " + std::to_string(i_));
            // Resume right after the characters strtod accepted; for example, "1e-5," advances
            // five characters to the comma.
            i_ = static_cast<std::size_t>(end - s_.c_str());
        }
        return v;
    }

private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    void expect(char c) {
        if (s_.at(i_) != c) throw std::runtime_error("bad JSON at " + std::to_string(i_));
        ++i_;
    }
    // A backslash makes the next character literal without decoding it: backslash-quote yields a
    // quote, but backslash-n yields the letter n.
    std::string string() {
        expect('"');
        std::string out;
        while (s_.at(i_) != '"') {
            if (s_[i_] == '\\') ++i_;
            out += s_.at(i_++);
        }
        ++i_;
        return out;
    }
    std::string s_;
    std::size_t i_ = 0;
};

// A number, or a string strtod reads: "nan", "inf", a hexadecimal float.
double number_of(const Json& v) {
    // strtod is called without an end pointer, so text it cannot read at all gives 0.0 with no
    // error; "0x1p-3" gives 0.125.
    return v.kind == Json::Kind::String ? std::strtod(v.text.c_str(), nullptr) : v.number;
}

std::vector<double> numbers_of(const Json& v) {
    std::vector<double> out;
    for (const Json& item : v.items) out.push_back(number_of(item));
    return out;
}

struct Case {
    std::string what;
    std::vector<double> grid;
    std::vector<double> values;
    double x;
    // Empty means the rule must return no value for this query; it is written as null in the file.
    std::optional<double> expected;
};

std::vector<Case> shared_cases() {
    std::ifstream in(DRAVIK_TEST_DATA "/interpolation_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    // Checked after the copy, because a file that failed to open leaves this stream in a failed
    // state.
    if (!in) throw std::runtime_error("cannot read interpolation_cases.json");
    const Json file = JsonReader(text.str()).value();
    std::vector<Case> cases;
    for (const Json& c : file["cases"].items) {
        Case out;
        out.what = c["what"].text;
        const Json& grid = c["grid"];
        // A case either carries its own grid and values arrays, or names an entry of the top-level
        // grids object that holds both.
        const Json& named = grid.kind == Json::Kind::String ? file["grids"][grid.text] : c;
        out.grid = numbers_of(named["grid"]);
        out.values = numbers_of(named["values"]);
        out.x = number_of(c["x"]);
        if (c["expected"].kind != Json::Kind::Null) out.expected = number_of(c["expected"]);
        cases.push_back(std::move(out));
    }
    return cases;
}

class InterpolateOnGrid : public ::testing::TestWithParam<Case> {};

TEST_P(InterpolateOnGrid, Case) {
    const Case& c = GetParam();
    const auto got = interpolate_on_grid(c.grid, c.values, c.x);
    // Presence must match first, so a missing result never reaches the dereference below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (c.expected) {
        // The tolerance is relative, 1e-12; an expected 0 leaves zero tolerance, so only an exact
        // 0 passes.
        EXPECT_NEAR(*got, *c.expected, 1e-12 * std::abs(*c.expected)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, InterpolateOnGrid, ::testing::ValuesIn(shared_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Every non-alphanumeric character becomes an underscore, so
                             // descriptions that differ only in punctuation would map to the same
                             // test name.
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The file is read at all: a reader that found no cases would pass every case above.
TEST(InterpolateOnGridCases, TheSharedFileHoldsTheCases) {
    const auto cases = shared_cases();
    // The count is a floor, so adding cases to the file keeps this passing.
    EXPECT_GE(cases.size(), 16u);
}

TEST(InterpolateOnGridLong, LogLogMatchesTheFormulaOnAManyPointGrid) {
    // y = x^2 sampled on 4000 points: every query between points must come out as x^2
    std::vector<double> grid, values;
    for (int i = 0; i < 4000; ++i) {
        // The exponent runs evenly from −5 at i = 0 to 7 at i = 3999, so the points are log-spaced
        // and x^2 is a straight line in log-log space.
        const double x = std::pow(10.0, -5.0 + 12.0 * i / 3999.0);
        grid.push_back(x);
        values.push_back(x * x);
    }
    // The two ends of the grid are included. Between neighbours (spacing factor about 1.007),
    // linear interpolation would be off by about 1e-5 relative, far outside the 1e-10 allowed
    // here.
    for (double q : {1e-5, 3.3e-3, 0.0253, 1.0, 7.7e4, 1e7}) {
        const auto got = interpolate_on_grid(grid, values, q);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(*got, q * q, 1e-10 * q * q) << q;
    }
}

}  // namespace
