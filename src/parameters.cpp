/*
 * Turns option names into lower-case keys and numeric values into capped counts for the solvers'
 * set methods.
 */
#include "parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace tavo::parameters {

std::string lowerCase(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return name;
}

std::size_t roundedCount(Scalar value, std::size_t limit) {
    const Scalar rounded = std::round(value);  // halves away from zero
    if (!(rounded > 0)) return 0;
    // Must precede the cast, which is undefined for values beyond std::size_t, such as infinity.
    if (rounded >= static_cast<Scalar>(limit)) return limit;
    return static_cast<std::size_t>(rounded);
}

}  // namespace tavo::parameters
