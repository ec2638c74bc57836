# cython: language_level=3
"""Private solver entry of the tavo package, and the binding's code that tavointerface shares.

The module holds the state of one solve (the user's callables, the sizes, the buffers handed to
the user's functions, a pending exception), the trampolines through which the solvers call the
user's functions with that state as their context, and the two solve functions. tavointerface
runs its solves through them as well (see _core.pxd).

Its own solve functions differ from tavointerface's methods: each solve has a state of its own,
so that solves may run in several threads at once or one inside a function of another; the
interpreter lock is released while the library works and taken again for each call of a user's
function; an optional hook is called with the current point once per iteration; exceptions
raised by the user's functions (Ctrl-C included) end the solve at once and are raised from the
solve function; further named parameters reach the solvers; the solvers' own diagnostics (a line
search ending at its largest step, ...) are not printed; and the stored correction pairs come back
as arrays.
tavo.minimize is the public interface.
"""
cimport numpy as cnp
from cpython.object cimport PyObject
from cpython.pycapsule cimport PyCapsule_GetPointer, PyCapsule_New
from cpython.ref cimport Py_XDECREF, Py_XINCREF, _Py_REFCNT
from libc.float cimport DBL_EPSILON
from libc.math cimport NAN
from libc.stdio cimport fflush, stdout
from libc.string cimport memcpy
from libcpp cimport bool as cbool
from libcpp.optional cimport optional
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector

from tavo._arguments cimport check_arguments
from tavo._library cimport (ColumnColouring, EvaluationCounts, LBFGSBOptions, Matrix, ProblemData, SolveOutcome,
                            SolverSettings, SparseMatrix, Strategy, Subproblem, abortableConstraintHessian,
                            abortableConstraints, abortableFg, abortableIter, abortableProduct,
                            abortableSparseJacobian, assignCsr, boundedStopMessage, boundedStopName,
                            colourColumns, constrainedStopMessage, constrainedStopName, solve, solveConstrained,
                            statusName)

import numpy as np

try:
    cnp.import_array()
except Exception:
    raise ImportError("numpy.core.multiarray failed to import")


cdef extern from "Python.h":
    PyObject* PySys_GetObject(const char* name)

cdef extern from *:
    """
    // Report an exception raised by a user's function and discard it: print it
    // with its traceback as the interpreter prints an uncaught exception (which
    // also records it in sys.last_value), then hand it to sys.unraisablehook
    // with the trampoline's name. SystemExit is printed without ending the
    // process, since the solver's frames are still on the stack.
    static void report_unraisable(PyObject* error, const char* context) {
        PyObject* type = (PyObject*)Py_TYPE(error);
        if (PyErr_GivenExceptionMatches(error, PyExc_SystemExit)) {
            PyObject* tb = PyException_GetTraceback(error);
            PyErr_Display(type, error, tb);
            PySys_SetObject("last_type", type);
            PySys_SetObject("last_value", error);
            PySys_SetObject("last_traceback", tb ? tb : Py_None);
            Py_XDECREF(tb);
        } else {
            Py_INCREF(type);
            Py_INCREF(error);
            PyErr_Restore(type, error, PyException_GetTraceback(error));
            PyErr_PrintEx(1);
        }
        PyObject* ctx = PyUnicode_FromString(context);
        Py_INCREF(type);
        Py_INCREF(error);
        PyErr_Restore(type, error, PyException_GetTraceback(error));
        PyErr_WriteUnraisable(ctx ? ctx : Py_None);
        Py_XDECREF(ctx);
    }
    """
    void report_unraisable(object error, const char* context)


# --- the state of one solve -----------------------------------------------------------------------

