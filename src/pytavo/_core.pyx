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


from libc.float cimport DBL_EPSILON


cdef extern from "tavo/options.h" namespace "tavo":
    cppclass LBFGSBOptions:
        double pgtol
        double factr

cdef extern from "tavo/options.h":
    enum class Strategy "tavo::AugmentedLagrangianOptions::Strategy":
        CLASSIC
        SAFEGUARDED


cdef dict _codes(const char* (*name)(int) noexcept):
    # name -> value of the codes 0, 1, ... that the library names.
    codes = {}
    cdef int value = 0
    while name(value) != NULL:
        codes[name(value).decode()] = value
        value += 1
    return codes


# The library's codes and the sentences for them, read from the library:
# the statuses of every solve, the tests that end a bound-constrained solve
# and the ends of a constrained one.
STATUS = _codes(statusName)
BOUNDED_STOP = _codes(boundedStopName)
CONSTRAINED_STOP = _codes(constrainedStopName)
# The outer loops of the constrained solver by name, the front end's default first, with the
# values of the library's "strategy" option.
STRATEGIES = {"safeguarded": <int>Strategy.SAFEGUARDED, "classic": <int>Strategy.CLASSIC}
cdef LBFGSBOptions _lbfgsb_defaults
# The library's default relative-decrease tolerance, factr*eps.
DEFAULT_FTOL = _lbfgsb_defaults.factr * DBL_EPSILON


def bounded_message(int reason):
    """The sentence for a bounded solve that ended for ``reason``, with the placeholders {gtol},
    {ftol}, {maxiter} and {maxfun}."""
    cdef const char* text = boundedStopMessage(reason)
    if text == NULL:
        raise ValueError(f"no stop reason {reason}")
    return text.decode()


def constrained_message(int reason, int status):
    """The sentence for a constrained solve that ended for ``reason`` with ``status``, with the
    placeholders {gtol}, {constraints_tol}, {maxiter}, {maxfun} and {where}."""
    cdef const char* text = constrainedStopMessage(reason, status)
    if text == NULL:
        raise ValueError(f"no stop reason {reason} with status {status}")
    return text.decode()
