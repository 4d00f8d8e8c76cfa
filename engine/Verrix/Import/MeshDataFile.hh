// Reading a mesh file into a coordinate array (x, y, z per vertex) and a triangle index array.
#pragma once

#include <vector>

namespace Verrix::Tools {

// OFF files (extension compared without case) take the fast path; OBJ, PLY and STL files, and OFF files
// the fast path cannot read (polygons, comments inside records), go to the checking soup reader
// (TriangleSoupFile.hh); other files (OM) to OpenMesh's reader, which splits polygons into triangles.
// Throws Verrix::Error 45 when the name has no extension, the file cannot be read, a record is malformed
// or an OFF header's counts cannot fit in the file; 120 for a non-finite coordinate; 60 for a face corner
// that names no vertex; 113 for two triangles over the same three vertices; 2 on an abort.
void read_mesh_data_file(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices);

// The OFF fast path: "OFF" or "off", the vertex, face and edge counts, x y z per vertex, "3 a b c" per
// face. Throws Verrix::Error 1 when the file cannot be opened or read as such (45 when the header's
// counts are negative or larger than the file can hold).
void read_off_file(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices);

} // namespace Verrix::Tools
