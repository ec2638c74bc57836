"""The limited-memory inverse Hessian of a finished bound-constrained solve, as SciPy's
L-BFGS-B reports it in ``res.hess_inv``."""
from __future__ import annotations

import sys
from typing import Any

import numpy as np


class LbfgsInvHessProduct:
    """The inverse BFGS matrix built from the identity by the stored pairs, oldest first.

    H = V_k'...V_1' V_1...V_k + ... with V_i = I - rho_i y_i s_i', rho_i = 1/(s_i'y_i): the
    product H v by the two-loop recursion (Nocedal 1980) in O(k n). The same operator as
    ``scipy.optimize.LbfgsInvHessProduct(s, y)``, for when SciPy is not loaded.

    Parameters
    ----------
    sk, yk : ndarray, shape (k, n)
        The steps x_i+1 - x_i and the gradient changes g_i+1 - g_i, oldest first.
    """

    def __init__(self, sk: np.ndarray, yk: np.ndarray):
        if sk.shape != yk.shape or sk.ndim != 2:
            raise ValueError("sk and yk must have matching shape, (n_corrs, n)")
        self.sk, self.yk = sk, yk
        self.n_corrs, n = sk.shape
        self.shape = (n, n)
        self.dtype = np.dtype(np.float64)
        self.rho = 1.0 / np.einsum("ij,ij->i", sk, yk)

    def matmat(self, X: Any) -> np.ndarray:
        """H X for an (n, p) array X (or an (n,) vector)."""
        Q = np.array(X, dtype=np.float64, copy=True)
        vector = Q.ndim == 1
        if vector:
            Q = Q[:, np.newaxis]
        if Q.shape[0] != self.shape[0]:
            raise ValueError(f"dimension mismatch: operator of shape {self.shape}, operand of {Q.shape}")
        s, y, rho = self.sk, self.yk, self.rho
        alpha = np.empty((self.n_corrs, Q.shape[1]))
        for i in range(self.n_corrs - 1, -1, -1):
            alpha[i] = rho[i] * (s[i] @ Q)
            Q -= np.outer(y[i], alpha[i])
        for i in range(self.n_corrs):
            beta = rho[i] * (y[i] @ Q)
            Q += np.outer(s[i], alpha[i] - beta)
        return Q[:, 0] if vector else Q

    def matvec(self, x: Any) -> np.ndarray:
        """H x."""
        return self.matmat(np.asarray(x, dtype=np.float64).reshape(-1))

    def __matmul__(self, other: Any) -> np.ndarray:
        return self.matmat(other)

    def dot(self, other: Any) -> np.ndarray:
        return self.matmat(other)

    def todense(self) -> np.ndarray:
        """H as a dense (n, n) array."""
        return self.matmat(np.eye(self.shape[0]))

    def __repr__(self) -> str:
        return f"<{self.shape[0]}x{self.shape[1]} LbfgsInvHessProduct with {self.n_corrs} pairs>"


def inverse_hessian(sk: np.ndarray, yk: np.ndarray):
    """SciPy's operator for the pairs when scipy.optimize is loaded, otherwise tavo's own."""
    scipy_optimize = sys.modules.get("scipy.optimize")
    operator = getattr(scipy_optimize, "LbfgsInvHessProduct", None) or LbfgsInvHessProduct
    return operator(sk, yk)
