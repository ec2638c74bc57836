"""The benchmark problems are what they claim: derivatives match the functions,
and the recorded optima are optimal."""
import numpy as np
import pytest
import scipy.sparse as sp

from testproblems import active, bounded, constrained_large, hs, large, mgh, nist, scaled
from testproblems.base import ConstrainedProblem

# The far starts of scaled.py reuse mgh.py's objectives: only its two transformations are new.
TRANSFORMED = [scaled.scaled_rosenbrock(3, 10), scaled.unit_rosenbrock(-3), scaled.unit_rosenbrock(3, 100),
               scaled.rescaled(mgh.p22_extended_powell(8), np.linspace(1e-2, 1e2, 8), "d")]
SMALL = (mgh.problems() + mgh.larger(16) + bounded.problems() + large.problems(12) + TRANSFORMED
         + nist.problems()[::2] + active.problems(36))
HS = hs.problems()
CONSTRAINED = [p for p in HS if isinstance(p, ConstrainedProblem)]


def directional_fd(fun, x, u, h=1e-4):
    """d/dt fun(x + t·u) at t = 0, fourth-order central differences."""
    return (8.0 * (fun(x + h * u) - fun(x - h * u)) - (fun(x + 2 * h * u) - fun(x - 2 * h * u))) / (12 * h)


def directions(x, count=3, seed=0):
    """Random directions scaled like x, so each coordinate moves in proportion to its size."""
    rng = np.random.default_rng(seed)
    scale = np.maximum(np.abs(x), 1e-3)
    return [rng.standard_normal(x.size) * scale for _ in range(count)]


def sample_points(p):
    rng = np.random.default_rng(1)
    x1 = p.x0 + 0.05 * rng.standard_normal(p.n) * np.maximum(np.abs(p.x0), 0.1)
    return [p.x0, x1]


@pytest.mark.parametrize("p", SMALL + HS, ids=lambda p: p.name)
def test_gradient_matches_finite_differences(p):
    for x in sample_points(p):
        f, g = p.fg(x.copy())
        assert g.shape == x.shape and g.dtype == np.float64
        for u in directions(x):
            fd = directional_fd(lambda z: p.fg(z)[0], x, u)
            tol = 1e-6 * np.sum(np.abs(g * u)) + 1e-10 * (1.0 + abs(f))
            assert abs(fd - g @ u) <= tol, (fd, g @ u)


@pytest.mark.parametrize("p", [q for q in SMALL if hasattr(q.fg, "jtv")], ids=lambda p: p.name)
def test_residual_jacobian_product_matches_finite_differences(p):
    ls = p.fg
    x = sample_points(p)[1]
    r = ls.residual(x)
    v = np.random.default_rng(2).standard_normal(r.size)
    jtv = ls.jtv(x, v)
    for u in directions(x):
        fd = directional_fd(lambda z: v @ ls.residual(z), x, u)
        assert abs(fd - jtv @ u) <= 1e-6 * np.sum(np.abs(jtv * u)) + 1e-10 * (1 + np.abs(r) @ np.abs(v))


def assert_second_order_products(p, x, v, u):
    """J·u, ∇²f·u and Σvᵢ∇²cᵢ·u against differences of c, of ∇f and of Jᵀv along u."""
    for product, fun in ((p.jvp(x, u), p.c), (p.hessp(x, u), lambda z: p.fg(z)[1]),
                         (p.hvp(x, v, u), lambda z: p.cjprod(z, v))):
        fd = directional_fd(fun, x, u)
        assert product.shape == fd.shape
        np.testing.assert_allclose(product, fd, rtol=1e-6, atol=1e-6 * np.abs(fd).max() + 1e-9)


@pytest.mark.parametrize("p", CONSTRAINED, ids=lambda p: p.name)
def test_constraint_derivatives_match_finite_differences(p):
    """J(x)ᵀv against differences of vᵀc; the second-order products from the symbolic Hessians."""
    for x in sample_points(p):
        c = p.c(x)
        assert c.shape == (p.m,)
        v = np.random.default_rng(3).standard_normal(p.m)
        jtv = p.cjprod(x, v)
        assert jtv.shape == (p.n,)
        for u in directions(x):
            fd = directional_fd(lambda z: v @ p.c(z), x, u)
            assert abs(fd - jtv @ u) <= 1e-6 * np.sum(np.abs(jtv * u)) + 1e-10 * (1 + np.abs(c) @ np.abs(v))
        assert_second_order_products(p, x, v, directions(x)[0])


