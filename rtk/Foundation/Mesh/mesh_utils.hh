// Small helpers of the toolkit's mesh code: a UV sphere generator, the edges between faces of different
// smoothing groups, and area-weighted vertex normals of a triangle mesh.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <array>
#include <climits>
#include <vector>

namespace RTK {
class MeshTopology;

// Fills `points` and `faces` (both cleared first) with a UV sphere: S = max(3, segments) points per
// ring, R = max(2, S / 2) bands, south pole first; faces counter-clockwise seen from outside (triangles,
// or quads in the middle bands unless triangles_only).
void generate_sphere(std::vector<GePoint3<float>>& points, std::vector<std::vector<int>>& faces,
                     const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                     bool triangles_only);

// A triangle mesh of an engine (positions, three vertex indices per triangle in a flat list) as a mesh
// with the same vertex and face order and built neighbour fans. Triangles naming a vertex outside the
// position list are reported and left out.
MeshTopology engine_mesh_to_topology(const std::vector<GePoint3<float>>& positions, const std::vector<int>& triangles);
} // namespace RTK

namespace MeshUtils {

using RTK::GePoint3;

constexpr int EDGE_IS_BOUNDARY = INT_MIN;

// Rings of unit-sphere points, south pole (one point) to north pole (one point).
std::vector<std::vector<GePoint3<float>>> sphere_rings(int segments);
void make_sphere(const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                 bool triangles, std::vector<GePoint3<float>>& vertices, std::vector<std::vector<int>>& faces);

// Edges (smaller, larger) whose faces carry different labels, ascending.
std::vector<std::array<int, 2>> label_boundary_edges(const RTK::MeshTopology& mesh, const std::vector<int>& labels);
std::vector<std::array<int, 2>> smoothing_group_boundaries(const RTK::MeshTopology& mesh);

// Area-weighted unit vertex normals of a triangle mesh; (0, 0, 0) for a vertex in no triangle of area.
std::vector<GePoint3<float>> vertex_normals(const RTK::MeshTopology& src_mesh);

} // namespace MeshUtils
