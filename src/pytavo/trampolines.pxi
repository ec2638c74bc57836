# Shared by the extension modules built from the solver library: the module
# state that the solvers' plain-function trampolines read, the trampolines
# themselves and the two solve functions. Each module that includes this file
# has a state of its own. A module that sets `propagate_errors` ends a solve at
# the first exception raised by a user's function (or by the per-iteration
# hook) and raises it from the solve function; otherwise the exception is
# reported and the solve goes on, as tavointerface documents.

cimport numpy as cnp
from cpython.object cimport PyObject, PyTypeObject
from cpython.ref cimport Py_XDECREF, Py_XINCREF, _Py_REFCNT
from libc.math cimport NAN
from libc.stdio cimport fflush, stdout
from libc.string cimport memcpy
from libcpp cimport bool as cbool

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

cdef extern from "abortable.h":
    ctypedef void (*FgFunction)(const double* x, double& f, double* g) noexcept
    ctypedef cbool (*IterFunction)(const double* x) noexcept
    ctypedef void (*ConstraintsFunction)(const double* x, double* c) noexcept
    ctypedef void (*JacobianProductFunction)(const double* x, const double* v, double* g) noexcept
    # The library's std::function parameters.
    cppclass FgCallable:
        pass
    cppclass IterCallable:
        pass
    cppclass ConstraintsCallable:
        pass
    cppclass JacobianProductCallable:
        pass
    FgCallable abortableFg(FgFunction fg, const int* aborting)
    IterCallable abortableIter(IterFunction iteration, const int* aborting)
    ConstraintsCallable abortableConstraints(ConstraintsFunction c, const int* aborting)
    JacobianProductCallable abortableProduct(JacobianProductFunction product, const int* aborting)

cdef extern from "pytavointerface.h":
    void solve(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
               int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
               double tol, int maxiter, cbool verbose) except +
    void solveConstrained(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb,
                          double* ub, int num_const, double* y0, double* lbC, double* ubC,
                          ConstraintsCallable cf, JacobianProductCallable cJprod, int num_corr,
                          double* x, double* y, double& f, double* g, double& slack, int& status,
                          int& iter, int& funEval, int& inner, double tol, double constraintsTol,
                          int maxiter, cbool verbose) except +


# Process-wide state read by the trampolines, which carry no context of their
# own. None of it is visible from Python.
cdef object global_fg = None
cdef object global_c = None
cdef object global_cjprod = None
cdef int global_num_var = 0
cdef int global_num_const = 0
cdef bint verbose_fg = False
cdef bint verbose_c = False
cdef bint verbose_cjprod = False
cdef bint stopped = False
# Called with the current point once per solver iteration; a true result ends
# the solve (status 6). None: no hook.
cdef object global_iteration = None
# Set by a module that raises the user's exceptions from its solve functions.
cdef bint propagate_errors = False
# With propagate_errors: the first exception of the running solve, and the
# flag that makes the wrapped trampolines end the solve.
cdef object pending_error = None
cdef int aborting = 0
# The module's name in messages.
cdef str module_name = "tavointerface"
# True while a solve runs: the state above and the line search's saved state
# serve one solve at a time.
cdef bint solving = False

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


# One for each vector argument of the trampolines.
cdef InputVector fg_x, c_x, cjprod_x, cjprod_v, iteration_x

