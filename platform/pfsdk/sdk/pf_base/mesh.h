// A triangle mesh owned by a CONTEXT. Triangles and vertices carry ids that never change and are never
// reused; every triangle carries a face group. Vertices exist only while a triangle uses them. Positions are
// kept in double; the float accessors round them.
//
// The queries may be called from several threads at once while nothing changes the mesh; operations that
// change it (PFO_REMESH::compute) must run alone.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <string>
#include <vector>

namespace PFG {

class CONTEXT;
class EDGE_ATTRIBUTE_UNSIGNED;
class TRIANGLE_ATTRIBUTE_UNSIGNED;
class VERTEX_ATTRIBUTE_3F;
class VERTEX_ATTRIBUTE_BASE;
class VERTEX_ATTRIBUTE_F;

namespace detail {
struct MeshAccess;
}

class PFG_API MESH
{
public:
    ~MESH();
    MESH(const MESH&) = delete;
    MESH& operator=(const MESH&) = delete;

    CONTEXT* get_context() const;

    // Triangles.
    bool is_triangle(TRIANGLE_ID id) const;
    // The triangle's three vertex ids in its corner order; false (vertices untouched) for no triangle.
    bool get_triangle(TRIANGLE_ID id, VERTEX_ID vertices[3]) const;
    // The triangle's face group; false (group untouched) for no triangle.
    bool get_triangle_group(TRIANGLE_ID id, int& group) const;
    // Mean of the triangle's corners; false for no triangle.
    bool get_triangle_centroid(TRIANGLE_ID id, float centroid[3]) const;
    unsigned int get_triangle_count() const;
    // Above every triangle id the mesh has ever given out (a per-id array of this size covers all ids).
    TRIANGLE_ID get_max_triangle_id() const;
    // The live triangles by ascending id.
    std::vector<TRIANGLE_ID> get_triangle_ids() const;
    // The distinct face groups of the live triangles, ascending.
    std::vector<int> get_groups() const;

    // Vertices.
    bool is_vertex(VERTEX_ID id) const;
    bool get_vertex(VERTEX_ID id, float position[3]) const;
    bool get_vertex(VERTEX_ID id, double position[3]) const;
    unsigned int get_vertex_count() const;
    // Above every vertex id the mesh has ever given out.
    VERTEX_ID get_max_vertex_id() const;
    // The live vertices by ascending id.
    std::vector<VERTEX_ID> get_vertex_ids() const;
    // The triangles using the vertex, by ascending id (empty for no vertex).
    std::vector<TRIANGLE_ID> get_vertex_triangles(VERTEX_ID id) const;
    // True when the vertex ends an edge that exactly one triangle uses.
    bool is_boundary_vertex(VERTEX_ID id) const;

    // The live triangles with a side that no other triangle has (an open border), by ascending id.
    // Error 5 when out of memory.
    OUTCOME get_boundary_triangle_ids(std::vector<TRIANGLE_ID>& triangles) const;

    // Distinct vertex pairs joined by a triangle side.
    unsigned int get_edge_count() const;
    // Axis-aligned box of the vertices; false (arguments untouched) for an empty mesh.
    bool bounding_box(float min[3], float max[3]) const;
    // The point of the surface nearest to `point`, the triangle it lies on and its squared distance.
    // Error 1 for an empty mesh or a non-finite point.
    OUTCOME find_nearest(const float point[3], float nearest[3], TRIANGLE_ID& triangle,
                         float& squared_distance) const;

    // Attributes by name (attributes.h); null when the mesh has none of that name and kind (or the name is
    // null). The pointers stay valid until the mesh dies.
    TRIANGLE_ATTRIBUTE_UNSIGNED* get_triangle_attribute(const char* name) const;
    EDGE_ATTRIBUTE_UNSIGNED* get_edge_attribute(const char* name) const;
    // A float or float-triple vertex attribute.
    VERTEX_ATTRIBUTE_BASE* get_vertex_attribute(const char* name) const;
    VERTEX_ATTRIBUTE_F* get_vertex_attribute_f(const char* name) const;
    VERTEX_ATTRIBUTE_3F* get_vertex_attribute_3f(const char* name) const;
    // Names of the attached attributes: vertex attributes first, then triangle, then edge attributes,
    // each in creation order.
    std::vector<std::string> get_attribute_names() const;

private:
    friend struct detail::MeshAccess;
    struct Impl;
    explicit MESH(CONTEXT* context);
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
