// Mesh measures and labels: discrete Gaussian curvature (angle sum and defect), the minimum scaled
// Jacobian of a quad, quality statistics of a parametrized mesh, the numbering of the vertex sectors that
// cut edges make, and the feature loops that carry no feature vertex. Angles in radians.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <cstdint>
#include <vector>

namespace IGM {

class ConstUVMeshAccessor;

using Point3 = std::array<double, 3>;

// Sum over the faces around `_v` of the face's unsigned angle at `_v`.
double vertex_angle_sum(const TriMesh& _mesh, VH _v);
// pi - angle sum at a boundary or isolated vertex, 2 pi - angle sum otherwise.
double vertex_angle_defect(const TriMesh& _mesh, VH _v);

// While nothing reads the mesh's normals: frees the face and vertex normals when each equals, bit for bit,
// what calc_face_normal and calc_vertex_normal give now (and no face or vertex is skipped), so that
// rebuild_normals recomputes them exactly. Returns whether it freed them; nothing else may read or change
// the mesh until rebuild_normals.
bool release_current_normals(TriMesh& _mesh);
// Sizes and recomputes the normals that release_current_normals freed.
void rebuild_normals(TriMesh& _mesh);

// The status of each element kind that release_uniform_status freed, with the bits it gives back.
struct UniformStatus
{
    UniformValues<OpenMesh::Attributes::StatusInfo> vertex, edge, halfedge, face;
};
// While nothing reads the mesh: frees the status of every element kind whose elements all carry the same
// bits (bunny00 in the relaxed stage: the halfedges', edges' and faces', all 0: 1.7 MB); what it returns
// names what rebuild_status gives back. Nothing may read or change the mesh until then.
UniformStatus release_uniform_status(TriMesh& _mesh);
void rebuild_status(TriMesh& _mesh, const UniformStatus& _status);

// For each corner i of the quad p0 p1 p2 p3 (in the order 1, 2, 3, 0), the length of the cross product of
// the unit vectors from p_i to p_(i-1) and to p_(i+1); the smallest of the four, starting from the
// largest finite double. A degenerate (zero-length) edge gives a value that is not finite.
double corner_min_scaled_jacobian(const Point3& _p0, const Point3& _p1, const Point3& _p2, const Point3& _p3);

// The minimum scaled Jacobian of a quad face of an OpenMesh polygon mesh: the four vertices met along the
// face's halfedge loop, starting with the end vertex of the face's halfedge. Meant for quads; a face with
// fewer than four vertices repeats its last vertex.
template <typename MeshT> double quad_min_scaled_jacobian(const MeshT& _mesh, int _face)
{
    const auto face = _mesh.face_handle(static_cast<unsigned int>(_face));
    auto halfedge = _mesh.halfedge_handle(face);
    Point3 corners[4];
    for (int k = 0; k < 4; ++k) {
        const auto& p = _mesh.point(_mesh.to_vertex_handle(halfedge));
        corners[k] = Point3 {double(p[0]), double(p[1]), double(p[2])};
        halfedge = _mesh.next_halfedge_handle(halfedge);
        if (halfedge == _mesh.halfedge_handle(face) && k < 3) {
            for (int rest = k + 1; rest < 4; ++rest)
                corners[rest] = corners[k];
            break;
        }
    }
    return corner_min_scaled_jacobian(corners[0], corners[1], corners[2], corners[3]);
}

// The per-quad measure that the mean-scaled-Jacobian statistics collect.
template <typename MeshT> double face_scaled_jacobian(const MeshT& _mesh, int _face)
{
    return quad_min_scaled_jacobian(_mesh, _face);
}

struct UVStatistics
{
    std::int64_t n_vertices = 0;
    std::int64_t n_faces = 0;
    std::int64_t n_degenerate = 0; // UV triangle collinear (exact orientation)
    std::int64_t n_flipped = 0;    // UV triangle clockwise (exact orientation)
    double min_angle;
    double max_angle = 0.0;
    double min_edge_length;
    double max_edge_length = 0.0;
    int feature_obtuse_135 = 0; // 2 per all-feature-vertex face with a UV angle of at least 135 degrees
    int feature_obtuse_110 = 0; // the same for 110 degrees
    UVStatistics();
};

UVStatistics uv_statistics(const TriMesh& _mesh, const ConstUVMeshAccessor& _uv);

// Numbers the sectors that the cut edges (`_cut` nonzero) make around every vertex: `_sector` of every
// halfedge receives the sector of its end vertex. Returns the number of sectors. Every vertex must have a
// halfedge.
int number_vertex_sectors(TriMesh& _mesh, OpenMesh::EPropHandleT<int> _cut, OpenMesh::HPropHandleT<int> _sector);

// The closed chains of FEATURE edges that hold no FEATURE vertex, each as a list of edge indices (its
// lowest-index edge first).
std::vector<std::vector<int>> corner_free_feature_loops(const TriMesh& _mesh);

} // namespace IGM
