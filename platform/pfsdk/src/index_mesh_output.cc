/*
 * Takes a compact snapshot of a mesh in the constructor, with vertices and triangles renumbered
 * from 0 without gaps. The getters read only that snapshot, so later changes to the mesh do not
 * show in it. When the constructor rejects its input, the arrays stay empty: counts are 0, lookups
 * return false and id queries return INVALID_ID.
 */
#include "sdk/pf_base/index_mesh_output.h"

#include "access.hh"

#include <algorithm>

namespace PFG {

// positions runs parallel to vertex_ids, and triangles to triangle_ids; one index must address the
// same element in both.
struct INDEX_MESH_OUTPUT::Impl
{
    bool ok = false;
    std::vector<std::array<float, 3>> positions;
    std::vector<VERTEX_ID> vertex_ids;
    std::vector<std::array<unsigned int, 3>> triangles;
    std::vector<TRIANGLE_ID> triangle_ids;
};

INDEX_MESH_OUTPUT::INDEX_MESH_OUTPUT(const MESH* mesh, int version) : m_impl(std::make_unique<Impl>())
{
    if (mesh == nullptr || version != 1)
        return;
    const auto& d = detail::MeshAccess::data(*mesh);
    // INVALID_ID marks a vertex that no live triangle uses, and such a vertex is left out even if
    // it is alive. The 0 written below only means "used" until the real index is assigned.
    std::vector<unsigned int> number(d.positions.size(), INVALID_ID);
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            for (VERTEX_ID v : d.triangles[t])
                number[v] = 0;
    // Ascending ids get ascending indices: if only vertices 2, 5 and 7 are used, they become 0, 1
    // and 2, and vertex_ids holds 2, 5, 7.
    for (VERTEX_ID v = 0; v < d.positions.size(); ++v) {
        if (number[v] == INVALID_ID)
            continue;
        number[v] = unsigned(m_impl->vertex_ids.size());
        m_impl->vertex_ids.push_back(v);
        m_impl->positions.push_back({float(d.positions[v][0]), float(d.positions[v][1]), float(d.positions[v][2])});
    }
    m_impl->triangles.reserve(d.live_triangles);
    m_impl->triangle_ids.reserve(d.live_triangles);
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t) {
        if (!d.triangle_alive[t])
            continue;
        const auto& c = d.triangles[t];
        m_impl->triangles.push_back({number[c[0]], number[c[1]], number[c[2]]});
        m_impl->triangle_ids.push_back(t);
    }
    m_impl->ok = true;
}

INDEX_MESH_OUTPUT::~INDEX_MESH_OUTPUT() = default;

bool INDEX_MESH_OUTPUT::ok() const { return m_impl->ok; }

unsigned int INDEX_MESH_OUTPUT::get_vertex_count() const { return unsigned(m_impl->positions.size()); }

unsigned int INDEX_MESH_OUTPUT::get_triangle_count() const { return unsigned(m_impl->triangles.size()); }

bool INDEX_MESH_OUTPUT::get_vertex(unsigned int index, float position[3]) const
{
    if (index >= m_impl->positions.size())
        return false;
    std::copy_n(m_impl->positions[index].begin(), 3, position);
    return true;
}

bool INDEX_MESH_OUTPUT::get_triangle(unsigned int index, unsigned int vertices[3]) const
{
    if (index >= m_impl->triangles.size())
        return false;
    std::copy_n(m_impl->triangles[index].begin(), 3, vertices);
    return true;
}

TRIANGLE_ID INDEX_MESH_OUTPUT::get_original_triangle_id(unsigned int index) const
{
    return index < m_impl->triangle_ids.size() ? m_impl->triangle_ids[index] : INVALID_ID;
}

VERTEX_ID INDEX_MESH_OUTPUT::get_original_vertex_id(unsigned int index) const
{
    return index < m_impl->vertex_ids.size() ? m_impl->vertex_ids[index] : INVALID_ID;
}

} // namespace PFG
