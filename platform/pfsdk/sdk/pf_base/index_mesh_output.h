// An indexed copy of a mesh as it is when the view is made: its live triangles by ascending id, and only the
// vertices they use, by ascending id. Output numbers run from 0; the original ids are kept for each.
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <memory>

namespace PFG {

class MESH;

class PFG_API INDEX_MESH_OUTPUT
{
public:
    // `version` is the view convention (1). A null mesh or another version gives an empty view (ok() false).
    explicit INDEX_MESH_OUTPUT(const MESH* mesh, int version = 1);
    ~INDEX_MESH_OUTPUT();
    INDEX_MESH_OUTPUT(const INDEX_MESH_OUTPUT&) = delete;
    INDEX_MESH_OUTPUT& operator=(const INDEX_MESH_OUTPUT&) = delete;

    bool ok() const;
    unsigned int get_vertex_count() const;
    unsigned int get_triangle_count() const;
    // Out-of-range numbers give false and leave the arguments untouched.
    bool get_vertex(unsigned int index, float position[3]) const;
    bool get_triangle(unsigned int index, unsigned int vertices[3]) const;
    // The library ids behind an output number; INVALID_ID out of range.
    TRIANGLE_ID get_original_triangle_id(unsigned int index) const;
    VERTEX_ID get_original_vertex_id(unsigned int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
