// The differential rounding of a parametrized mesh: here the settings that the parametrization hands it
// (configure_rounding, the target face number) and its property release. The rounding itself, its
// working mesh, splitter and collapser come with the map computation's rounding stage.
#pragma once

#include "Verrix/IGM/FeaturePath.hh"
#include "Verrix/IGM/TriMesh.hh"

#include <vector>

namespace IGM {

class DifferentialRounding
{
public:
    explicit DifferentialRounding(TriMesh& _mesh) : mesh_(&_mesh) {}

    // Newton iteration limit, the two cut lists, the scale and the metric weight.
    void configure_rounding(int _newton_iterations, const std::vector<FeaturePath>& _connection_cuts,
                            const std::vector<FeaturePath>& _symmetry_cuts, double _scale, double _metric_weight);
    void set_target_face_number(int _n) { target_face_number = _n; }
    void set_target_face_number_tolerance(int _n) { target_face_number_tolerance = _n; }
    // Removes the rounding's own mesh properties (none exist before the rounding has run).
    void release_properties() {}

    TriMesh& mesh() const { return *mesh_; }

    int newton_iterations = 100;
    std::vector<FeaturePath> connection_cuts;
    std::vector<FeaturePath> symmetry_cuts;
    double scale = 1.0;
    double metric_weight = 0.5;
    int target_face_number = -1;
    int target_face_number_tolerance = -1;
    // 1 its own final optimisation, 2 the parametrization optimizer, 3 the hierarchical optimisation.
    int final_optimisation_mode = 1;
    int problem_mode = 2;

private:
    TriMesh* mesh_;
};

} // namespace IGM
