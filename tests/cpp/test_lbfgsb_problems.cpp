// LBFGSB on the shared test problems: every problem solved to its known optimal
// value with a short and a long memory, and the iteration and evaluation counts
// of the L-BFGS-B method on Rosenbrock's function with and without a bound.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <tuple>

#include "tavo/lbfgsb.h"
#include "lbfgsb/kernels.h"
#include "mgh_problems.h"

using namespace tavo;

namespace {

using mgh::TestProblem;

using Case = std::tuple<std::string, Index>;  // problem, number of correction pairs m

class Acceptance : public ::testing::TestWithParam<Case> {};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::get<0>(info.param) + "_m" + std::to_string(std::get<1>(info.param));
}

// Default parameters ("pgtol" 1e-8, "factr" 100) suffice for every problem,
// including those with f* = 0 or tiny f*: there |f - f*| <= 1e-6 asks for
// little, and the projected-gradient test still drives f far below it.
TEST_P(Acceptance, ReachesOptimalValue) {
    const auto& [name, m] = GetParam();
    TestProblem p = mgh::makeProblem(name);
    LBFGSB solver(p, m, false);
    const SolverStatus status = solver.solve();

    EXPECT_EQ(status, SolverStatus::SOLVED);
    EXPECT_NEAR(solver.f(), p.fStar, 1e-6 * (1 + std::abs(p.fStar)));
    const Eigen::Map<const Vector> x(solver.x(), p.n());
    EXPECT_TRUE((x.array() >= p.lb.array()).all() && (x.array() <= p.ub.array()).all());
}

INSTANTIATE_TEST_SUITE_P(Mgh, Acceptance,
                         ::testing::Combine(::testing::ValuesIn(mgh::problemNames()), ::testing::Values(5, 17)),
                         caseName);

// The counts of the L-BFGS-B method (Byrd, Lu, Nocedal and Zhu) with m = 10,
// "pgtol" 1e-8 and the default "factr" from the standard start (-1.2, 1).
struct Fidelity {
    const char* problem;
    int iterations;
    int evaluations;
};

void PrintTo(const Fidelity& c, std::ostream* os) { *os << c.problem; }

// The counts hold with either build of the O(n*k) kernels, the processor's
// best (vectorised, fused multiply-adds) and the portable one.
class MethodFidelity : public ::testing::TestWithParam<std::tuple<Fidelity, bool>> {
protected:
    void SetUp() override { lbfgsb_kernels::preferVectorised(std::get<1>(GetParam())); }
    void TearDown() override { lbfgsb_kernels::preferVectorised(true); }
};

TEST_P(MethodFidelity, RosenbrockCounts) {
    const Fidelity& c = std::get<0>(GetParam());
    TestProblem p = mgh::makeProblem(c.problem);
    LBFGSB solver(p, 10, false);
    ASSERT_TRUE(solver.setParameter("pgtol", 1e-8));

    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(solver.iter(), c.iterations);
    EXPECT_EQ(solver.funEval(), c.evaluations);
    EXPECT_NEAR(solver.f(), p.fStar, 1e-12);
    EXPECT_LT(Eigen::Map<const Vector>(solver.g(), 2).lpNorm<Eigen::Infinity>(), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Lbfgsb, MethodFidelity,
                         ::testing::Combine(::testing::Values(Fidelity{"Rosenbrock", 38, 46},
                                                              // x1 in [-2, 0.5]: ends with x1 held at 0.5, f = 0.25
                                                              Fidelity{"RosenbrockBox", 20, 29}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).problem) +
                                    (std::get<1>(info.param) ? "_Best" : "_Portable");
                         });

TEST(MethodFidelity, BoxedRosenbrockHoldsTheBoundExactly) {
    TestProblem p = mgh::rosenbrockBox();
    LBFGSB solver(p, 10, false);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(solver.x()[0], 0.5);
    EXPECT_EQ(solver.g()[0], 0.0);  // held at its upper bound by df/dx1 = -1 < 0
    EXPECT_NEAR(solver.x()[1], 0.25, 1e-8);
}

}  // namespace
