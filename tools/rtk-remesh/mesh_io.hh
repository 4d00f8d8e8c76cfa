// Mesh files of the remesh driver and its evaluation tools: OBJ, OFF, PLY, STL and OM in (polygons split
// into triangles); OBJ, OFF, PLY and STL out.
#pragma once

#include "remesh_engine.hh"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace remesh {

// Reads a triangle mesh (OBJ, OFF, PLY, STL through the checking soup reader; OM through OpenMesh, whose
// reader fans polygons itself). Polygons are split by split_polygon, each into its corner count less two
// triangles in its place in file order; should that give two triangles over the same three vertices where
// the fans gave none, every polygon keeps its fan. Returns false with a one-line message when the file
// cannot be read whole: a malformed or non-finite record (with its line), a corner that names no vertex,
// or a repeated triangle.
bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error);

// The triangles, as corner positions in the polygon's own order of turning, of one polygon face of
// corners.size() >= 3 points in order. A triangle, a convex polygon and one that cannot be triangulated in its plane
// (degenerate: a vanishing area or edge, an edge folding back on its neighbour; self-intersecting; more than
// max_split_corners corners) give the fan (0, i, i + 1); a convex polygon whose fan holds three corners on
// one line (its first corner on the line of a later side) gives the first fan (k, k + i, k + i + 1) without
// such a triangle, if there is one. Any other polygon is projected to the plane of its
// Newell normal and given the least-area triangulation of the projection (the smallest angle as large as
// possible among near ties), which for a simple polygon covers it exactly with triangles that all turn
// like it; the fan stands should a triangle turn against the polygon there.
std::vector<std::array<int, 3>> split_polygon(const std::vector<std::array<double, 3>>& corners);

// Above this corner count split_polygon keeps the fan: its least-area search takes time cubic and memory
// quadratic in the corner count.
constexpr std::size_t max_split_corners = 400;

// Whether path can be written: opened for writing without truncating, and removed again when the check
// created it. Lets the driver refuse an unwritable output before the engine runs.
bool check_writable(const std::string& path, std::string& error);

enum class MeshFormat { OBJ, OFF, PLY, STL };

// The format the file name's extension names (compared without case); none for another extension. OM is
// read but not written.
std::optional<MeshFormat> output_format(const std::string& path);

// Writes vertices and faces (a face (a, b, c, c) as a triangle) in the format: OBJ, OFF or ASCII PLY text
// in the "C" locale, or binary STL with every quad split into two triangles. Returns false with a message
// when the file cannot be written, and then leaves no file behind.
bool write_mesh(const std::string& path, const QuadMesh& mesh, MeshFormat format, std::string& error);
// write_mesh as OBJ.
bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error);

// Reads an OBJ of triangles and quads as written by write_obj (other polygons are skipped). Returns false
// with a message when the file cannot be read.
bool read_quad_obj(const std::string& path, QuadMesh& mesh, std::string& error);

} // namespace remesh
