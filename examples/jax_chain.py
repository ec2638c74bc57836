"""A hanging chain, written only as JAX functions: tavo.jax builds the derivatives.

A chain of N links of equal length hangs between two hooks at the same height, a distance D apart;
its length L is longer than D. The nodes p_1 ... p_(N-1) between the hooks (p_0 and p_N are the
hooks) take the places that minimise the potential energy, the height of each link's middle,

    minimise    sum_i (y_(i-1) + y_i) / 2                 over the nodes' (x_i, y_i)
    subject to  |p_i - p_(i-1)|^2 = (L / N)^2,  i = 1 ... N   (N equality constraints).

The energy and the link lengths are JAX functions; tavo.jax.objective gives the energy with its
gradient, tavo.jax.constraint the product J^T v that the augmented Lagrangian asks for (and J v
and the Hessian products, for the solvers that take them). As N grows the chain approaches the
catenary y = a (cosh((x - D/2) / a) - cosh(D / (2a))), with 2 a sinh(D / (2a)) = L, whose sag is
printed beside the chain's.

    pip install ".[jax]"
    python examples/jax_chain.py
"""
import time

import jax.numpy as jnp
import numpy as np

import tavo.jax

N, D, L = 40, 1.0, 1.5
LINK = L / N


def nodes(z):
    """The N + 1 nodes, hooks included, from the variables z = (x_1, y_1, ..., x_(N-1), y_(N-1))."""
    inner = jnp.reshape(z, (N - 1, 2))
    return jnp.concatenate([jnp.zeros((1, 2)), inner, jnp.array([[D, 0.0]])])


def energy(z):
    """Height of each link's middle, summed: the potential energy of links of equal mass."""
    y = nodes(z)[:, 1]
    return jnp.sum(y[:-1] + y[1:]) / 2


def link_lengths(z):
    """|p_i - p_(i-1)|^2 - (L / N)^2 for every link: zero when the chain has its length."""
    steps = jnp.diff(nodes(z), axis=0)
    return jnp.sum(steps * steps, axis=1) - LINK ** 2


def catenary_sag():
    """a (cosh(D / (2a)) - 1) with 2 a sinh(D / (2a)) = L, a found by bisection."""
    low, high = 1e-3, 1e3
    for _ in range(200):
        a = 0.5 * (low + high)
        low, high = (a, high) if 2 * a * np.sinh(D / (2 * a)) > L else (low, a)
    return a * (np.cosh(D / (2 * a)) - 1)


# Start: the nodes evenly spaced across, hanging as a parabola of about the right depth.
x = np.linspace(0.0, D, N + 1)[1:-1]
z0 = np.column_stack([x, -2.0 * x * (D - x)]).ravel()

chain = tavo.jax.constraint(link_lengths, 0.0, 0.0)
start = time.perf_counter()
res = tavo.jax.minimize(energy, z0, constraints=chain)
elapsed = time.perf_counter() - start

y = np.asarray(nodes(res.x))[:, 1]
print(f"status            {res.status}: {res.message}")
print(f"energy            {res.fun:.8f}")
print(f"largest |violation| of a link's squared length: {res.constr_violation:.1e}")
print(f"outer iterations  {res.nit}, inner iterations {res.nit_inner}, evaluations {res.nfev}")
print(f"sag               {-y.min():.5f} (the catenary's: {catenary_sag():.5f})")
print(f"time              {elapsed:.2f} s (JAX compiles each function on its first call)")
