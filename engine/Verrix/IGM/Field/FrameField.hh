// A per-face frame field on a triangle mesh: two directions u and v per face (angle theta and skew s in the
// face's local frame, target lengths along u and v), a period jump and a reference angle per edge, an index
// and a Gaussian curvature per vertex. All values live in ten named mesh properties, so every FrameField on
// the same mesh sees the same data and the data stay on the mesh after the object is gone.
// Angles in radians. Edge values are stored as seen from the even halfedge 2e and are antisymmetric.
// Nothing throws an IGM::Error; the progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cmath>
#include <memory>
#include <vector>

namespace IGM {

class FrameField
{
public:
    struct LocalFrame
    {
        Vec3 e_x; // unit vector along the face's reference halfedge
        Vec3 e_y; // n x e_x
        Vec3 n;   // unit face normal
    };

    // A sector between two consecutive feature halfedges leaving one vertex.
    struct FeatureSector
    {
        int start = -1;
        int end = -1;
        int steps = 0; // quarter turns
    };

    // Splitter and collapser that keep the field valid (FrameFieldSplitCollapse.hh).
    class Splitter;
    class Collapser;

    explicit FrameField(TriMesh& _mesh);
    ~FrameField();
    FrameField(const FrameField&) = delete;
    FrameField& operator=(const FrameField&) = delete;

    TriMesh& mesh() const { return *mesh_; }

    // Backup of all ten properties, and its restoration (a save must precede a restore).
    void save();
    void restore();
    // Fills `_dst` (on another mesh) from this field; the maps are int properties of the destination mesh
    // naming, for every destination element, its source element in this field's mesh.
    void copy_to(FrameField& _dst, OpenMesh::VPropHandleT<int> _vmap, OpenMesh::EPropHandleT<int> _emap,
                 OpenMesh::FPropHandleT<int> _fmap) const;

    // Geometry of a face.
    LocalFrame local_frame(FH _f) const;
    Vec3 direction(FH _f, double _theta) const;
    double angle(FH _f, const Vec3& _vector) const;
    // Angle at the target of `_h` between next(h) and the reversed h; signed for a faceless halfedge.
    static double corner_angle(const TriMesh& _mesh, HH _h);
    // Direction of `_h` in the local frame of its face; 0 without a face.
    double halfedge_angle(HH _h) const;
    // Around the target vertex v of `_in`, turning clockwise from next(_in) to `_out` (an outgoing halfedge
    // of v): the corner angles swept (from the reverse of `_in` to `_out`) plus the field rotations across
    // the edges passed before `_out`; the whole fan when `_out` is not met.
    double fan_angle(HH _in, HH _out) const;
    // pi - fan_angle: the turn from the direction of `_in` to that of `_out`, field rotations included.
    double turn_angle(HH _in, HH _out) const { return M_PI - fan_angle(_in, _out); }

    // Field values.
    double& theta(FH _f) const { return mesh_->property(angle_, _f); }
    double& skew(FH _f) const { return mesh_->property(skew_, _f); }
    double& length_u(FH _f) const { return mesh_->property(len_u_, _f); }
    double& length_v(FH _f) const { return mesh_->property(len_v_, _f); }
    double& stored_index(VH _v) const { return mesh_->property(idx_, _v); }
    double& curvature(VH _v) const { return mesh_->property(gcurv_, _v); }
    Vec3& dir_u(FH _f) const { return mesh_->property(dir_u_, _f); }
    Vec3& dir_v(FH _f) const { return mesh_->property(dir_v_, _f); }
    double& edge_pjump(EH _e) const { return mesh_->property(pjump_, _e); }
    double& edge_refangle(EH _e) const { return mesh_->property(refangle_, _e); }

    // Edge values seen from halfedge `_h`.
    double pjump(HH _h) const;
    double refangle(HH _h) const;
    void set_pjump_value(HH _h, double _value) const;

    double edge_rotation(HH _h) const;
    double total_rotation(HH _h) const;
    void shift_period_jump(HH _h, int _k);
    void set_period_jump(HH _h, int _k);
    void set_face_reference_halfedge(FH _f, HH _h);
    void update_reference_angle(EH _e);
    void update_reference_angles();

    // Indices (in units of a full turn) and curvature.
    double reference_index(VH _v) const;
    double vertex_index(VH _v) const;
    double boundary_vertex_index(VH _v) const;
    void update_indices();
    void update_vertex_gauss_curvature(VH _v);
    void update_gauss_curvature();

    // Frames and directions.
    void update_face_directions(FH _f);
    void update_directions();
    void set_frame(FH _f, const Vec3& _u, const Vec3& _v);
    void reset_edge_lengths();
    void reset_skew();

    // While a solve reads none of the field: frees the face directions, the vertex curvatures, the edges'
    // reference angles and the vertex indices, each kind when all its values equal, bit for bit, what
    // update_face_directions, update_vertex_gauss_curvature, update_reference_angle and update_indices
    // give now (and no element is skipped), so that rebuild_derived_values() recomputes them exactly.
    // Nothing else may read or change the mesh in between. bunny00: 5.1 MB during the relaxed stage's
    // solves. Returns whether anything was freed.
    bool release_derived_values();
    // Recomputes what release_derived_values freed; nothing when it freed nothing.
    void rebuild_derived_values();

    // Feature sectors around a vertex.
    double feature_sector(HH _h, HH& _end) const;
    FeatureSector feature_sector_record(HH _h) const;
    std::vector<FeatureSector> feature_sectors(VH _v) const;
    double swept_angle(HH _h0, HH _a) const;
    double remaining_angle(HH _h0, HH _a) const;

    // Checks (tolerance 1e-6).
    bool is_edge_consistent(EH _e) const;
    bool is_halfedge_aligned(HH _h) const;
    bool is_vertex_consistent(VH _v) const;
    bool is_consistent() const;

private:
    struct Backup;

    TriMesh* mesh_;
    OpenMesh::FPropHandleT<double> angle_, skew_, len_u_, len_v_;
    OpenMesh::EPropHandleT<double> pjump_, refangle_;
    OpenMesh::VPropHandleT<double> idx_;
    OpenMesh::FPropHandleT<Vec3> dir_u_, dir_v_;
    OpenMesh::VPropHandleT<double> gcurv_;
    std::unique_ptr<Backup> backup_;
    bool directions_released_ = false, curvatures_released_ = false, refangles_released_ = false,
         indices_released_ = false;
};

} // namespace IGM
