// The switch for the messages that the solvers write whatever their
// verbosity: a start that is already optimal, a line search that ends at its
// largest step or rejects its arguments, a refreshed model, a skipped update,
// a penalty restart. A program that embeds the library and reports outcomes
// its own way may turn them off. The switch is per copy of the library: every
// shared object that links it has its own.
#pragma once

namespace diagnostics {

inline bool& silenced() {
    static bool value = false;
    return value;
}

inline bool enabled() { return !silenced(); }

inline void silence(bool off) { silenced() = off; }

}  // namespace diagnostics
