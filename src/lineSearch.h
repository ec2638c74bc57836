// More-Thuente line search in the reverse-communication form of the MINPACK-2
// routines dcsrch and dcstep.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994.
//
// dcsrch finds a step satisfying the strong Wolfe conditions for
// phi(a) = f(x + a*d):  phi(a) <= phi(0) + ftol*a*phi'(0)  and
// |phi'(a)| <= gtol*|phi'(0)|. The caller evaluates phi and phi' wherever task
// comes back as FG and calls again. The search state is process-wide, so only
// one search may run at a time.
#pragma once

enum TaskType {
    START = 0,        // begin a new search
    ERROR = 1,        // invalid arguments on the first call
    FG = 2,           // evaluate phi and phi' at stp and call again
    WARNING = 3,      // no acceptable step; stp is the last one evaluated
    CONVERGENCE = 4   // stp is accepted
};

void dcsrch(double& f, double& g, double& stp, double ftol, double gtol, double xtol,
            double stpmin, double stpmax, TaskType& task);

void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy,
            double& stp, double fp, double dp, bool& brackt, double stpmin, double stpmax);
