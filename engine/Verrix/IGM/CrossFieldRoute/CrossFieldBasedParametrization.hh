// The cross-field based parametrization route. It works on its own copy of the input mesh, made at the
// start of a run (never at construction, so a holder that does not run the route keeps no copy): the copy
// carries the cross field (the frame field is bound to it anew for each copy), the progenitors of its
// elements on the input mesh ("VertexProgenitor", "EdgeProgenitor", "FaceProgenitor") and, once the route has
// run, the parametrization "IGM:uv". Until a run has made the copy, mesh() is the input mesh.
// What its integer-grid map reads: mesh(), reference_mesh() (the input mesh the faces come from), the UV
// accessor, the face progenitors (kind 3) and map_point.
// Failures: IGM::Error 1 from frame_field() before a copy exists and as listed per operation.
#pragma once

#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <memory>
#include <utility>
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
    // patch parametrized over its rectangle into "IGM:uv" (3D lengths), patches with bad triangles repaired
    // (option ffr_improve_patches), the charts re-cut along the layout and, when the global option
    // cross_field_switch is set, the refined mesh decimated keeping every element's progenitor. Counts the
    // FEATURE vertices before and after into the mesh properties "n_sings_input" and "n_sings_output"; the
    // FEATURE bits this route set itself are removed before the patches are parametrized. What no later
    // step reads leaves the own mesh where it stops being read: the tracer's and the arc graph's properties
    // after the layout, "simplification uvs" after the simplification and after the repair of bad patches;
    // at the end the mesh's arrays are cut to its size. On success uv_accessor reads the result.
    // IGM::Error 1 from any step (the own mesh and the t-mesh stay as the failing step left them); progress
    // aborts pass through.
    void compute();
    // Steps of compute, public for tests.
    // Glues the UV charts over a dual spanning tree whose flood crosses the first mesh halfedges of layout
    // edges last; the remaining cut (pruned, singular vertices kept) is the edge property "cuttype" (1 on
    // cut edges); edges crossed by the tree get period jump 0 and identity transitions; finally the UVs are
    // turned so that the layout directions agree with the UV axes.
    void recut_charts();
    // Re-parametrizes around the free boundary nodes of patches that hold a triangle of UV area below the
    // option ffr_bad_triangle_threshold, then every patch around a moved node. Its temporary taggers are
    // removed on every exit.
    void improve_bad_patches();
    // Records the progenitors in the int properties "FProg id", "EProg id", "VProg id", "FProg type",
    // "EProg type", "VProg type" (IGM::Error 1 for an element without progenitor), then collapses edges
    // shortest first while the collapse keeps features, boundaries, progenitors, the parametrization and
    // the frame field valid, and garbage-collects the mesh (the t-mesh's paths are not renumbered).
    void decimate_with_progenitors();
    // The layout of the last run (IGM::Error 1 before a run and after release_layout).
    MappedTMesh& t_mesh() const;
    // Drops the layout of the last run with the boundary-node lists it keeps on the own mesh, and the
    // decimation's progenitor records ("FProg id" ... "VProg type"): the parametrization and its map read
    // neither. The own mesh, its UVs, frame field and progenitors stay.
    void release_layout();

    // Replaces the own mesh by a fresh copy of the input mesh (connectivity, properties, status on all
    // element kinds) and binds the frame field to it; the flagged-vertex list and progenitor handles reset.
    // The copy leaves out what the input carries for the field solve, the curvature estimate, the
    // geodesics and the relaxed stage (their named properties), which the route never reads.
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

    // Wall seconds of the steps of the last run, in order: "trace", "layout", "quantize", "simplify",
    // "parametrize", "re-cut", "decimate" (the holder adds "optimize").
    std::vector<std::pair<const char*, double>> step_seconds;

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
