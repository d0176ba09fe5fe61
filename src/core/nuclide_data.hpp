// Atomic masses, natural isotopic compositions and element symbols.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace dravik {

using Abundances = std::vector<std::pair<std::string, double>>;

// g/mol; UnknownNuclide for a name without a tabulated mass (element symbols included).
Result<double> atomic_mass(std::string_view nuclide);
bool is_nuclide_name(std::string_view name);
// One of the 118 symbols "H" .. "Og".
bool is_element_symbol(std::string_view name);
// Atom fractions in ascending mass number; UnknownElement for elements without one.
Result<Abundances> natural_abundances(std::string_view symbol);
// "Fe56" -> "Fe"; names without the nuclide shape come back unchanged.
std::string_view nuclide_to_element(std::string_view nuclide);

struct NuclideMass {
    std::string_view name;
    double mass = 0.0;  // g/mol
};

// The stored tables, in stored order: 306 nuclide masses; 119 element symbols
// indexed by atomic number, entry 0 empty.
std::span<const NuclideMass> atomic_mass_table();
std::span<const std::string_view> element_symbols();

}  // namespace dravik
