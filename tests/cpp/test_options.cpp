// The options structs: setting by key, the range tests, what the augmented
// Lagrangian hands its inner solver, and an unknown key in the entry
// functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tavo/options.h"
#include "tavo/pytavointerface.h"

using namespace tavo;

// Exercises the options from a single key up to a whole solve. Keys go in through set, which
// answers false for one it does not know; validate throws for a value out of range; innerOptions
// derives the bounded solver's settings from the outer ones. The last test hands keys to solve and
// solveConstrained through SolverSettings, where an unknown key throws instead.
TEST(OptionsStructs, KeysAreCaseInsensitiveAndUnknownKeysChangeNothing) {
    LBFGSBOptions options;
    EXPECT_TRUE(options.set("PGTOL", 1e-3));
    // The 2.5 is stored as 3, so a fractional count is not truncated.
    EXPECT_TRUE(options.set("MaxIter", 2.5));
    EXPECT_TRUE(options.set("stopMessages", 0));
    EXPECT_FALSE(options.set("tol", 7));
    EXPECT_EQ(options.pgtol, 1e-3);
    EXPECT_EQ(options.maxIter, 3u);
    EXPECT_FALSE(options.stopMessages);
    EXPECT_EQ(options.factr, LBFGSBOptions().factr);
}

TEST(OptionsStructs, ValidateNamesTheFirstSettingOutOfRange) {
    // Takes the options by value and as auto, so one helper serves both structs; an empty string
    // means that validate did not throw.
    const auto message = [](auto options) {
        try {
            options.validate();
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    LBFGSBOptions lbfgsb;
    EXPECT_EQ(message(lbfgsb), "");
    // NaN compares false with every number, so a range test written as factr < 0 alone would let
    // it through.
    lbfgsb.factr = std::numeric_limits<Scalar>::quiet_NaN();
    EXPECT_NE(message(lbfgsb).find("factr"), std::string::npos);
    AugmentedLagrangianOptions constrained;
    EXPECT_EQ(message(constrained), "");
    constrained.pgtol = -1e-3;
    EXPECT_NE(message(constrained).find("pgtol"), std::string::npos);
    // Clears the bad pgtol, which leaves constraintsTol as the only setting out of range.
    constrained.pgtol.reset();
    constrained.constraintsTol = -1;
    EXPECT_NE(message(constrained).find("constraintstol"), std::string::npos);
}

TEST(OptionsStructs, TheInnerSolverGetsItsDefaultsWhereNothingIsGiven) {
    AugmentedLagrangianOptions options;
    const LBFGSBOptions plain = options.innerOptions(), defaults;
    EXPECT_EQ(plain.pgtol, defaults.pgtol);
    EXPECT_EQ(plain.factr, defaults.factr);
    EXPECT_EQ(plain.maxIter, defaults.maxIter);
    EXPECT_FALSE(plain.recover);

    EXPECT_TRUE(options.set("strategy", 1));
    EXPECT_TRUE(options.innerOptions().recover);  // the safeguarded loop recovers unless told otherwise
    // An explicit 0 wins over the strategy's default, so an unset recover must differ from a false
    // one.
    EXPECT_TRUE(options.set("recover", 0));
    EXPECT_TRUE(options.set("pgtol", 1e-4));
    EXPECT_TRUE(options.set("maxls", 7));
    EXPECT_TRUE(options.set("verbose", 1));
    const LBFGSBOptions inner = options.innerOptions();
    EXPECT_FALSE(inner.recover);
    EXPECT_EQ(inner.pgtol, 1e-4);
    EXPECT_EQ(inner.maxLineSearch, 7);
    EXPECT_TRUE(inner.verbose);
    EXPECT_FALSE(options.set("recoverstall", 1));  // not an option of the outer loop
}

TEST(OptionsStructs, AnUnknownKeyInTheEntryFunctionsIsAnErrorBeforeAnyEvaluation) {
    int evaluations = 0;
    std::vector<double> x0{1.0}, lb{-1.0}, ub{2.0}, x(1), g(1), y0{0.0}, cl{0.0}, cu{1.0}, y(1);
    const FgCallable fg = [&evaluations](const double* x, double& f, double* g) {
        ++evaluations;
        f = x[0] * x[0];
        g[0] = 2 * x[0];
    };
    const IterCallable never = [](const double*) { return false; };
    SolverSettings settings;
    // maxls is a known key and maxlss is not; the good key does not save the list.
    settings.parameters = {{"maxls", 5}, {"maxlss", 5}};
    SolveOutcome outcome(x.data(), g.data(), y.data());
    EXPECT_THROW(solve(ProblemData(1, x0.data(), lb.data(), ub.data(), fg, never), settings, outcome),
                 std::invalid_argument);
    // Here c(x) = x, so J is 1 and J'v is v itself.
    const ProblemData constrained(1, x0.data(), lb.data(), ub.data(), fg, never, 1, y0.data(), cl.data(), cu.data(),
                                  [](const double* x, double* c) { c[0] = x[0]; },
                                  [](const double*, const double* v, double* out) { out[0] = v[0]; });
    EXPECT_THROW(solveConstrained(constrained, settings, outcome), std::invalid_argument);
    EXPECT_EQ(evaluations, 0);

    // Without the unknown key the same call runs: from x = 1, x^2 falls to its minimum at 0,
    // inside [-1, 2], where the gradient 2x vanishes.
    settings.parameters = {{"maxls", 5}};
    solve(ProblemData(1, x0.data(), lb.data(), ub.data(), fg, never), settings, outcome);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.message, "Optimization terminated successfully: the projected gradient is below pgtol.");
}
