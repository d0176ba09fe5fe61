// Physical constants and unit factors shared by the calculations.
#pragma once

namespace dravik {

inline constexpr double kAvogadro = 6.02214076e23;  // per mol
inline constexpr double kBarn = 1e-24;              // cm²
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kPsvToSv = 1e-12;

}  // namespace dravik
