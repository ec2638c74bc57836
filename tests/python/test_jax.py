"""tavo.jax: the derivatives built from JAX functions against dense ones formed the obvious way
(the analytic gradient and Jacobian of Hock-Schittkowski 71, the Hessians by central differences
of them), their hand-over to tavo's solvers, and tavo without JAX."""
import subprocess
import sys
import warnings
from typing import Callable

import numpy as np
import pytest
from numpy.testing import assert_allclose

import tavo
from hs_problems import HS71

jax = pytest.importorskip("jax")
jnp = pytest.importorskip("jax.numpy")
import tavo.jax  # noqa: E402  (after the skip: needs JAX)


def hs71_f(x):
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]


def hs71_c(x):
    """As the benchmark's set writes it: x1 x2 x3 x4 - 25 >= 0, |x|² - 40 = 0."""
    return jnp.array([jnp.prod(x) - 25, x @ x - 40])


def dense_derivative(gradient: Callable[[np.ndarray], np.ndarray], x: np.ndarray, h: float = 1e-5) -> np.ndarray:
    """The Jacobian of ``gradient`` at x by central differences, column by column."""
    columns = [(gradient(x + h * e) - gradient(x - h * e)) / (2 * h) for e in np.eye(x.size)]
    return np.array(columns).T


POINTS = [np.array(p) for p in ([1.0, 5.0, 5.0, 1.0], [1.0, 4.743, 3.8211, 1.3794], [2.5, 1.5, 3.0, 4.5])]


@pytest.mark.parametrize("x", POINTS, ids=["start", "solution", "inside"])
def test_objective_value_gradient_and_hessian_product(x):
    objective = tavo.jax.objective(hs71_f)
    f, g = objective(x)
    f_ref, g_ref = HS71.f(x)
    assert isinstance(f, float) and g.dtype == np.float64 and g.shape == (4,)
    assert_allclose(f, f_ref, rtol=1e-15)
    assert_allclose(g, g_ref, rtol=1e-14)
    assert objective.value(x) == f
    hessian = dense_derivative(lambda z: HS71.f(z)[1], x)
    for p in np.eye(4).tolist() + [[0.3, -1.0, 2.0, 0.5]]:
        assert_allclose(objective.hessp(x, p), hessian @ p, rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("x", POINTS, ids=["start", "solution", "inside"])
def test_constraint_products(x):
    c = tavo.jax.constraint_functions(hs71_c)
    J = HS71.jac(x)
    assert_allclose(c(x), HS71.c(x), rtol=1e-14, atol=1e-12)
    rng = np.random.default_rng(1)
    for _ in range(3):
        v_m, v_n, y = rng.standard_normal(2), rng.standard_normal(4), rng.standard_normal(2)
        assert_allclose(c.jtv(x, v_m), J.T @ v_m, rtol=1e-13, atol=1e-13)
        assert_allclose(c.jvp(x, v_n), J @ v_n, rtol=1e-13, atol=1e-13)
        # Σ y_i ∇²c_i(x) is the Jacobian of J(x)ᵀy.
        weighted = dense_derivative(lambda z: HS71.jac(z).T @ y, x)
        assert_allclose(c.hvp(x, y, v_n), weighted @ v_n, rtol=1e-8, atol=1e-8)


def test_scalar_constraint_has_one_value():
    c = tavo.jax.constraint_functions(lambda x: jnp.sum(x ** 3))
    x = np.array([1.0, -2.0, 0.5])
    assert c(x).shape == (1,)
    assert_allclose(c.jtv(x, [2.0]), 2 * 3 * x ** 2)
    assert_allclose(c.jvp(x, [1.0, 1.0, 1.0]), [np.sum(3 * x ** 2)])
    assert_allclose(c.hvp(x, [2.0], [1.0, 0.0, 1.0]), 2 * 6 * x * [1.0, 0.0, 1.0])


def test_float64_at_the_boundary():
    """x enters and the results leave as float64, computed in float64."""
    objective = tavo.jax.objective(lambda x: jnp.sum(x * x) / 3)
    x = np.full(3, 1 / 3)
    f, g = objective(x)
    assert f == np.sum(x * x) / 3
    assert g.dtype == np.float64 and g.flags.writeable
    assert tavo.jax.constraint_functions(lambda x: x / 3)(x).dtype == np.float64


def test_hs71_written_in_jax_is_solved():
    constraint = tavo.jax.constraint(hs71_c, HS71.cl, HS71.cu)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing tavo does not take is handed to it
        res = tavo.jax.minimize(hs71_f, HS71.x0, bounds=list(zip(HS71.lb, HS71.ub)), constraints=constraint)
    assert res.success, res.message
    assert_allclose(res.fun, HS71.f_star, rtol=1e-6)
    assert_allclose(res.x, HS71.x_star, atol=1e-4)


def test_second_order_products_reach_tavo(monkeypatch):
    """The constraint carries J v and sum_i y_i (Hessian of c_i) v; minimize passes the objective's
    Hessian product where tavo uses it, with constraints."""
    built = tavo.jax.constraint(hs71_c, HS71.cl, HS71.cu)
    x, v, y = np.array(POINTS[2]), np.array([1.0, 0.0, 2.0, -1.0]), np.array([0.5, -1.0])
    assert_allclose(built.jvp(x, v), HS71.jac(x) @ v)
    assert_allclose(built.hvp(x, y, v), HS71.hvp(x, y, v), rtol=1e-12)

    seen = []
    monkeypatch.setattr(tavo._minimize, "minimize", lambda fun, x0, jac=None, **options: seen.append(options))
    objective = tavo.jax.objective(hs71_f)
    tavo.jax.minimize(objective, HS71.x0, constraints=built)
    tavo.jax.minimize(objective, HS71.x0)
    assert seen[0]["hessp"] == objective.hessp and "hessp" not in seen[1]


def test_import_tavo_does_not_import_jax():
    code = "import sys, tavo; tavo.minimize(lambda x: (x @ x, 2 * x), [1.0], jac=True); print('jax' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "False"
