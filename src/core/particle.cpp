// Text names of the particles.
#include "particle.hpp"

namespace dravik {

std::string_view particle_name(Particle particle) {
    return particle == Particle::Neutron ? "neutron" : "photon";
}

}  // namespace dravik
