// Re-optimises a parametrization that has its integer structure ("IGM:uv" with quarter-turn transitions
// and integer translations, singular and corner vertices on integer points, feature edges on integer
// lines): the structure is kept as hard constraints, the frame-field energy of IGM::IGMProblem is
// minimised (with a log or spline orientation barrier by default), the result is written to "IGM:uv",
// feature vertices and lines are snapped to the integers again and the map is checked.
// Needs the halfedge properties "IGM:uv" and "hp_matidx", the edge property "ep_cutpaths" and the frame
// field of the mesh; behaviour switched by the ffr_* / ffhr_* / map_test_* tuning options.
//
// Failures: IGM::Error 1 (a line on standard error says why) for a missing property, a non-positive or
// non-finite uv_scale, incompatible options, a cut translation away from an integer, a final map with a
// flipped or degenerate triangle or a wrong cone angle, and a failed cross-field solve of
// ffhr_recompute_cross_field. With ffr_improve_bad_uvs the bad UV triangles are repaired first
// (BadUVRepair.hh). TAVIS::Error and progress aborts pass through.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <memory>
#include <vector>

namespace IGM {

class Collapser;
class FrameField;
class IGMProblem;
class UVMeshAccessor;

// For every live face, the quarter turns (0 to 3) by which its frame must turn clockwise (theta decreases)
// so that its u and v axes are those of the face's UV chart; -1 for skipped faces. Relative turns come
// from the UV transitions and period jumps along a spanning tree of each component, the component's
// common turn from a vote of its unflipped UV triangles (the direction in which u grows on the surface).
std::vector<int> chart_quarter_turns(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, const FrameField& _field);

class ParametrizationOptimizer
{
public:
    explicit ParametrizationOptimizer(TriMesh& _mesh);
    ~ParametrizationOptimizer();
    ParametrizationOptimizer(const ParametrizationOptimizer&) = delete;
    ParametrizationOptimizer& operator=(const ParametrizationOptimizer&) = delete;

    // The whole run; the frame field is restored afterwards. Returns the energy of the final solve.
    double optimize();
    // Coarse to fine (ParametrizationOptimizerHierarchy.cc): decimates level by level through `_collapser`
    // (which must undo its collapses one by one), optimises on the coarsest level and again after undoing
    // each level (ffhr_max_decimation_level, ffhr_disable_undecimation). IGM::Error 1 when an undo fails;
    // errors and aborts leave the mesh decimated at the level reached.
    void optimize_hierarchical(Collapser& _collapser);
    // optimize_hierarchical through a map collapser over a frame-field collapser over a basic collapser.
    void optimize_with_decimation();
    // One level: an independent set of collapses, cheapest first (UV edge length, or the change of angle
    // defect with ffhr_gaussian_curvature_priority); returns the number of collapses made.
    int decimate_level(UVMeshAccessor& _uv, Collapser& _collapser);

    // One solve from the current UVs (problem, barrier, solver, write-back, snapping); returns the
    // problem's energy at the solution. Checks the map unless called as an evaluation of the tests.
    double solve();

    // The problem flags and energy kind that the current options select.
    static int problem_flags();
    static int energy_kind();

    void derive_charts();
    void add_field_triangle_terms(IGMProblem& _problem);
    void uvs_to_point(IGMProblem& _problem);
    void point_to_uvs(const IGMProblem& _problem);
    void add_uv_transitions(IGMProblem& _problem);
    void add_uv_feature_alignment(IGMProblem& _problem);
    void add_integer_vertices(IGMProblem& _problem);
    void snap_to_integers();
    void unfold_charts(bool _integer_translations);
    // Solves the cross field again on a compacted copy of the mesh (alignment-jump kind, vertex indices
    // fixed to those of the current UVs, skew 0 and edge-length scales 1), writes it into the mesh's frame
    // field and unfolds the charts with integer translations. IGM::Error 1 when the solve breaks the bounds.
    void recompute_cross_field();
    void apply_transition(HH _h, bool _integer_translations);
    // Turns every face's frame by its chart_quarter_turns, so that the targets follow the charts that
    // unfold_charts turned.
    void align_field_to_uvs();
    std::array<Vec2, 3> field_target_triangle(HH _h) const;
    double target_area(FH _f) const;
    // True when no live UV triangle is flipped or degenerate and no interior vertex has a wrong cone angle.
    bool is_valid() const;

    int problem_mode = 2;
    double metric_weight = 0.1;
    double uv_scale = 1.0;
    // The number of decimation levels that the last optimize_hierarchical made.
    int decimation_levels = 0;
    // The value of the barrier term (0 without one) at the last solution.
    double barrier_value = 0.0;

private:
    TriMesh* mesh_;
    std::unique_ptr<FrameField> field_;
    OpenMesh::HPropHandleT<Vec2> uv_;
    OpenMesh::EPropHandleT<int> cutpaths_;
    OpenMesh::HPropHandleT<int> matidx_;
    bool evaluating_ = false;
};

} // namespace IGM
