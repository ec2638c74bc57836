// LBFGSB allocates no memory while it iterates: the storage for the pairs, the
// small matrices and the work vectors comes with the solver. This program
// replaces malloc and its relatives (which operator new and Eigen both use)
// by versions that count calls while armed; a solve is armed from its first
// evaluation to its end, except inside the objective, so the count is the
// solver's own. glibc only, and not under AddressSanitizer or ThreadSanitizer,
// which bring their own malloc.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>

#include "tavo/lbfgsb.h"
#include "mgh_problems.h"

using namespace tavo;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVO_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(TAVO_COUNT_ALLOCATIONS) && defined(__GLIBC__)
#define TAVO_COUNT_ALLOCATIONS 1
#endif
#ifndef TAVO_COUNT_ALLOCATIONS
#define TAVO_COUNT_ALLOCATIONS 0
#endif

namespace {

bool armed = false;
long allocations = 0;

}  // namespace

#if TAVO_COUNT_ALLOCATIONS
static void count() {
    if (armed) ++allocations;
}

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    *out = memalign(alignment, size);
    return *out ? 0 : 12;  // ENOMEM
}
void free(void* pointer) { __libc_free(pointer); }
}
#endif

namespace {

// A test problem whose evaluations are not counted: the objective may
// allocate, the solver around it may not.
class Armed : public mgh::ForwardingProblem {
public:
    using ForwardingProblem::ForwardingProblem;

    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        armed = false;
        const bool ok = ForwardingProblem::functionValueAndGradient(x, f, g);
        armed = true;  // from the first evaluation on
        return ok;
    }
};

using Case = std::tuple<std::string, Index>;  // problem, correction pairs m

class NoAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(NoAllocation, WhileTheSolverIterates) {
    if (!TAVO_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are counted with glibc's malloc only";
    const auto& [name, m] = GetParam();
    mgh::TestProblem problem = mgh::makeProblem(name);
    Armed counted(problem);
    LBFGSB solver(counted, m, false);
    allocations = 0;
    const SolverStatus status = solver.solve();
    armed = false;
    EXPECT_EQ(status, SolverStatus::SOLVED);
    EXPECT_GT(solver.iter(), 1);
    EXPECT_EQ(allocations, 0);
}

// Every problem, with and without bounds (ExtendedRosenbrockBox and
// QuadraticBox hold more than a quarter of their variables, the masked
// products of a new pair), with a short memory that wraps around and the
// longest one that the initial storage holds.
INSTANTIATE_TEST_SUITE_P(Mgh, NoAllocation,
                         ::testing::Combine(::testing::ValuesIn(mgh::problemNames()), ::testing::Values(3, 32)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::get<0>(info.param) + "_m" + std::to_string(std::get<1>(info.param));
                         });

TEST(NoAllocation, CountsAnAllocation) {
    // The counting itself works: a vector made while armed is seen.
    if (!TAVO_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are counted with glibc's malloc only";
    allocations = 0;
    armed = true;
    Vector v = Vector::Ones(100);
    armed = false;
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(v.sum(), 100);
}

}  // namespace
