// Callback-driven OBJ writer: pulls every element from callbacks, so it knows nothing of the mesh type.
// Writes vertices, normals, annotation values, texture coordinates, then the faces with their smoothing
// group, group and object lines and the kept text lines in their places. Numbers are formatted
// locale-independently; every write is checked.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <cstdio>
#include <functional>
#include <string>

namespace RTK {

class ObjWriter
{
public:
    std::function<GePoint3<float>(int)> vertex_callback;
    std::function<GeVector3<float>(int)> normal_callback;
    std::function<GePoint2<float>(int)> uv_callback;
    std::function<double(int)> annotation_callback;
    // Fills the text of a kept line and returns the number of faces that precede it.
    std::function<int(int, std::string&)> text_line_callback;
    std::function<int(int)> face_size_callback;
    std::function<int(int, int)> face_vertex_callback;
    std::function<int(int, int)> face_normal_callback; // -1 for none
    std::function<int(int, int)> face_uv_callback;     // -1 for none
    std::function<const char*(int)> group_name_callback;
    std::function<const char*(int)> object_name_callback;
    std::function<int(int)> face_smoothing_group_callback; // negative for none
    std::function<int(int)> face_group_callback;           // -1 for none
    std::function<int(int)> face_object_callback;          // -1 for none

    // Writes the file (1-based numbering). Returns false after the message "Error opening %s\n" when the
    // file cannot be opened, or "Error writing %s\n" when a write or the closing fails. A needed callback
    // that is empty throws std::bad_function_call.
    bool write(const char* path, int precision, int num_vertices, int num_normals, int num_annotations, int num_uvs,
               int num_text_lines, int num_faces);

    // The writing itself into an open file; the bases are added to the indices the callbacks return.
    // Returns false when a write fails.
    bool write_file(std::FILE* file, int precision, int num_vertices, int num_normals, int num_annotations,
                    int num_uvs, int num_text_lines, int num_faces, int vertex_base, int normal_base, int uv_base);
};

} // namespace RTK
