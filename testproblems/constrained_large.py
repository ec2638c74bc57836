"""Scalable constrained problems for n = 10³ … 10⁵, with sparse Jacobians.

Each problem gives f with its gradient, c(x), the Jacobian as a fixed
sparsity pattern with values (a SciPy CSR matrix through ``jac``), J(x)ᵀv
in O(nnz) without forming J, and the lower triangle of the Hessian of the
Lagrangian (from which the products J(x)·v, ∇²f(x)·p and Σᵢ yᵢ∇²cᵢ(x)·v
follow in O(nnz)); see `SparseConstrainedProblem`.  Sizes are
nominal: a grid or a time mesh is chosen so that n comes as close to the
requested size as its structure allows, and the name carries the actual n.

| problem        | kind                                          | m        | bounds            |
|----------------|-----------------------------------------------|----------|-------------------|
| ecls           | equality-constrained least squares (linear)   | n/4      | none              |
| rayleigh       | ODE optimal control, trapezoidal rule         | ≈ 2n/3   | control, active   |
| pde_control    | semilinear elliptic control, 5-point grid     | n/2      | control, active   |
| minsurf        | minimal surface, obstacle and volume ≥ V      | 1        | obstacle, active  |
| chain          | hanging chain of n rigid links                | 2        | angles, inactive  |
| portfolio      | return under budget and factor-model risk     | 12       | weights, active   |
| bratu          | nonlinear elliptic system (MINPACK-2 SFI)     | n        | none              |
| broyden_banded | Broyden's banded system (MGH 31)              | n        | none              |
| catmix         | ODE optimal control (COPS catalyst mixing)    | ≈ 2n/3   | control, active   |
| torsion        | elastic-plastic torsion, slope ≤ 1 everywhere | ≈ 2n     | none              |

bratu and broyden_banded are square systems: the n equations fix the point
and the objective only picks a root (each problem says which and why);
rayleigh, pde_control and catmix have m comparable to n equalities, torsion
about 2n inequalities, many of them active.

The optimal values: ``ecls`` from its KKT system, solved by a sparse direct
factorisation when the problem is built.  The others are reference values
recorded in `REFERENCE`: IPOPT 3.14 (through cyipopt, MUMPS) with the exact
Hessian of the Lagrangian (``hess_values``), ``tol = 1e-12``,
``constr_viol_tol = 1e-12``, its exit at an "acceptable" point turned off,
from the problem's own start (`reference_solve`).  Every run ended with
status 0, "Algorithm terminated successfully at a locally optimal point",
at a violation below 1e-12, but three, whose equations cannot be met to
1e-12 in floating point: bratu_10000 and bratu_99856 (terms of size 4u/h²,
10⁴ and 10⁵: "very little progress" at a violation of 6.4e-12, and an
"acceptable" point at 7.2e-11) and catmix_99999 (terms x/h ≈ 10⁵:
"acceptable" at 3.7e-12).  Solved again to 1e-10, the two of bratu end
with status 0 at the same f to 12 digits; catmix_99999 ends with status 0
at an f higher by 1.2e-7, the duality gap n·μ of its 33 333 bounds on u at
IPOPT's last barrier parameter, while its value to 1e-12 lies within 1.1e-9
of −0.0480556858, the value that the O(h²) convergence of the trapezoidal
rule predicts from catmix_999 and catmix_9999.  The references of torsion
are checked by MINPACK-2's bound form (`torsion_bound_form`), whose optima
−0.417523467668, −0.418391026291 and −0.418484345604 agree with them to
9.1e-7, 1.0e-8 and 1.1e-8 (relative), as two discretisations of one
continuous problem should.  ``python -m testproblems.constrained_large
[--sizes ...] [--time-limit S] [NAME ...]`` computes the references again
(about ten minutes for all at 10⁵ on one core) and prints the table.  The
values are given to 12 significant digits; a solve to 1e-12 is accurate to
about 10.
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
    "bratu_1024": 0.0450803179121,
    "broyden_banded_1000": 0.19069093509,
    "catmix_999": -0.0480569394984,
    "torsion_1024": -0.417523089065,
    "bratu_10000": 0.0451171916541,
    "broyden_banded_10000": 0.190953798572,
    "catmix_9999": -0.0480556981258,
    "torsion_10000": -0.418391021953,
    "bratu_99856": 0.0451211493587,
    "broyden_banded_100000": 0.19098008492,
    "catmix_99999": -0.0480556847403,
    "torsion_99856": -0.418484340844,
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
    lower = sp.tril(H, format="coo")
    return _make(f"ecls_{n}", np.zeros(n), fg, np.full(n, -INF), np.full(n, INF),
                 lambda x: C @ x, d, d, (rows, cols), lambda x: np.ones(n),
                 lambda x, v: np.repeat(v, 4), hess_pattern=(lower.row.astype(np.int64), lower.col.astype(np.int64)),
                 hess_values=lambda x, y, sigma: sigma * lower.data, fstar=fg(xstar)[0],
                 source="ours; f* from the KKT system")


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
    mesh = _Triangulation(N)

    def areas(x):
        """Slopes (a, b) and s = √(1 + a² + b²) of the lower and the upper triangles."""
        aL, bL, aU, bU = mesh.slopes(x)
        return aL, bL, np.sqrt(1 + aL * aL + bL * bL), aU, bU, np.sqrt(1 + aU * aU + bU * bU)

    def fg(x):
        aL, bL, sL, aU, bU, sU = areas(x)
        # ∂(h²/2·s)/∂v through a = pᵀv/h, b = qᵀv/h: h/2 · (a/s·p + b/s·q) on the triangle's nodes.
        return 0.5 * h * h * float(sL.sum() + sU.sum()), 0.5 * h * mesh.gradient(aL / sL, bL / sL, aU / sU, bU / sU)

    def hess_values(x, y, sigma):
        # The area's Hessian on a triangle: ½[(ppᵀ + qqᵀ)/s − (ap + bq)(ap + bq)ᵀ/s³].
        t = areas(x)
        per_tri = (t[:3], t[3:])

        def block(tri, i, j, p, q):
            a, b, s = (z.ravel() for z in per_tri[tri])
            u_i, u_j = a * p[i] + b * q[i], a * p[j] + b * q[j]
            return 0.5 * sigma * ((p[i] * p[j] + q[i] * q[j]) / s - u_i * u_j / s ** 3)
        return mesh.assemble(block)

    return _make(f"minsurf_{n}", np.zeros(n), fg, np.full(n, -INF), lid,
                 lambda x: np.array([h * h * x.sum()]), [volume], [INF],
                 (np.zeros(n, dtype=np.int64), np.arange(n)), lambda x: np.full(n, h * h),
                 lambda x, v: np.full(n, h * h * v[0]), hess_pattern=mesh.hess_pattern,
                 hess_values=hess_values, source="MINPACK-2 area; lid and volume ours")


class _Triangulation:
    """The MINPACK-2 triangulation of (0, 1)²: N×N interior nodes, h = 1/(N + 1), and in each of the
    (N + 1)² cells a lower triangle with nodes (i, j), (i+1, j), (i, j+1) and an upper one with
    nodes (i+1, j+1), (i, j+1), (i+1, j); v = 0 on the boundary nodes.

    A function of v that is a sum over the triangles of φ_T(a_T, b_T), where a = pᵀv/h and
    b = qᵀv/h are the slopes of the piecewise-linear v on T (p = (−1, 1, 0), q = (−1, 0, 1) on
    a lower triangle's nodes, their negatives on an upper one's), has the gradient
    Σ_T (∂φ/∂a·p + ∂φ/∂b·q)/h and a Hessian that sums 3×3 blocks, one per triangle.
    """

    P, Q = np.array([-1.0, 1.0, 0.0]), np.array([-1.0, 0.0, 1.0])

    def __init__(self, N: int):
        self.N, self.h = N, 1.0 / (N + 1)
        index = -np.ones((N + 2, N + 2), dtype=np.int64)
        index[1:-1, 1:-1] = np.arange(N * N).reshape(N, N)
        self.nodes = ([index[:-1, :-1].ravel(), index[1:, :-1].ravel(), index[:-1, 1:].ravel()],
                      [index[1:, 1:].ravel(), index[:-1, 1:].ravel(), index[1:, :-1].ravel()])
        self.pq = ((self.P, self.Q), (-self.P, -self.Q))
        self.cells = (N + 1) ** 2
        # Lower triangle of the Hessian: the (node, node) pairs of every triangle, boundary nodes
        # dropped, duplicates summed through `inverse`.
        rows, cols, self._terms = [], [], []
        for tri in (0, 1):
            for i in range(3):
                for j in range(3):
                    r, c = self.nodes[tri][i], self.nodes[tri][j]
                    keep = (r >= 0) & (c >= 0) & (r >= c)
                    rows.append(r[keep])
                    cols.append(c[keep])
                    self._terms.append((tri, i, j, keep))
        pairs, self._inverse = np.unique(np.concatenate(rows) * (N * N) + np.concatenate(cols),
                                         return_inverse=True)
        self.hess_pattern = (pairs // (N * N), pairs % (N * N))

    def full(self, v):
        V = np.zeros((self.N + 2, self.N + 2))
        V[1:-1, 1:-1] = v.reshape(self.N, self.N)
        return V

    def slopes(self, v):
        """(a, b) on every lower triangle and on every upper one, each as an (N + 1)×(N + 1) array."""
        V, h = self.full(v), self.h
        return ((V[1:, :-1] - V[:-1, :-1]) / h, (V[:-1, 1:] - V[:-1, :-1]) / h,
                (V[1:, 1:] - V[:-1, 1:]) / h, (V[1:, 1:] - V[1:, :-1]) / h)

    def gradient(self, da_lower, db_lower, da_upper, db_upper):
        """Σ_T (∂φ/∂a·p + ∂φ/∂b·q) on the interior nodes, from ∂φ/∂a and ∂φ/∂b per triangle."""
        G = np.zeros((self.N + 2, self.N + 2))
        G[:-1, :-1] -= da_lower + db_lower
        G[1:, :-1] += da_lower
        G[:-1, 1:] += db_lower
        G[1:, 1:] += da_upper + db_upper
        G[:-1, 1:] -= da_upper
        G[1:, :-1] -= db_upper
        return G[1:-1, 1:-1].ravel()

    def assemble(self, block):
        """Values on `hess_pattern` of Σ_T H_T, where ``block(tri, i, j, p, q)`` gives H_T[i, j] on every
        triangle of the kind `tri` (0 lower, 1 upper) as an array over the cells."""
        vals = [np.broadcast_to(block(tri, i, j, *self.pq[tri]), (self.cells,))[keep]
                for tri, i, j, keep in self._terms]
        return np.bincount(self._inverse, weights=np.concatenate(vals), minlength=self.hess_pattern[0].size)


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


# ------------------------------------------------------------------ bratu --

def bratu(n=1000):
    """The solid-fuel ignition problem, a Bratu system, as n equations in n unknowns.

    −Δu − λeᵘ = 0 in Ω = (0, 1)²,  u = 0 on ∂Ω,  λ = 5,

    the solid fuel ignition problem of the MINPACK-2 collection (Averick,
    Carter, Moré, Xue 1992), with its five-point differences on an N×N grid
    of interior nodes (h = 1/(N + 1)) and its start, u₀ = λ/(λ + 1)·√d with
    d the distance of the node to ∂Ω in the max-norm; m = n = N².  The
    equations are those of the differential equation, (4u − neighbours)/h²
    − λeᵘ = 0, where MINPACK-2 multiplies them by h²: Jᵀ's inverse is then
    bounded as N grows (by about 1/(2π² − λe^max u)), so a violation of the
    constraints within a tolerance bounds the error in u, and in f, by a
    multiple of it that does not grow with n; multiplied by h², a violation
    of 1e-6 would leave errors in f far above a relative 1e-6 at n = 10⁴.
    Below λ* ≈ 6.81 the equation has two solutions, a lower, stable one and
    an upper one; the constraints alone fix the point, and an objective
    only picks a root.  It is ½h²Σu² ≈ ½∫u²: its minimiser among the roots
    is the one of least norm, the lower solution, which Newton's method
    reaches from u₀, and it gives the Lagrangian a positive definite part.
    The Jacobian is symmetric and its condition number grows as N².
    """
    N = max(2, int(round(np.sqrt(n))))
    h = 1.0 / (N + 1)
    n = N * N
    lam = 5.0
    h2 = h * h
    d = np.minimum(np.arange(1, N + 1), np.arange(N, 0, -1)) * h
    u0 = (lam / (lam + 1) * np.sqrt(np.minimum.outer(d, d))).ravel()

    def fg(x):
        return 0.5 * h2 * float(x @ x), h2 * x

    def c(x):
        return _laplacian(x.reshape(N, N)).ravel() / h2 - lam * np.exp(x)

    diag = np.arange(n)
    nb_rows, nb_cols = _grid_neighbours(N)
    neighbour = np.full(nb_rows.size, -1 / h2)

    def jtv(x, v):
        return _laplacian(v.reshape(N, N)).ravel() / h2 - lam * np.exp(x) * v

    return _make(f"bratu_{n}", u0, fg, np.full(n, -INF), np.full(n, INF), c, np.zeros(n), np.zeros(n),
                 _concat((diag, diag), (nb_rows, nb_cols)),
                 lambda x: np.concatenate([4 / h2 - lam * np.exp(x), neighbour]), jtv,
                 hess_diag=lambda x, y, sigma: sigma * h2 - lam * np.exp(x) * y,
                 source="MINPACK-2 solid fuel ignition (Averick et al. 1992); objective ours")


# --------------------------------------------------------- broyden_banded --

BROYDEN_OFFSETS = (-5, -4, -3, -2, -1, 1)      # J_i = {i + k}: five below the diagonal, one above


def broyden_banded(n=1000):
    """Broyden's banded system as n equations in n unknowns.

    cᵢ(x) = xᵢ(2 + 5xᵢ²) + 1 − Σ_{j∈Jᵢ} xⱼ(1 + xⱼ) = 0,
    Jᵢ = {j ≠ i : max(1, i − 5) ≤ j ≤ min(n, i + 1)},  x₀ = (−1, …, −1),

    problem 31 of J. J. Moré, B. S. Garbow, K. E. Hillstrom, "Testing
    unconstrained optimization software", ACM TOMS 7 (1981), whose sum of
    squares Σcᵢ² is zero at a root.  Its Jacobian is banded (seven entries
    a row, not symmetric) and, near the root (xᵢ ≈ −0.4), strongly diagonally
    dominant: a well-conditioned square system beside bratu's
    ill-conditioned one.  As there, the equations fix the point; the
    objective, the mean square ½Σx²/n (of order one at every n), picks the
    root of least norm should there be several.
    """
    offsets = [(k, np.arange(max(0, -k), min(n, n - k))) for k in BROYDEN_OFFSETS]   # rows i with i + k inside

    def neighbours(z):
        """Σ_{j∈Jᵢ} zⱼ for every i."""
        out = np.zeros(n)
        for k, rows in offsets:
            out[rows] += z[rows + k]
        return out

    def transposed_neighbours(v):
        """Σ_{i : j∈Jᵢ} vᵢ for every j."""
        out = np.zeros(n)
        for k, rows in offsets:
            out[rows + k] += v[rows]
        return out

    def fg(x):
        return 0.5 * float(x @ x) / n, x / n

    def c(x):
        return x * (2 + 5 * x * x) + 1 - neighbours(x * (1 + x))

    diag = np.arange(n)
    pattern = _concat((diag, diag), *((rows, rows + k) for k, rows in offsets))

    def jac_values(x):
        off = -(1 + 2 * x)
        return np.concatenate([2 + 15 * x * x] + [off[rows + k] for k, rows in offsets])

    def jtv(x, v):
        return (2 + 15 * x * x) * v - (1 + 2 * x) * transposed_neighbours(v)

    return _make(f"broyden_banded_{n}", -np.ones(n), fg, np.full(n, -INF), np.full(n, INF), c,
                 np.zeros(n), np.zeros(n), pattern, jac_values, jtv,
                 hess_diag=lambda x, y, sigma: sigma / n + 30 * x * y - 2 * transposed_neighbours(y),
                 source="Moré, Garbow, Hillstrom (1981), problem 31; objective ours")


# ----------------------------------------------------------------- catmix --

def catmix(n=1000):
    """Catalyst mixing in a tubular plug-flow reactor, discretised by the trapezoidal rule.

    min −1 + x₁(1) + x₂(1)  subject to  x₁' = u(10x₂ − x₁),  x₂' = u(x₁ − 10x₂) − (1 − u)x₂,
    x₁(0) = 1,  x₂(0) = 0,  0 ≤ u ≤ 1,

    problem 14 of E. D. Dolan, J. J. Moré, T. S. Munson, "Benchmarking
    optimization software with COPS 3.0", ANL/MCS-TM-273, 2004, with its
    discretisation and start: states and control at the N + 1 nodes of
    [0, 1] (n = 3(N + 1)), the dynamics by the trapezoidal rule on each of
    the N intervals and the initial values as two more equalities
    (m = 2N + 2); x₁ = 1, x₂ = 0, u = 0, which is feasible.  The equation
    of an interval is written in the units of x', (x[k+1] − x[k])/h −
    (F[k] + F[k+1])/2 = 0, where COPS multiplies it by h: a violation of
    every equation within a tolerance then moves the final states, and f,
    by about that tolerance at every N rather than N times it.  The
    optimal control is bang–singular–bang (u = 1, a singular arc, u = 0),
    and the optimal value converges with N (COPS: −0.048055 at N = 100 …
    800).  On the singular arc the reduced Hessian is singular, which slows
    a Newton method's last steps.  Variables are ordered [x₁, x₂, u].
    """
    N1 = n // 3
    N = N1 - 1
    h = 1.0 / N
    n = 3 * N1
    X1, X2, U = 0, N1, 2 * N1                          # offsets of the three blocks

    def fg(x):
        g = np.zeros(n)
        g[X2 - 1] = g[U - 1] = 1.0                     # x₁ and x₂ at the last node
        return -1.0 + x[X2 - 1] + x[U - 1], g

    def rhs(x):
        x1, x2, u = x[:N1], x[N1:2 * N1], x[2 * N1:]
        return u * (10 * x2 - x1), u * (x1 - 10 * x2) - (1 - u) * x2

    def partials(x):
        """∂F_s/∂(x₁, x₂, u) at every node, for the two right-hand sides F_s."""
        x1, x2, u = x[:N1], x[N1:2 * N1], x[2 * N1:]
        return ((-u, 10 * u, 10 * x2 - x1), (u, -1 - 9 * u, x1 - 9 * x2))

    def c(x):
        F1, F2 = rhs(x)
        x1, x2 = x[:N1], x[N1:2 * N1]
        return np.concatenate([(x1[1:] - x1[:-1]) / h - (F1[:-1] + F1[1:]) / 2,
                               (x2[1:] - x2[:-1]) / h - (F2[:-1] + F2[1:]) / 2, [x1[0], x2[0]]])

    # Equation s on interval k: (x_s[k+1] − x_s[k])/h − (F_s[k] + F_s[k+1])/2; its derivative in the
    # variable b at node k is −δ_sb/h − ½∂F_s/∂b[k], at node k + 1 it is δ_sb/h − ½∂F_s/∂b[k+1].
    k = np.arange(N)
    blocks = [(s, b) for s in (0, 1) for b in (0, 1, 2)]
    pattern = _concat(*[(s * N + k, b * N1 + k + step) for s, b in blocks for step in (0, 1)],
                      ([2 * N], [X1]), ([2 * N + 1], [X2]))

    def jac_entries(x):
        D = partials(x)
        for s, b in blocks:
            yield -(s == b) / h - D[s][b][:-1] / 2
            yield (s == b) / h - D[s][b][1:] / 2

    def jac_values(x):
        return np.concatenate([*jac_entries(x), [1.0, 1.0]])

    def jtv(x, v):
        out = np.zeros(n)
        entries = jac_entries(x)
        for s, b in blocks:
            vs, block = v[s * N:(s + 1) * N], out[b * N1:(b + 1) * N1]
            block[:-1] += next(entries) * vs
            block[1:] += next(entries) * vs
        out[X1] += v[2 * N]
        out[X2] += v[2 * N + 1]
        return out

    nodes = np.arange(N1)
    hess_pattern = _concat((U + nodes, X1 + nodes), (U + nodes, X2 + nodes))

    def hess_values(x, y, sigma):
        # f is linear; F₁ and F₂ are bilinear in u and the states: ∂²F₁/∂u∂(x₁, x₂) = (−1, 10),
        # ∂²F₂/∂u∂(x₁, x₂) = (1, −9), weighted at each node by −½ times the multipliers of the
        # intervals on either side of it.
        W = []
        for s in (0, 1):
            around = np.zeros(N1)
            around[:-1] += y[s * N:(s + 1) * N]
            around[1:] += y[s * N:(s + 1) * N]
            W.append(-around / 2)
        return np.concatenate([-W[0] + W[1], 10 * W[0] - 9 * W[1]])

    lb, ub = np.full(n, -INF), np.full(n, INF)
    lb[U:], ub[U:] = 0.0, 1.0
    x0 = np.zeros(n)
    x0[X1:X2] = 1.0
    cl = np.concatenate([np.zeros(2 * N), [1.0, 0.0]])
    return _make(f"catmix_{n}", x0, fg, lb, ub, c, cl, cl, pattern, jac_values, jtv,
                 hess_pattern=hess_pattern, hess_values=hess_values,
                 source="COPS 3.0 catalyst mixing (Dolan, Moré, Munson 2004)")


# ---------------------------------------------------------------- torsion --

def torsion(n=1000):
    """Elastic-plastic torsion of a square bar, with the gradient constraint on every triangle.

    min ½∫|∇v|² − c∫v  subject to  |∇v| ≤ 1 in Ω = (0, 1)²,  v = 0 on ∂Ω,  c = 5,

    the elastic-plastic torsion problem of the MINPACK-2 collection (Averick
    et al. 1992) with its piecewise-linear triangulation (two triangles per
    cell of an (N + 1)×(N + 1) mesh, N² interior unknowns) and its c.
    MINPACK-2 poses the problem with the bounds |v| ≤ d, d the distance to
    ∂Ω, whose solution in the continuous problem is the same (H. Brezis,
    M. Sibony, "Équivalence de deux inéquations variationnelles et
    applications", Arch. Rational Mech. Anal. 41, 1971); here the
    constraint is the gradient's, |∇v_T|² = a_T² + b_T² ≤ 1 on each of the
    2(N + 1)² triangles T, so m ≈ 2n inequalities, active in the plastic
    zone along the sides.  The quadratic ½Σ_T area·|∇v_T|² is ½vᵀAv with A
    the five-point Laplacian, and ∫v = h²Σv.  The problem is convex and v = 0
    strictly feasible, so its minimiser is unique, while in the plastic
    zone more constraints are active than there are unknowns (608 on the
    344 nodes they touch at n = 1024), so its multipliers are not.  The
    start is v = 0: MINPACK-2's, v₀ = d, breaks the gradient constraint on
    the triangles across the diagonals (|∇v₀|² = 2 there), and from it
    IPOPT with the exact Hessian takes 66 iterations and 10–30 s at
    n = 1024, its factorisations slowed by the degenerate constraints,
    against 25 iterations and 0.5 s from v = 0.  The
    bound form's optimal values, computed alongside the references, agree
    with the gradient form's to 1e-6 or better (`torsion_bound_form`).
    """
    N = max(2, int(round(np.sqrt(n))))
    h = 1.0 / (N + 1)
    n = N * N
    load = 5.0 * h * h
    mesh = _Triangulation(N)

    def fg(x):
        Ax = _laplacian(x.reshape(N, N)).ravel()
        return 0.5 * float(x @ Ax) - load * float(x.sum()), Ax - load

    def c(x):
        aL, bL, aU, bU = mesh.slopes(x)
        return np.concatenate([(aL * aL + bL * bL).ravel(), (aU * aU + bU * bU).ravel()])

    # Row T of J: 2(a_T·p + b_T·q)/h on the triangle's interior nodes.
    cells = mesh.cells
    rows, keeps = [], []
    for tri in (0, 1):
        for i in range(3):
            keep = mesh.nodes[tri][i] >= 0
            rows.append(tri * cells + np.flatnonzero(keep))
            keeps.append((tri, i, keep))
    pattern = (np.concatenate(rows), np.concatenate([mesh.nodes[tri][i][keep] for tri, i, keep in keeps]))

    def jac_values(x):
        slopes = mesh.slopes(x)
        out = []
        for tri, i, keep in keeps:
            a, b = (z.ravel() for z in slopes[2 * tri:2 * tri + 2])
            p, q = mesh.pq[tri]
            out.append((2 / h * (a * p[i] + b * q[i]))[keep])
        return np.concatenate(out)

    def jtv(x, v):
        aL, bL, aU, bU = mesh.slopes(x)
        vL, vU = (2 / h * v[:cells]).reshape(N + 1, N + 1), (2 / h * v[cells:]).reshape(N + 1, N + 1)
        return mesh.gradient(vL * aL, vL * bL, vU * aU, vU * bU)

    def hess_values(x, y, sigma):
        # On a triangle, σ·(h²/4)·∇²(a² + b²) + y_T·∇²(a² + b²) with ∇²(a² + b²) = 2(ppᵀ + qqᵀ)/h².
        weights = (sigma / 2 + 2 / (h * h) * y[:cells], sigma / 2 + 2 / (h * h) * y[cells:])
        return mesh.assemble(lambda tri, i, j, p, q: (p[i] * p[j] + q[i] * q[j]) * weights[tri])

    return _make(f"torsion_{n}", np.zeros(n), fg, np.full(n, -INF), np.full(n, INF), c,
                 np.full(2 * cells, -INF), np.ones(2 * cells), pattern, jac_values, jtv,
                 hess_pattern=mesh.hess_pattern, hess_values=hess_values,
                 source="MINPACK-2 elastic-plastic torsion (Averick et al. 1992), gradient form")


BUILDERS = (ecls, rayleigh, pde_control, minsurf, chain, portfolio, bratu, broyden_banded, catmix,
            torsion)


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

def torsion_bound_form(n=1000):
    """MINPACK-2's form of `torsion`: the same objective under the bounds |v| ≤ d, d the distance of
    the node to ∂Ω in the max-norm, without constraints.  Its optimal value agrees closely with the
    gradient form's, the two being discretisations of one continuous problem: a check of the
    reference values of `torsion`."""
    p = torsion(n)
    N = int(round(np.sqrt(p.n)))
    d = np.minimum(np.arange(1, N + 1), np.arange(N, 0, -1)) / (N + 1)
    dist = np.minimum.outer(d, d).ravel()
    # ∇²f = A, the five-point Laplacian: 4 on the diagonal, −1 to each neighbour; its lower triangle.
    nb_rows, nb_cols = _grid_neighbours(N)
    below = nb_rows > nb_cols
    diag = np.arange(p.n)
    pattern = (np.concatenate([diag, nb_rows[below]]), np.concatenate([diag, nb_cols[below]]))
    values = np.concatenate([np.full(p.n, 4.0), -np.ones(int(below.sum()))])
    none = np.empty(0, dtype=np.int64)
    return _make(f"torsion_bound_{p.n}", p.x0, p.fg, -dist, dist, lambda x: np.empty(0), [], [], (none, none),
                 lambda x: np.empty(0), lambda x, v: np.zeros(p.n), hess_pattern=pattern,
                 hess_values=lambda x, y, sigma: sigma * values,
                 source="MINPACK-2 elastic-plastic torsion (Averick et al. 1992), bound form")


def reference_solve(p, tol=1e-12, time_limit=None):
    """IPOPT with the exact Hessian of the Lagrangian, to `tol`, its exit at an "acceptable" point
    turned off (on catmix's singular arc it would stop at a dual infeasibility of 1e-7), within
    `time_limit` seconds if given; returns (x, f, status, status message)."""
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
    options = {"tol": tol, "constr_viol_tol": tol, "acceptable_iter": 0, "print_level": 0, "sb": "yes",
               "max_iter": 3000}
    if time_limit:
        options["max_wall_time"] = float(time_limit)
    for key, value in options.items():
        nlp.add_option(key, value)
    x, info = nlp.solve(p.x0.copy())
    msg = info["status_msg"]
    return x, float(p.fg(x)[0]), info["status"], msg.decode() if isinstance(msg, bytes) else str(msg)


def main(argv=None):
    import argparse
    import time
    ap = argparse.ArgumentParser(prog="python -m testproblems.constrained_large",
                                 description="Reference optima of the set, by exact-Hessian IPOPT solves.")
    ap.add_argument("names", nargs="*", help="problem kinds (rayleigh, torsion, ...): just these")
    ap.add_argument("--sizes", default=",".join(str(n) for n in SIZES), help="nominal sizes")
    ap.add_argument("--time-limit", type=float, default=None, help="seconds of one solve")
    args = ap.parse_args(argv)
    print("REFERENCE = {")
    for size in (int(float(v)) for v in args.sizes.split(",")):
        for build in BUILDERS[1:]:                     # ecls's optimum comes from its KKT system
            if args.names and build.__name__ not in args.names:
                continue
            forms = (build, torsion_bound_form) if build is torsion else (build,)
            for form in forms:
                p = form(size)
                t0 = time.perf_counter()
                x, f, status, msg = reference_solve(p, time_limit=args.time_limit)
                line = (f"{msg.strip()[:40]}, {time.perf_counter() - t0:.0f} s, "
                        f"violation {p.violation(x):.1e}")
                # Solved (0), solved to IPOPT's acceptable level (1) or with too small a search direction
                # (3), at the rounding level of c: an entry, with its status; anything else is shown
                # but not as an entry.
                print(f"    {'' if status in (0, 1, 3) else '# '}{p.name!r}: {f:.12g},    # {line}", flush=True)
    print("}")


if __name__ == "__main__":
    main()
