# The solver library's C++ interface as the binding uses it: the entry
# functions with the structs that carry a problem, its settings and its
# outcome; the names and sentences of the codes the library reports; the
# options' defaults; and the wrappers of abortable.h, which bind a trampoline
# to the state of its solve.
from libcpp cimport bool as cbool
from libcpp.optional cimport optional
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector


cdef extern from "abortable.h" namespace "tavo":
    ctypedef void (*FgFunction)(void* context, const double* x, double& f, double* g) noexcept
    ctypedef cbool (*IterFunction)(void* context, const double* x) noexcept
    ctypedef void (*ConstraintsFunction)(void* context, const double* x, double* c) noexcept
    ctypedef void (*JacobianProductFunction)(void* context, const double* x, const double* v,
                                            double* g) noexcept
    cppclass SparseMatrix:
        pass
    ctypedef void (*SparseJacobianFunction)(void* context, const double* x, SparseMatrix& jacobian) noexcept
    ctypedef void (*ConstraintHessianFunction)(void* context, const double* x, const double* y,
                                              const double* v, double* out) noexcept
    # The library's std::function parameters.
    cppclass FgCallable:
        pass
    cppclass IterCallable:
        pass
    cppclass ConstraintsCallable:
        pass
    cppclass JacobianProductCallable:
        pass
    cppclass SparseJacobianCallable:
        pass
    cppclass ConstraintHessianCallable:
        pass
    FgCallable abortableFg(FgFunction fg, void* context, const int* aborting)
    IterCallable abortableIter(IterFunction iteration, void* context, const int* aborting)
    ConstraintsCallable abortableConstraints(ConstraintsFunction c, void* context, const int* aborting)
    JacobianProductCallable abortableProduct(JacobianProductFunction product, void* context,
                                             const int* aborting)
    SparseJacobianCallable abortableSparseJacobian(SparseJacobianFunction jacobian, void* context,
                                                   const int* aborting)
    ConstraintHessianCallable abortableConstraintHessian(ConstraintHessianFunction product, void* context,
                                                         const int* aborting)
    void assignCsr(SparseMatrix& jacobian, int m, int n, int nnz, const int* indptr, const int* indices,
                   const double* values)


cdef extern from "tavo/pytavointerface.h" namespace "tavo":
    # The optional second-order callables of a constrained problem: J v, J as a
    # sparse matrix, the Hessian of f times v, sum_i y_i (Hessian of c_i) v;
    # and the fixed pattern of J (no columns: none).
    cppclass SecondOrderCallables:
        JacobianProductCallable jacobianTimesVector
        SparseJacobianCallable sparseJacobian
        SparseMatrix jacobianPattern
        JacobianProductCallable hessianTimesVector
        ConstraintHessianCallable constraintHessianTimesVector

    cppclass EvaluationCounts:
        size_t objective
        size_t constraints
        size_t transposedJacobianProducts
        size_t jacobianProducts
        size_t objectiveHessianProducts
        size_t constraintHessianProducts
        size_t jacobians

    cppclass ProblemData:
        int n
        double* x0
        double* lb
        double* ub
        FgCallable fg
        IterCallable callback
        int m
        double* y0
        double* cl
        double* cu
        ConstraintsCallable c
        JacobianProductCallable cJprod
        SecondOrderCallables secondOrder

    cppclass SolverSettings:
        int numCorr
        optional[double] tol
        optional[double] constraintsTol
        optional[int] maxiter
        cbool verbose
        vector[pair[string, double]] parameters
        cbool keepCorrectionPairs

    # The library's dense column-major matrix, as far as the binding takes one over.
    cppclass Matrix "tavo::Matrix":
        Matrix()
        double* data()
        void swap(Matrix& other)

    cppclass SolveOutcome:
        double* x
        double* g
        double* y
        double* gradient
        double f
        double slack
        int status
        int iter
        int funEval
        int inner
        int stopReason
        string message
        EvaluationCounts counts
        size_t cgIterations
        int pairs
        Matrix s
        Matrix yPairs

    void solve(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) \
        except + nogil
    void solveConstrained(const ProblemData& problem, const SolverSettings& settings,
                          SolveOutcome& outcome) except + nogil
    const char* statusName(int status)
    const char* boundedStopName(int reason)
    const char* boundedStopMessage(int reason)
    const char* constrainedStopName(int reason)
    const char* constrainedStopMessage(int reason, int status)


cdef extern from "columnColouring.h" namespace "tavo":
    # Groups of columns of a sparse pattern that share no row, and the rows set aside.
    cppclass ColumnColouring:
        long groups
        vector[long] groupOf
        vector[long] denseRows
        long longestRow
    ColumnColouring colourColumns(const SparseMatrix& pattern, cbool setAsideDenseRows) except +


cdef extern from "tavo/options.h" namespace "tavo":
    cppclass LBFGSBOptions:
        double pgtol
        double factr

cdef extern from "tavo/options.h":
    enum class Strategy "tavo::AugmentedLagrangianOptions::Strategy":
        CLASSIC
        SAFEGUARDED
        PRIMAL_DUAL
    enum class Subproblem "tavo::AugmentedLagrangianOptions::Subproblem":
        LBFGSB
        NEWTON
