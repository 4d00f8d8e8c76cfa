// Mesh files of the remesh driver and its evaluation tools: any format OpenMesh reads (OBJ, OFF, PLY,
// STL; polygons are triangulated) in, OBJ out.
#pragma once

#include "remesh_engine.hh"

#include <string>

namespace remesh {

// Reads a triangle mesh. Returns false with a message when the file cannot be read.
bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error);

// Writes vertices and faces (a face (a, b, c, c) as a triangle) as OBJ in the "C" locale. Returns false
// with a message when the file cannot be written.
bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error);

// Reads an OBJ of triangles and quads as written by write_obj (other polygons are skipped). Returns false
// with a message when the file cannot be read.
bool read_quad_obj(const std::string& path, QuadMesh& mesh, std::string& error);

} // namespace remesh
