#include "composition.hpp"
