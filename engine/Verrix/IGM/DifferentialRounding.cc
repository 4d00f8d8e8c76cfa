/*
 * Copies the caller's settings into the object and replaces both earlier cut lists, so the lists
 * passed in need not outlive the call.
 */
#include "Verrix/IGM/DifferentialRounding.hh"

namespace IGM {

void DifferentialRounding::configure_rounding(int _newton_iterations, const std::vector<FeaturePath>& _connection_cuts,
                                              const std::vector<FeaturePath>& _symmetry_cuts, double _scale,
                                              double _metric_weight)
{
    newton_iterations = _newton_iterations;
    connection_cuts = _connection_cuts;
    symmetry_cuts = _symmetry_cuts;
    scale = _scale;
    metric_weight = _metric_weight;
}

} // namespace IGM
