# Shared by the extension modules built from the solver library: the state of
# one solve (the user's callables, the sizes, the buffers handed to the user's
# functions, a pending exception), the trampolines through which the solvers
# call the user's functions with that state as their context, the argument
# checks and the two solve functions.
#
# A solve whose state sets `propagate_errors` ends at the first exception
# raised by a user's function (or by the per-iteration hook) and raises it from
# the solve function; otherwise the exception is reported and the solve goes
# on, as tavointerface documents.

cimport numpy as cnp
from cpython.object cimport PyObject, PyTypeObject
from cpython.ref cimport Py_XDECREF, Py_XINCREF, _Py_REFCNT
from libc.math cimport NAN
from libc.stdio cimport fflush, stdout
from libc.string cimport memcpy
from libcpp cimport bool as cbool
from libcpp.optional cimport optional
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector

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

cdef extern from "abortable.h" namespace "tavo":
    ctypedef void (*FgFunction)(void* context, const double* x, double& f, double* g) noexcept
    ctypedef cbool (*IterFunction)(void* context, const double* x) noexcept
    ctypedef void (*ConstraintsFunction)(void* context, const double* x, double* c) noexcept
    ctypedef void (*JacobianProductFunction)(void* context, const double* x, const double* v,
                                            double* g) noexcept
    # The library's std::function parameters.
    cppclass FgCallable:
        pass
    cppclass IterCallable:
        pass
    cppclass ConstraintsCallable:
        pass
    cppclass JacobianProductCallable:
        pass
    FgCallable abortableFg(FgFunction fg, void* context, const int* aborting)
    IterCallable abortableIter(IterFunction iteration, void* context, const int* aborting)
    ConstraintsCallable abortableConstraints(ConstraintsFunction c, void* context, const int* aborting)
    JacobianProductCallable abortableProduct(JacobianProductFunction product, void* context,
                                             const int* aborting)

cdef extern from "tavo/pytavointerface.h" namespace "tavo":
    cppclass ProblemData:
        int n
        double* x0
        double* lb
        double* ub
        FgCallable fg
        IterCallable callback
        int m
        double* y0
        double* cl
        double* cu
        ConstraintsCallable c
        JacobianProductCallable cJprod

    cppclass SolverSettings:
        int numCorr
        optional[double] tol
        optional[double] constraintsTol
        optional[int] maxiter
        cbool verbose
        vector[pair[string, double]] parameters
        cbool keepCorrectionPairs

    cppclass SolveOutcome:
        double* x
        double* g
        double* y
        double f
        double slack
        int status
        int iter
        int funEval
        int inner
        int stopReason
        string message
        int pairs
        vector[double] s
        vector[double] yPairs

    void solve(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) \
        except + nogil
    const char* statusName(int status)
    const char* boundedStopName(int reason)
    const char* boundedStopMessage(int reason)
    const char* constrainedStopName(int reason)
    const char* constrainedStopMessage(int reason, int status)
    void solveConstrained(const ProblemData& problem, const SolverSettings& settings,
                          SolveOutcome& outcome) except + nogil


# Trace switches of the module (tavointerface's debug flags): every call of
# the user's functions is printed while one is on. Read at every call.
cdef bint verbose_fg = False
cdef bint verbose_c = False
cdef bint verbose_cjprod = False
# The module's name in messages.
cdef str module_name = "tavointerface"


# A Python-owned copy of one of the solver's vectors, handed to a user's
# function. The solver's own storage is freed or reused as the solve moves on,
# so a zero-copy view that the function kept (in a list of iterates, a closure,
# or the traceback of an exception it raised) would point at released memory.
# Every call gets a fresh array over this buffer instead; the buffer is reused
# while nothing else refers to it and left to whoever kept it otherwise, so a
# kept array stays valid and holds the point of its call. What the function
# writes into the array stays there: the solver's vectors are its own.
cdef struct InputVector:
    PyObject* owner  # float64 array of n doubles, one reference held here; or NULL
    double* data     # its storage
    cnp.npy_intp n