cdef class SolveState:
    """The state of one solve, reached by the trampolines through their context."""

    def __cinit__(self, bint propagate_errors, iteration=None):
        self.propagate_errors = propagate_errors
        self.iteration = iteration
        self.trace = NULL
        self.reporter = "tavo"

    def __dealloc__(self):
        self.release_inputs()

    cdef void release_inputs(self) noexcept:
        # The buffers go with the solve; arrays that the user kept keep theirs.
        _reset_input(&self.fg_x, 0)
        _reset_input(&self.c_x, 0)
        _reset_input(&self.cjprod_x, 0)
        _reset_input(&self.cjprod_v, 0)
        _reset_input(&self.iteration_x, 0)
        _reset_input(&self.jvp_x, 0)
        _reset_input(&self.jvp_v, 0)
        _reset_input(&self.jacobian_x, 0)
        _reset_input(&self.hessp_x, 0)
        _reset_input(&self.hessp_v, 0)
        _reset_input(&self.chvp_x, 0)
        _reset_input(&self.chvp_y, 0)
        _reset_input(&self.chvp_v, 0)

    cdef int second_order(self, jvp, jacobian, hessp, chvp) except -1:
        self.jvp = jvp
        self.jacobian = jacobian
        self.hessp = hessp
        self.chvp = chvp
        cdef cnp.npy_intp n = self.num_var, m = self.num_const
        _reset_input(&self.jvp_x, n)
        _reset_input(&self.jvp_v, n)
        _reset_input(&self.jacobian_x, n)
        _reset_input(&self.hessp_x, n)
        _reset_input(&self.hessp_v, n)
        _reset_input(&self.chvp_x, n)
        _reset_input(&self.chvp_y, m)
        _reset_input(&self.chvp_v, n)
        return 0

    cdef int start(self, fg, c, cjprod, int num_var, int num_const) except -1:
        self.fg = fg
        self.c = c
        self.cjprod = cjprod
        self.num_var = num_var
        self.num_const = num_const
        self.stopped = False
        self.pending_error = None
        self.aborting = 0
        _reset_input(&self.fg_x, num_var)
        _reset_input(&self.c_x, num_var)
        _reset_input(&self.cjprod_x, num_var)
        _reset_input(&self.cjprod_v, num_const)
        _reset_input(&self.iteration_x, num_var)
        return 0

    cdef int raise_pending_error(self) except -1:
        # A solve that a failed call ended raises that call's exception, with
        # the traceback of the user's function.
        error = self.pending_error
        self.pending_error = None
        if error is not None:
            raise error
        return 0


cdef ProblemData _problem(SolveState state, double[:] x0, double[:] lb, double[:] ub, double[:] y0, double[:] cl,
                          double[:] cu) except *:
    # The problem with the trampolines bound to the state. Indexing refuses an
    # empty array (or None).
    cdef ProblemData problem
    cdef void* context = <void*>state
    problem.n = state.num_var
    problem.x0 = &x0[0]
    problem.lb = &lb[0]
    problem.ub = &ub[0]
    problem.fg = abortableFg(callback_fg, context, &state.aborting)
    problem.callback = abortableIter(callback_iter, context, &state.aborting)
    if y0 is not None or cl is not None or cu is not None:
        problem.m = state.num_const
        problem.y0 = &y0[0]
        problem.cl = &cl[0]
        problem.cu = &cu[0]
        problem.c = abortableConstraints(callback_c, context, &state.aborting)
        problem.cJprod = abortableProduct(callback_cjprod, context, &state.aborting)
        if state.jvp is not None:
            problem.secondOrder.jacobianTimesVector = abortableProduct(callback_jvp, context, &state.aborting)
        if state.jacobian is not None:
            problem.secondOrder.sparseJacobian = abortableSparseJacobian(callback_jacobian, context,
                                                                         &state.aborting)
        if state.hessp is not None:
            problem.secondOrder.hessianTimesVector = abortableProduct(callback_hessp, context, &state.aborting)
        if state.chvp is not None:
            problem.secondOrder.constraintHessianTimesVector = abortableConstraintHessian(
                callback_chvp, context, &state.aborting)
    return problem


# --- the solve functions ----------------------------------------------------------------------------

cdef SolverSettings _settings(double tol, double constraints_tol, int num_corr, int maxiter, bint verbose,
                              parameters, bint keep_pairs) except *:
    cdef SolverSettings settings
    settings.tol = optional[double](tol)
    settings.constraintsTol = optional[double](constraints_tol)
    settings.numCorr = num_corr
    settings.maxiter = optional[int](maxiter)
    settings.verbose = verbose
    settings.keepCorrectionPairs = keep_pairs
    if parameters:
        for key, value in parameters.items():
            settings.parameters.push_back(pair[string, double](str(key).encode(), float(value)))
    return settings


