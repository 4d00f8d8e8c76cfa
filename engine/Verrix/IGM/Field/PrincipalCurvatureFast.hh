// IGM::PrincipalCurvatureFast: per-face principal curvatures and directions of a triangle mesh from the
// normal-cycle curvature tensor (signed dihedral angle times length along every interior edge), gathered
// per vertex, clustered into small nearly flat patches (proxies), smoothed over neighbouring proxies with
// a Gaussian weight and averaged per face. Results are named face properties that outlive the object:
//   "PropMinSCurv", "PropMaxSCurv" (double): signed curvatures of smaller and larger magnitude, in
//       1 / mesh length units;
//   "PropMinCurv", "PropMaxCurv" (Vec3d): unit directions of minimal and maximal curvature;
//   "CurvSaliency" (double): the trust in the face's direction, written by the owner and by filter.
// The Gaussian curvature, their product, is formed when read rather than stored (a stored copy was
// 0.6 MB on bunny00's 75k faces, kept on the work mesh through every later stage).
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cstdint>

namespace IGM {

class PrincipalCurvatureFast
{
public:
    explicit PrincipalCurvatureFast(TriMesh& _mesh) : mesh_(_mesh) {}

    // Runs the estimate with the proxy cone `_angle` (radians) and the Gaussian `_sigma` (mesh length
    // units) and writes every face property but "CurvSaliency". Raises nothing but progress aborts; a
    // face whose tensor defeats the eigen solver gets zero curvatures and zero directions.
    void compute_adaptive_clusters(double _angle, double _sigma);

    // Registers the result properties (and the mesh's face and vertex normals, recomputed); idempotent.
    void request_properties();
    // Removes the five face properties and returns to the initial state.
    void release_properties();
    bool registered() const { return registered_; }

    // While nothing reads the results: frees the four result properties (not "CurvSaliency") when they
    // come from compute_adaptive_clusters over the mesh as it is now (points and faces, none skipped) and
    // the face normals are what its update_face_normals writes, so that rebuild_results computes the same
    // values again. bunny00: 4.8 MB. Returns whether it freed them.
    bool release_results();
    // Runs the last compute_adaptive_clusters again into the freed properties; nothing unless freed.
    void rebuild_results();

    // Sets "CurvSaliency" to 1 where the face's direction is trusted and 0 elsewhere: |max curvature| at
    // least `_magnitude_min`, relative anisotropy at least `_anisotropy_min` on non-saddle faces, |cos| to
    // each neighbour's direction at least `_neighbour_min`, |cos| to the face normal at most
    // `_normal_max`; then clears every trusted region that touches an open boundary without the FEATURE
    // bit. Does nothing before the first estimate.
    void filter(double _magnitude_min, double _anisotropy_min, double _neighbour_min, double _normal_max);
    // The last step of filter: the flood from non-feature boundary edges.
    void clear_boundary_regions();

    OpenMesh::FPropHandleT<double> min_curvature() const { return min_curvature_; }
    OpenMesh::FPropHandleT<double> max_curvature() const { return max_curvature_; }
    // The product of the face's two curvatures (an estimate or request_properties must have run).
    double gauss_curvature(FH _f) const { return mesh_.property(min_curvature_, _f) * mesh_.property(max_curvature_, _f); }
    OpenMesh::FPropHandleT<Vec3> min_direction() const { return min_direction_; }
    OpenMesh::FPropHandleT<Vec3> max_direction() const { return max_direction_; }
    OpenMesh::FPropHandleT<double> saliency() const { return saliency_; }

private:
    // A digest of the points and the faces' corners, to tell an unchanged mesh.
    std::uint64_t mesh_digest() const;
    bool none_skipped() const;
    // Sizes the freed result properties again (their values unset).
    void resize_released();

    TriMesh& mesh_;
    bool registered_ = false;
    bool released_ = false;
    // The last compute_adaptive_clusters: its arguments and the digest of the mesh it ran on.
    bool computed_ = false;
    double computed_angle_ = 0.0, computed_sigma_ = 0.0;
    std::uint64_t computed_digest_ = 0;
    OpenMesh::FPropHandleT<double> min_curvature_;
    OpenMesh::FPropHandleT<double> max_curvature_;
    OpenMesh::FPropHandleT<Vec3> min_direction_;
    OpenMesh::FPropHandleT<Vec3> max_direction_;
    OpenMesh::FPropHandleT<double> saliency_;
};

} // namespace IGM