cdef class SolveState:
    """The state of one solve, reached by the trampolines through their context."""
    cdef object fg
    cdef object c
    cdef object cjprod
    # Called with the current point once per solver iteration; a true result
    # ends the solve (status 6). None: no hook.
    cdef object iteration
    cdef int num_var
    cdef int num_const
    # One for each vector argument of the trampolines.
    cdef InputVector fg_x, c_x, cjprod_x, cjprod_v, iteration_x
    # Set by Ctrl-C in a user's function when exceptions are reported: the
    # solve stops after the iteration.
    cdef bint stopped
    # With propagate_errors: the first exception of the solve, and the flag
    # that makes the wrapped trampolines end it.
    cdef bint propagate_errors
    cdef object pending_error
    cdef int aborting

    def __cinit__(self, bint propagate_errors, iteration=None):
        self.propagate_errors = propagate_errors
        self.iteration = iteration

    def __dealloc__(self):
        self.release_inputs()

    cdef void release_inputs(self) noexcept:
        # The buffers go with the solve; arrays that the user kept keep theirs.
        _reset_input(&self.fg_x, 0)
        _reset_input(&self.c_x, 0)
        _reset_input(&self.cjprod_x, 0)
        _reset_input(&self.cjprod_v, 0)
        _reset_input(&self.iteration_x, 0)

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

    cdef ProblemData problem(self, double[:] x0, double[:] lb, double[:] ub, double[:] y0, double[:] cl,
                             double[:] cu) except *:
        # The problem with the trampolines bound to this state. Indexing
        # refuses an empty array (or None).
        cdef ProblemData problem
        cdef void* context = <void*>self
        problem.n = self.num_var
        problem.x0 = &x0[0]
        problem.lb = &lb[0]
        problem.ub = &ub[0]
        problem.fg = abortableFg(callback_fg, context, &self.aborting)
        problem.callback = abortableIter(callback_iter, context, &self.aborting)
        if y0 is not None or cl is not None or cu is not None:
            problem.m = self.num_const
            problem.y0 = &y0[0]
            problem.cl = &cl[0]
            problem.cu = &cu[0]
            problem.c = abortableConstraints(callback_c, context, &self.aborting)
            problem.cJprod = abortableProduct(callback_cjprod, context, &self.aborting)
        return problem

    cdef int raise_pending_error(self) except -1:
        # A solve that a failed call ended raises that call's exception, with
        # the traceback of the user's function.
        error = self.pending_error
        self.pending_error = None
        if error is not None:
            raise error
        return 0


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


cdef tuple _solve_unconstrained(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double tol,
                                int num_corr, int maxiter, bint verbose, parameters=None,
                                bint release_gil=False, bint keep_pairs=False):
    # Returns (x, f, g, status, nIter, funEval) and, with keep_pairs, the
    # outcome's stop reason and stored pairs s, y (k x n arrays) after them.
    cdef cnp.ndarray x, g
    cdef SolveOutcome outcome
    _check_arguments(num_corr, x0, lb, ub)
    state.start(fg, None, None, x0.size, 0)
    x = _ones(state.num_var)
    g = _ones(state.num_var)
    cdef ProblemData problem = state.problem(x0, lb, ub, None, None, None)
    cdef SolverSettings settings = _settings(tol, 0, num_corr, maxiter, verbose, parameters, keep_pairs)
    outcome.x = <double*>cnp.PyArray_DATA(x)
    outcome.g = <double*>cnp.PyArray_DATA(g)
    _run(state, problem, settings, outcome, False, release_gil)
    if not keep_pairs:
        return x, outcome.f, g, outcome.status, outcome.iter, outcome.funEval
    s = np.array(outcome.s, dtype=np.double).reshape(outcome.pairs, state.num_var)
    y = np.array(outcome.yPairs, dtype=np.double).reshape(outcome.pairs, state.num_var)
    return x, outcome.f, g, outcome.status, outcome.iter, outcome.funEval, outcome.stopReason, s, y


