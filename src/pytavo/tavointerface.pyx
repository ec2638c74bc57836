# cython: language_level=3
"""
 Note: Not thread safe ;)
"""
# The extension module: class Tavo with its two solve methods. It converts the
# arguments, keeps the process-wide state that tavointerface's behaviour needs
# (the debug flags, the one solve at a time) and runs each solve through the
# binding's shared code in tavo._core: the state of the solve, the trampolines
# and the library's entry functions. The interpreter lock is held throughout a
# solve, and one solve at a time may run in the process.
from cpython.object cimport PyTypeObject

from tavo._core cimport SolveState, TraceFlags, run_bounded, run_constrained

import numpy as np


# The debug flags of the last Tavo constructed: while one is on, every call of
# the user's functions of that kind is printed. Shared by all Tavo objects and
# read by the trampolines at every call.
cdef TraceFlags trace
# The module's name in messages and in the context of reported exceptions.
cdef str module_name = "tavointerface"
# True while a solve runs: a solve from a callback or from another thread is
# refused.
cdef bint solving = False


cdef int _claim_solver() except -1:
    # Test and set with the interpreter lock held and no Python code between.
    global solving
    if solving:
        raise RuntimeError(f"a {module_name} solve is already running in this process; "
                           "only one solve may run at a time")
    solving = True
    return 0


cdef SolveState _reporting_state():
    # A solve as tavointerface runs it: exceptions of the user's functions are
    # reported and the solve goes on, calls are traced by the debug flags.
    cdef SolveState state = SolveState(False)
    state.trace = &trace
    state.reporter = module_name
    return state


# Layout checksum of a class without stored fields.
cdef long long PICKLE_CHECKSUM = 0xd41d8cd


cdef class Tavo:
    def __init__(self, debug_fg=False, debug_c=False, debug_cjprod=False):
        trace.fg = debug_fg
        trace.c = debug_c
        trace.cjprod = debug_cjprod

    def solve_constrained(self, fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                          double[:] cl, double[:] cu, double tol, double constraintsTol, int num_corr,
                          int maxiter, bint verbose):
        global solving
        _claim_solver()
        try:
            return run_constrained(_reporting_state(), fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol,
                                   num_corr, maxiter, verbose)
        finally:
            solving = False

    def solve_unconstrained(self, fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr,
                            int maxiter, bint verbose):
        global solving
        _claim_solver()
        try:
            return run_bounded(_reporting_state(), fg, x0, lb, ub, tol, num_corr, maxiter, verbose)
        finally:
            solving = False

    def __reduce__(self):
        # Written out rather than generated so that the layout checksum of this
        # field-less class stays 0xd41d8cd across Cython versions.
        cdef object state_dict = getattr(self, "__dict__", None)
        if state_dict is not None:
            return __pyx_unpickle_Tavo, (type(self), PICKLE_CHECKSUM, None), (state_dict,)
        return __pyx_unpickle_Tavo, (type(self), PICKLE_CHECKSUM, ())

    def __setstate__(self, state):
        _apply_pickled_state(self, state)


def __pyx_unpickle_Tavo(__pyx_type, long long __pyx_checksum, __pyx_state):
    if __pyx_checksum != PICKLE_CHECKSUM:
        from pickle import PickleError
        raise PickleError("Incompatible checksums (%s vs 0xd41d8cd = ())" % __pyx_checksum)
    result = Tavo.__new__(__pyx_type)
    if __pyx_state is not None:
        _apply_pickled_state(<Tavo>result, __pyx_state)
    return result


cdef int _apply_pickled_state(Tavo obj, state) except -1:
    # The state of a plain Tavo is empty; a Python subclass carries its __dict__.
    cdef object state_type = type(state)
    if state is not None and state_type is not tuple:
        raise TypeError("Expected tuple, got %.200s" % (<PyTypeObject*>state_type).tp_name.decode())
    if len(state) > 0 and hasattr(obj, "__dict__"):
        obj.__dict__.update(state[0])
    return 0


