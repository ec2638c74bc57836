// More-Thuente line search: the reverse-communication driver dcsrch and the
// safeguarded step dcstep, in the form of the MINPACK-2 routines.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3):286-307, 1994.
//
// dcstep is the published routine. dcsrch departs from the published one in
// four points:
//  - a step equal to stpmax with sufficient decrease and phi'(stp) <= gtest
//    ends the search with CONVERGENCE ("STP = STPMAX"), not with a warning;
//  - the decrease test of the convergence check accepts f up to
//    eps*(|ftest| + 1) above ftest; every other comparison with ftest is exact;
//  - the search state lives in the MoreThuenteSearch object instead of
//    arrays owned by the caller;
//  - errors and warnings are written to standard error when detected, and
//    task carries only their kind.
#include "tavo/lineSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavo {

namespace {

// Constants of dcsrch.
constexpr double p5 = 0.5;
constexpr double p66 = 0.66;
constexpr double xtrapl = 1.1;   // lower extrapolation factor
constexpr double xtrapu = 4.0;   // upper extrapolation factor
constexpr double eps = 1e-6;     // relaxation of the decrease test in the convergence check

// Constants of dcstep.
constexpr double two = 2.0;
constexpr double three = 3.0;

// Checks the arguments of the first call, every test on its own so that all
// failing ones are reported, in a fixed order. Returns whether all passed.
template <typename Report>
bool argumentsValid(double g, double stp, double ftol, double gtol, double xtol, double stpmin,
                    double stpmax, Report report) {
    bool valid = true;
    auto check = [&valid, &report](bool failed, const char* message) {
        if (failed) {
            report(message);
            valid = false;
        }
    };
    check(stp < stpmin, "ERROR: STP < STPMIN\n");
    check(stp > stpmax, "ERROR: STP > STPMAX\n");
    check(g >= 0, "ERROR: INITIAL G >= ZERO\n");
    check(ftol < 0, "ERROR: FTOL < ZERO\n");
    check(gtol < 0, "ERROR: GTOL < ZERO\n");
    check(xtol < 0, "ERROR: XTOL < ZERO\n");
    check(stpmin < 0, "ERROR: STPMIN < ZERO\n");
    check(stpmax < stpmin, "ERROR: STPMAX < STPMIN\n");
    return valid;
}

}  // namespace

void MoreThuenteSearch::report(const char* message) const {
    if (_diagnostics) std::fputs(message, stderr);
}

void MoreThuenteSearch::dcsrch(double& f, double& g, double& stp, double ftol, double gtol, double xtol,
                               double stpmin, double stpmax, TaskType& task) {
    if (task == TaskType::START) {
        if (!argumentsValid(g, stp, ftol, gtol, xtol, stpmin, stpmax,
                            [this](const char* message) { report(message); })) {
            task = TaskType::ERROR;
            return;
        }
        _brackt = false;
        _stage = 1;
        _finit = f;
        _ginit = g;
        _gtest = ftol * _ginit;
        _width = stpmax - stpmin;
        _width1 = _width / p5;
        _stx = 0;
        _fx = _finit;
        _gx = _ginit;
        _sty = 0;
        _fy = _finit;
        _gy = _ginit;
        _stmin = 0;
        _stmax = stp + xtrapu * stp;
        task = TaskType::FG;
        return;
    }

    // Sufficient-decrease line phi(0) + stp*ftol*phi'(0).
    const double ftest = _finit + stp * _gtest;

    // Stage 2 begins once a step has sufficient decrease and phi'(stp) >= 0.
    if (_stage == 1 && f <= ftest && g >= 0) _stage = 2;

    // Ends of the search other than convergence; a later test overrides an
    // earlier one, but every message is written.
    if (_brackt && (stp <= _stmin || stp >= _stmax)) {
        task = TaskType::WARNING;
        report("ROUNDING ERRORS PREVENT PROGRESS\n");
    }
    if (_brackt && _stmax - _stmin <= xtol * _stmax) {
        task = TaskType::WARNING;
        report("XTOL TEST SATISFIED\n");
    }
    if (stp == stpmax && f <= ftest && g <= _gtest) {
        task = TaskType::CONVERGENCE;
        report("STP = STPMAX\n");
    }
    if (stp == stpmin && (f > ftest || g >= _gtest)) {
        task = TaskType::WARNING;
        report("STP = STPMIN\n");
    }

    // Strong Wolfe conditions, with the decrease test relaxed by eps.
    if (f <= ftest + eps * (std::fabs(ftest) + 1) && std::fabs(g) <= gtol * (-_ginit)) {
        task = TaskType::CONVERGENCE;
    }

    if (task == TaskType::WARNING || task == TaskType::CONVERGENCE) return;

    if (_stage == 1 && f <= _fx && f > ftest) {
        // A lower value than the best step but not yet sufficient decrease:
        // take the step on psi(a) = phi(a) - phi(0) - a*gtest, whose
        // minimisers satisfy sufficient decrease (More-Thuente, Section 2).
        const double fm = f - stp * _gtest;
        double fxm = _fx - _stx * _gtest;
        double fym = _fy - _sty * _gtest;
        const double gm = g - _gtest;
        double gxm = _gx - _gtest;
        double gym = _gy - _gtest;
        dcstep(_stx, fxm, gxm, _sty, fym, gym, stp, fm, gm, _brackt, _stmin, _stmax);
        _fx = fxm + _stx * _gtest;
        _fy = fym + _sty * _gtest;
        _gx = gxm + _gtest;
        _gy = gym + _gtest;
    } else {
        dcstep(_stx, _fx, _gx, _sty, _fy, _gy, stp, f, g, _brackt, _stmin, _stmax);
    }

    // Bisect when the interval has not shrunk by a factor p66 over two calls.
    if (_brackt) {
        if (std::fabs(_sty - _stx) >= p66 * _width1) stp = _stx + p5 * (_sty - _stx);
        _width1 = _width;
        _width = std::fabs(_sty - _stx);
    }

    // Limits for the next step: the interval once bracketed, otherwise an
    // extrapolation range [stp + xtrapl*(stp - stx), stp + xtrapu*(stp - stx)].
    if (_brackt) {
        _stmin = std::min(_stx, _sty);
        _stmax = std::max(_stx, _sty);
    } else {
        _stmin = stp + xtrapl * (stp - _stx);
        _stmax = stp + xtrapu * (stp - _stx);
    }

    stp = std::max(stp, stpmin);
    stp = std::min(stp, stpmax);

    // When no further progress is possible, return the best step so far.
    if (_brackt && (stp <= _stmin || stp >= _stmax || _stmax - _stmin <= xtol * _stmax)) stp = _stx;

    task = TaskType::FG;
}

