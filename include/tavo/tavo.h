// tavo: smooth nonlinear optimisation under bounds and general constraints.
//
//   #include <tavo/tavo.h>
//
// brings in the whole public interface, in namespace tavo: the numeric types
// and outcome codes (solverTypes.h), the options of the solvers (options.h),
// the problem interface TavoNLP (tavoNLP.h), the bound-constrained solver
// LBFGSB (lbfgsb.h) with its More-Thuente line search (lineSearch.h) and the
// driver that searches with it in a box (lineSearchDriver.h), the compact
// limited-memory BFGS matrix (limitedMemoryMatrix.h), the augmented
// Lagrangian (augmentedLagrangian.h), a problem backed by callables
// (pytavonlp.h) and the entry functions solve and solveConstrained
// (pytavointerface.h).
#pragma once

#include "augmentedLagrangian.h"
#include "lbfgsb.h"
#include "limitedMemoryMatrix.h"
#include "lineSearch.h"
#include "lineSearchDriver.h"
#include "options.h"
#include "pytavointerface.h"
#include "pytavonlp.h"
#include "solverTypes.h"
#include "tavoNLP.h"
#include "trustRegionNewton.h"
#include "version.h"
