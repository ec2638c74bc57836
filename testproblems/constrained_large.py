"""Scalable constrained problems for n = 10³ … 10⁵, with sparse Jacobians.

Each problem gives f with its gradient, c(x), the Jacobian as a fixed
sparsity pattern with values (a SciPy CSR matrix through ``jac``) and J(x)ᵀv
in O(nnz) without forming J; see `SparseConstrainedProblem`.  Sizes are
nominal: a grid or a time mesh is chosen so that n comes as close to the
requested size as its structure allows, and the name carries the actual n.

| problem      | kind                                        | m            | bounds            |
|--------------|---------------------------------------------|--------------|-------------------|
| ecls         | equality-constrained least squares (linear) | n/4          | none              |
| rayleigh     | ODE optimal control, trapezoidal rule       | ≈ 2n/3       | control, active   |
| pde_control  | semilinear elliptic control, 5-point grid   | n/2          | control, active   |
| minsurf      | minimal surface, obstacle and volume ≥ V    | 1            | obstacle, active  |
| chain        | hanging chain of n rigid links              | 2            | angles, inactive  |
| portfolio    | return under budget and factor-model risk   | 12           | weights, active   |

The optimal values: ``ecls`` from its KKT system, solved by a sparse direct
factorisation when the problem is built.  The others are reference values
recorded in `REFERENCE`: IPOPT 3.14 (through cyipopt, MUMPS) with the exact
Hessian of the Lagrangian (``hess_values``), ``tol = 1e-12``,
``constr_viol_tol = 1e-12``, from the problem's own start; every run ended
with status 0, "Algorithm terminated successfully at a locally optimal
point", at a violation below 1e-12.  ``python -m
testproblems.constrained_large [NAME ...]`` computes them again
(about ten minutes for all) and prints the table.  The values are given to 12 significant digits; a solve to 1e-12 is
accurate to about 10.
"""
from __future__ import annotations

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg  # noqa: F401  (sp.linalg)

from .base import SparseConstrainedProblem

INF = np.inf
SIZES = (1_000, 10_000, 100_000)
FAMILY = "large-constrained"

# f* by problem name, from the exact-Hessian solves described above.
REFERENCE = {
    "rayleigh_999": 44.6041539997,
    "pde_control_968": 6.32899477486,
    "minsurf_1024": 1.19494870352,
    "chain_1000": 5.06848143451,
    "portfolio_1000": -0.163333891129,
    "rayleigh_9999": 44.6177433076,
    "pde_control_10082": 62.453232721,
    "minsurf_10000": 1.19428933758,
    "chain_10000": 5.06848012423,
    "portfolio_10000": -0.164256391615,
    "rayleigh_99999": 44.6178781312,
    "pde_control_100352": 610.325172345,
    "minsurf_99856": 1.1942185289,
    "chain_100000": 5.06848011112,
    "portfolio_100000": -0.164159105031,
}


def _make(name, x0, fg, lb, ub, c, cl, cu, jac_pattern, jac_values, jtv, hess_diag=None,
          hess_pattern=None, hess_values=None, fstar=None, source=""):
    """Assemble the problem; a diagonal Hessian of the Lagrangian may be given as hess_diag(x, y, σ)."""
    n = x0.size
    if hess_diag is not None:
        hess_pattern = (np.arange(n), np.arange(n))
        hess_values = hess_diag
    return SparseConstrainedProblem(
        name=name, x0=x0, fg=fg, lb=lb, ub=ub, fstar=REFERENCE.get(name, fstar), source=source,
        cheap=n <= 10_000, family=FAMILY, c=c, cl=np.asarray(cl, dtype=float),
        cu=np.asarray(cu, dtype=float), jac_pattern=jac_pattern, jac_values=jac_values, jtv=jtv,
        hess_pattern=hess_pattern, hess_values=hess_values)


def _concat(*pairs):
    """One (rows, cols) pattern from blocks of (rows, cols)."""
    return (np.concatenate([np.broadcast_to(r, np.shape(c)) for r, c in pairs]).astype(np.int64),
            np.concatenate([np.asarray(c) for _, c in pairs]).astype(np.int64))