cdef tuple _solve_unconstrained(fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr,
                                int maxiter, bint verbose):
    global global_fg, global_num_var, stopped
    cdef cnp.ndarray x, g
    cdef double f
    cdef int status = 0, nIter = 0, funEval = 0

    # Refuse what the solver could not read safely before anything changes.
    _check_correction_pairs(num_corr)
    if x0 is not None:
        _check_bounds("lb", lb, "x0", x0.shape[0])
        _check_bounds("ub", ub, "x0", x0.shape[0])
    _check_contiguous("x0", x0)
    _check_contiguous("lb", lb)
    _check_contiguous("ub", ub)

    global_num_var = x0.size
    x = _ones(global_num_var)
    f = 0.0
    g = _ones(global_num_var)
    global_fg = fg
    stopped = False
    _make_input_vectors()

    # Indexing refuses an empty array (or None), after the state has been replaced.
    cdef double* x0_data = &x0[0]
    cdef double* lb_data = &lb[0]
    cdef double* ub_data = &ub[0]

    _flush_python_stdout()
    try:
        solve(abortableFg(callback_fg, &aborting), abortableIter(callback_iter, &aborting), global_num_var,
              x0_data, lb_data, ub_data, num_corr, <double*>cnp.PyArray_DATA(x), f,
              <double*>cnp.PyArray_DATA(g), status, nIter, funEval, tol, maxiter, verbose)
    except RuntimeError:
        if pending_error is None:
            raise
    # Raised outside the handler, so that the unwinding is not chained to it.
    _raise_pending_error()
    return x, f, g, status, nIter, funEval


cdef tuple _solve_constrained(fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                              double[:] cl, double[:] cu, double tol, double constraintsTol, int num_corr,
                              int maxiter, bint verbose):
    global global_fg, global_c, global_cjprod, global_num_var, global_num_const, stopped
    cdef cnp.ndarray x, y, g
    cdef double f = 0.0
    cdef double slack = 0.0
    cdef int status = 0, nIter = 0, funEval = 0, nInner = 0

    # Refuse what the solver could not read safely before anything changes.
    _check_correction_pairs(num_corr)
    if x0 is not None:
        _check_bounds("lb", lb, "x0", x0.shape[0])
        _check_bounds("ub", ub, "x0", x0.shape[0])
    if y0 is not None:
        _check_bounds("cl", cl, "y0", y0.shape[0])
        _check_bounds("cu", cu, "y0", y0.shape[0])
    _check_contiguous("x0", x0)
    _check_contiguous("lb", lb)
    _check_contiguous("ub", ub)
    _check_contiguous("y0", y0)
    _check_contiguous("cl", cl)
    _check_contiguous("cu", cu)

    global_num_var = x0.size
    global_num_const = y0.size
    global_fg = fg
    global_c = c
    global_cjprod = cjprod
    stopped = False
    _make_input_vectors()
    x = _ones(global_num_var)
    y = _ones(global_num_const)
    g = _ones(global_num_var)

    # Indexing refuses an empty array (or None), after the state has been replaced.
    cdef double* x0_data = &x0[0]
    cdef double* lb_data = &lb[0]
    cdef double* ub_data = &ub[0]
    cdef double* y0_data = &y0[0]
    cdef double* cl_data = &cl[0]
    cdef double* cu_data = &cu[0]

    _flush_python_stdout()
    try:
        solveConstrained(abortableFg(callback_fg, &aborting), abortableIter(callback_iter, &aborting),
                         global_num_var, x0_data, lb_data, ub_data, global_num_const, y0_data, cl_data,
                         cu_data, abortableConstraints(callback_c, &aborting),
                         abortableProduct(callback_cjprod, &aborting), num_corr,
                         <double*>cnp.PyArray_DATA(x), <double*>cnp.PyArray_DATA(y), f,
                         <double*>cnp.PyArray_DATA(g), slack, status, nIter, funEval, nInner, tol,
                         constraintsTol, maxiter, verbose)
    except RuntimeError:
        if pending_error is None:
            raise
    _raise_pending_error()
    return x, y, f, g, slack, status, nIter, funEval, nInner


cdef int _claim_solver() except -1:
    # Test and set with the interpreter lock held and no Python code between:
    # a solve from a callback or from another thread is refused before it
    # touches the state of the running one.
    global solving, pending_error, aborting
    if solving:
        raise RuntimeError(f"a {module_name} solve is already running in this process; "
                           "only one solve may run at a time")
    solving = True
    pending_error = None
    aborting = 0
    return 0


