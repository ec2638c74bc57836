// The filter of the line search: pairs (theta, phi) of infeasibility and
// barrier function that a trial point must improve on in one of the two
// (R. Fletcher and S. Leyffer, "Nonlinear programming without a penalty
// function", Math. Program. 91, 2002; in the form of Waechter and Biegler,
// Math. Program. 106, 2006, section 2.3, where the entries carry their
// margins already).
#pragma once

#include <vector>

#include "tavo/solverTypes.h"

namespace tavo::primaldual {

class Filter {
public:
    void clear() { _entries.clear(); }
    // Add (theta, phi), dropping the entries it dominates.
    void add(Scalar theta, Scalar phi) {
        std::vector<Entry> kept;
        for (const Entry& e : _entries) {
            if (!(theta <= e.theta && phi <= e.phi)) kept.push_back(e);
        }
        kept.push_back({theta, phi});
        _entries.swap(kept);
    }
    // Whether (theta, phi) is not dominated: below every entry in one of the two.
    bool acceptable(Scalar theta, Scalar phi) const {
        for (const Entry& e : _entries) {
            if (theta >= e.theta && phi >= e.phi) return false;
        }
        return true;
    }
    std::size_t size() const { return _entries.size(); }

private:
    struct Entry {
        Scalar theta, phi;
    };
    std::vector<Entry> _entries;
};

}  // namespace tavo::primaldual
