// The continuous global parametrization of a triangle mesh: per-corner coordinates "IGM:uv" (halfedge,
// the UV of the halfedge's target vertex in its face's chart) whose gradients follow the frame field at
// the target edge lengths (scale x the face's edge-length scales, in work-mesh units per parameter unit),
// with feature edges on iso-lines and the copies of a vertex across a cut related by the edge's period
// jump (whole quarter turns) and a translation. Reads the frame-field properties (Verrix/IGM/Field/FrameField.hh)
// and "ep_cutpaths" (edge, non-zero = cut); writes "hp_matidx", "IGM:uv" and the FEATURE bits of
// mark_feature_elements. Owns the differential rounding and the cross-field based route of the mesh.
//
// Failures: IGM::Error 1 (with a line on standard error) for a face with a degenerate or non-finite target,
// and from cross_field_based_parametrization (see there); TAVIS::Error from the solver and progress aborts
// pass through; "IGM:uv" is then unchanged.
#pragma once

#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace TAVIS {
class NConstraintInterface;
}

namespace IGM {

class FrameField;
class IGMProblem;

// Adds the transition `_t` of the interior edge `_e` to the problem, with the corner copies ("hp_matidx"
// `_matidx`) of its start on both sides, then of its end, and its first halfedge.
void add_cut_transition(IGMProblem& _problem, const TriMesh& _mesh, OpenMesh::HPropHandleT<int> _matidx, EH _e,
                        const TransitionFunction& _t);
// The halfedge of an edge that a feature alignment reads: the first when it has a face, else the second.
HH face_side_halfedge(const TriMesh& _mesh, EH _e);

// Process-wide settings read by the quantization and the cross-field based route.
struct GlobalOptions
{
    int quantization_mode = 0;
    bool quantization_switch = false;
    bool cross_field_switch = true;
    double cross_field_angle = 0.17453292519943295; // 10 degrees
};
GlobalOptions& global_options();

class Parametrization
{
public:
    explicit Parametrization(TriMesh& _mesh);
    ~Parametrization();
    Parametrization(const Parametrization&) = delete;
    Parametrization& operator=(const Parametrization&) = delete;

    // The relaxed stage: set-up (setup_relaxed_problem), optimize_continuous, the result into "IGM:uv".
    void relaxed_global_parametrization();
    // The relaxed problem, built as the relaxed stage builds it (features marked, corners numbered,
    // terms, transitions, feature alignment, integer corners, symmetry connections), not yet solved.
    std::unique_ptr<IGMProblem> setup_relaxed_problem();
    // Solves a built problem: Newton (collapse variant) or the interior-point solver with all lazy rows.
    // When `_lazy` starts with the problem's sector rows, the interior-point solver reads them from the
    // rows' blocks, and they leave `_lazy`.
    void optimize_continuous(IGMProblem& _problem, std::vector<TAVIS::NConstraintInterface*>& _constraints,
                             std::vector<TAVIS::NConstraintInterface*>& _lazy);
    // The cross-field based route: refuses (IGM::Error 1) an interior feature edge across which the field
    // turns by more than 1e-4; marks the feature elements, runs the route with the frame directions scaled
    // to the target edge lengths (normalised again on every exit), refuses (IGM::Error 1) a rounding whose
    // final-optimisation mode is 1, and optimizes the route's parametrization (or the rounding's, unless
    // result_route is 2). Errors of the route and of the optimizer pass through.
    void cross_field_based_parametrization();

    // The frame terms' metric weights: w along the u and v targets and 1 - w for the other direction, the
    // same for every face (0.5 until set).
    void set_metric_weight(double _w);
    void configure_for_collapse();
    void set_face_edge_length_u(int _face, double _value);
    void set_face_edge_length_v(int _face, double _value);
    void set_target_face_number(int _n);
    void set_target_face_number_tolerance(int _n);
    void configure_rounding();
    void store_feature_flags();
    void restore_feature_flags();
    void refresh_field_access();
    void release_properties();

    // Steps of the relaxed set-up, public for tests and for the stages that reuse them.
    void mark_feature_elements();
    // Sizes in quarter turns of the sectors between feature (or selected) edges around `_v`.
    std::vector<int> feature_sector_turns(VH _v) const;
    void number_chart_copies();
    // Target triangle of the face of `_h` in the scaled frame directions: q0 at (0, 0) for to(h), then
    // to(next(h)) and to(next(next(h))). The frame form solves the frame element's 4 x 4 system.
    std::array<Vec2, 3> target_triangle(HH _h) const;
    std::array<Vec2, 3> target_triangle_frame(HH _h) const;

    TriMesh& mesh() const { return *mesh_; }
    FrameField& field() const { return *field_; }
    DifferentialRounding& rounding() { return rounding_; }
    CrossFieldBasedParametrization& cross_field_route() { return cross_field_route_; }

    bool collapse_variant = false;
    double scale = 1.0;
    double metric_weight = 0.5;
    int problem_mode = 2;
    int triangle_term = 3;
    int size_weighting = 0;
    int problem_flags = 0x4017;
    std::vector<FeaturePath> connection_cuts;
    std::vector<FeaturePath> symmetry_cuts;
    int rounding_newton_iterations = 100;
    double quantization_limit = 0.0;
    bool boundary_is_feature = true;
    int result_route = 1;
    // Run around the relaxed stage's solve, the second also when the solve throws: data of other owners
    // that the solve does not read is freed before it and rebuilt after it (after the mesh's normals).
    std::function<void()> before_relaxed_solve, after_relaxed_solve;

    OpenMesh::EPropHandleT<int> cutpaths;
    OpenMesh::HPropHandleT<int> matidx;
    OpenMesh::HPropHandleT<Vec2> uv;

private:
    void add_triangle_terms(IGMProblem& _problem);
    void add_transition_constraints(IGMProblem& _problem);
    void add_feature_alignment(IGMProblem& _problem);
    void collect_integer_vertices(IGMProblem& _problem);
    void anchor_charts(IGMProblem& _problem);
    void add_symmetry_constraints(IGMProblem& _problem);
    void check_face_target(FH _f, const Vec3& _du, const Vec3& _dv, double _lu, double _lv) const;

    TriMesh* mesh_;
    DifferentialRounding rounding_;
    CrossFieldBasedParametrization cross_field_route_;
    std::unique_ptr<FrameField> field_;
    std::vector<bool> saved_vertex_features_, saved_edge_features_;
    // Uniform over the faces, so held once instead of as four face properties (bunny00: 2.4 MB through
    // every stage).
    double frame_metric_weight_ = 0.5, frame_metric_complement_ = 0.5;
};

} // namespace IGM