cdef tuple _solve_constrained(SolveState state, fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c,
                              cjprod, double[:] cl, double[:] cu, double tol, double constraintsTol,
                              int num_corr, int maxiter, bint verbose, parameters=None,
                              bint release_gil=False, bint with_stop_reason=False):
    cdef cnp.ndarray x, y, g
    cdef SolveOutcome outcome
    _check_arguments(num_corr, x0, lb, ub, y0, cl, cu)
    state.start(fg, c, cjprod, x0.size, y0.size)
    x = _ones(state.num_var)
    y = _ones(state.num_const)
    g = _ones(state.num_var)
    cdef ProblemData problem = state.problem(x0, lb, ub, y0, cl, cu)
    cdef SolverSettings settings = _settings(tol, constraintsTol, num_corr, maxiter, verbose, parameters,
                                             False)
    outcome.x = <double*>cnp.PyArray_DATA(x)
    outcome.g = <double*>cnp.PyArray_DATA(g)
    outcome.y = <double*>cnp.PyArray_DATA(y)
    _run(state, problem, settings, outcome, True, release_gil)
    result = (x, y, outcome.f, g, outcome.slack, outcome.status, outcome.iter, outcome.funEval,
              outcome.inner)
    return result + (outcome.stopReason,) if with_stop_reason else result


cdef int _check_arguments(int num_corr, double[:] x0, double[:] lb, double[:] ub, double[:] y0=None,
                          double[:] cl=None, double[:] cu=None) except -1:
    # Refuses what the solver could not read safely, before anything runs.
    if num_corr < 1:
        raise ValueError(f"num_corr must be at least 1, got {num_corr}")
    if x0 is not None:
        _check_bounds("lb", lb, "x0", x0.shape[0])
        _check_bounds("ub", ub, "x0", x0.shape[0])
    if y0 is not None:
        _check_bounds("cl", cl, "y0", y0.shape[0])
        _check_bounds("cu", cu, "y0", y0.shape[0])
    for name, v in (("x0", x0), ("lb", lb), ("ub", ub), ("y0", y0), ("cl", cl), ("cu", cu)):
        _check_contiguous(name, v)
    return 0


cdef int _check_bounds(str name, double[:] bounds, str of, Py_ssize_t n) except -1:
    # The solver reads n consecutive doubles; an empty array is refused later,
    # at the address of its first element.
    if bounds is not None and 0 < bounds.shape[0] < n:
        raise ValueError(f"{name} has {bounds.shape[0]} elements but {of} has {n}; "
                         f"{name} needs at least as many")
    return 0


cdef int _check_contiguous(str name, double[:] v) except -1:
    if v is not None and v.shape[0] > 1 and v.strides[0] != sizeof(double):
        raise ValueError(f"{name} must be contiguous (for example np.ascontiguousarray({name}))")
    return 0


cdef cnp.ndarray _ones(int n):
    return np.ones(n, dtype=np.double)


cdef int _flush_python_stdout() except -1:
    cdef PyObject* out = PySys_GetObject("stdout")
    if out != NULL and <object>out is not None:
        (<object>out).flush()
    return 0


cdef int _trace(item) except -1:
    # Python's and the library's output share file descriptor 1 through two
    # buffers; flushing both keeps the trace in order with the progress table.
    fflush(stdout)
    print(item)
    _flush_python_stdout()
    return 0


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
        if verbose_fg:
            _trace("callback_fg(*x,&f,*g)")
            _trace(("x=", x_array))
        function_value, gradient = state.fg(x_array)
        if verbose_fg:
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
        if verbose_c:
            _trace("callback_c(*x, *c)")
            _trace(("x=", x_array))
        result = state.c(x_array)
        if verbose_c:
            _trace(("c=", result))
        _copy_result(result, c, state.num_const)
    except BaseException as error:
        _failed_call(state, error, "callback_c", c, state.num_const)


cdef void callback_cjprod(void* context, const double* x, const double* v, double* g) noexcept with gil:
    cdef SolveState state = <SolveState>context
    try:
        x_array = _input_array(&state.cjprod_x, x)
        v_array = _input_array(&state.cjprod_v, v)
        if verbose_cjprod:
            _trace("callback_cjprod(*x, *v, *g)")
            _trace(("x=", x_array))
            _trace(("v=", v_array))
        result = state.cjprod(x_array, v_array)
        if verbose_cjprod:
            _trace(("g=", len(result), state.num_var, result))
        _copy_result(result, g, state.num_var)
    except BaseException as error:
        _failed_call(state, error, "callback_cjprod", g, state.num_var)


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
        context = f"{module_name}.{trampoline.decode()}".encode()
        report_unraisable(error, context)
    _fill_nan(out, n)