KNOWN = [p for p in SMALL if p.xstar is not None]


@pytest.mark.parametrize("p", KNOWN, ids=lambda p: p.name)
def test_recorded_minimiser_attains_recorded_value(p):
    f = p.f(p.xstar)
    # x* is recorded to 7–10 digits; a wrong datum or formula is off by far more.
    assert abs(f - p.fstar) <= 1e-4 * max(1.0, abs(p.fstar)) if p.fstar else f <= 1e-10
    assert np.all(p.xstar >= p.lb) and np.all(p.xstar <= p.ub)


@pytest.mark.parametrize("p", HS, ids=lambda p: p.name)
def test_hs_problem_is_well_formed(p):
    assert p.x0.shape == p.lb.shape == p.ub.shape == (p.n,)
    assert np.all(p.lb <= p.ub) and not np.any(np.isnan(p.lb) | np.isnan(p.ub))
    assert np.isfinite(p.fstar)
    if not isinstance(p, ConstrainedProblem):
        assert p.family == "hs-bounds" and p.bounded
        return
    assert p.family == "hs" and p.m > 0 and p.cl.shape == p.cu.shape == (p.m,)
    assert np.all(p.cl <= p.cu) and np.all(p.cl < np.inf) and np.all(p.cu > -np.inf)
    assert np.all(np.isfinite(p.cl[p.cl == p.cu]))
    assert p.jac(p.x0).shape == (p.m, p.n)


@pytest.mark.parametrize("p", [q for q in HS if q.xstar is not None], ids=lambda p: p.name)
def test_hs_published_minimiser_attains_published_value(p):
    # x*ⱼ is printed to a few significant digits (7 unless XSTAR_DIGITS says fewer; a printed
    # 1e-12 stands for 0): a change δ within them moves f by about |∇f|ᵀδ and c by |J|δ.
    # Twice that, and half a unit in the seventh digit of f*, is what a correct transcription
    # misses by; a wrong coefficient or sign misses by far more.
    x = p.xstar
    delta = 0.5 * 10.0 ** (1 - hs.XSTAR_DIGITS.get(p.name, 7)) * np.maximum(np.abs(x), 1e-5)
    f, g = p.fg(x)
    assert abs(f - p.fstar) <= 2 * np.abs(g) @ delta + 5e-7 * max(1.0, abs(p.fstar)), f
    assert np.all(x >= p.lb - 2 * delta) and np.all(x <= p.ub + 2 * delta)
    if isinstance(p, ConstrainedProblem):
        c = p.c(x)
        slack = 2 * np.abs(p.jac(x)) @ delta + 1e-12 * (1 + np.abs(c))
        assert np.all(c >= p.cl - slack) and np.all(c <= p.cu + slack), c


@pytest.mark.parametrize("p", [q for q in SMALL if q.bounded and q.xstar is not None], ids=lambda p: p.name)
def test_bounded_minimiser_is_stationary_with_active_bounds(p):
    x = p.xstar
    f, g = p.fg(x)
    pg = x - np.clip(x - g, p.lb, p.ub)
    assert np.max(np.abs(pg)) <= 1e-6 * max(1.0, np.max(np.abs(p.fg(p.x0)[1])))
    at_bound = (x == p.lb) | (x == p.ub)
    assert at_bound.any(), "the bounds should cut the unconstrained minimiser off"



