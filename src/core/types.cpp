// Text names of the core's value records.
#include "types.hpp"

namespace dravik {

std::string_view particle_name(Particle particle) {
    return particle == Particle::Neutron ? "neutron" : "photon";
}

}  // namespace dravik
