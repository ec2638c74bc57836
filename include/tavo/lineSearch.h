// More-Thuente line search in the reverse-communication form of the MINPACK-2
// routines dcsrch and dcstep.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994.
//
// dcsrch finds a step satisfying the strong Wolfe conditions for
// phi(a) = f(x + a*d):  phi(a) <= phi(0) + ftol*a*phi'(0)  and
// |phi'(a)| <= gtol*|phi'(0)|. The caller evaluates phi and phi' wherever task
// comes back as FG and calls again. The state of a search lives in the
// MoreThuenteSearch object that runs it, so searches of different objects
// are independent (one per solver; none shared between threads).
#pragma once

namespace tavo {

enum class TaskType {
    START = 0,        // begin a new search
    ERROR = 1,        // invalid arguments on the first call
    FG = 2,           // evaluate phi and phi' at stp and call again
    WARNING = 3,      // no acceptable step; stp is the last one evaluated
    CONVERGENCE = 4   // stp is accepted
};

class MoreThuenteSearch {
public:
    // With diagnostics, argument errors and warnings are written to standard
    // error as they are detected.
    explicit MoreThuenteSearch(bool diagnostics = true) : _diagnostics(diagnostics) {}

    void setDiagnostics(bool diagnostics) { _diagnostics = diagnostics; }

    // One call of the reverse-communication search: task = START begins a
    // search with f = phi(0), g = phi'(0) < 0 and the first trial step stp;
    // later calls pass phi and phi' at the stp the previous call returned.
    void dcsrch(double& f, double& g, double& stp, double ftol, double gtol, double xtol,
                double stpmin, double stpmax, TaskType& task);

private:
    void report(const char* message) const;

    // [stx, sty] is the interval of uncertainty with stx the best step so far
    // and (fx, gx), (fy, gy) the values and derivatives at its ends; [stmin,
    // stmax] bounds the next trial step; width and width1 are the interval
    // lengths one and two calls ago, for the bisection test.
    bool _brackt = false;
    int _stage = 1;          // 2 once a step with sufficient decrease and phi' >= 0 was seen
    double _finit = 0;       // phi(0)
    double _ginit = 0;       // phi'(0)
    double _gtest = 0;       // ftol*phi'(0)
    double _stx = 0, _fx = 0, _gx = 0;
    double _sty = 0, _fy = 0, _gy = 0;
    double _stmin = 0, _stmax = 0;
    double _width = 0, _width1 = 0;
    bool _diagnostics;
};

void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy,
            double& stp, double fp, double dp, bool& brackt, double stpmin, double stpmax);

}  // namespace tavo
