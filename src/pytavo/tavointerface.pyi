"""
 Note: Not thread safe ;)
"""
# The types of the raw module and the documentation of its class and methods, for type checkers,
# editors and the API reference. The compiled module itself carries no docstrings on Tavo and
# its methods: its face is fixed, down to Tavo.__doc__ being None.
from typing import Any, Callable, Optional, Tuple

import numpy as np
import numpy.typing as npt

Vector = npt.NDArray[np.float64]

class Tavo:
    """The solver object of the raw interface: float64 arrays in, tuples out.

    It holds no data. The three debug flags are process-wide: they stay in force for every
    ``Tavo`` object until another ``Tavo`` is constructed, and the trace goes to standard
    output through ``print``.

    Parameters
    ----------
    debug_fg : bool, optional
        Print every call of the objective: ``callback_fg(*x,&f,*g)``, then ``('x=', x)``,
        ``('f=', f)`` and ``('g=', g)``.
    debug_c : bool, optional
        The same for the constraint function of :meth:`solve_constrained`.
    debug_cjprod : bool, optional
        The same for the product J(x)^T v of :meth:`solve_constrained`.

    Notes
    -----
    One solve may run in the process at a time: a solve started while another runs, from
    inside a user's function or from another thread, raises ``RuntimeError``.
    """

    def __init__(self, debug_fg: Any = False, debug_c: Any = False, debug_cjprod: Any = False) -> None: ...
    def solve_unconstrained(self, fg: Callable[[Vector], Tuple[float, Vector]], x0: Vector, lb: Vector,
                            ub: Vector, tol: float, num_corr: int, maxiter: int,
                            verbose: bool) -> Tuple[Vector, float, Vector, int, int, int]:
        """Minimise f(x) subject to lb <= x <= ub with L-BFGS-B.

        Parameters
        ----------
        fg : callable
            ``fg(x) -> (f, g)``: the value (anything ``float()`` accepts) and the gradient, a 1-D
            C-contiguous float64 array of at least n elements. ``x`` is a float64 array of shape
            (n,), a copy of the solver's point that the function may keep.
        x0 : ndarray, shape (n,)
            Starting point, a writable contiguous float64 array; it is not changed. A start
            outside the bounds is projected into them.
        lb, ub : ndarray, shape (n,)
            Lower and upper bounds, writable contiguous float64 arrays of at least n elements;
            ``-np.inf`` and ``np.inf`` for a missing bound.
        tol : float
            Stop when the largest entry of the projected gradient falls below it ("pgtol").
        num_corr : int
            Correction pairs kept by the limited-memory model, at least 1.
        maxiter : int
            Iteration limit.
        verbose : bool
            Print the progress table and the reason for stopping.

        Returns
        -------
        x : ndarray, shape (n,)
            The final point.
        f : float
            The objective's value at ``x``.
        g : ndarray, shape (n,)
            The projected gradient x - P(x - grad f(x)) at ``x``, P the projection onto the box.
        status : int
            0 solved, 1 limit reached or no acceptable step, 2 unbounded, 3 infeasible bounds,
            4 numerical error, 5 f or its gradient not finite at the start, 6 stopped by Ctrl-C.
        nIter : int
            Iterations.
        funEval : int
            Evaluations of ``fg``.

        Raises
        ------
        TypeError, ValueError, IndexError
            Unusable arguments (a list for an array, another dtype, a read-only, strided, empty
            or too short array, ``num_corr`` below 1), before anything is evaluated.
        RuntimeError
            Another solve is running in the process.

        Notes
        -----
        Once the solve has started the method returns its tuple. An exception raised by ``fg``,
        or a result of the wrong type or shape, is printed with its traceback, handed to
        ``sys.unraisablehook`` as ``tavointerface.callback_fg`` and ignored; the gradient then
        reads NaN, as if f were undefined at that point. Ctrl-C inside ``fg`` prints
        "User pressed CTRL-C." and ends the solve after the current iteration with status 6.
        """
    def solve_constrained(self, fg: Callable[[Vector], Tuple[float, Vector]], x0: Vector, lb: Vector,
                          ub: Vector, y0: Vector, c: Callable[[Vector], Vector],
                          cjprod: Callable[[Vector, Vector], Vector], cl: Vector, cu: Vector, tol: float,
                          constraintsTol: float, num_corr: int, maxiter: int,
                          verbose: bool) -> Tuple[Vector, Vector, float, Vector, float, int, int, int, int]:
        """Minimise f(x) subject to lb <= x <= ub and cl <= c(x) <= cu with an augmented Lagrangian.

        Each outer iteration minimises the augmented Lagrangian over the box with L-BFGS-B, then
        updates the multipliers and, unless the violation has halved, doubles the penalty. The
        constraints enter only through c(x) and the products J(x)^T v.

        Parameters
        ----------
        fg : callable
            ``fg(x) -> (f, g)``, as for :meth:`solve_unconstrained`.
        x0, lb, ub : ndarray, shape (n,)
            Starting point and variable bounds, writable contiguous float64 arrays.
        y0 : ndarray, shape (m,)
            Starting multipliers, one per constraint; m = ``y0.size`` is at least 1.
        c : callable
            ``c(x)``: the m constraint values, a 1-D C-contiguous float64 array.
        cjprod : callable
            ``cjprod(x, v)``: J(x)^T v for v of shape (m,), a float64 array of n entries, J the
            m x n Jacobian of c.
        cl, cu : ndarray, shape (m,)
            Bounds of c(x), at least m entries (the first m are used); equal for an equality,
            ``-np.inf`` or ``np.inf`` for a missing side.
        tol : float
            Projected-gradient tolerance of each inner solve.
        constraintsTol : float
            Largest accepted constraint violation and complementarity.
        num_corr : int
            Correction pairs kept by the inner solver, at least 1.
        maxiter : int
            Limit on outer iterations.
        verbose : bool
            Print the outer loop's progress and the inner solver's table.

        Returns
        -------
        x : ndarray, shape (n,)
            The final point.
        y : ndarray, shape (m,)
            The final multipliers: positive for a constraint held at its upper bound, negative
            at its lower bound.
        f : float
            f(x).
        g : ndarray, shape (n,)
            The projected gradient of the last augmented subproblem at ``x``.
        slack : float
            The last complementarity measure.
        status : int
            0 solved, 1 feasible but not optimal to tolerance or ``maxiter`` reached, 2
            unbounded, 3 infeasible, 4 numerical error, 5 not finite at the start of an inner
            solve, 6 stopped by Ctrl-C.
        nIter : int
            Outer iterations.
        funEval : int
            Evaluations of ``fg`` over all inner solves.
        nInner : int
            Inner iterations over all inner solves.

        Raises
        ------
        TypeError, ValueError, IndexError
            Unusable arguments, as for :meth:`solve_unconstrained`; also ``cl`` or ``cu`` shorter
            than ``y0`` and an empty ``y0``.
        RuntimeError
            Another solve is running in the process.

        Notes
        -----
        Exceptions raised by ``fg``, ``c`` or ``cjprod`` are reported as for
        :meth:`solve_unconstrained` (as ``tavointerface.callback_c`` and
        ``tavointerface.callback_cjprod``), and the output of the failed call reads NaN.
        """
    def __reduce__(self) -> Tuple[Any, ...]: ...
    def __setstate__(self, state: Optional[tuple]) -> None: ...
