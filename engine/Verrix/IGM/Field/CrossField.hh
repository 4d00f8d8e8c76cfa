// The N-symmetric direction field (a cross field for N = 4) of a triangle mesh: its steering data
// (per-face alignment wishes, per-vertex index constraints, sector constraints between constraint edges,
// bounds of an acceptable field), the mixed-integer solve that writes the field into the owned FrameField,
// and the cut graph and period-jump gauge that prepare the field for a parametrization.
// Everything that must outlive the object lives in named mesh properties, found by name or created.
// A constraint edge carries SELECTED (4) or FEATURE (16), or lies on the boundary when
// boundary_edges_are_constraints is set. Angles in radians, lengths in mesh units.
// Failures: solver errors (TAVIS::Error) pass through; split_edge throws IGM::Error 1 when the split does
// not place the new vertex as expected; progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <climits>
#include <map>
#include <vector>

namespace IGM {

class CrossField
{
public:
    using SectorConstraint = FrameField::FeatureSector;

    enum SystemKind : int
    {
        DIRECT = 0,          // alignment pulls the face angle itself; Voronoi forest gauge
        ALIGNMENT_JUMPS = 1, // alignment modulo one period step (integer jump per aligned face)
        AUTO = 2             // DIRECT unless many vertices carry an index constraint
    };

    CrossField(TriMesh& _mesh, double _symmetry_order);
    ~CrossField();
    CrossField(const CrossField&) = delete;
    CrossField& operator=(const CrossField&) = delete;

    TriMesh& mesh() const { return *mesh_; }
    FrameField& frame_field() { return frame_field_; }
    const FrameField& frame_field() const { return frame_field_; }

    // Removes the input angle, its weight, the index constraints and the geodesic-distance properties.
    void release_properties();

    // Resetting (deleted and hidden elements are skipped).
    void clear_angle_constraints();
    void clear_skew_angle_constraints();
    void clear_rel_ul_constraints();
    void clear_rel_vl_constraints();
    void clear_index_constraints();
    void fix_current_indices();
    void clear_sector_constraints() { sector_constraints.clear(); }

    // Single elements. Index constraints are in period steps (N x index); INT_MAX = free.
    void set_index_constraint(VH _v, int _steps);
    int index_constraint(VH _v) const;
    void set_sector_constraint(const SectorConstraint& _c) { sector_constraints[_c.start] = _c; }
    void erase_sector_constraint(int _start) { sector_constraints.erase(_start); }
    std::vector<SectorConstraint> feature_sectors(VH _v) const { return frame_field_.feature_sectors(_v); }
    Vec3 direction(FH _f, double _angle) const { return frame_field_.direction(_f, _angle); }
    void update_directions() { frame_field_.update_directions(); }
    // The sector from constraint halfedge `_start` (whose opposite has a face) to the next constraint
    // edge around its source vertex; false when the walk meets the boundary or returns to `_start`.
    bool feature_sector(HH _start, HH& _end, double& _angle) const;
    bool is_constraint_edge(EH _e) const;

    // Per-face constraint values (DBL_MAX = none; weight 0 none, DBL_MAX hard).
    double& input_angle(FH _f) const { return mesh_->property(inp_angle_, _f); }
    double& input_weight(FH _f) const { return mesh_->property(inp_weight_, _f); }
    // The skew and relative-length wishes live in six face properties that are added (every face without
    // a wish) at the first access, not with the field: no engine step states such a wish, and on bunny00
    // (75k faces) the six were 3.6 MB carried, unread, through every stage after the field.
    double& skew_constraint(FH _f) const { return mesh_->property(wishes().skew, _f); }
    double& skew_constraint_weight(FH _f) const { return mesh_->property(wishes().skew_weight, _f); }
    double& rel_ul_constraint(FH _f) const { return mesh_->property(wishes().rel_ul, _f); }
    double& rel_ul_constraint_weight(FH _f) const { return mesh_->property(wishes().rel_ul_weight, _f); }
    double& rel_vl_constraint(FH _f) const { return mesh_->property(wishes().rel_vl, _f); }
    double& rel_vl_constraint_weight(FH _f) const { return mesh_->property(wishes().rel_vl_weight, _f); }
    // Whether the six wish properties are on the mesh.
    bool has_wishes() const;
    int& cut_path(EH _e) const { return mesh_->property(cutpaths_, _e); }

