// Mesh files of the remesh driver and its evaluation tools: OBJ, OFF, PLY, STL and OM in (polygons split
// into triangle fans), OBJ out.
#pragma once

#include "remesh_engine.hh"

#include <string>

namespace remesh {

// Reads a triangle mesh (OBJ, OFF, PLY, STL through the checking soup reader; OM through OpenMesh).
// Returns false with a one-line message when the file cannot be read whole: a malformed or non-finite
// record (with its line), a corner that names no vertex, or a repeated triangle.
bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error);

// Whether path can be written: opened for writing without truncating, and removed again when the check
// created it. Lets the driver refuse an unwritable output before the engine runs.
bool check_writable(const std::string& path, std::string& error);

// Writes vertices and faces (a face (a, b, c, c) as a triangle) as OBJ in the "C" locale. Returns false
// with a message when the file cannot be written, and then leaves no file behind.
bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error);

// Reads an OBJ of triangles and quads as written by write_obj (other polygons are skipped). Returns false
// with a message when the file cannot be read.
bool read_quad_obj(const std::string& path, QuadMesh& mesh, std::string& error);

} // namespace remesh
