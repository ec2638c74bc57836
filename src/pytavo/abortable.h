// Trampolines with a context, wrapped so that they can end a solve at once.
// The library's callables carry the trampoline and the context it was given
// (the running solve's state on the binding's side), so that solves in
// different threads, or one inside another, each reach their own state.
//
// A trampoline that wants the solve to end raises a flag before it returns;
// the wrapper, called by the solver in its place, then throws SolveAborted
// once the trampoline has returned and released everything it held. The
// exception unwinds the solver (which owns its storage through RAII) back to
// the entry function's caller. A flag that is never raised leaves the
// trampoline's behaviour unchanged.
#pragma once

#include <stdexcept>

#include "tavo/pytavonlp.h"

namespace tavo {

struct SolveAborted : std::runtime_error {
    SolveAborted() : std::runtime_error("the solve was ended by a failed call") {}
};

using FgFunction = void (*)(void* context, const Scalar* x, Scalar& f, Scalar* g);
using IterFunction = bool (*)(void* context, const Scalar* x);
using ConstraintsFunction = void (*)(void* context, const Scalar* x, Scalar* c);
using JacobianProductFunction = void (*)(void* context, const Scalar* x, const Scalar* v, Scalar* out);
using SparseJacobianFunction = void (*)(void* context, const Scalar* x, SparseMatrix& jacobian);
using ConstraintHessianFunction = void (*)(void* context, const Scalar* x, const Scalar* y, const Scalar* v,
                                           Scalar* out);

inline FgCallable abortableFg(FgFunction fg, void* context, const int* aborting) {
    return [fg, context, aborting](const Scalar* x, Scalar& f, Scalar* g) {
        fg(context, x, f, g);
        if (*aborting) throw SolveAborted();
    };
}

inline IterCallable abortableIter(IterFunction iteration, void* context, const int* aborting) {
    return [iteration, context, aborting](const Scalar* x) {
        const bool stop = iteration(context, x);
        if (*aborting) throw SolveAborted();
        return stop;
    };
}

inline ConstraintsCallable abortableConstraints(ConstraintsFunction c, void* context, const int* aborting) {
    return [c, context, aborting](const Scalar* x, Scalar* values) {
        c(context, x, values);
        if (*aborting) throw SolveAborted();
    };
}

inline JacobianProductCallable abortableProduct(JacobianProductFunction product, void* context,
                                                const int* aborting) {
    return [product, context, aborting](const Scalar* x, const Scalar* v, Scalar* out) {
        product(context, x, v, out);
        if (*aborting) throw SolveAborted();
    };
}

inline SparseJacobianCallable abortableSparseJacobian(SparseJacobianFunction jacobian, void* context,
                                                      const int* aborting) {
    return [jacobian, context, aborting](const Scalar* x, SparseMatrix& out) {
        jacobian(context, x, out);
        if (*aborting) throw SolveAborted();
    };
}

inline ConstraintHessianCallable abortableConstraintHessian(ConstraintHessianFunction product, void* context,
                                                            const int* aborting) {
    return [product, context, aborting](const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out) {
        product(context, x, y, v, out);
        if (*aborting) throw SolveAborted();
    };
}

// J <- the m x n matrix with the compressed sparse rows (indptr, indices,
// values) of nnz entries, as SciPy's CSR matrices hold them.
inline void assignCsr(SparseMatrix& jacobian, int m, int n, int nnz, const int* indptr, const int* indices,
                      const double* values) {
    jacobian = Eigen::Map<const SparseMatrix>(m, n, nnz, indptr, indices, values);
}

}  // namespace tavo
