# distutils: language = c++
# cython: language_level=3
"""Private solver entry of the tavo package.

The solvers of tavointerface with two differences: an optional hook called
with the current point once per iteration, and exceptions raised by the
user's functions (Ctrl-C included) end the solve at once and are raised from
the solve function; and the solvers' own messages (a start that is already
optimal, a line search ending at its largest step, ...) are printed only
with verbose, next to the progress table. tavo.minimize is the public
interface.
"""

include "trampolines.pxi"


cdef extern from "diagnostics.h" namespace "diagnostics":
    void silence(cbool off)

propagate_errors = True
module_name = "tavo"


cdef int _start_solve(iteration, bint verbose) except -1:
    # Claims the module's state for one solve, with its hook; the solvers'
    # own messages are printed only beside the progress table.
    global global_iteration
    _claim_solver()
    global_iteration = iteration
    silence(not verbose)
    return 0


def solve_bounded(fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr, int maxiter,
                  bint verbose, iteration=None):
    """Minimise under bounds; returns (x, f, g, status, n_iter, fun_eval) as solve_unconstrained."""
    _start_solve(iteration, verbose)
    try:
        return _solve_unconstrained(fg, x0, lb, ub, tol, num_corr, maxiter, verbose)
    finally:
        _release_solver()


def solve_constrained(fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                      double[:] cl, double[:] cu, double tol, double constraints_tol, int num_corr,
                      int maxiter, bint verbose, iteration=None):
    """Minimise under bounds and constraints; returns the nine items of Tavo.solve_constrained."""
    _start_solve(iteration, verbose)
    try:
        return _solve_constrained(fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraints_tol, num_corr,
                                  maxiter, verbose)
    finally:
        _release_solver()
