#include "nuclide_data.hpp"
