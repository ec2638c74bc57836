"""What tavo.minimize writes to the terminal, read from file descriptors 1 and 2 (the library
writes from C++): nothing with disp=False, and with disp=True its progress table and its message
alone, without the solvers' own diagnostics (such as the line search's "STP = STPMAX")."""
import re

import numpy as np
import pytest
from scipy.optimize import NonlinearConstraint

import tavo
from problems import rosenbrock

N = 1000
# Extended Rosenbrock under bounds, whose line searches end at their largest step on the way.
BOUNDED = dict(fun=rosenbrock, x0=np.tile([-1.2, 1.0], N // 2), jac=True,
               bounds=[(-2.0, 0.8), (-2.0, 2.0)] * (N // 2), gtol=1e-8, maxcor=5)
CONSTRAINED = dict(fun=lambda x: (x - 2) @ (x - 2), x0=np.zeros(3),
                   constraints=NonlinearConstraint(lambda x: x @ x, 1, 1))
# A row of the progress table (of the primal-dual method: "r" marks an iteration of its
# restoration phase), its header, or an outer iteration's line of an augmented-Lagrangian solve.
TABLE_LINE = re.compile(r"^\s*(Iteration\s|iter\s|\d+r?\s)|^outer \d+: ")


@pytest.mark.parametrize("problem", [BOUNDED, CONSTRAINED], ids=["bounded", "constrained"])
@pytest.mark.parametrize("disp", [False, True])
def test_only_the_table_and_the_message(problem, disp, capfd):
    res = tavo.minimize(**problem, disp=disp)
    assert res.success
    out, err = capfd.readouterr()
    assert err == ""
    if not disp:
        assert out == ""
        return
    lines = [line for line in out.splitlines() if line.strip()]
    assert lines[-1] == res.message
    assert [line for line in lines[:-1] if not TABLE_LINE.match(line)] == []