cdef int _run(SolveState state, ProblemData& problem, SolverSettings& settings, SolveOutcome& outcome,
              bint constrained, bint release_gil) except -1:
    # One solve through the library, with the interpreter lock released while
    # the library works if asked (the trampolines take it for each call).
    _flush_python_stdout()
    try:
        if release_gil:
            with nogil:
                if constrained:
                    solveConstrained(problem, settings, outcome)
                else:
                    solve(problem, settings, outcome)
        elif constrained:
            solveConstrained(problem, settings, outcome)
        else:
            solve(problem, settings, outcome)
    except RuntimeError:
        if state.pending_error is None:
            raise
    finally:
        state.release_inputs()
        # The library prints with C stdio; hand its output over before Python prints again.
        fflush(stdout)
    # Raised outside the handler, so that the unwinding is not chained to it.
    state.raise_pending_error()
    return 0


cdef tuple run_bounded(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr,
                       int maxiter, bint verbose, parameters=None, bint release_gil=False, bint keep_pairs=False):
    # Returns (x, f, g, status, nIter, funEval) and, with keep_pairs, the
    # outcome's stop reason, the stored pairs s, y ((k, n) arrays) and the
    # gradient of f at x after them.
    cdef cnp.ndarray x, g, gradient
    cdef SolveOutcome outcome
    check_arguments(num_corr, x0, lb, ub)
    state.start(fg, None, None, x0.size, 0)
    x = _ones(state.num_var)
    g = _ones(state.num_var)
    cdef ProblemData problem = _problem(state, x0, lb, ub, None, None, None)
    cdef SolverSettings settings = _settings(tol, 0, num_corr, maxiter, verbose, parameters, keep_pairs)
    outcome.x = <double*>cnp.PyArray_DATA(x)
    outcome.g = <double*>cnp.PyArray_DATA(g)
    if keep_pairs:
        gradient = np.empty(state.num_var)
        outcome.gradient = <double*>cnp.PyArray_DATA(gradient)
    _run(state, problem, settings, outcome, False, release_gil)
    if not keep_pairs:
        return x, outcome.f, g, outcome.status, outcome.iter, outcome.funEval
    s = _owning_array(outcome.s, outcome.pairs, state.num_var)
    y = _owning_array(outcome.yPairs, outcome.pairs, state.num_var)
    return x, outcome.f, g, outcome.status, outcome.iter, outcome.funEval, outcome.stopReason, s, y, gradient


cdef tuple run_constrained(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                           double[:] cl, double[:] cu, double tol, double constraintsTol, int num_corr, int maxiter,
                           bint verbose, parameters=None, bint release_gil=False, bint with_stop_reason=False,
                           second_order=None):
    # second_order: None, or (jvp, jacobian, hessp, chvp[, pattern]) with None where not given.
    cdef cnp.ndarray x, y, g
    cdef SolveOutcome outcome
    check_arguments(num_corr, x0, lb, ub, y0, cl, cu)
    state.start(fg, c, cjprod, x0.size, y0.size)
    jvp, jacobian, hessp, chvp, pattern = (tuple(second_order or ()) + (None,) * 5)[:5]
    state.second_order(jvp, jacobian, hessp, chvp)
    x = _ones(state.num_var)
    y = _ones(state.num_const)
    g = _ones(state.num_var)
    cdef ProblemData problem = _problem(state, x0, lb, ub, y0, cl, cu)
    if pattern is not None:
        _assign_pattern(problem.secondOrder.jacobianPattern, pattern[0], pattern[1], state.num_const, state.num_var)
    cdef SolverSettings settings = _settings(tol, constraintsTol, num_corr, maxiter, verbose, parameters, False)
    outcome.x = <double*>cnp.PyArray_DATA(x)
    outcome.g = <double*>cnp.PyArray_DATA(g)
    outcome.y = <double*>cnp.PyArray_DATA(y)
    _run(state, problem, settings, outcome, True, release_gil)
    result = (x, y, outcome.f, g, outcome.slack, outcome.status, outcome.iter, outcome.funEval, outcome.inner)
    if not with_stop_reason:
        return result
    cdef EvaluationCounts counts = outcome.counts
    return result + (outcome.stopReason, {
        "f": counts.objective, "c": counts.constraints, "jtv": counts.transposedJacobianProducts,
        "jvp": counts.jacobianProducts, "hessp": counts.objectiveHessianProducts,
        "chvp": counts.constraintHessianProducts, "jacobian": counts.jacobians, "cg": outcome.cgIterations})


