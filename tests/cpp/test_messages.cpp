// Names and messages of every outcome code and stop reason, and the filling
// of their placeholders.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "messages.h"
#include "tavo/augmentedLagrangian.h"
#include "tavo/lbfgsb.h"

using namespace tavo;

namespace {

// Walks the integer values of each outcome enum from 0 up to its last code and checks the texts
// that belong to them. One template does the walk for the solver statuses and for both solvers'
// stop reasons, taking the lookups of name and sentence as callables; the other tests pin single
// sentences and the filling of placeholders. The walk needs codes without gaps and these constants
// on the last enumerator.
constexpr int kLastBoundedReason = static_cast<int>(LBFGSB::StopReason::CALLBACK_REQUEST);
constexpr int kLastConstrainedReason = static_cast<int>(AugmentedLagrangian::StopReason::START_NOT_FINITE);

// Every code has a name of its own and a sentence that ends with a full stop
// or a placeholder for the clause after it.
template <typename Code, typename Name, typename Sentence>
void expectNamedAndDescribed(int last, Name name, Sentence sentence) {
    std::set<std::string> names;
    for (int value = 0; value <= last; ++value) {
        const Code code = static_cast<Code>(value);
        const std::string n = name(code), s = sentence(code);
        EXPECT_NE(n, "UNKNOWN") << value;
        EXPECT_TRUE(names.insert(n).second) << n << " twice";
        EXPECT_NE(s.find_first_not_of(' '), std::string::npos) << n;
        // The 7 is the length of "{where}"; a sentence that ends with a full stop never reaches
        // the substr.
        EXPECT_TRUE(s.back() == '.' || s.substr(s.size() - 7) == "{where}") << n << ": " << s;
        EXPECT_EQ(s.find("Unknown"), std::string::npos) << n;
    }
    // One past the end must have no name, so a named code added after last fails here until the
    // constant moves along.
    EXPECT_STREQ(name(static_cast<Code>(last + 1)), "UNKNOWN");
}

}  // namespace

TEST(Messages, EveryCodeHasANameAndASentence) {
    expectNamedAndDescribed<SolverStatus>(
        kLastSolverStatus, [](SolverStatus s) { return name(s); }, [](SolverStatus s) { return describe(s); });
    expectNamedAndDescribed<LBFGSB::StopReason>(
        kLastBoundedReason, [](LBFGSB::StopReason r) { return LBFGSB::name(r); },
        [](LBFGSB::StopReason r) { return LBFGSB::messageTemplate(r); });
    // The constrained sentence depends on reason and status together, so each reason is tried with
    // each status.
    for (int status = 0; status <= kLastSolverStatus; ++status) {
        expectNamedAndDescribed<AugmentedLagrangian::StopReason>(
            kLastConstrainedReason, [](AugmentedLagrangian::StopReason r) { return AugmentedLagrangian::name(r); },
            [status](AugmentedLagrangian::StopReason r) {
                return AugmentedLagrangian::messageTemplate(r, static_cast<SolverStatus>(status));
            });
    }
}

TEST(Messages, ConstrainedSentencesFollowTheStatusWhereTheReasonSaysLess) {
    using R = AugmentedLagrangian::StopReason;
    const auto sentence = [](R r, SolverStatus s) { return std::string(AugmentedLagrangian::messageTemplate(r, s)); };
    EXPECT_NE(sentence(R::CONVERGED, SolverStatus::SOLVED).find("terminated successfully"), std::string::npos);
    // A CONVERGED end with status SUBOPTIMAL borrows the sentence of FEASIBLE_NOT_OPTIMAL.
    EXPECT_EQ(sentence(R::CONVERGED, SolverStatus::SUBOPTIMAL), sentence(R::FEASIBLE_NOT_OPTIMAL, SolverStatus::SOLVED));
    // The classic loop's penalty limit is an infeasible end, the safeguarded one's a stall.
    EXPECT_NE(sentence(R::PENALTY_LIMIT, SolverStatus::INFEASIBLE).find("seems infeasible"), std::string::npos);
    EXPECT_NE(sentence(R::PENALTY_LIMIT, SolverStatus::SUBOPTIMAL).find("largest penalty"), std::string::npos);
    EXPECT_EQ(sentence(R::INNER_FAILURE, SolverStatus::UNBOUNDED), "The augmented Lagrangian seems unbounded below.");
}

TEST(Messages, FillReplacesEveryPlaceholderItKnows) {
    // Both {a} become x; the {a} that arrives as the value of {b} stays as text, and so does {c},
    // which is given no value.
    EXPECT_EQ(messages::fill("{a} and {a}, {b}; {c} stays", {{"a", "x"}, {"b", "{a}"}}), "x and x, {a}; {c} stays");
    EXPECT_EQ(messages::fill("", {{"a", "x"}}), "");
    EXPECT_EQ(messages::number(0.000123456), "0.000123");
}
