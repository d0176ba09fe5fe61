#include "interpolation.hpp"
