// Trampolines that can end a solve at once. A trampoline that wants the solve
// to end raises a flag before it returns; the wrapper, called by the solver in
// its place, then throws SolveAborted once the trampoline has returned and
// released everything it held. The exception unwinds the solver (which owns
// its storage through RAII) back to the entry function's caller. A flag that
// is never raised leaves the trampoline's behaviour unchanged.
#pragma once

#include <stdexcept>

#include "pytavonlp.h"

struct SolveAborted : std::runtime_error {
    SolveAborted() : std::runtime_error("the solve was ended by a failed call") {}
};

using FgFunction = void (*)(const Scalar* x, Scalar& f, Scalar* g);
using IterFunction = bool (*)(const Scalar* x);
using ConstraintsFunction = void (*)(const Scalar* x, Scalar* c);
using JacobianProductFunction = void (*)(const Scalar* x, const Scalar* v, Scalar* out);

inline FgCallable abortableFg(FgFunction fg, const int* aborting) {
    return [fg, aborting](const Scalar* x, Scalar& f, Scalar* g) {
        fg(x, f, g);
        if (*aborting) throw SolveAborted();
    };
}

inline IterCallable abortableIter(IterFunction iteration, const int* aborting) {
    return [iteration, aborting](const Scalar* x) {
        const bool stop = iteration(x);
        if (*aborting) throw SolveAborted();
        return stop;
    };
}

inline ConstraintsCallable abortableConstraints(ConstraintsFunction c, const int* aborting) {
    return [c, aborting](const Scalar* x, Scalar* values) {
        c(x, values);
        if (*aborting) throw SolveAborted();
    };
}

inline JacobianProductCallable abortableProduct(JacobianProductFunction product, const int* aborting) {
    return [product, aborting](const Scalar* x, const Scalar* v, Scalar* out) {
        product(x, v, out);
        if (*aborting) throw SolveAborted();
    };
}
