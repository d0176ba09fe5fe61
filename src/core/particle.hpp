// The two particles a calculation follows: the one type the data tables need from the
// value records, so the tables sit below the materials.
#pragma once

#include <string_view>

namespace dravik {

enum class Particle { Neutron = 0, Photon = 1 };

// "neutron" or "photon".
std::string_view particle_name(Particle particle);

}  // namespace dravik
