// J from its pattern against the dense Jacobian: by grouped differences of c
// (one evaluation per group), by grouped products J v (exact, one per group),
// with a dense row from J'e_i, and with the steps kept inside the box.
#include <gtest/gtest.h>

#include <string>

#include "countingNLP.h"
#include "pattern_problems.h"
#include "patternJacobian.h"

using namespace tavo;

namespace {

struct Case {
    const char* name;
    PatternProblem problem;
    bool products;
    Scalar tolerance;  // forward differences are accurate to about sqrt(eps)
};

class Former : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(Former, FormsTheDenseJacobianFromOneEvaluationPerGroup) {
    Case k = GetParam();
    k.problem.products = k.products;
    CountingNLP problem(k.problem);
    const Vector& x = k.problem.x0;
    Vector c(k.problem.m);
    k.problem.functionValueConstraints(x.data(), c.data());
    PatternJacobian former(k.problem.pattern);
    SparseMatrix J;
    for (int point = 0; point < 2; ++point) {  // a second form reuses the structure
        ASSERT_TRUE(former.form(problem, x.data(), c.data(), k.problem.lb.data(), k.problem.ub.data(), J));
    }
    const Matrix reference = k.problem.jacobian(x.data());
    EXPECT_LE((Matrix(J) - reference).cwiseAbs().maxCoeff(), k.tolerance * reference.cwiseAbs().maxCoeff())
        << k.name;
    EXPECT_EQ(J.nonZeros(), k.problem.pattern.nonZeros());
    const EvaluationCounts& counts = problem.counts();
    const std::size_t groups = 2 * static_cast<std::size_t>(former.groups());
    EXPECT_EQ(counts.constraints, k.products ? 0u : groups);
    EXPECT_EQ(counts.jacobianProducts, k.products ? groups : 0u);
    EXPECT_EQ(counts.transposedJacobianProducts, 2 * static_cast<std::size_t>(former.denseRows()));
    EXPECT_LE(former.groups(), 2 * former.colouring().longestRow);
}

INSTANTIATE_TEST_SUITE_P(
    PatternJacobian, Former,
    ::testing::Values(Case{"bandedByDifferences", broydenTridiagonal(40, false), false, 1e-7},
                      Case{"stencilByDifferences", bratuStencil(8), false, 1e-7},
                      Case{"bandedWithBudgetByDifferences", broydenTridiagonal(40, true), false, 1e-7},
                      Case{"stencilByProducts", bratuStencil(8), true, 1e-15},
                      Case{"bandedWithBudgetByProducts", broydenTridiagonal(40, true), true, 1e-15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatternJacobian, StepsStayInTheBoxAndAFixedVariableHasAZeroColumn) {
    // x_0 at its upper bound steps backwards, x_1 at its lower bound
    // forwards, x_2 in a box narrower than the step takes the longer way to
    // a bound, x_3 is fixed.
    PatternProblem p = broydenTridiagonal(6, false);
    p.x0 << 1, -1, 0.2, 0.5, 0.1, 0.3;
    p.lb << -1, -1, 0.2 - 1e-10, 0.5, -1, -1;
    p.ub << 1, 1, 0.2 + 3e-10, 0.5, 1, 1;
    const Vector lb = p.lb, ub = p.ub;
    struct Boxed : PatternProblem {
        Vector lb, ub;
        bool functionValueConstraints(const Scalar* x, Scalar* c) override {
            for (Index j = 0; j < n; ++j) {
                EXPECT_GE(x[j], lb[j]) << "c asked below the box in variable " << j;
                EXPECT_LE(x[j], ub[j]) << "c asked above the box in variable " << j;
            }
            return PatternProblem::functionValueConstraints(x, c);
        }
    } boxed;
    static_cast<PatternProblem&>(boxed) = p;
    boxed.lb = lb, boxed.ub = ub;
    Vector c(p.m);
    p.functionValueConstraints(p.x0.data(), c.data());
    PatternJacobian former(p.pattern);
    SparseMatrix J;
    ASSERT_TRUE(former.form(boxed, p.x0.data(), c.data(), lb.data(), ub.data(), J));
    const Matrix reference = p.jacobian(p.x0.data());
    const Matrix formed(J);
    for (Index j = 0; j < p.n; ++j) {
        if (j == 3) {
            EXPECT_EQ(formed.col(j).cwiseAbs().maxCoeff(), 0) << "the fixed variable's column";
        } else {
            EXPECT_LE((formed.col(j) - reference.col(j)).cwiseAbs().maxCoeff(), 1e-5) << "column " << j;
        }
    }
}