cdef int _assign_pattern(SparseMatrix& target, indptr_in, indices_in, int m, int n) except -1:
    # Compressed rows (indptr, indices) of an m x n pattern, its values ones, into the library's matrix.
    cdef int[::1] indptr = np.ascontiguousarray(indptr_in, dtype=np.int32)
    cdef int[::1] indices = np.ascontiguousarray(indices_in, dtype=np.int32)
    cdef double[::1] ones = np.ones(indices.shape[0])
    if indptr.shape[0] != m + 1 or indptr[m] != indices.shape[0]:
        raise ValueError(f"the Jacobian's pattern has {indptr.shape[0] - 1} rows and {indices.shape[0]} entries; "
                         f"expected {m} rows in compressed sparse rows")
    assignCsr(target, m, n, indices.shape[0], &indptr[0], &indices[0] if indices.shape[0] > 0 else NULL,
              &ones[0] if indices.shape[0] > 0 else NULL)
    return 0


def column_groups(indptr, indices, int m, int n, bint set_aside_dense_rows=True):
    """The library's column colouring of an m x n pattern given as compressed rows (indptr, indices).

    Returns (groups, group_of, dense_rows, longest_row): the number of groups of columns that
    share no row outside the dense rows, each column's group (-1 for a column without entries
    there), the rows set aside for products J^T e_i, and the most entries of a row outside them.
    """
    cdef SparseMatrix pattern
    _assign_pattern(pattern, indptr, indices, m, n)
    cdef ColumnColouring colouring = colourColumns(pattern, set_aside_dense_rows)
    group_of = np.array(colouring.groupOf, dtype=np.int64) if n > 0 else np.empty(0, dtype=np.int64)
    dense_rows = np.array(colouring.denseRows, dtype=np.int64) if colouring.denseRows.size() else \
        np.empty(0, dtype=np.int64)
    return colouring.groups, group_of, dense_rows, colouring.longestRow


cdef cnp.ndarray _ones(int n):
    return np.ones(n, dtype=np.double)


cdef void _delete_matrix(object capsule) noexcept:
    cdef Matrix* owned = <Matrix*>PyCapsule_GetPointer(capsule, NULL)
    del owned


cdef cnp.ndarray _owning_array(Matrix& values, cnp.npy_intp rows, cnp.npy_intp cols):
    # A (rows, cols) array over the first `rows` columns of the library's
    # column-major cols x capacity matrix (column a is row a of the array),
    # without a copy: the matrix moves to the heap, owned by the array's base.
    if rows == 0:
        return np.empty((0, cols))
    cdef Matrix* owned = new Matrix()
    owned.swap(values)
    try:
        base = PyCapsule_New(owned, NULL, <void (*)(object) noexcept>_delete_matrix)
    except BaseException:
        del owned
        raise
    cdef cnp.npy_intp shape[2]
    shape[0] = rows
    shape[1] = cols
    cdef cnp.ndarray array = cnp.PyArray_SimpleNewFromData(2, shape, cnp.NPY_DOUBLE, owned.data())
    cnp.set_array_base(array, base)
    return array


cdef int _flush_python_stdout() except -1:
    cdef PyObject* out = PySys_GetObject("stdout")
    if out != NULL and <object>out is not None:
        (<object>out).flush()
    return 0


# --- the trampolines --------------------------------------------------------------------------------

cdef int _trace(item) except -1:
    # Python's and the library's output share file descriptor 1 through two
    # buffers; flushing both keeps the trace in order with the progress table.
    fflush(stdout)
    print(item)
    _flush_python_stdout()
    return 0


# The solver's storage is freed or reused as the solve moves on, so a
# zero-copy view of one of its vectors that a user's function kept (in a list
# of iterates, a closure, or the traceback of an exception it raised) would
# point at released memory. Every call gets a fresh array over an InputVector's
# buffer instead; the buffer is reused while nothing else refers to it and left
# to whoever kept it otherwise, so a kept array stays valid and holds the point
# of its call. What the function writes into the array stays there: the
# solver's vectors are its own.

cdef void _reset_input(InputVector* input_vector, cnp.npy_intp n) noexcept:
    Py_XDECREF(input_vector.owner)
    input_vector.owner = NULL
    input_vector.data = NULL
    input_vector.n = n


