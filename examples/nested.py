"""Three solves nested in one another: a profile-likelihood interval of a Poisson model with
group effects.

    counts y_gi ~ Poisson(exp(beta + z_g)),  z_g ~ Normal(0, sigma²),  g = 1 ... G

Level 3 (innermost) finds the group effects z for given (beta, sigma): the mode of the penalised
log-likelihood, G variables, from which the Laplace approximation gives the marginal negative
log-likelihood of (beta, sigma). Level 2 profiles beta: for a fixed beta it minimises over
log sigma the value that level 3 reaches. Level 1 finds the upper end of the profile interval of
beta: the beta > beta_hat where the profile rises by 1.92 (chi-square, 95 %) above its minimum.
Each level is a tavo.minimize whose function runs the level below; the results are then checked
against the same solves run on their own.

    python examples/nested.py
"""
import numpy as np

import tavo

rng = np.random.default_rng(7)
G, PER_GROUP = 12, 30
true_z = rng.normal(0.0, 0.5, G)
counts = rng.poisson(np.exp(0.8 + true_z)[:, None], size=(G, PER_GROUP))
totals, n = counts.sum(axis=1), counts.shape[1]


def group_effects(beta, log_sigma):
    """Level 3: the mode of the group effects z, and the Laplace approximation of the marginal
    negative log-likelihood (up to a constant) from it."""
    sigma2 = np.exp(2 * log_sigma)

    def fg(z):
        mu = n * np.exp(beta + z)
        return float(np.sum(mu - totals * z) + z @ z / (2 * sigma2)), mu - totals + z / sigma2

    res = tavo.minimize(fg, np.zeros(G), jac=True, gtol=1e-10)
    # The Hessian in z is diag(mu + 1/sigma²): its log-determinant, with the normal density's
    # G log sigma, gives ½ Σ log(1 + sigma² mu).
    mu = n * np.exp(beta + res.x)
    return res.fun - totals.sum() * beta + 0.5 * np.sum(np.log1p(sigma2 * mu)), res


def profile(beta):
    """Level 2: min over log sigma of level 3's value, by finite differences."""
    res = tavo.minimize(lambda s: group_effects(beta, s[0])[0], [np.log(0.5)], bounds=[(-5, 2)], gtol=1e-8)
    return res.fun, res


def main():
    lower_level_calls = []

    best = tavo.minimize(lambda b: profile(b[0])[0], [0.0], gtol=1e-8)
    beta_hat, minimum = best.x[0], best.fun
    print(f"beta_hat = {beta_hat:.5f}, profile minimum {minimum:.5f} ({best.nfev} profile evaluations)")

    def excess(b):
        value, res = profile(b[0])
        lower_level_calls.append((b[0], res))
        return (value - minimum - 1.92) ** 2

    # Level 1: the upper end of the interval, searched right of beta_hat.
    upper = tavo.minimize(excess, [beta_hat + 0.2], bounds=[(beta_hat, beta_hat + 3)], gtol=1e-12)
    b_up = upper.x[0]
    print(f"upper end of the 95 % profile interval: beta = {b_up:.5f} "
          f"({upper.nfev} evaluations of level 1, each a level-2 solve whose evaluations are level-3 solves)")

    # Level 2 (with level 3 inside it) run again on its own gives exactly what it gave inside
    # level 1.
    b, nested_res = lower_level_calls[-1]
    _, alone = profile(b)
    assert np.array_equal(alone.x, nested_res.x) and (alone.fun, alone.nfev) == (nested_res.fun, nested_res.nfev)
    print(f"at beta = {b:.5f}: sigma = {np.exp(alone.x[0]):.4f}, the same when solved on its own")


if __name__ == "__main__":
    main()
