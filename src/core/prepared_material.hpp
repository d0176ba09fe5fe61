// A material resolved once for attenuation: its nuclide mass fractions with the
// table rows and atomic masses they need, so an evaluation does no parsing or
// key searches. Evaluating through it gives the same bits and the same errors as
// resolving the material afresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data.hpp"
#include "error.hpp"
#include "material.hpp"

namespace dravik {

struct AttenuationTerm {
    std::string nuclide;
    double mass_fraction = 0.0;
    std::string element;                         // key of the photon table
    const GridTableRow* removal_row = nullptr;   // null: no removal data
    const GridTableRow* photon_row = nullptr;    // null: no photon data
    Result<double> atomic_mass{0.0};             // g/mol, or why there is none
};

struct PreparedMaterial {
    Result<std::vector<AttenuationTerm>> terms;  // the error of mass_fractions, if any
};

std::shared_ptr<const PreparedMaterial> prepare_material(const Material& material);

}  // namespace dravik
