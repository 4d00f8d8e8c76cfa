/*
 * Answers DBL_MAX for both classes, which means no limit on the step along dx.
 */
#include "Verrix/Tavis/NProblemInterface.hh"
#include "Verrix/Tavis/FiniteElementSetBase.hh"

#include <cfloat>

namespace TAVIS {

double NProblemInterface::max_step_length(const double*, const double*) { return DBL_MAX; }

double FiniteElementSetBase::max_step_length(const double*, const double*) { return DBL_MAX; }

} // namespace TAVIS