cdef void _release_solver() noexcept:
    global solving, pending_error, global_iteration
    solving = False
    pending_error = None
    global_iteration = None
    # The buffers are released with the solve; arrays that the user kept keep theirs.
    _reset_input(&fg_x, 0)
    _reset_input(&c_x, 0)
    _reset_input(&cjprod_x, 0)
    _reset_input(&cjprod_v, 0)
    _reset_input(&iteration_x, 0)
    # The library prints with C stdio; hand its output over before Python prints again.
    fflush(stdout)


cdef int _check_correction_pairs(int num_corr) except -1:
    if num_corr < 1:
        raise ValueError(f"num_corr must be at least 1, got {num_corr}")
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


cdef int _make_input_vectors() except -1:
    _reset_input(&fg_x, global_num_var)
    _reset_input(&c_x, global_num_var)
    _reset_input(&cjprod_x, global_num_var)
    _reset_input(&cjprod_v, global_num_const)
    _reset_input(&iteration_x, global_num_var)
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


cdef int _report_interrupt() except -1:
    global stopped
    _trace("User pressed CTRL-C.")
    stopped = True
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


cdef void callback_fg(const double* x, double& f, double* g) noexcept:
    try:
        x_array = _input_array(&fg_x, x)
        if verbose_fg:
            _trace("callback_fg(*x,&f,*g)")
            _trace(("x=", x_array))
        function_value, gradient = global_fg(x_array)
        if verbose_fg:
            _trace(("f=", function_value))
            _trace(("g=", gradient))
        f = function_value
        _copy_result(gradient, g, global_num_var)
    except BaseException as error:
        _failed_call(error, "callback_fg", g, global_num_var)


cdef void callback_c(const double* x, double* c) noexcept:
    try:
        x_array = _input_array(&c_x, x)
        if verbose_c:
            _trace("callback_c(*x, *c)")
            _trace(("x=", x_array))
        result = global_c(x_array)
        if verbose_c:
            _trace(("c=", result))
        _copy_result(result, c, global_num_const)
    except BaseException as error:
        _failed_call(error, "callback_c", c, global_num_const)


cdef void callback_cjprod(const double* x, const double* v, double* g) noexcept:
    try:
        x_array = _input_array(&cjprod_x, x)
        v_array = _input_array(&cjprod_v, v)
        if verbose_cjprod:
            _trace("callback_cjprod(*x, *v, *g)")
            _trace(("x=", x_array))
            _trace(("v=", v_array))
        result = global_cjprod(x_array, v_array)
        if verbose_cjprod:
            _trace(("g=", len(result), global_num_var, result))
        _copy_result(result, g, global_num_var)
    except BaseException as error:
        _failed_call(error, "callback_cjprod", g, global_num_var)


cdef cbool callback_iter(const double* x) noexcept:
    if stopped:
        return True
    if global_iteration is None:
        return False
    try:
        return bool(global_iteration(_input_array(&iteration_x, x)))
    except BaseException as error:
        _failed_call(error, "callback_iter", NULL, 0)
        return True


cdef void _failed_call(error, const char* trampoline, double* out, int n) noexcept:
    # An exception in a trampoline. Ctrl-C stops the solve after this
    # iteration with the outputs as they are; anything else is reported and the
    # output reads NaN (below). With propagate_errors the first exception is
    # kept for the solve function to raise, and the solve ends as soon as the
    # trampoline has returned.
    global pending_error, aborting
    cdef bytes context
    if propagate_errors:
        if pending_error is None:
            pending_error = error
        aborting = 1
    elif isinstance(error, KeyboardInterrupt):
        _report_interrupt()
        return
    else:
        context = f"{module_name}.{trampoline.decode()}".encode()
        report_unraisable(error, context)
    _fill_nan(out, n)


cdef int _raise_pending_error() except -1:
    # A solve that a failed call ended raises that call's exception, with the
    # traceback of the user's function.
    global pending_error
    error = pending_error
    pending_error = None
    if error is not None:
        raise error
    return 0