cdef object _input_array(InputVector* input_vector, const double* p):
    # Shape (n,), float64, writable, with the buffer as its base.
    if p == NULL:
        raise ValueError("Cannot create an array of a NULL pointer")
    if input_vector.owner == NULL or _Py_REFCNT(input_vector.owner) != 1:
        owner = cnp.PyArray_SimpleNew(1, &input_vector.n, cnp.NPY_DOUBLE)
        Py_XDECREF(input_vector.owner)
        input_vector.owner = <PyObject*>owner
        Py_XINCREF(input_vector.owner)
        input_vector.data = <double*>cnp.PyArray_DATA(owner)
    memcpy(input_vector.data, p, input_vector.n * sizeof(double))
    cdef cnp.ndarray array = cnp.PyArray_SimpleNewFromData(1, &input_vector.n, cnp.NPY_DOUBLE, input_vector.data)
    cnp.set_array_base(array, <object>input_vector.owner)
    return array


cdef void _fill_nan(double* out, int n) noexcept:
    # The output of a call that failed: NaN makes the solver treat the point as
    # one where the function is undefined (a non-finite start, or a trial point
    # that the line search backs off from) instead of taking stale or zero
    # values for the function's own.
    cdef int i
    for i in range(n):
        out[i] = NAN


cdef int _copy_result(result, double* out, int n) except -1:
    # One block copy of n doubles from a 1-D C-contiguous float64 ndarray.
    cdef cnp.ndarray a
    if cnp.PyArray_Check(result):
        a = <cnp.ndarray>result
        if (cnp.PyArray_NDIM(a) == 1 and cnp.PyArray_TYPE(a) == cnp.NPY_DOUBLE
                and cnp.PyArray_ISNOTSWAPPED(a) and cnp.PyArray_IS_C_CONTIGUOUS(a)
                and cnp.PyArray_DIM(a, 0) >= n):
            memcpy(out, cnp.PyArray_DATA(a), n * sizeof(double))
            return 0
    return _copy_result_checked(result, out, n)


cdef int _copy_result_checked(result, double* out, int n) except -1:
    # Off the fast path: the typed buffer raises the precise error (not an
    # ndarray, wrong dimensions, wrong dtype, not C-contiguous), and indexing
    # element n-1 refuses an empty, None or too short result before any copy.
    cdef cnp.ndarray[double, ndim=1, mode="c"] buf = result
    cdef double last = buf[n - 1]
    memcpy(out, cnp.PyArray_DATA(buf), n * sizeof(double))
    return 0


cdef void callback_fg(void* context, const double* x, double& f, double* g) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        x_array = _input_array(&state.fg_x, x)
        if state.trace != NULL and state.trace.fg:
            _trace("callback_fg(*x,&f,*g)")
            _trace(("x=", x_array))
        function_value, gradient = state.fg(x_array)
        if state.trace != NULL and state.trace.fg:
            _trace(("f=", function_value))
            _trace(("g=", gradient))
        f = function_value
        _copy_result(gradient, g, state.num_var)
    except BaseException as error:
        _failed_call(state, error, "callback_fg", g, state.num_var)


cdef void callback_c(void* context, const double* x, double* c) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        x_array = _input_array(&state.c_x, x)
        if state.trace != NULL and state.trace.c:
            _trace("callback_c(*x, *c)")
            _trace(("x=", x_array))
        result = state.c(x_array)
        if state.trace != NULL and state.trace.c:
            _trace(("c=", result))
        _copy_result(result, c, state.num_const)
    except BaseException as error:
        _failed_call(state, error, "callback_c", c, state.num_const)


cdef void callback_cjprod(void* context, const double* x, const double* v, double* g) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        x_array = _input_array(&state.cjprod_x, x)
        v_array = _input_array(&state.cjprod_v, v)
        if state.trace != NULL and state.trace.cjprod:
            _trace("callback_cjprod(*x, *v, *g)")
            _trace(("x=", x_array))
            _trace(("v=", v_array))
        result = state.cjprod(x_array, v_array)
        if state.trace != NULL and state.trace.cjprod:
            _trace(("g=", len(result), state.num_var, result))
        _copy_result(result, g, state.num_var)
    except BaseException as error:
        _failed_call(state, error, "callback_cjprod", g, state.num_var)


cdef void callback_jvp(void* context, const double* x, const double* v, double* out) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        result = state.jvp(_input_array(&state.jvp_x, x), _input_array(&state.jvp_v, v))
        _copy_result(result, out, state.num_const)
    except BaseException as error:
        _failed_call(state, error, "callback_jvp", out, state.num_const)


