// The irradiation geometries of the dose-conversion tables, in the tables' order: the
// one list that the messages, the argument checks and the build-up totals all read.
#pragma once

#include <array>
#include <string_view>

namespace dravik {

inline constexpr std::array<std::string_view, 6> kDoseGeometries = {"AP",   "PA",  "RLAT",
                                                                    "LLAT", "ROT", "ISO"};

}  // namespace dravik
