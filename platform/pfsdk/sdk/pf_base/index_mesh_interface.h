// The indexed triangle mesh a caller shows the library (read by MODIFY::make_mesh). The library treats
// every answer as untrusted: it asks get_vertex only for indices below get_vertex_count, and drops
// triangles that name a vertex out of range or twice, or a vertex at a non-finite position.
#pragma once

#include "sdk/pf_base/pf_types.h"

namespace PFG {

class PFG_API INDEX_MESH_INTERFACE
{
public:
    INDEX_MESH_INTERFACE();
    virtual ~INDEX_MESH_INTERFACE();

    // Version of the view's conventions; the library reads views of version 1 (another answer makes
    // make_mesh fail with 3).
    virtual int get_format_version() const = 0;
    virtual int get_vertex_count() const = 0;
    // Position of vertex `index` (0 <= index < get_vertex_count()) as x, y, z.
    virtual void get_vertex(int index, float position[3]) const = 0;
    virtual int get_triangle_count() const = 0;
    // Vertex index at corner 0, 1 or 2 of triangle `triangle`.
    virtual int get_triangle_vertex(int triangle, int corner) const = 0;
    // Face group of the triangle; the library keeps borders between groups where an operation asks it to.
    virtual int get_triangle_group(int triangle) const = 0;
    // Colour of a vertex as red, green, blue in 0..1. The library's own answer is white; make_mesh does not
    // read colours.
    virtual void get_vertex_color(int index, float rgb[3]) const;
};

} // namespace PFG
