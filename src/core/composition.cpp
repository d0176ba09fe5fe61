// Composition keys (nuclide name, element symbol, chemical formula) expanded to
// nuclide mass weights, and the merge of duplicate nuclides.
#include "composition.hpp"

#include <charconv>
#include <map>

#include "nuclide_data.hpp"
#include "render.hpp"

namespace dravik {
namespace {

struct FormulaTerm {
    std::string_view symbol;
    double count = 1.0;
};

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_count_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Plain decimal: digits with at most one full stop and at least one digit.
// A count beyond the double range is refused rather than read as inf or 0.
bool read_count(std::string_view run, double& count) {
    std::size_t stops = 0;
    for (char c : run) stops += c == '.';
    if (stops > 1 || run.size() == stops) return false;
    const auto res =
        std::from_chars(run.data(), run.data() + run.size(), count, std::chars_format::fixed);
    return res.ec == std::errc() && res.ptr == run.data() + run.size();
}

Result<std::vector<FormulaTerm>> parse_formula(std::string_view key) {
    std::vector<FormulaTerm> terms;
    std::size_t pos = 0;       // byte offset
    std::size_t char_pos = 0;  // code-point index, as the user counts characters
    while (pos < key.size()) {
        if (!is_upper(key[pos])) {
            char32_t c = 0;
            const std::size_t length = decode_utf8(key, pos, c);
            return std::unexpected(CalcError::formula_parse(
                "unexpected character '" + std::string(key.substr(pos, length)) + "' at position " +
                std::to_string(char_pos) + " in '" + std::string(key) + "'"));
        }
        std::size_t end = pos + 1;
        while (end < key.size() && is_lower(key[end])) ++end;
        FormulaTerm term{key.substr(pos, end - pos), 1.0};
        if (!is_element_symbol(term.symbol)) {
            return std::unexpected(CalcError::unknown_element(std::string(term.symbol)));
        }
        // Everything consumed so far is ASCII, one byte per character.
        char_pos += end - pos;
        pos = end;
        if (pos < key.size() && is_count_char(key[pos])) {
            while (end < key.size() && is_count_char(key[end])) ++end;
            const std::string_view run = key.substr(pos, end - pos);
            if (!read_count(run, term.count)) {
                return std::unexpected(CalcError::formula_parse(
                    "invalid number '" + std::string(run) + "' in '" + std::string(key) + "'"));
            }
            char_pos += end - pos;
            pos = end;
        }
        terms.push_back(term);
    }
    if (terms.empty()) {
        return std::unexpected(
            CalcError::formula_parse("empty formula: '" + std::string(key) + "'"));
    }
    return terms;
}

}  // namespace

Result<MassWeights> expand_element(std::string_view symbol) {
    auto abundances = natural_abundances(symbol);
    if (!abundances) return std::unexpected(std::move(abundances.error()));
    MassWeights weights;
    weights.reserve(abundances->size());
    for (auto& [nuclide, abundance] : *abundances) {
        const auto mass = atomic_mass(nuclide);
        if (!mass) return std::unexpected(mass.error());
        weights.emplace_back(std::move(nuclide), *mass * abundance);
    }
    return weights;
}

Result<MassWeights> expand_entry(std::string_view key) {
    // Nuclide names first: "H2" is deuterium, not two hydrogen atoms.
    if (is_nuclide_name(key)) {
        const auto mass = atomic_mass(key);
        if (!mass) return std::unexpected(mass.error());
        return MassWeights{{std::string(key), *mass}};
    }
    if (is_element_symbol(key)) return expand_element(key);
    const auto terms = parse_formula(key);
    if (!terms) return std::unexpected(terms.error());
    MassWeights weights;
    for (const FormulaTerm& term : *terms) {
        auto element = expand_element(term.symbol);
        if (!element) return std::unexpected(std::move(element.error()));
        for (auto& [nuclide, weight] : *element)
            weights.emplace_back(std::move(nuclide), weight * term.count);
    }
    return weights;
}

MassWeights merge_nuclides(const MassWeights& weights) {
    // std::map keeps names in byte order and sums each name in list order.
    std::map<std::string, double, std::less<>> sums;
    for (const auto& [nuclide, weight] : weights) {
        const auto [it, inserted] = sums.try_emplace(nuclide, weight);
        if (!inserted) it->second += weight;
    }
    return MassWeights(sums.begin(), sums.end());
}

}  // namespace dravik
