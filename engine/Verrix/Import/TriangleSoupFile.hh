// Reading OBJ, OFF, PLY and STL files into a triangle soup: x, y, z per vertex and three vertex indices
// per triangle, polygons split into fans from their first corner (the order OpenMesh's triangle mesh
// gives them). Where two different faces that share three corners would give fans with a triangle in
// common, the later corners are tried in turn for the fan's first corner (refan_repeated_triangles). Every record is checked: nothing is dropped or guessed, and a file the reader cannot take
// whole is refused with the line (text formats) or record (binary formats) at fault. Header counts are
// checked against what the file can hold before anything is allocated.
//
// Plain C++ with no engine dependency, so that the engine's file import and the command-line remesh
// driver read files the same way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Verrix::Tools {

struct SoupVerdict
{
    enum Kind {
        READ,               // the arrays hold the file's mesh
        NOT_A_SOUP_FORMAT,  // the extension is none of obj, off, ply, stl (the arrays are untouched)
        CANNOT_OPEN,
        UNREADABLE_RECORD,  // a malformed header or record, a NUL byte, counts beyond the file's size
        NON_FINITE,         // a coordinate that is NaN or infinite
        INDEX_OUT_OF_RANGE, // a face corner that names no vertex (OBJ: 0 or beyond the vertices read)
        REPEATED_TRIANGLE,  // two triangles with the same three corners (faces that share three corners and
                            // cannot be cut into triangles without one in common)
        REPEATED_FACE,      // two faces with the same corners
    };
    Kind kind = READ;
    std::size_t line = 0; // 1-based line or binary record at fault; 0 when the fault has no single place
    std::string message;  // one line without the file name, e.g. "line 12: non-finite coordinate"

    bool ok() const { return kind == READ; }
};

// Reads the file by its extension (compared without case). _checkpoint, when given, is called every few
// thousand records (the engine passes its abort check; it may throw, and the arrays are then unspecified).
SoupVerdict read_triangle_soup(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                               void (*_checkpoint)() = nullptr);

// As read_triangle_soup, and _corner_counts (when given) receives the corner count of every polygon in file
// order (3 for every STL facet): a polygon of k corners gave the k - 2 fan triangles (ck, ck+i, ck+i+1)
// that follow those of the polygons before it, which give its corners back in order from ck. Lets a caller
// triangulate polygons its own way.
SoupVerdict read_polygon_soup(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                              std::vector<unsigned>* _corner_counts, void (*_checkpoint)() = nullptr);

// The verdict for two triangles over the same three vertices (in any order), found by sorting the corner
// triples; READ when there are none.
SoupVerdict find_repeated_triangle(const std::vector<unsigned>& _indices);

} // namespace Verrix::Tools
