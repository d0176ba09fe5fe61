// Composition keys (nuclide, element, chemical formula) expanded to nuclide mass weights.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace dravik {

// (nuclide, mass weight in g/mol per formula unit); weights sum to the key's molar mass.
using MassWeights = std::vector<std::pair<std::string, double>>;

// (nuclide, mass fraction), sorted by nuclide: a material resolved.
using NuclideFractions = std::vector<std::pair<std::string, double>>;

Result<MassWeights> expand_entry(std::string_view key);
Result<MassWeights> expand_element(std::string_view symbol);
// Duplicates summed in list order, then sorted by name in byte order.
MassWeights merge_nuclides(const MassWeights& weights);

}  // namespace dravik
