"""Ctrl-C delivered as a signal while the user's function runs: the solve ends with status 6, once.

test_trampolines.py raises KeyboardInterrupt inside fg; here SIGINT arrives
from outside, as a terminal sends it: from another thread in this process, and
to a separate Python process.
"""
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from problems import ROSENBROCK, rosenbrock

CALLBACK_STOP = 6
INTERRUPTED = "User pressed CTRL-C."


def test_sigint_from_another_thread_while_fg_sleeps(tavo, capfd, unraisable, sigint_raises):
    started = threading.Event()
    count = [0]

    def fg(x):
        count[0] += 1
        if count[0] == 5:
            started.set()
            # Asleep in C until the signal comes. Short sleeps rather than one: a signal that
            # arrives while this thread waits for the interpreter lock, before the sleep starts,
            # is only handled at the next check of the eval loop, after the sleep returns.
            for _ in range(300):
                time.sleep(0.1)
        return rosenbrock(x)

    def interrupt():
        started.wait(30)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    thread = threading.Thread(target=interrupt)
    thread.start()
    begin = time.monotonic()
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(fg, *ROSENBROCK.args(), 1e-8, 5, 1000, False)
    thread.join()
    assert time.monotonic() - begin < 20
    assert status == CALLBACK_STOP and n_iter < 10
    assert capfd.readouterr().out == INTERRUPTED + "\n"
    assert unraisable == []
    # The interpreter and the module are fine: the next solve runs to the end.
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(rosenbrock, *ROSENBROCK.args(), 1e-8, 5, 1000, False)
    assert status == 0
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)


# A separate Python that solves, says "ready" from inside its k-th call of the
# function named, waits there for SIGINT (busy in Python, or asleep in C), and
# then solves once more. The parent sends the signal to the process.
CHILD = textwrap.dedent("""
    import signal, sys, time
    import numpy as np
    import tavointerface

    signal.signal(signal.SIGINT, signal.default_int_handler)
    method, where, wait = sys.argv[1:4]
    count = [0]

    def pause():
        count[0] += 1
        if count[0] == 4:
            print("ready", flush=True)
            end = time.monotonic() + 30
            if wait == "sleep":
                time.sleep(30)
            while time.monotonic() < end:
                pass

    def fg(x):
        if where == "fg":
            pause()
        a, b = x[0::2], x[1::2]
        r = b - a * a
        g = np.empty_like(x)
        g[0::2] = -400.0 * a * r - 2.0 * (1.0 - a)
        g[1::2] = 200.0 * r
        return float(np.sum(100.0 * r * r + (1.0 - a) ** 2)), g

    def c(x):
        if where == "c":
            pause()
        return np.array([x[0] + x[1]])

    def solve():
        t = tavointerface.Tavo()
        x0, free = np.array([-1.2, 1.0]), (np.full(2, -np.inf), np.full(2, np.inf))
        if method == "unconstrained":
            return t.solve_unconstrained(fg, x0, *free, 1e-8, 5, 1000, False)[3]
        return t.solve_constrained(fg, x0, *free, np.zeros(1), c, lambda x, v: np.full(2, v[0]),
                                   np.array([-np.inf]), np.array([1.5]), 1e-8, 1e-8, 5, 50, False)[5]

    print("status", solve(), flush=True)
    count[0] = -10**9
    print("status", solve(), flush=True)
""")


@pytest.mark.parametrize("method, where, wait", [
    ("unconstrained", "fg", "busy"),
    ("unconstrained", "fg", "sleep"),
    ("constrained", "c", "busy"),
])
def test_sigint_to_the_process(tmp_path, method, where, wait):
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    child = subprocess.Popen([sys.executable, str(script), method, where, wait], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=25)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.splitlines() == [INTERRUPTED, f"status {CALLBACK_STOP}", "status 0"]
    assert "Traceback" not in err