# ------------------------------------------------------------------- ecls --

def ecls(n=1000):
    """Smoothing of a noisy signal whose window sums are known exactly.

    min ½‖x − b‖² + (μ/2)‖D₂x‖²  subject to  Σ_{j<4} x_{4i+j} = dᵢ, i < n/4,

    D₂ the second difference, μ = 10, b = s + 0.3·noise for the signal
    s(t) = sin 6πt + 2t² on n points of [0, 1], d the window sums of s.  The
    constraints are linear with CCᵀ = 4I, f is a strictly convex quadratic;
    the minimiser solves the KKT system [H Cᵀ; C 0][x; λ] = [b; d],
    H = I + μD₂ᵀD₂, which is factorised here to give f* exactly.
    """
    n -= n % 4
    m = n // 4
    mu = 10.0
    t = np.linspace(0.0, 1.0, n)
    signal = np.sin(6 * np.pi * t) + 2 * t * t
    b = signal + 0.3 * np.random.default_rng(12).standard_normal(n)
    rows, cols = np.repeat(np.arange(m), 4), np.arange(n)
    C = sp.csr_matrix((np.ones(n), (rows, cols)), shape=(m, n))
    d = C @ signal
    D2 = sp.diags([1.0, -2.0, 1.0], [0, 1, 2], shape=(n - 2, n), format="csr")

    def fg(x):
        r, s = x - b, D2 @ x
        return 0.5 * float(r @ r) + 0.5 * mu * float(s @ s), r + mu * (D2.T @ s)

    H = sp.identity(n, format="csr") + mu * (D2.T @ D2)
    kkt = sp.bmat([[H, C.T], [C, None]], format="csc")
    xstar = sp.linalg.spsolve(kkt, np.concatenate([b, d]))[:n]
    return _make(f"ecls_{n}", np.zeros(n), fg, np.full(n, -INF), np.full(n, INF),
                 lambda x: C @ x, d, d, (rows, cols), lambda x: np.ones(n),
                 lambda x, v: np.repeat(v, 4), fstar=fg(xstar)[0], source="ours; f* from the KKT system")


# --------------------------------------------------------------- rayleigh --

