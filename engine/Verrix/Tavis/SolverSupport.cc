/*
 * Supplies the error texts and do-nothing versions of the support services for builds without
 * TAVIS_FOUNDATION_AVAILABLE; with the macro defined, none of them is compiled.
 */
#include "Verrix/Tavis/SolverSupport.hh"

#ifndef TAVIS_FOUNDATION_AVAILABLE
namespace {
// Indexed by error code, so the order is fixed: Error(3) reads as the unspecified Tavis failure,
// Error(27) as the singular least-squares system.
const char* const solver_messages[] = {
  "Success",
  "TODO: Undefined error message",
  "Progress aborted",
  "Unspecified Tavis Failure",
  "Unspecified Eigen Failure",
  "Unspecified Gurobi Exception",
  "Gurobi environment could not be started",
  "Gurobi model could not be started",
  "Quadratic program initialization failed",
  "Quadratic program optimization failed",
  "Quadratic program maximum iterations exceeded",
  "IPOPT step failure",
  "IPOPT Unspecified failure",
  "Unspecified CBC Exception",
  "Mixed integer problem solver cannot find a solution",
  "Mixed integer problem solution incorrect",
  "DO cloud request intialization failure [defect]",
  "DO cloud request execution failed, [network problem]",
  "DO cloud configuration set value is invalid",
  "DO cloud job data invalid [defect]",
  "DO cloud job subscription limit exceeded, check account",
  "DO cloud job not found [defect]",
  "DO cloud job unrecognized failure [defect]",
  "DO cloud job http status code not found [defect | network problem]",
  "DO cloud job location not found [defect | network problem]",
  "DO cloud CPLEX solution mismatch [defect | network problem]",
  "A variable is not in the expected set",
  "LSQ constrained problem resulted in a singular system",
  "LSQ problem does not have solution",
};
} // namespace

const char* Base::Error::what() const { return code >= 0 && code <= 2 ? solver_messages[code] : "Unknown error"; }
// The upper bound must follow the table's last index, 28, or a code could read past its end.
const char* TAVIS::Error::what() const { return code >= 0 && code <= 28 ? solver_messages[code] : "Unknown error"; }
#endif

namespace TAVIS::support {

#ifndef TAVIS_FOUNDATION_AVAILABLE
// With empty checkpoints, a solve cannot be aborted from here.
void tick(const char*) {}
void check_aborted() {}
// Off, so a Newton solve that ends unconverged returns false instead of raising Error 1.
bool newton_convergence_test() { return false; }
Scope::Scope(const char* name, int level) : name_(name), level_(level) {}
Scope::~Scope() = default;
#endif

} // namespace TAVIS::support
