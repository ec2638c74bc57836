# cython: language_level=3
"""The checks of a solve's arguments that the conversions leave out: made in one place, before
the library reads anything."""


cdef int check_arguments(int num_corr, double[:] x0, double[:] lb, double[:] ub, double[:] y0=None,
                         double[:] cl=None, double[:] cu=None) except -1:
    # Refuses what the solver could not read safely: no correction pair, bounds shorter than
    # the start or the multipliers, strided arrays. Empty arrays are refused later, at the
    # address of their first element, as tavointerface specifies.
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
    # The solver reads n consecutive doubles.
    if bounds is not None and 0 < bounds.shape[0] < n:
        raise ValueError(f"{name} has {bounds.shape[0]} elements but {of} has {n}; "
                         f"{name} needs at least as many")
    return 0


cdef int _check_contiguous(str name, double[:] v) except -1:
    if v is not None and v.shape[0] > 1 and v.strides[0] != sizeof(double):
        raise ValueError(f"{name} must be contiguous (for example np.ascontiguousarray({name}))")
    return 0