def rayleigh(n=1000):
    """The Rayleigh problem with a control bound, discretised by the trapezoidal rule.

    min ∫₀^4.5 u² + x₁² dt  subject to  x₁' = x₂,  x₂' = −x₁ + x₂(1.4 − 0.14x₂²) + 4u,
    x₁(0) = x₂(0) = −5,  |u| ≤ 1.

    H. Maurer, D. Augustin, "Sensitivity analysis and real-time control of
    parametric optimal control problems using boundary value methods", in
    Online Optimization of Large Scale Systems, Springer 2001.  States and
    control at N + 1 nodes (n = 3(N + 1)), the dynamics by the trapezoidal
    rule on each of the N intervals and the initial values as two more
    equalities: m = 2N + 2.  The bound on u is active on two arcs.
    Variables are ordered [x₁, x₂, u].
    """
    N1 = n // 3
    N, T = N1 - 1, 4.5
    h = T / N
    n = 3 * N1
    w = np.full(N1, h)
    w[[0, -1]] = h / 2                                 # trapezoidal weights
    k = np.arange(N)
    X1, X2, U = 0, N1, 2 * N1                          # offsets of the three blocks

    def split(x):
        return x[:N1], x[N1:2 * N1], x[2 * N1:]

    def fg(x):
        x1, _, u = split(x)
        g = np.zeros(n)
        g[:N1], g[2 * N1:] = 2 * w * x1, 2 * w * u
        return float(w @ (u * u + x1 * x1)), g

    def rhs2(x1, x2, u):
        return -x1 + x2 * (1.4 - 0.14 * x2 * x2) + 4 * u

    def c(x):
        x1, x2, u = split(x)
        F = rhs2(x1, x2, u)
        return np.concatenate([x1[1:] - x1[:-1] - h / 2 * (x2[:-1] + x2[1:]),
                               x2[1:] - x2[:-1] - h / 2 * (F[:-1] + F[1:]), [x1[0], x2[0]]])

    e1, e2 = k, N + k
    pattern = _concat((e1, X1 + k + 1), (e1, X1 + k), (e1, X2 + k), (e1, X2 + k + 1),
                      (e2, X2 + k + 1), (e2, X2 + k), (e2, X1 + k), (e2, X1 + k + 1),
                      (e2, U + k), (e2, U + k + 1), ([2 * N], [X1]), ([2 * N + 1], [X2]))
    ones, halves = np.ones(N), np.full(N, h / 2)

    def jac_values(x):
        dF = 1.4 - 0.42 * x[N1:2 * N1] ** 2            # ∂F/∂x₂ at every node
        return np.concatenate([ones, -ones, -halves, -halves,
                               1 - h / 2 * dF[1:], -1 - h / 2 * dF[:-1], halves, halves,
                               np.full(N, -2 * h), np.full(N, -2 * h), [1.0, 1.0]])

    def jtv(x, v):
        v1, v2 = v[:N], v[N:2 * N]
        dF = 1.4 - 0.42 * x[N1:2 * N1] ** 2
        out = np.zeros(n)
        g1, g2, gu = out[:N1], out[N1:2 * N1], out[2 * N1:]
        g1[1:] += v1 + h / 2 * v2
        g1[:-1] += -v1 + h / 2 * v2
        g1[0] += v[2 * N]
        g2[1:] += -h / 2 * v1 + (1 - h / 2 * dF[1:]) * v2
        g2[:-1] += -h / 2 * v1 - (1 + h / 2 * dF[:-1]) * v2
        g2[0] += v[2 * N + 1]
        gu[1:] -= 2 * h * v2
        gu[:-1] -= 2 * h * v2
        return out

    def hess_diag(x, y, sigma):
        x2 = x[N1:2 * N1]
        y2 = y[N:2 * N]
        around = np.zeros(N1)                          # multipliers of the two intervals at each node
        around[:-1] += y2
        around[1:] += y2
        return np.concatenate([2 * sigma * w, 0.42 * h * x2 * around, 2 * sigma * w])

    lb, ub = np.full(n, -INF), np.full(n, INF)
    lb[U:], ub[U:] = -1.0, 1.0
    cl = np.concatenate([np.zeros(2 * N), [-5.0, -5.0]])
    return _make(f"rayleigh_{n}", np.zeros(n), fg, lb, ub, c, cl, cl, pattern, jac_values, jtv,
                 hess_diag=hess_diag, source="Maurer, Augustin (2001); discretisation ours")


# ------------------------------------------------------------ pde_control --

def _laplacian(Y):
    """4Y − (sum of the four neighbours), zero outside the grid: h²·(−Δ_h) on the interior nodes."""
    out = 4 * Y
    out[1:, :] -= Y[:-1, :]
    out[:-1, :] -= Y[1:, :]
    out[:, 1:] -= Y[:, :-1]
    out[:, :-1] -= Y[:, 1:]
    return out


def _grid_neighbours(N):
    """(rows, cols) of the off-diagonal entries of the 5-point stencil on an N×N grid."""
    idx = np.arange(N * N).reshape(N, N)
    pairs = [(idx[1:, :], idx[:-1, :]), (idx[:-1, :], idx[1:, :]),
             (idx[:, 1:], idx[:, :-1]), (idx[:, :-1], idx[:, 1:])]
    return (np.concatenate([a.ravel() for a, _ in pairs]), np.concatenate([b.ravel() for _, b in pairs]))


