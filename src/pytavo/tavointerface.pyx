# distutils: language = c++
# cython: language_level=3
"""
 Note: Not thread safe ;)
"""
# The extension module: class Tavo with its two solve methods, the module
# state that the solvers' plain-function trampolines read, and the trampolines
# themselves. All numerics live in the solver library; this module converts
# arguments, hands the solver's vectors to Python as NumPy arrays and copies
# the user's results back.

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

ctypedef void (*FgFunction)(const double* x, double& f, double* g) noexcept
ctypedef cbool (*IterFunction)(const double* x) noexcept
ctypedef void (*ConstraintsFunction)(const double* x, double* c) noexcept
ctypedef void (*JacobianProductFunction)(const double* x, const double* v, double* g) noexcept

# The plain functions below convert to the library's std::function parameters.
cdef extern from "pytavointerface.h":
    void solve(FgFunction fg, IterFunction callback, int num_var, double* x0, double* lb, double* ub,
               int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
               double tol, int maxiter, cbool verbose) except +
    void solveConstrained(FgFunction fg, IterFunction callback, int num_var, double* x0, double* lb,
                          double* ub, int num_const, double* y0, double* lbC, double* ubC,
                          ConstraintsFunction cf, JacobianProductFunction cJprod, int num_corr,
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
cdef InputVector fg_x, c_x, cjprod_x, cjprod_v

# Layout checksum of a class without stored fields.
cdef long long PICKLE_CHECKSUM = 0xd41d8cd


cdef class Tavo:
    def __init__(self, debug_fg=False, debug_c=False, debug_cjprod=False):
        global verbose_fg, verbose_c, verbose_cjprod
        verbose_fg = debug_fg
        verbose_c = debug_c
        verbose_cjprod = debug_cjprod

    def solve_constrained(self, fg, double[:] x0, double[:] lb, double[:] ub, double[:] y0, c, cjprod,
                          double[:] cl, double[:] cu, double tol, double constraintsTol, int num_corr,
                          int maxiter, bint verbose):
        _claim_solver()
        try:
            return _solve_constrained(fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol, num_corr,
                                      maxiter, verbose)
        finally:
            _release_solver()

    def solve_unconstrained(self, fg, double[:] x0, double[:] lb, double[:] ub, double tol, int num_corr,
                            int maxiter, bint verbose):
        _claim_solver()
        try:
            return _solve_unconstrained(fg, x0, lb, ub, tol, num_corr, maxiter, verbose)
        finally:
            _release_solver()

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
    solve(callback_fg, callback_iter, global_num_var, x0_data, lb_data, ub_data, num_corr,
          <double*>cnp.PyArray_DATA(x), f, <double*>cnp.PyArray_DATA(g), status, nIter, funEval,
          tol, maxiter, verbose)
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
    solveConstrained(callback_fg, callback_iter, global_num_var, x0_data, lb_data, ub_data,
                     global_num_const, y0_data, cl_data, cu_data, callback_c, callback_cjprod,
                     num_corr, <double*>cnp.PyArray_DATA(x), <double*>cnp.PyArray_DATA(y), f,
                     <double*>cnp.PyArray_DATA(g), slack, status, nIter, funEval, nInner, tol,
                     constraintsTol, maxiter, verbose)
    return x, y, f, g, slack, status, nIter, funEval, nInner


cdef int _apply_pickled_state(Tavo obj, state) except -1:
    # The state of a plain Tavo is empty; a Python subclass carries its __dict__.
    cdef object state_type = type(state)
    if state is not None and state_type is not tuple:
        raise TypeError("Expected tuple, got %.200s" % (<PyTypeObject*>state_type).tp_name.decode())
    if len(state) > 0 and hasattr(obj, "__dict__"):
        obj.__dict__.update(state[0])
    return 0


cdef int _claim_solver() except -1:
    # Test and set with the interpreter lock held and no Python code between:
    # a solve from a callback or from another thread is refused before it
    # touches the state of the running one.
    global solving
    if solving:
        raise RuntimeError("a tavointerface solve is already running in this process; "
                           "only one solve may run at a time")
    solving = True
    return 0


cdef void _release_solver() noexcept:
    global solving
    solving = False
    # The buffers are released with the solve; arrays that the user kept keep theirs.
    _reset_input(&fg_x, 0)
    _reset_input(&c_x, 0)
    _reset_input(&cjprod_x, 0)
    _reset_input(&cjprod_v, 0)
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
    except KeyboardInterrupt:
        # The solve stops after this iteration; the outputs keep their contents.
        _report_interrupt()
    except BaseException as error:
        report_unraisable(error, "tavointerface.callback_fg")
        _fill_nan(g, global_num_var)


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
    except KeyboardInterrupt:
        _report_interrupt()
    except BaseException as error:
        report_unraisable(error, "tavointerface.callback_c")
        _fill_nan(c, global_num_const)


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
    except KeyboardInterrupt:
        _report_interrupt()
    except BaseException as error:
        report_unraisable(error, "tavointerface.callback_cjprod")
        _fill_nan(g, global_num_var)


cdef cbool callback_iter(const double* x) noexcept:
    return stopped