void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy,
            double& stp, double fp, double dp, bool& brackt, double stpmin, double stpmax) {
    const double sgnd = dp * (dx / std::fabs(dx));
    double stpf;

    if (fp > fx) {
        // Case 1: higher function value. The minimum is bracketed. If the
        // cubic step is closer to stx than the quadratic step, the cubic step
        // is taken, otherwise the average of the cubic and quadratic steps.
        const double theta = three * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp < stx) gamma = -gamma;
        const double p = (gamma - dx) + theta;
        const double q = ((gamma - dx) + gamma) + dp;
        const double r = p / q;
        const double stpc = stx + r * (stp - stx);
        const double stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / two) * (stp - stx);
        if (std::fabs(stpc - stx) < std::fabs(stpq - stx)) {
            stpf = stpc;
        } else {
            stpf = stpc + (stpq - stpc) / two;
        }
        brackt = true;
    } else if (sgnd < 0) {
        // Case 2: lower function value and derivatives of opposite sign. The
        // minimum is bracketed. If the cubic step is farther from stp than the
        // secant step, the cubic step is taken, otherwise the secant step.
        const double theta = three * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = ((gamma - dp) + gamma) + dx;
        const double r = p / q;
        const double stpc = stp + r * (stx - stp);
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        if (std::fabs(stpc - stp) > std::fabs(stpq - stp)) {
            stpf = stpc;
        } else {
            stpf = stpq;
        }
        brackt = true;
    } else if (std::fabs(dp) < std::fabs(dx)) {
        // Case 3: lower function value, derivatives of the same sign, and the
        // magnitude of the derivative decreases. The cubic step is used only
        // if the cubic tends to infinity in the direction of the step or if
        // its minimum lies beyond stp; otherwise it is replaced by stpmax or
        // stpmin. The secant step is also computed. If the minimum is
        // bracketed, the step closer to stp is taken, otherwise the one
        // farther away.
        const double theta = three * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        // The case gamma = 0 only arises if the cubic does not tend to
        // infinity in the direction of the step.
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (dx / s) * (dp / s)));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = (gamma + (dx - dp)) + gamma;
        const double r = p / q;
        double stpc;
        if (r < 0 && gamma != 0) {
            stpc = stp + r * (stx - stp);
        } else if (stp > stx) {
            stpc = stpmax;
        } else {
            stpc = stpmin;
        }
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);

        if (brackt) {
            // Interpolate towards sty, but go at most p66 of the way there.
            stpf = std::fabs(stpc - stp) < std::fabs(stpq - stp) ? stpc : stpq;
            if (stp > stx) {
                stpf = std::min(stp + p66 * (sty - stp), stpf);
            } else {
                stpf = std::max(stp + p66 * (sty - stp), stpf);
            }
        } else {
            // Extrapolate, within [stpmin, stpmax].
            stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
            stpf = std::min(stpmax, stpf);
            stpf = std::max(stpmin, stpf);
        }
    } else {
        // Case 4: lower function value, derivatives of the same sign, and the
        // magnitude of the derivative does not decrease. If the minimum is not
        // bracketed, the step is either stpmin or stpmax, otherwise the cubic
        // step between stp and sty is taken.
        if (brackt) {
            const double theta = three * (fp - fy) / (sty - stp) + dy + dp;
            const double s = std::max({std::fabs(theta), std::fabs(dy), std::fabs(dp)});
            double gamma = s * std::sqrt((theta / s) * (theta / s) - (dy / s) * (dp / s));
            if (stp > sty) gamma = -gamma;
            const double p = (gamma - dp) + theta;
            const double q = ((gamma - dp) + gamma) + dy;
            const double r = p / q;
            stpf = stp + r * (sty - stp);
        } else if (stp > stx) {
            stpf = stpmax;
        } else {
            stpf = stpmin;
        }
    }

    // Update the interval of uncertainty: stx stays the step with the lowest
    // value, and sty moves so that a minimiser stays between them.
    if (fp > fx) {
        sty = stp;
        fy = fp;
        dy = dp;
    } else {
        if (sgnd < 0) {
            sty = stx;
            fy = fx;
            dy = dx;
        }
        stx = stp;
        fx = fp;
        dx = dp;
    }

    stp = stpf;
}

}  // namespace tavo