def pde_control(n=1000):
    """Distributed control of a semilinear elliptic equation, with bounds on the control.

    min ½∫(y − y_d)² + (α/2)∫u²  subject to  −Δy + y³ = u in Ω = (0, 1)², y = 0 on ∂Ω,
    −20 ≤ u ≤ 20,

    α = 10⁻⁴, y_d = ½·sin(2πx₁)·sin(2πx₂), in the style of the elliptic
    control problems of F. Tröltzsch, "Optimal Control of Partial
    Differential Equations", AMS 2010.  Five-point finite differences on an
    N×N grid of interior nodes (h = 1/(N + 1)), the equation multiplied by
    h² as a finite-element assembly would give it: (4y − neighbours) +
    h²(y³ − u) = 0 at every node, so m = N² and n = 2N².  The objective is
    the integral over h² (sums over the nodes), so that its gradient has
    entries of order one, as the constraints' rows have, and absolute
    tolerances mean the same at every n.  The control sits at its bounds
    around the peaks of y_d.  Variables are ordered [y, u].
    """
    N = max(2, int(round(np.sqrt(n / 2))))
    h = 1.0 / (N + 1)
    M = N * N
    n = 2 * M
    alpha = 1e-4
    s = np.arange(1, N + 1) * h
    x1, x2 = np.meshgrid(s, s, indexing="ij")
    yd = (0.5 * np.sin(2 * np.pi * x1) * np.sin(2 * np.pi * x2)).ravel()
    h2 = h * h

    def fg(x):
        y, u = x[:M], x[M:]
        r = y - yd
        return 0.5 * float(r @ r + alpha * (u @ u)), np.concatenate([r, alpha * u])

    def c(x):
        y, u = x[:M], x[M:]
        return _laplacian(y.reshape(N, N)).ravel() + h2 * (y ** 3 - u)

    diag = np.arange(M)
    nb_rows, nb_cols = _grid_neighbours(N)
    pattern = _concat((diag, diag), (nb_rows, nb_cols), (diag, M + diag))
    minus_ones, control = -np.ones(nb_rows.size), np.full(M, -h2)

    def jac_values(x):
        return np.concatenate([4 + 3 * h2 * x[:M] ** 2, minus_ones, control])

    def jtv(x, v):
        y = x[:M]
        return np.concatenate([_laplacian(v.reshape(N, N)).ravel() + 3 * h2 * y * y * v, -h2 * v])

    def hess_diag(x, lam, sigma):
        return np.concatenate([sigma + 6 * h2 * x[:M] * lam, np.full(M, sigma * alpha)])

    lb, ub = np.full(n, -INF), np.full(n, INF)
    lb[M:], ub[M:] = -20.0, 20.0
    zero = np.zeros(M)
    return _make(f"pde_control_{n}", np.zeros(n), fg, lb, ub, c, zero, zero, pattern, jac_values,
                 jtv, hess_diag=hess_diag, source="after Tröltzsch (2010); discretisation ours")


# ---------------------------------------------------------------- minsurf --

