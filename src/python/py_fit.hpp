// The Python class BuildupFit: build-up factors fitted over a Monte-Carlo campaign.
#pragma once

#include "py_support.hpp"

namespace dravik::py {

// Created once per process; null with the error set if creation fails.
PyTypeObject* buildup_fit_type();

}  // namespace dravik::py