    // Constraint set-up.
    void set_feature_constraints();
    // Every face with a positive "CurvSaliency" takes its "PropMinCurv" as input angle, weighted by that
    // saliency, or by the saliency times full_weight_faces / (live faces) on a mesh of more faces (see
    // full_weight_faces); the others get none.
    void set_curvature_alignment();
    void constrain_near_curves(double _separation, double _influence);
    void set_narrow_sector_constraints();
    void set_small_angle_index_constraints();

    // Refinement that keeps the alignment constraints.
    VH split_edge(EH _e);
    VH split_face(FH _f);

    // The mixed-integer solve; true when the field respects the index bounds.
    bool compute_mixed_integer(int _kind);
    bool compute_mixed_integer_direct() { return compute_mixed_integer(DIRECT); }
    bool compute_mixed_integer_alignment_jumps() { return compute_mixed_integer(ALIGNMENT_JUMPS); }
    bool compute_mixed_integer_auto() { return compute_mixed_integer(AUTO); }

    // Smoothness energy of the stored field: the sum over interior edges of the squared residual rotation
    // (IGM::FrameField::edge_rotation) across the edge.
    double smoothness_energy() const;

    // Cut and gauge.
    void compute_cut_graph();
    void fix_tree_period_jumps();
    double rotate_face_frame(HH _h);

    double symmetry_order;
    std::map<int, SectorConstraint> sector_constraints;
    bool verbose_solver = false;
    bool boundary_edges_are_constraints = true;
    int max_interior_index = 2;
    int max_boundary_index = 1;
    int max_corrective_solves = 5;
    // The smoothness term (one unweighted residual per edge) keeps its size when every triangle is split
    // into four, while per-face alignment weights add four times as much pull towards the curvature
    // directions: on the same surface at 4 and 16 times the triangles (bunny00 subdivided once and twice)
    // the field followed the directions' noise with 770 and 1620 singularities instead of 458, and the
    // quads of a 5000-face target grew to 5457 and 11777 (armadillo subdivided once: 14977). Above this
    // many live faces the alignment weights are scaled down so that their total stays that of a mesh of
    // this size (5000 faces: bunny00 5208, armadillo 5029, subdivided once 5237 and 4959); smaller meshes
    // keep their weights exactly. 0 or less: no scaling.
    static constexpr int DEFAULT_FULL_WEIGHT_FACES = 50000;
    int full_weight_faces = DEFAULT_FULL_WEIGHT_FACES;
    // Solve the same system with every integer unknown left continuous (the relaxation; period jumps
    // are rounded when stored). For measurements only.
    bool relax_integers = false;

private:
    class System;
    friend class System;

    bool setup_and_solve(System& _system, int _kind);
    void repair_feature_sectors();
    void clamp_index_constraints();
    bool check_index_bounds();
    void update_vertex_indices();

    struct Wishes
    {
        OpenMesh::FPropHandleT<double> skew, skew_weight, rel_ul, rel_ul_weight, rel_vl, rel_vl_weight;
    };
    // The wish properties, found by name or added and cleared.
    const Wishes& wishes() const;
    // Finds the wish properties by name; false when the mesh lacks one.
    bool find_wishes() const;

    TriMesh* mesh_;
    FrameField frame_field_;
    OpenMesh::FPropHandleT<double> inp_angle_, inp_weight_;
    mutable Wishes wishes_;
    OpenMesh::VPropHandleT<int> index_constraint_;
    OpenMesh::EPropHandleT<int> cutpaths_;
};

} // namespace IGM