def minsurf(n=1000):
    """Minimal surface under a lid, enclosing at least a given volume.

    min area(v)  subject to  ∫v ≥ 0.1,  v ≤ ψ,  v = 0 on the boundary of (0, 1)²,

    ψ(x) = 0.15 + 2|x − (½, ½)|², the area by the piecewise-linear
    triangulation of the MINPACK-2 minimal surface problem (B. M. Averick,
    R. G. Carter, J. J. Moré, G.-L. Xue, "The MINPACK-2 test problem
    collection", ANL/MCS-P153-0692, 1992): two triangles per cell of an
    (N + 1)×(N + 1) mesh, N² interior unknowns.  The volume constraint is
    active at its lower bound and the surface rests on the lid in a disc
    around the centre.  Volume by the nodal rule, h²·Σv.
    """
    N = max(2, int(round(np.sqrt(n))))
    h = 1.0 / (N + 1)
    n = N * N
    volume = 0.12
    s = np.arange(1, N + 1) * h
    x1, x2 = np.meshgrid(s, s, indexing="ij")
    lid = (0.15 + 2 * ((x1 - 0.5) ** 2 + (x2 - 0.5) ** 2)).ravel()

    def full(v):
        V = np.zeros((N + 2, N + 2))
        V[1:-1, 1:-1] = v.reshape(N, N)
        return V

    def slopes(V):
        """Slopes (a, b) and s = √(1 + a² + b²) on the lower and the upper triangle of every cell."""
        aL, bL = (V[1:, :-1] - V[:-1, :-1]) / h, (V[:-1, 1:] - V[:-1, :-1]) / h
        aU, bU = (V[1:, 1:] - V[:-1, 1:]) / h, (V[1:, 1:] - V[1:, :-1]) / h
        return aL, bL, np.sqrt(1 + aL * aL + bL * bL), aU, bU, np.sqrt(1 + aU * aU + bU * bU)

    def fg(x):
        aL, bL, sL, aU, bU, sU = slopes(full(x))
        G = np.zeros((N + 2, N + 2))
        # ∂(h²/2·s)/∂v through a = Δv/h: h/2 · (a/s, b/s) on the triangle's nodes.
        pL, qL, pU, qU = aL / sL, bL / sL, aU / sU, bU / sU
        G[:-1, :-1] -= pL + qL
        G[1:, :-1] += pL
        G[:-1, 1:] += qL
        G[1:, 1:] += pU + qU
        G[:-1, 1:] -= pU
        G[1:, :-1] -= qU
        return 0.5 * h * h * float(sL.sum() + sU.sum()), 0.5 * h * G[1:-1, 1:-1].ravel()

    hess_pattern, hess_assemble = _minsurf_hessian(N, h)
    return _make(f"minsurf_{n}", np.zeros(n), fg, np.full(n, -INF), lid,
                 lambda x: np.array([h * h * x.sum()]), [volume], [INF],
                 (np.zeros(n, dtype=np.int64), np.arange(n)), lambda x: np.full(n, h * h),
                 lambda x, v: np.full(n, h * h * v[0]), hess_pattern=hess_pattern,
                 hess_values=lambda x, y, sigma: sigma * hess_assemble(slopes(full(x))),
                 source="MINPACK-2 area; lid and volume ours")


