// Refinement of an input with too few vertices for the quad meshes of its topology. On a quad mesh the
// valences v satisfy sum (4 - v) over the inner vertices plus sum (3 - v) over the boundary vertices = 4 chi
// (chi the Euler characteristic), so a mesh that keeps inner valences at 3 or more and boundary valences at
// 2 or more has at least 4 chi such vertices: eight on a sphere, four corners on a disk. A cross
// field puts these singularities on the vertices of the triangle mesh it lives on, so a tetrahedron, a
// pyramid or an octahedron cannot carry one; the users of such an engine remesh their input before
// retopology. Splitting every triangle into four keeps the surface and its topology and adds one vertex
// per edge.
#pragma once

#include "remesh_engine.hh"

#include <cstddef>
#include <optional>

namespace remesh {

// Splits every triangle into four through the midpoints of its edges: one new vertex per edge, shared by
// all triangles on that edge, appended after the existing vertices in the order the edges are first met.
// Triangle (a, b, c) becomes (a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca) in place, so orientation,
// components, boundaries and non-manifold edges stay as they were and the surface does not move.
// Precondition: every triangle names three distinct vertices of the mesh (see splittable).
TriangleMesh subdivide_at_midpoints(const TriangleMesh& mesh);

// Whether every triangle names three distinct vertices of the mesh, so that subdivide_at_midpoints applies.
bool splittable(const TriangleMesh& mesh);

// Counts of a splittable mesh: the vertices some triangle uses, the distinct edges and the triangles.
struct MeshCounts
{
    long long vertices = 0, edges = 0, triangles = 0;
    long long euler_characteristic() const { return vertices - edges + triangles; }
};
MeshCounts count_elements(const TriangleMesh& mesh);

// The mesh subdivided as often as it takes to have at least 4 chi used vertices (one split is enough for
// a connected surface), or nothing when it has them already, when it is not splittable, or when a split
// would take it beyond max_triangles (an engine is then handed it as it is and reports what it finds).
std::optional<TriangleMesh> refined_for_quads(const TriangleMesh& mesh, std::size_t max_triangles);

} // namespace remesh
