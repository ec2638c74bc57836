// More-Thuente line search: argument checks, the ends of a search, the
// interpolation cases of dcstep, and whole searches on the test functions of
// More and Thuente (1994, Section 5) and on Rosenbrock along steepest descent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tavo/lineSearch.h"

using namespace tavo;

namespace {

using Phi = std::function<void(double alpha, double& f, double& g)>;

struct SearchParameters {
    double ftol = 1e-3, gtol = 0.9, xtol = 0.1, stpmin = 0.0, stpmax = 10.0;
};

// Result of a START call followed by one evaluation (f, g) at the returned step.
struct OneStep {
    TaskType startTask, task;
    double startStp, stp;
    std::string startMessages, messages;
};

OneStep startAndEvaluate(double f0, double g0, double stp, double f, double g, SearchParameters p) {
    OneStep r;
    MoreThuenteSearch search;
    TaskType task = TaskType::START;
    testing::internal::CaptureStderr();
    search.dcsrch(f0, g0, stp, p.ftol, p.gtol, p.xtol, p.stpmin, p.stpmax, task);
    r.startMessages = testing::internal::GetCapturedStderr();
    r.startTask = task;
    r.startStp = stp;
    testing::internal::CaptureStderr();
    search.dcsrch(f, g, stp, p.ftol, p.gtol, p.xtol, p.stpmin, p.stpmax, task);
    r.messages = testing::internal::GetCapturedStderr();
    r.task = task;
    r.stp = stp;
    return r;
}

// Drives a whole search the way the solver does: evaluate wherever dcsrch
// asks, until it answers anything but FG.
struct SearchResult {
    TaskType task;
    double stp;
    int evaluations;
    std::string messages;
};

SearchResult runSearch(const Phi& phi, double stp, SearchParameters p, int maxEvaluations = 100) {
    double f, g;
    phi(0.0, f, g);
    MoreThuenteSearch search;
    TaskType task = TaskType::START;
    SearchResult r{task, stp, 0, ""};
    testing::internal::CaptureStderr();
    search.dcsrch(f, g, stp, p.ftol, p.gtol, p.xtol, p.stpmin, p.stpmax, task);
    while (task == TaskType::FG && r.evaluations < maxEvaluations) {
        phi(stp, f, g);
        ++r.evaluations;
        search.dcsrch(f, g, stp, p.ftol, p.gtol, p.xtol, p.stpmin, p.stpmax, task);
    }
    r.messages = testing::internal::GetCapturedStderr();
    r.task = task;
    r.stp = stp;
    return r;
}

// ---------------------------------------------------------------------------
// Argument checks of the first call.

struct ArgumentCase {
    const char* name;
    double g, stp, ftol, gtol, xtol, stpmin, stpmax;
    std::string messages;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentErrors : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentErrors, EveryFailingTestIsReportedInOrder) {
    const ArgumentCase& c = GetParam();
    double f = 1.0, g = c.g, stp = c.stp;
    MoreThuenteSearch search;
    TaskType task = TaskType::START;
    testing::internal::CaptureStderr();
    search.dcsrch(f, g, stp, c.ftol, c.gtol, c.xtol, c.stpmin, c.stpmax, task);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(task, c.messages.empty() ? TaskType::FG : TaskType::ERROR);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(stp, c.stp);
}

INSTANTIATE_TEST_SUITE_P(
    LineSearch, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"zeroSlope", 0.0, 1.0, 1e-3, 0.9, 0.1, 0.0, 10.0, "ERROR: INITIAL G >= ZERO\n"},
        ArgumentCase{"stepAboveMaxAndAscent", 1.0, 11.0, 1e-3, 0.9, 0.1, 0.0, 10.0,
                     "ERROR: STP > STPMAX\nERROR: INITIAL G >= ZERO\n"},
        ArgumentCase{"stepBelowMin", -1.0, 0.5, 1e-3, 0.9, 0.1, 1.0, 10.0, "ERROR: STP < STPMIN\n"},
        ArgumentCase{"stepOnBothLimitsIsValid", -1.0, 2.0, 0.0, 0.0, 0.0, 2.0, 2.0, ""},
        ArgumentCase{"everyTestFails", 1.0, -2.0, -1.0, -1.0, -1.0, -1.0, -3.0,
                     "ERROR: STP < STPMIN\nERROR: STP > STPMAX\nERROR: INITIAL G >= ZERO\n"
                     "ERROR: FTOL < ZERO\nERROR: GTOL < ZERO\nERROR: XTOL < ZERO\n"
                     "ERROR: STPMIN < ZERO\nERROR: STPMAX < STPMIN\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The first evaluation after START, with phi(0) = 0 and phi'(0) = -1 unless a
// row says otherwise, so that ftest = stp * ftol * phi'(0).

struct FirstEvaluationCase {
    const char* name;
    double f0, g0, stp, f, g;
    SearchParameters p;
    TaskType task;
    double stpAfter;  // NAN: any step
    std::string messages;
};

void PrintTo(const FirstEvaluationCase& c, std::ostream* os) { *os << c.name; }

class FirstEvaluation : public ::testing::TestWithParam<FirstEvaluationCase> {};

TEST_P(FirstEvaluation, EndsOrContinuesAsExpected) {
    const FirstEvaluationCase& c = GetParam();
    const OneStep r = startAndEvaluate(c.f0, c.g0, c.stp, c.f, c.g, c.p);
    EXPECT_EQ(r.startTask, TaskType::FG);
    EXPECT_EQ(r.startStp, c.stp);
    EXPECT_EQ(r.startMessages, "");
    EXPECT_EQ(r.task, c.task);
    EXPECT_EQ(r.messages, c.messages);
    if (!std::isnan(c.stpAfter)) {
        EXPECT_EQ(r.stp, c.stpAfter);
    }
}

// ftest for phi(0) = 0, phi'(0) = -1, stp = 1, ftol = 1e-3.
constexpr double kFtest = -1e-3;
constexpr double kSlack = 1e-6 * (1e-3 + 1);

INSTANTIATE_TEST_SUITE_P(
    LineSearch, FirstEvaluation,
    ::testing::Values(
        // (a - 1)^2 from phi(0) = 1, phi'(0) = -2: the minimiser is the first step.
        FirstEvaluationCase{"parabolaMinimiserAccepted", 1.0, -2.0, 1.0, 0.0, 0.0, {}, TaskType::CONVERGENCE, 1.0, ""},
        FirstEvaluationCase{"stepAtStpmaxWithDecrease", 0.0, -1.0, 10.0, -10.0, -1.0, {}, TaskType::CONVERGENCE, 10.0,
                            "STP = STPMAX\n"},
        FirstEvaluationCase{"stepAtStpmaxWithoutDecreaseContinues", 0.0, -1.0, 10.0, 1.0, 2.0, {}, TaskType::FG, NAN, ""},
        FirstEvaluationCase{"stepAtStpminWithoutDecrease", 0.0, -1.0, 1.0, 1.0, 2.0,
                            {1e-3, 0.9, 0.1, 1.0, 10.0}, TaskType::WARNING, 1.0, "STP = STPMIN\n"},
        FirstEvaluationCase{"relaxedDecreaseAccepted", 0.0, -1.0, 1.0, kFtest + 0.5 * kSlack, 0.0, {},
                            TaskType::CONVERGENCE, 1.0, ""},
        FirstEvaluationCase{"relaxedDecreaseAtItsLimit", 0.0, -1.0, 1.0, kFtest + kSlack, 0.0, {}, TaskType::CONVERGENCE,
                            1.0, ""},
        FirstEvaluationCase{"beyondRelaxedDecreaseContinues", 0.0, -1.0, 1.0, kFtest + 2 * kSlack, 0.0, {}, TaskType::FG,
                            NAN, ""},
        FirstEvaluationCase{"curvatureNotMetContinues", 0.0, -1.0, 1.0, -1.0, -0.95, {}, TaskType::FG, NAN, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The second trial step after a first step 1 from phi(0) = 0, phi'(0) = -1.
// While no minimiser is bracketed it extrapolates within (1, 5] from stx = 0
// (Cases 3 and 4 of dcstep); a decrease short of sufficient decrease makes
// the step on psi bracket [0, 1] instead.

struct SecondStepCase {
    const char* name;
    double f, g;      // at the first step
    double lo, hi;    // the second step lies in (lo, hi]
};

void PrintTo(const SecondStepCase& c, std::ostream* os) { *os << c.name; }

class SecondStep : public ::testing::TestWithParam<SecondStepCase> {};

TEST_P(SecondStep, LiesInItsRange) {
    const SecondStepCase& c = GetParam();
    const OneStep r = startAndEvaluate(0.0, -1.0, 1.0, c.f, c.g, {1e-3, 0.1, 0.1, 0.0, 1e10});
    ASSERT_EQ(r.task, TaskType::FG);
    EXPECT_GT(r.stp, c.lo);
    EXPECT_LE(r.stp, c.hi);
    EXPECT_EQ(r.messages, "");
}

INSTANTIATE_TEST_SUITE_P(
    LineSearch, SecondStep,
    ::testing::Values(SecondStepCase{"linear", -1.0, -1.0, 1.0, 5.0},       // Case 4: upper end
                      SecondStepCase{"steepening", -2.0, -3.0, 1.0, 5.0},   // Case 4
                      SecondStepCase{"flattening", -0.9, -0.8, 1.0, 5.0},   // Case 3
                      SecondStepCase{"nearlyFlat", -0.5, -0.2, 1.0, 5.0},   // Case 3
                      // phi(1) in (ftest, phi(0)]: psi(1) > psi(0), Case 1 on psi.
                      SecondStepCase{"decreaseShortOfSufficient", -5e-4, -0.5, 0.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Trial steps of whole searches from the first step 1 with stpmax = 1000.
// Unbracketed, each trial lies in [stp + 1.1*(stp - stx), stp + 4*(stp - stx)]
// with stx the previous trial.

struct ExtrapolationCase {
    const char* name;
    Phi phi;
    std::vector<double> trials;  // the first trial steps
    TaskType task;
    std::string messages;
};

void PrintTo(const ExtrapolationCase& c, std::ostream* os) { *os << c.name; }

class Extrapolation : public ::testing::TestWithParam<ExtrapolationCase> {};

TEST_P(Extrapolation, TrialStepsKeepTheExtrapolationRange) {
    const ExtrapolationCase& c = GetParam();
    std::vector<double> trials;
    const Phi recorded = [&](double a, double& f, double& g) {
        if (a != 0.0) trials.push_back(a);
        c.phi(a, f, g);
    };
    const SearchResult r = runSearch(recorded, 1.0, {1e-3, 0.1, 0.1, 0.0, 1000.0});
    EXPECT_EQ(r.task, c.task);
    EXPECT_EQ(r.messages, c.messages);
    ASSERT_GE(trials.size(), c.trials.size());
    for (std::size_t i = 0; i < c.trials.size(); ++i) EXPECT_NEAR(trials[i], c.trials[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(
    LineSearch, Extrapolation,
    ::testing::Values(
        // Linear decrease: Case 4 takes the upper end until stpmax, where the
        // search converges with its message.
        ExtrapolationCase{"linearToStpmax",
                          [](double a, double& f, double& g) {
                              f = -a;
                              g = -1;
                          },
                          {1.0, 5.0, 21.0, 85.0, 341.0, 1000.0}, TaskType::CONVERGENCE, "STP = STPMAX\n"},
        // (a - 6)^2/12: from the data at 1 the interpolants point at 6, which
        // the range [0, 5] clips; from the data at 1 and 5 they point at 6
        // again, below the lower end 5 + 1.1*4.
        ExtrapolationCase{"quadraticBeyondTheRange",
                          [](double a, double& f, double& g) {
                              f = (a - 6) * (a - 6) / 12 - 3;
                              g = (a - 6) / 6;
                          },
                          {1.0, 5.0, 9.4}, TaskType::CONVERGENCE, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// dcstep on data sampled from a quadratic or a cubic: the interpolating cubic
// is the function itself, so its minimiser is found exactly; the secant and
// quadratic steps agree with it on the quadratic.

struct StepCase {
    const char* name;
    std::function<double(double)> phi, dphi;
    double stx, sty, stp;
    bool brackt;
    double stpmin, stpmax;
    // expected
    double next, stxAfter, styAfter;
    bool bracktAfter;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepSelection : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepSelection, NextStepAndInterval) {
    const StepCase& c = GetParam();
    double stx = c.stx, fx = c.phi(c.stx), dx = c.dphi(c.stx);
    double sty = c.sty, fy = c.phi(c.sty), dy = c.dphi(c.sty);
    double stp = c.stp;
    bool brackt = c.brackt;
    dcstep(stx, fx, dx, sty, fy, dy, stp, c.phi(c.stp), c.dphi(c.stp), brackt, c.stpmin, c.stpmax);
    EXPECT_NEAR(stp, c.next, 1e-12);
    EXPECT_EQ(brackt, c.bracktAfter);
    EXPECT_EQ(stx, c.stxAfter);
    EXPECT_EQ(sty, c.styAfter);
    // The stored values and derivatives belong to the stored steps.
    EXPECT_EQ(fx, c.phi(stx));
    EXPECT_EQ(dx, c.dphi(stx));
    EXPECT_EQ(fy, c.phi(sty));
    EXPECT_EQ(dy, c.dphi(sty));
}

double quad(double a) { return (a - 1) * (a - 1); }
double dquad(double a) { return 2 * (a - 1); }
// Local minimiser at 1 + 2/sqrt(3); phi'(0) = -1 and the slope steepens up to a = 1.
double cubic(double a) { return a * a * a - 3 * a * a - a; }
double dcubic(double a) { return 3 * a * a - 6 * a - 1; }
const double kCubicMin = 1 + 2 / std::sqrt(3.0);

INSTANTIATE_TEST_SUITE_P(
    LineSearch, StepSelection,
    ::testing::Values(
        // Case 1: higher value at stp brackets [stx, stp].
        StepCase{"case1HigherValue", quad, dquad, 0.0, 0.0, 3.0, false, 0.0, 15.0, 1.0, 0.0, 3.0, true},
        StepCase{"case1FromTheRight", quad, dquad, 1.5, 1.5, -2.0, false, -10.0, 10.0, 1.0, 1.5, -2.0, true},
        // Case 2: lower value, slopes of opposite sign: stx moves to stp, sty to the old stx.
        StepCase{"case2OppositeSlopes", quad, dquad, 0.0, 0.0, 1.5, false, 0.0, 7.5, 1.0, 1.5, 0.0, true},
        // Case 3: lower value, slope flattening: extrapolate, clipped to stpmax.
        StepCase{"case3Unbracketed", quad, dquad, 0.0, 0.0, 0.5, false, 0.55, 2.5, 1.0, 0.5, 0.0, false},
        StepCase{"case3UnbracketedClipped", quad, dquad, 0.0, 0.0, 0.5, false, 0.55, 0.8, 0.8, 0.5, 0.0, false},
        StepCase{"case3Bracketed", quad, dquad, 0.0, 2.0, 0.5, true, 0.0, 2.0, 1.0, 0.5, 2.0, true},
        StepCase{"case3BracketedSafeguard", quad, dquad, 0.0, 1.2, 0.5, true, 0.0, 1.2, 0.5 + 0.66 * 0.7, 0.5,
                 1.2, true},
        // Case 4: lower value, slope steepening: stpmax, or the cubic on [stp, sty].
        StepCase{"case4Unbracketed", cubic, dcubic, 0.0, 0.0, 0.5, false, 0.55, 2.5, 2.5, 0.5, 0.0, false},
        StepCase{"case4Bracketed", cubic, dcubic, 0.0, 3.0, 0.5, true, 0.0, 3.0, kCubicMin, 0.5, 3.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole searches. Functions 1 to 6 of More and Thuente (1994, Tables 1-6),
// from first steps 1e-3, 1e-1, 1e1 and 1e3, and Rosenbrock along steepest
// descent from (-1.2, 1) with the solver's parameters.

Phi mt1() {
    const double beta = 2.0;
    return [beta](double a, double& f, double& g) {
        const double d = a * a + beta;
        f = -a / d;
        g = (a * a - beta) / (d * d);
    };
}

Phi mt2() {
    const double beta = 0.004;
    return [beta](double a, double& f, double& g) {
        const double t = a + beta;
        f = std::pow(t, 5) - 2 * std::pow(t, 4);
        g = 5 * std::pow(t, 4) - 8 * std::pow(t, 3);
    };
}

Phi mt3() {
    const double beta = 0.01, l = 39.0, pi = std::acos(-1.0);
    return [=](double a, double& f, double& g) {
        double f0, g0;
        if (a <= 1 - beta) {
            f0 = 1 - a;
            g0 = -1;
        } else if (a >= 1 + beta) {
            f0 = a - 1;
            g0 = 1;
        } else {
            f0 = (a - 1) * (a - 1) / (2 * beta) + beta / 2;
            g0 = (a - 1) / beta;
        }
        f = f0 + 2 * (1 - beta) / (l * pi) * std::sin(l * pi * a / 2);
        g = g0 + (1 - beta) * std::cos(l * pi * a / 2);
    };
}

Phi mtYanai(double beta1, double beta2) {
    const auto gamma = [](double b) { return std::sqrt(1 + b * b) - b; };
    const double g1 = gamma(beta1), g2 = gamma(beta2);
    return [=](double a, double& f, double& g) {
        const double r1 = std::sqrt((1 - a) * (1 - a) + beta2 * beta2);
        const double r2 = std::sqrt(a * a + beta1 * beta1);
        f = g1 * r1 + g2 * r2;
        g = g1 * (a - 1) / r1 + g2 * a / r2;
    };
}

Phi rosenbrockSteepestDescent() {
    const double x0 = -1.2, y0 = 1.0;
    const double dx = -(-400 * x0 * (y0 - x0 * x0) - 2 * (1 - x0)), dy = -(200 * (y0 - x0 * x0));
    return [=](double a, double& f, double& g) {
        const double x = x0 + a * dx, y = y0 + a * dy;
        f = 100 * (y - x * x) * (y - x * x) + (1 - x) * (1 - x);
        const double gx = -400 * x * (y - x * x) - 2 * (1 - x), gy = 200 * (y - x * x);
        g = gx * dx + gy * dy;
    };
}

struct SearchCase {
    const char* name;
    Phi phi;
    double stp0;
    SearchParameters p;
    int maxEvaluations;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class WholeSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(WholeSearch, ConvergesToAStrongWolfeStepInFewEvaluations) {
    const SearchCase& c = GetParam();
    double f0, g0;
    c.phi(0.0, f0, g0);
    const SearchResult r = runSearch(c.phi, c.stp0, c.p);
    ASSERT_EQ(r.task, TaskType::CONVERGENCE) << r.messages;
    EXPECT_EQ(r.messages, "");
    EXPECT_GT(r.stp, 0.0);
    double f, g;
    c.phi(r.stp, f, g);
    EXPECT_LE(f, f0 + c.p.ftol * r.stp * g0);
    EXPECT_LE(std::fabs(g), c.p.gtol * std::fabs(g0));
    EXPECT_LE(r.evaluations, c.maxEvaluations);
}

// The paper's searches run to a tiny interval tolerance, so that only the
// Wolfe conditions end them.
SearchParameters paper(double ftol, double gtol) { return {ftol, gtol, 1e-10, 0.0, 1e10}; }

// Each bound on the evaluations is the count that More and Thuente (1994,
// Tables 1-6) report for that function and first step.
INSTANTIATE_TEST_SUITE_P(
    LineSearch, WholeSearch,
    ::testing::Values(
        SearchCase{"mt1From1em3", mt1(), 1e-3, paper(1e-3, 0.1), 6},
        SearchCase{"mt1From1em1", mt1(), 1e-1, paper(1e-3, 0.1), 3},
        SearchCase{"mt1From1e1", mt1(), 1e1, paper(1e-3, 0.1), 1},
        SearchCase{"mt1From1e3", mt1(), 1e3, paper(1e-3, 0.1), 4},
        SearchCase{"mt2From1em3", mt2(), 1e-3, paper(0.1, 0.1), 12},
        SearchCase{"mt2From1em1", mt2(), 1e-1, paper(0.1, 0.1), 8},
        SearchCase{"mt2From1e1", mt2(), 1e1, paper(0.1, 0.1), 8},
        SearchCase{"mt2From1e3", mt2(), 1e3, paper(0.1, 0.1), 11},
        SearchCase{"mt3From1em3", mt3(), 1e-3, paper(0.1, 0.1), 12},
        SearchCase{"mt3From1em1", mt3(), 1e-1, paper(0.1, 0.1), 12},
        SearchCase{"mt3From1e1", mt3(), 1e1, paper(0.1, 0.1), 10},
        SearchCase{"mt3From1e3", mt3(), 1e3, paper(0.1, 0.1), 13},
        SearchCase{"mt4From1em3", mtYanai(1e-3, 1e-3), 1e-3, paper(1e-3, 1e-3), 4},
        SearchCase{"mt4From1em1", mtYanai(1e-3, 1e-3), 1e-1, paper(1e-3, 1e-3), 1},
        SearchCase{"mt4From1e1", mtYanai(1e-3, 1e-3), 1e1, paper(1e-3, 1e-3), 3},
        SearchCase{"mt4From1e3", mtYanai(1e-3, 1e-3), 1e3, paper(1e-3, 1e-3), 4},
        SearchCase{"mt5From1em3", mtYanai(1e-2, 1e-3), 1e-3, paper(1e-3, 1e-3), 6},
        SearchCase{"mt5From1em1", mtYanai(1e-2, 1e-3), 1e-1, paper(1e-3, 1e-3), 3},
        SearchCase{"mt5From1e1", mtYanai(1e-2, 1e-3), 1e1, paper(1e-3, 1e-3), 7},
        SearchCase{"mt5From1e3", mtYanai(1e-2, 1e-3), 1e3, paper(1e-3, 1e-3), 8},
        SearchCase{"mt6From1em3", mtYanai(1e-3, 1e-2), 1e-3, paper(1e-3, 1e-3), 13},
        SearchCase{"mt6From1em1", mtYanai(1e-3, 1e-2), 1e-1, paper(1e-3, 1e-3), 11},
        SearchCase{"mt6From1e1", mtYanai(1e-3, 1e-2), 1e1, paper(1e-3, 1e-3), 8},
        SearchCase{"mt6From1e3", mtYanai(1e-3, 1e-2), 1e3, paper(1e-3, 1e-3), 11},
        // The solver's first step 1/|d| and parameters.
        SearchCase{"rosenbrock", rosenbrockSteepestDescent(), 1 / std::hypot(215.6, 88.0),
                   {1e-3, 0.9, 0.1, 0.0, 1e10}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSearch, IntervalWarningReturnsTheBestEvaluatedStep) {
    // With the solver's xtol = 0.1, function 2 of More and Thuente brackets
    // its minimiser, the interval test puts the next trial at stx, and that
    // evaluation ends the search with both interval warnings.
    std::vector<double> steps, values;
    const Phi phi = mt2();
    const Phi recorded = [&](double a, double& f, double& g) {
        phi(a, f, g);
        steps.push_back(a);
        values.push_back(f);
    };
    const SearchResult r = runSearch(recorded, 1e-3, {0.1, 0.1, 0.1, 0.0, 1e10});
    EXPECT_EQ(r.task, TaskType::WARNING);
    EXPECT_EQ(r.messages, "ROUNDING ERRORS PREVENT PROGRESS\nXTOL TEST SATISFIED\n");
    EXPECT_EQ(r.stp, steps.back());
    EXPECT_EQ(values.back(), *std::min_element(values.begin(), values.end()));
}

}  // namespace
