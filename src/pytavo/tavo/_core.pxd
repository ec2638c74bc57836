# The state of one solve and the two solve functions, shared with tavointerface, which runs
# its solves through them.
cimport numpy as cnp
from cpython.object cimport PyObject


# A Python-owned copy of one of the solver's vectors, handed to a user's function (see
# _input_array).
cdef struct InputVector:
    PyObject* owner  # float64 array of n doubles, one reference held here; or NULL
    double* data     # its storage
    cnp.npy_intp n


# Which calls of the user's functions are printed: tavointerface's debug flags.
cdef struct TraceFlags:
    bint fg
    bint c
    bint cjprod


# The state of one solve, reached by the trampolines through their context. A solve whose state
# sets propagate_errors ends at the first exception raised by a user's function (or by the
# per-iteration hook) and raises it from the solve function; otherwise the exception is reported
# and the solve goes on, as tavointerface documents.
cdef class SolveState:
    cdef object fg
    cdef object c
    cdef object cjprod
    # Optional second-order callables of a constrained problem (None: not given): jvp(x, v) = J v,
    # jacobian(x) J as compressed sparse rows, hessp(x, v) the Hessian of f times v,
    # chvp(x, y, v) = sum_i y_i (Hessian of c_i) v.
    cdef object jvp, jacobian, hessp, chvp
    # Called with the current point once per solver iteration; a true result ends the solve
    # (status 6). None: no hook.
    cdef object iteration
    cdef int num_var
    cdef int num_const
    # One for each vector argument of the trampolines.
    cdef InputVector fg_x, c_x, cjprod_x, cjprod_v, iteration_x
    cdef InputVector jvp_x, jvp_v, jacobian_x, hessp_x, hessp_v, chvp_x, chvp_y, chvp_v
    # Set by Ctrl-C in a user's function when exceptions are reported: the solve stops after
    # the iteration.
    cdef bint stopped
    # With propagate_errors: the first exception of the solve, and the flag that makes the
    # wrapped trampolines end it.
    cdef bint propagate_errors
    cdef object pending_error
    cdef int aborting
    # Flags read at every call, so that a change during the solve applies from the next call;
    # NULL: no trace.
    cdef const TraceFlags* trace
    # The module named in the context of exceptions handed to sys.unraisablehook, as in
    # "tavointerface.callback_fg".
    cdef str reporter

    cdef int start(self, fg, c, cjprod, int num_var, int num_const) except -1
    cdef int second_order(self, jvp, jacobian, hessp, chvp) except -1
    cdef void release_inputs(self) noexcept
    cdef int raise_pending_error(self) except -1


cdef tuple run_bounded(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr,
                       int maxiter, bint verbose, parameters=*, bint release_gil=*, bint keep_pairs=*)
cdef tuple run_constrained(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                           double[:] cl, double[:] cu, double tol, double constraintsTol, int num_corr, int maxiter,
                           bint verbose, parameters=*, bint release_gil=*, bint with_stop_reason=*,
                           second_order=*)
