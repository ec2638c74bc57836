# distutils: language = c++
# cython: language_level=3
"""Private solver entry of the tavo package.

The solvers of tavointerface with these differences: each solve has a state
of its own, so that solves may run in several threads at once or one inside
a function of another; the interpreter lock is released while the library
works and taken again for each call of a user's function; an optional hook
is called with the current point once per iteration; exceptions raised by
the user's functions (Ctrl-C included) end the solve at once and are raised
from the solve function; further named parameters reach the solvers; and
the solvers' own messages (a start that is already optimal, a line search
ending at its largest step, ...) are printed only with verbose, next to the
progress table. tavo.minimize is the public interface.
"""

include "trampolines.pxi"

module_name = "tavo"


cdef dict _parameters(parameters, bint verbose):
    # The solvers' unconditional messages only beside the progress table.
    named = {"diagnostics": 1.0 if verbose else 0.0}
    if parameters:
        named.update(parameters)
    return named


def solve_bounded(fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr, int maxiter,
                  bint verbose, iteration=None, parameters=None):
    """Minimise under bounds.

    Returns (x, f, g, status, n_iter, fun_eval, stop_reason, s, y): those of
    solve_unconstrained, the test that ended the solve, and the stored
    correction pairs, oldest first, as (k, n) arrays. ``parameters`` maps
    further solver parameter names to values.
    """
    return _solve_unconstrained(SolveState(True, iteration), fg, x0, lb, ub, tol, num_corr, maxiter, verbose,
                                _parameters(parameters, verbose), True, True)


def solve_constrained(fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                      double[:] cl, double[:] cu, double tol, double constraints_tol, int num_corr,
                      int maxiter, bint verbose, iteration=None, parameters=None):
    """Minimise under bounds and constraints.

    Returns the nine items of Tavo.solve_constrained and how the outer loop
    ended (AugmentedLagrangian::StopReason).
    """
    return _solve_constrained(SolveState(True, iteration), fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol,
                              constraints_tol, num_corr, maxiter, verbose, _parameters(parameters, verbose),
                              True, True)
