// How the solvers read their named parameters.
#pragma once

#include <cstddef>
#include <string>

#include "tavo/solverTypes.h"

namespace tavo::parameters {

// The name in lower case: keys are case-insensitive.
std::string lowerCase(std::string name);
// value rounded half away from zero, as a count: 0 for a negative or NaN
// value, limit for anything beyond it.
std::size_t roundedCount(Scalar value, std::size_t limit);

}  // namespace tavo::parameters
