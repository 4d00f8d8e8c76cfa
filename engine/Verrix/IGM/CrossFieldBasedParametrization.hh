// The cross-field based parametrization route. It works on its own copy of the input mesh, made at the
// start of a run (never at construction, so a holder that does not run the route keeps no copy): the copy
// carries the cross field (the frame field is bound to it anew for each copy), the progenitors of its
// elements on the input mesh ("VertexProgenitor", "EdgeProgenitor", "FaceProgenitor") and, once the route has
// run, the parametrization "IGM:uv". Until a run has made the copy, mesh() is the input mesh.
// What its integer-grid map reads: mesh(), reference_mesh() (the input mesh the faces come from), the UV
// accessor, the face progenitors (kind 3) and map_point.
// Failures: IGM::Error 1 from frame_field() before a copy exists and as listed per operation.
#pragma once

#include "Verrix/IGM/Progenitor.hh"
#include "Verrix/IGM/TriMesh.hh"

#include <memory>
#include <vector>

namespace IGM {

class ConstUVMeshAccessor;
class FrameField;
class IRepulseBoundaries;
class MappedTMesh;
class UVAccessor;

class CrossFieldBasedParametrization
{
public:
    // The splitter that keeps the route's frame field and progenitors valid (CrossFieldBasedSplitter.hh).
    class Splitter;

    explicit CrossFieldBasedParametrization(TriMesh& _mesh);
    ~CrossFieldBasedParametrization();
    CrossFieldBasedParametrization(const CrossFieldBasedParametrization&) = delete;
    CrossFieldBasedParametrization& operator=(const CrossFieldBasedParametrization&) = delete;

    // The route's own mesh once a run has copied the input, else the input mesh.
    TriMesh& mesh() const { return own_ != nullptr ? *own_ : *input_; }
    TriMesh& input_mesh() const { return *input_; }
    // The input mesh its faces come from (the input mesh unless set).
    const TriMesh& reference_mesh() const { return reference_mesh_ != nullptr ? *reference_mesh_ : *input_; }
    void set_reference_mesh(const TriMesh* _mesh) { reference_mesh_ = _mesh; }
    // The surface point of parameter point (u, v) of face `_f`: barycentric in the face's UV triangle of
    // the accessor (clamped onto it), applied to the face's corners. IGM::Error 1 without an accessor.
    Vec3 map_point(FH _f, double _u, double _v) const;

    // Runs the route on a fresh copy of the input mesh: trace of the cross field from the FEATURE vertices,
    // layout from the traces, integer lengths, zero-length edges collapsed, singular nodes traced through,
    // short cycles removed (and boundaries kept apart when `repulse` is set), edge paths shortened, every
    // patch parametrized over its rectangle into "IGM:uv" (3D lengths). Counts the FEATURE vertices before
    // and after into the mesh properties "n_sings_input" and "n_sings_output"; the FEATURE bits this route
    // set itself are removed before the patches are parametrized. The repair of patches with bad triangles,
    // the re-cut of the charts along the layout and the decimation with progenitors do not run yet, so the
    // result is the refined mesh. On success uv_accessor reads the result. IGM::Error 1 from any step (the
    // own mesh and the t-mesh stay as the failing step left them); progress aborts pass through.
    void compute();
    // The layout of the last run (IGM::Error 1 before a run).
    MappedTMesh& t_mesh() const;

    // Replaces the own mesh by a fresh copy of the input mesh (connectivity, properties, status on all
    // element kinds) and binds the frame field to it; the flagged-vertex list and progenitor handles reset.
    void copy_input_mesh();
    // The cross field of the own mesh. IGM::Error 1 before copy_input_mesh.
    FrameField& frame_field() const;
    // Gets or adds the three progenitor properties; every element is its own progenitor.
    void init_progenitors();
    // Gives every closed feature curve without a FEATURE vertex a start vertex (the target of the even
    // halfedge of its lowest edge); vertex 0 when no vertex carries FEATURE at all. Flagged vertices are
    // listed in flagged_vertices().
    void mark_feature_loop_starts();
    const std::vector<int>& flagged_vertices() const { return flagged_; }

    // Settings.
    double scale = 1.0; // the unit length
    double quantization_limit = 100.0;
    int quantization_type = 0;
    double alignment_angle = 10.0; // degrees
    double relaxation = 0.0;
    double quantization_setting = 0.0;
    int target_face_number = 0;
    int target_face_number_tolerance = -1;
    double quantization_threshold = 15.0;
    // Boundaries that must be kept apart (not owned), set for the duration of a run.
    IRepulseBoundaries* repulse = nullptr;

    // The route's corner UVs (not owned); null until the route has run.
    const ConstUVMeshAccessor* uv_accessor = nullptr;
    // Progenitor properties of mesh(): the input element each element lies on.
    OpenMesh::VPropHandleT<Progenitor> vertex_progenitor;
    OpenMesh::EPropHandleT<Progenitor> edge_progenitor;
    OpenMesh::FPropHandleT<Progenitor> face_progenitor;

private:
    TriMesh* input_;
    const TriMesh* reference_mesh_ = nullptr;
    std::unique_ptr<TriMesh> own_;
    std::unique_ptr<FrameField> field_;
    std::unique_ptr<UVAccessor> uv_;
    std::unique_ptr<MappedTMesh> t_mesh_;
    std::vector<int> flagged_;
};

} // namespace IGM
