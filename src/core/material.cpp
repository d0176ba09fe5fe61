#include "material.hpp"
