#include "augmentedLagrangian.h"

AugmentedLagrangian::AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs, bool verbose)
    : _tavoNLP(tavoNLP), _constraintsTol(1e-4), _correctionPairs(correctionPairs), _f(0),
      _x(tavoNLP.getN()), _augLagG(tavoNLP.getN()), _y(Vector::Zero(tavoNLP.getM())), _slack(0),
      _maxIter(50), _iter(0), _funEval(0), _inner(0), _tol(-1), _tolFun(-1), _verbose(verbose) {}
bool AugmentedLagrangian::setParameter(std::string, Scalar) { return false; }
SolverStatus AugmentedLagrangian::solve() { return SOLVED; }