@pytest.mark.parametrize("name, objective, b, rss", nist.certified(), ids=lambda v: v if isinstance(v, str) else "")
def test_nist_data_give_the_certified_residual_sum_of_squares(name, objective, b, rss):
    """The transcribed data, model and certified values agree to the 11 published digits.

    Lanczos1's certified f* = 1.43e-25 lies below what parameters rounded to
    11 digits can reach, so it is compared at the minimiser of the model
    linearised there, the Gauss–Newton step, to the 3 digits that residuals of
    size 1e-13 computed in double precision carry.
    """
    if name == "lanczos1":
        r, J = objective.residual(b), objective.jac(b)
        step = np.linalg.lstsq(J, -r, rcond=None)[0]
        assert np.sum((r + J @ step) ** 2) == pytest.approx(rss, rel=3e-3)
    else:
        assert objective(b)[0] == pytest.approx(rss, rel=1e-9)


@pytest.mark.parametrize("name", ["scaled", "fits", "active", "scalable"])
def test_problem_names_are_unique_within_a_set(name):
    """Results are keyed by name: two problems of one name would hide one."""
    from testproblems import SETS, SIZED_SETS
    probs = SETS[name]((1_000,)) if name in SIZED_SETS else SETS[name]()
    assert len({p.name for p in probs}) == len(probs)


# ---------------------------------------------- scalable constrained problems --

SPARSE = constrained_large.problems(60)


@pytest.mark.parametrize("p", SPARSE, ids=lambda p: p.name)
def test_sparse_problem_derivatives_match_finite_differences(p):
    """∇f and J(x)ᵀv against differences of f and vᵀc; the CSR Jacobian and the Hessian of the
    Lagrangian (lower triangle, for the reference solves) against those; the products J·u, ∇²f·u
    and Σvᵢ∇²cᵢ·u against differences."""
    rng = np.random.default_rng(4)
    for x in sample_points(p):
        f, g = p.fg(x.copy())
        c = p.c(x)
        v = rng.standard_normal(p.m)
        jtv = p.jtv(x, v)
        assert c.shape == (p.m,) and jtv.shape == (p.n,)
        np.testing.assert_allclose(p.jac(x).T @ v, jtv, rtol=1e-12, atol=1e-12 * np.abs(jtv).max())
        for u in directions(x):
            fd = directional_fd(lambda z: p.fg(z)[0], x, u)
            assert abs(fd - g @ u) <= 1e-6 * np.sum(np.abs(g * u)) + 1e-10 * (1.0 + abs(f))
            fd = directional_fd(lambda z: v @ p.c(z), x, u)
            assert abs(fd - jtv @ u) <= 1e-6 * np.sum(np.abs(jtv * u)) + 1e-10 * (1 + np.abs(c) @ np.abs(v))
        if p.hess_values is not None:
            lower = sp.csr_matrix((p.hess_values(x, v, 0.7), p.hess_pattern), shape=(p.n, p.n))
            assert np.all(p.hess_pattern[0] >= p.hess_pattern[1])
            H = lower + sp.tril(lower, -1).T
            u = directions(x)[0]
            grad_L = lambda z: 0.7 * p.fg(z)[1] + p.jtv(z, v)
            fd = directional_fd(grad_L, x, u)
            np.testing.assert_allclose(H @ u, fd, rtol=1e-6, atol=1e-6 * np.abs(fd).max())
        assert_second_order_products(p, x, v, directions(x)[1])


def test_torsion_gradient_constraint_gives_the_bound_form_optimum():
    """|∇v| ≤ 1 on every triangle and MINPACK-2's bounds |v| ≤ dist(x, ∂Ω) have the same solution in
    the continuous problem: the discrete optima agree closely (1.3e-5 relative at N = 16), where a
    wrong constraint or triangle would move the first by far more."""
    pytest.importorskip("cyipopt")
    values = []
    for build in (constrained_large.torsion, constrained_large.torsion_bound_form):
        x, f, status, _ = constrained_large.reference_solve(build(256), tol=1e-10)
        assert status == 0
        values.append(f)
    assert values[0] == pytest.approx(values[1], rel=1e-4)


@pytest.mark.parametrize("size", [60, 1000])
def test_sparse_problems_are_rebuilt_from_their_names(size):
    """A benchmark child process rebuilds each instance from its name alone."""
    for p in constrained_large.problems(size):
        q = constrained_large.by_name(p.name)
        assert (q.n, q.m, q.fstar) == (p.n, p.m, p.fstar)
        np.testing.assert_array_equal(q.x0, p.x0)