cdef void callback_jacobian(void* context, const double* x, SparseMatrix& jacobian) noexcept with gil:
    # The compressed sparse rows of the matrix (indptr, indices, data), read as int32 and float64.
    cdef SolveState state = <SolveState>context
    cdef int[::1] indptr, indices
    cdef double[::1] values
    try:
        result = state.jacobian(_input_array(&state.jacobian_x, x))
        indptr = np.ascontiguousarray(result.indptr, dtype=np.int32)
        indices = np.ascontiguousarray(result.indices, dtype=np.int32)
        values = np.ascontiguousarray(result.data, dtype=np.double)
        if tuple(result.shape) != (state.num_const, state.num_var) or indptr.shape[0] != state.num_const + 1 \
                or indices.shape[0] != values.shape[0] or indptr[state.num_const] != values.shape[0]:
            raise ValueError(f"the sparse Jacobian has shape {result.shape} and {values.shape[0]} entries; "
                             f"expected ({state.num_const}, {state.num_var}) in compressed sparse rows")
        assignCsr(jacobian, state.num_const, state.num_var, values.shape[0], &indptr[0],
                  &indices[0] if indices.shape[0] > 0 else NULL, &values[0] if values.shape[0] > 0 else NULL)
    except BaseException as error:
        _failed_call(state, error, "callback_jacobian", NULL, 0)


cdef void callback_hessp(void* context, const double* x, const double* v, double* out) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        result = state.hessp(_input_array(&state.hessp_x, x), _input_array(&state.hessp_v, v))
        _copy_result(result, out, state.num_var)
    except BaseException as error:
        _failed_call(state, error, "callback_hessp", out, state.num_var)


cdef void callback_chvp(void* context, const double* x, const double* y, const double* v,
                        double* out) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        result = state.chvp(_input_array(&state.chvp_x, x), _input_array(&state.chvp_y, y),
                            _input_array(&state.chvp_v, v))
        _copy_result(result, out, state.num_var)
    except BaseException as error:
        _failed_call(state, error, "callback_chvp", out, state.num_var)


cdef cbool callback_iter(void* context, const double* x) noexcept with gil:
    cdef SolveState state = <SolveState>context
    if state.stopped:
        return True
    if state.iteration is None:
        return False
    try:
        return bool(state.iteration(_input_array(&state.iteration_x, x)))
    except BaseException as error:
        _failed_call(state, error, "callback_iter", NULL, 0)
        return True


cdef void _failed_call(SolveState state, error, const char* trampoline, double* out, int n) noexcept:
    # An exception in a trampoline. Ctrl-C stops the solve after this
    # iteration with the outputs as they are; anything else is reported and the
    # output reads NaN (below). With propagate_errors the first exception is
    # kept for the solve function to raise, and the solve ends as soon as the
    # trampoline has returned.
    cdef bytes context
    if state.propagate_errors:
        if state.pending_error is None:
            state.pending_error = error
        state.aborting = 1
    elif isinstance(error, KeyboardInterrupt):
        _trace("User pressed CTRL-C.")
        state.stopped = True
        return
    else:
        context = f"{state.reporter}.{trampoline.decode()}".encode()
        report_unraisable(error, context)
    _fill_nan(out, n)


# --- the front end's solve functions ------------------------------------------------------------------

# The front end's solves release the interpreter lock while the library works, for other threads,
# from this many variables on: below, the library's work between two calls of the user's functions
# takes less time than taking the lock back for each call (about a tenth of a tiny solve's time).
cdef enum:
    RELEASE_GIL_FROM = 1000

cdef dict _parameters(parameters, bint verbose):
    # The solvers' own diagnostics (a line search ending at its largest step, ...) never: the front
    # end prints its progress table and its message, nothing else.
    named = {"diagnostics": 0.0}
    if parameters:
        named.update(parameters)
    return named


def solve_bounded(fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr, int maxiter,
                  bint verbose, iteration=None, parameters=None):
    """Minimise under bounds.

    Returns (x, f, g, status, n_iter, fun_eval, stop_reason, s, y, gradient):
    those of solve_unconstrained, the test that ended the solve, the stored
    correction pairs, oldest first, as (k, n) arrays that own the library's
    copy of them, and the gradient of f at x. ``parameters`` maps further
    solver parameter names to values.
    """
    return run_bounded(SolveState(True, iteration), fg, x0, lb, ub, tol, num_corr, maxiter, verbose,
                       _parameters(parameters, verbose), x0.shape[0] >= RELEASE_GIL_FROM, True)


