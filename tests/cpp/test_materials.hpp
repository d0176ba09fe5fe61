// Materials shared by the core tests: made through Material::create, as users make them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "material.hpp"

namespace dravik::test {

inline Material make_material(std::vector<std::pair<std::string, double>> composition,
                              double density, std::string fraction = "mass") {
    auto material = Material::create(std::move(composition), std::move(fraction), density);
    EXPECT_TRUE(material.has_value());
    return material.value_or(Material{});
}

inline Material water() { return make_material({{"H2O", 1.0}}, 1.0); }

// "Concrete, Ordinary" (NIST / PNNL-15870 compendium), element mass fractions.
inline Material concrete() {
    return make_material({{"H", 0.010},
                          {"C", 0.001},
                          {"O", 0.529},
                          {"Na", 0.016},
                          {"Mg", 0.002},
                          {"Al", 0.034},
                          {"Si", 0.337},
                          {"K", 0.013},
                          {"Ca", 0.044},
                          {"Fe", 0.014}},
                         2.3);
}

// Carbon steel.
inline Material steel() { return make_material({{"Fe", 0.98}, {"C", 0.02}}, 7.85); }

}  // namespace dravik::test
