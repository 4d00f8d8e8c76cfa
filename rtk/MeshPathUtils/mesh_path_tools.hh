// Paths on the surface of a triangle mesh: uv seams, straight lines traced by unfolding, curves turned
// into mesh paths (consecutive surface positions on a common triangle) and a mesh cut along curves.
// Every operation reads the mesh only; results are returned by value or written into the caller's
// containers. Needs up-to-date neighbour fans; the edge paths also need the bounding-volume tree.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"

#include <map>
#include <utility>
#include <vector>

namespace RTK {
class MeshTopology;
class GeodesicDistance;

using MeshPath = std::vector<TriangleInterpolant>;

// ---- uv seams

// Edges whose faces disagree on the uv indices of its two vertices, each once as (smaller, larger) in
// ascending order. Boundary edges are never seams; a mesh without uv index lists has none.
std::vector<std::pair<int, int>> find_uv_seam_edges(const MeshTopology& mesh);
// The same edges as keys of an ordered map, every value true.
std::map<std::pair<int, int>, bool> find_uv_seam_edge_map(const MeshTopology& mesh);
// Appends one two-vertex constraint (smaller, larger) per seam edge after the existing constraints.
void add_uv_seams_as_constraints(const MeshTopology& mesh, std::vector<std::vector<int>>& constraints);

// ---- straight lines on the surface

// Walks from `triangle_origin` along the direction (dx, dy), given in the frame of the start face (corner 0
// at the origin, corner 1 on the positive x axis, corner 2 above it), for `length` (mesh units, in
// multiples of the direction's length), unfolding every triangle it enters into that plane. Returns the
// TRIANGLE position where the line ends; where it leaves the mesh across a boundary, or after 10000
// triangles, the point of the last triangle closest to the line's end. A zero direction returns the start
// as a TRIANGLE position. Triangle meshes only; an invalid start gives an INVALID position.
TriangleInterpolant trace_surface_path(const MeshTopology& mesh, const TriangleInterpolant& triangle_origin, double dx,
                                       double dy, double length);

} // namespace RTK

namespace MeshPathTools {

using RTK::GePoint3;
using RTK::MeshPath;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;

// ---- mesh paths

// Joins consecutive positions by exact geodesics (the last back to the first when closed) and simplifies
// the result keeping TRIANGLE entries. One position gives an empty open path, or the position alone when
// closed.
MeshPath positions_to_mesh_path(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions, bool closed);
// Projects the points onto the surface (snapped within 1e-4) and joins them as positions_to_mesh_path.
MeshPath curve_points_to_mesh_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points, bool closed);
// Joins the positions segment by segment with one geodesic object, without repeated entries.
MeshPath connect_positions(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions, bool closed);
// (a, b) when they share a triangle, else the exact geodesic from a's point to b's point; when no segment
// reaches b (b on another piece) the edge path, and nothing when there is none either.
MeshPath surface_path_between(const MeshTopology& mesh, RTK::GeodesicDistance& geodesic, const TriangleInterpolant& a,
                              const TriangleInterpolant& b);
// Whether `candidate_to_add` may follow `previous` in a mesh path.
bool accept_candidate(const TriangleInterpolant& previous, const TriangleInterpolant& candidate_to_add);
// Drops EDGE entries next to a VERTEX of their edge or repeating their edge, and TRIANGLE entries unless
// kept.
void simplify_mesh_path(MeshPath& path, bool closed, bool keep_triangle_positions);
// The closest surface position of the point, snapped to a vertex or edge within `tolerance`; INVALID on
// a mesh without faces.
TriangleInterpolant closest_position(const MeshTopology& mesh, const GePoint3<float>& point, double tolerance);
// a, the vertices of the plain edge path between the two points, b (start and end as the search placed
// them). Empty when a or b is invalid or no edge path joins them.
MeshPath edge_path_between(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);

// ---- a mesh cut along curves

// Cuts the triangle mesh `input` along the curves (mesh paths of VERTEX and EDGE entries, as
// simplify_mesh_path without TRIANGLE entries leaves them; TRIANGLE ends are ignored) so that every curve
// runs along edges. Writes the new triangle mesh (input vertices first, then the cut's vertices; fans and
// tree built), for every new face the input face it lies in, and every curve as the points of its new
// vertices (a closed curve does not repeat its first point). Vertices on one input edge closer than 0.001
// in edge parameter are shared. A segment whose ends share no input face is reported and skipped.
void embed_curves(const MeshTopology& input, const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
                  std::vector<std::vector<GePoint3<float>>>& curve_points, std::vector<int>& face_origin,
                  MeshTopology& result);
// The nearest result vertex of every curve point, without consecutive repeats; a closed curve ends with
// its first vertex again.
std::vector<std::vector<int>> curve_points_to_vertex_paths(const MeshTopology& mesh,
                                                           const std::vector<std::vector<GePoint3<float>>>& curve_points,
                                                           const std::vector<bool>& closed);

} // namespace MeshPathTools