def solve_constrained(fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                      double[:] cl, double[:] cu, double tol, double constraints_tol, int num_corr,
                      int maxiter, bint verbose, iteration=None, parameters=None, second_order=None):
    """Minimise under bounds and constraints.

    Returns the nine items of Tavo.solve_constrained, how the outer loop
    ended (AugmentedLagrangian::StopReason) and a dict of the counts of every
    kind of evaluation (f, c, jtv, jvp, hessp, chvp, jacobian) with the
    conjugate-gradient iterations (cg). ``second_order`` is None or
    (jvp, jacobian, hessp, chvp), each a callable or None: J(x) v, J(x) as
    compressed sparse rows (indptr, indices, data, shape), the Hessian of f
    times v, and sum_i y_i (Hessian of c_i) v; a fifth item, where given and not None,
    is the fixed pattern of J as compressed rows (indptr, indices), from which the
    library forms J where no jacobian is given.
    """
    return run_constrained(SolveState(True, iteration), fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol,
                           constraints_tol, num_corr, maxiter, verbose, _parameters(parameters, verbose), True, True,
                           second_order)


cdef class PairObjective:
    """fun(x, *args), returning (f, gradient), as the front end hands it to the solvers.

    Counts its calls (``nfev``) and keeps the last f and gradient (``f``, ``g``); with
    ``keep_point`` also a copy of the last point (``x``, None otherwise). The usual result, a float
    and a C-contiguous float64 vector of n entries, is taken as it is; any other goes through
    ``convert(result)``, which returns (f, gradient) or raises the front end's message.
    """
    cdef readonly object fun
    cdef readonly tuple args
    cdef readonly object convert
    cdef readonly cnp.npy_intp n
    cdef public Py_ssize_t nfev
    cdef public double f
    cdef public object g
    cdef public object x
    cdef bint keep_point

    def __init__(self, fun, tuple args, cnp.npy_intp n, convert, bint keep_point):
        self.fun, self.args, self.n, self.convert = fun, args, n, convert
        self.keep_point = keep_point
        self.nfev = 0
        self.f = NAN
        self.g = None
        self.x = None

    def __call__(self, x):
        self.nfev += 1
        # The point is kept before fun sees it: fun may change its array.
        if self.keep_point:
            self._keep(x)
        result = self.fun(x, *self.args) if self.args else self.fun(x)
        cdef double f
        if type(result) is tuple and len(<tuple>result) == 2 and isinstance((<tuple>result)[0], float) \
                and _is_vector((<tuple>result)[1], self.n):
            f = (<tuple>result)[0]
            g = (<tuple>result)[1]
        else:
            f, g = self.convert(result)
        self.f = f
        self.g = g
        return f, g

    cdef int _keep(self, x) except -1:
        # A copy into a buffer of its own: holding the solver's array would
        # make the trampoline allocate a new one for every call.
        if self.x is None:
            self.x = np.empty(self.n)
        if _is_vector(x, self.n):
            memcpy(cnp.PyArray_DATA(<cnp.ndarray>self.x), cnp.PyArray_DATA(<cnp.ndarray>x), self.n * sizeof(double))
        else:
            self.x[...] = x
        return 0


cdef inline bint _is_vector(value, cnp.npy_intp n):
    # A C-contiguous float64 ndarray of shape (n,) in native byte order.
    if not cnp.PyArray_CheckExact(value):
        return False
    cdef cnp.ndarray a = <cnp.ndarray>value
    return (cnp.PyArray_NDIM(a) == 1 and cnp.PyArray_DIM(a, 0) == n and cnp.PyArray_TYPE(a) == cnp.NPY_DOUBLE
            and cnp.PyArray_ISNOTSWAPPED(a) and cnp.PyArray_IS_C_CONTIGUOUS(a))


# --- the library's codes and defaults -----------------------------------------------------------------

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
STRATEGIES = {"primal-dual": <int>Strategy.PRIMAL_DUAL, "safeguarded": <int>Strategy.SAFEGUARDED,
              "classic": <int>Strategy.CLASSIC}
# The solvers of the safeguarded loop's subproblems, the front end's default first.
SUBPROBLEMS = {"newton": <int>Subproblem.NEWTON, "lbfgsb": <int>Subproblem.LBFGSB}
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