def _minsurf_hessian(N, h):
    """Pattern (lower triangle) and assembly of the area's Hessian from its triangles.

    On a triangle the area is (h²/2)·s(a, b) with a = pᵀv/h, b = qᵀv/h, so its
    Hessian is ½[(ppᵀ + qqᵀ)/s − (ap + bq)(ap + bq)ᵀ/s³] on the triangle's
    three nodes (p, q ∈ {0, ±1}³).  Entries on boundary nodes are dropped
    and duplicates summed.
    """
    index = -np.ones((N + 2, N + 2), dtype=np.int64)
    index[1:-1, 1:-1] = np.arange(N * N).reshape(N, N)
    # Lower triangle: nodes (i, j), (i+1, j), (i, j+1); upper: (i+1, j+1), (i, j+1), (i+1, j).
    lower = [index[:-1, :-1], index[1:, :-1], index[:-1, 1:]]
    upper = [index[1:, 1:], index[:-1, 1:], index[1:, :-1]]
    p_lower, q_lower = np.array([-1.0, 1.0, 0.0]), np.array([-1.0, 0.0, 1.0])
    rows, cols, terms = [], [], []
    for nodes, p, q, tri in ((lower, p_lower, q_lower, 0), (upper, -p_lower, -q_lower, 1)):
        for i in range(3):
            for j in range(3):
                r, c = nodes[i].ravel(), nodes[j].ravel()
                keep = (r >= 0) & (c >= 0) & (r >= c)
                rows.append(r[keep])
                cols.append(c[keep])
                terms.append((tri, i, j, p, q, keep))
    rows, cols = np.concatenate(rows), np.concatenate(cols)
    pairs, inverse = np.unique(rows * (N * N) + cols, return_inverse=True)
    pattern = (pairs // (N * N), pairs % (N * N))

    def assemble(slopes):
        aL, bL, sL, aU, bU, sU = (z.ravel() for z in slopes)
        per_tri = ((aL, bL, sL), (aU, bU, sU))
        vals = []
        for tri, i, j, p, q, keep in terms:
            a, b, s = per_tri[tri]
            u_i, u_j = a * p[i] + b * q[i], a * p[j] + b * q[j]
            vals.append((0.5 * ((p[i] * p[j] + q[i] * q[j]) / s - u_i * u_j / s ** 3))[keep])
        return np.bincount(inverse, weights=np.concatenate(vals), minlength=pairs.size)

    return pattern, assemble


# ------------------------------------------------------------------ chain --

def chain(n=1000):
    """A hanging chain of n rigid links of equal length, its ends held at two points.

    min potential energy  subject to  the last link ending at (1, 3),

    the first link starting at (0, 1), total length L = 4 (the data of the
    hanging-chain problem of the COPS collection: E. D. Dolan, J. J. Moré,
    T. S. Munson, "Benchmarking optimization software with COPS 3.0",
    ANL/MCS-TM-273, 2004).  The unknowns are the links' angles θ_j, so the
    length ℓ = L/n of every link holds by construction and the end point
    gives two equalities, ℓΣcos θ_j = 1 and ℓΣsin θ_j = 2; the bounds
    |θ_j| ≤ π/2 (every link runs to the right, as on the catenary, where
    they are inactive) leave one minimiser instead of its copies shifted by 2π.  The energy of a
    uniform chain, Σ_k ℓ·(y_{k−1} + y_k)/2, is L·y₀ + ℓ²·Σ_j (n − j − ½)·sin θ_j.
    The Hessian of the Lagrangian is diagonal and, at the catenary, its
    entries are ℓ times the tension of each link: the conditioning does not
    grow with n.
    """
    L, start, end = 4.0, np.array([0.0, 1.0]), np.array([1.0, 3.0])
    ell = L / n
    wt = ell * ell * (n - np.arange(n) - 0.5)
    gap = end - start

    def fg(x):
        return L * start[1] + float(wt @ np.sin(x)), wt * np.cos(x)

    pattern = _concat((0, np.arange(n)), (1, np.arange(n)))
    return _make(f"chain_{n}", np.zeros(n), fg, np.full(n, -np.pi / 2), np.full(n, np.pi / 2),
                 lambda x: ell * np.array([np.cos(x).sum(), np.sin(x).sum()]), gap, gap, pattern,
                 lambda x: ell * np.concatenate([-np.sin(x), np.cos(x)]),
                 lambda x, v: ell * (v[1] * np.cos(x) - v[0] * np.sin(x)),
                 hess_diag=lambda x, y, sigma: -(sigma * wt + ell * y[1]) * np.sin(x) - ell * y[0] * np.cos(x),
                 source="COPS hanging chain data; angle formulation ours")


# -------------------------------------------------------------- portfolio --

def portfolio(n=1000):
    """Largest expected return under a budget and a bound on the factor-model risk.

    max μᵀx  subject to  Σx = 1,  xᵀ(FFᵀ + D)x ≤ σ²,  0 ≤ x ≤ 20/N,

    for N assets and k = 10 factors, with the factor exposures lifted into
    variables z = Fᵀx (k equalities), the usual sparse form: the risk is
    zᵀz + Σdᵢxᵢ² and n = N + k, m = k + 2.  Data drawn with a fixed seed:
    market betas around 1, nine further factors, idiosyncratic volatilities
    from 10 % to 30 %, returns rising with beta and volatility; σ² halfway
    between the risk of equal weights and that of the greedy largest-return
    portfolio, so that the risk constraint is active at its upper bound.
    Variables are ordered [x, z]; the objective is −μᵀx.
    """
    k = 10
    N = n - k
    rng = np.random.default_rng(7)
    beta = 1 + 0.3 * rng.standard_normal(N)
    loadings = np.column_stack([beta, 0.5 * rng.standard_normal((N, k - 1))])
    F = loadings * np.concatenate([[0.18], np.full(k - 1, 0.05)])     # factor volatilities
    vol = 0.1 + 0.2 * rng.random(N)
    d = vol * vol
    mu = 0.02 + 0.05 * beta + 0.2 * vol + 0.02 * rng.standard_normal(N)
    cap = 20.0 / N

    def risk(x):
        z = F.T @ x
        return float(z @ z + d @ (x * x))

    greedy = np.zeros(N)
    top = np.argsort(-mu)[:int(np.ceil(1 / cap))]
    greedy[top] = cap
    greedy[top[-1]] = 1 - cap * (top.size - 1)
    sigma2 = 0.5 * (risk(np.full(N, 1.0 / N)) + risk(greedy))

    def fg(x):
        return -float(mu @ x[:N]), np.concatenate([-mu, np.zeros(k)])

    def c(x):
        w, z = x[:N], x[N:]
        return np.concatenate([z - F.T @ w, [w.sum(), z @ z + d @ (w * w)]])

    assets, factors = np.arange(N), N + np.arange(k)
    pattern = _concat((np.repeat(np.arange(k), N), np.tile(assets, k)), (np.arange(k), factors),
                      (k, assets), (k + 1, assets), (k + 1, factors))
    minus_FT, ones_k, ones_N = -F.T.ravel(), np.ones(k), np.ones(N)

    def jac_values(x):
        return np.concatenate([minus_FT, ones_k, ones_N, 2 * d * x[:N], 2 * x[N:]])

    def jtv(x, v):
        return np.concatenate([-F @ v[:k] + v[k] + 2 * v[k + 1] * d * x[:N], v[:k] + 2 * v[k + 1] * x[N:]])

    lb = np.concatenate([np.zeros(N), np.full(k, -INF)])
    ub = np.concatenate([np.full(N, cap), np.full(k, INF)])
    x0 = np.concatenate([np.full(N, 1.0 / N), F.T @ np.full(N, 1.0 / N)])
    cl = np.concatenate([np.zeros(k), [1.0, -INF]])
    cu = np.concatenate([np.zeros(k), [1.0, sigma2]])
    return _make(f"portfolio_{n}", x0, fg, lb, ub, c, cl, cu, pattern, jac_values, jtv,
                 hess_diag=lambda x, y, s: 2 * y[k + 1] * np.concatenate([d, ones_k]),
                 source="ours (factor-model data from a fixed seed)")


BUILDERS = (ecls, rayleigh, pde_control, minsurf, chain, portfolio)


def problems(n):
    return [build(n) for build in BUILDERS]


def by_name(name):
    """The problem called `name` (``rayleigh_999``): its builder at the size in the name."""
    kind, _, size = name.rpartition("_")
    p = {build.__name__: build for build in BUILDERS}[kind](int(size))
    if p.name != name:
        raise ValueError(f"{name} is not an instance of the set (the nearest is {p.name})")
    return p


# -------------------------------------------------------- reference values --

def reference_solve(p, tol=1e-12):
    """IPOPT with the exact Hessian of the Lagrangian, to `tol`; returns (x, f, status message)."""
    import cyipopt

    class Callbacks:
        objective = staticmethod(lambda x: p.fg(x)[0])
        gradient = staticmethod(lambda x: p.fg(x)[1])
        constraints = staticmethod(p.c)
        jacobian = staticmethod(p.jac_values)
        jacobianstructure = staticmethod(lambda: p.jac_pattern)
        hessianstructure = staticmethod(lambda: p.hess_pattern)
        hessian = staticmethod(lambda x, y, sigma: p.hess_values(x, y, sigma))

    nlp = cyipopt.Problem(n=p.n, m=p.m, problem_obj=Callbacks(), lb=p.lb, ub=p.ub, cl=p.cl, cu=p.cu)
    for key, value in (("tol", tol), ("constr_viol_tol", tol), ("print_level", 0), ("sb", "yes"),
                       ("max_iter", 3000)):
        nlp.add_option(key, value)
    x, info = nlp.solve(p.x0.copy())
    return x, float(p.fg(x)[0]), info["status_msg"].decode() if isinstance(info["status_msg"], bytes) \
        else str(info["status_msg"])


def main(names=()):
    import time
    print("REFERENCE = {")
    for size in SIZES:
        for build in BUILDERS[1:]:
            if names and build.__name__ not in names:
                continue
            p = build(size)
            t0 = time.perf_counter()
            x, f, msg = reference_solve(p)
            print(f"    {p.name!r}: {f:.12g},    # {msg.strip()[:40]}, {time.perf_counter() - t0:.0f} s, "
                  f"violation {p.violation(x):.1e}", flush=True)
    print("}")


if __name__ == "__main__":
    import sys
    main(sys.argv[1:])
