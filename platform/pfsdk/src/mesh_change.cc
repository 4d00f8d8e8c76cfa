/*
 * Carries a mesh change from a working copy to the mesh itself. begin_mesh_change hands out the
 * copy, the caller edits it, and commit_mesh_change adapts the attributes and installs both. Since
 * counts are read from stored totals, recount must run after alive flags change and before the
 * result is installed.
 */
#include "mesh_change.hh"

#include "access.hh"
#include "attribute_carry.hh"

namespace PFG::detail {

MeshData begin_mesh_change(const MESH& mesh, MeshChange& change)
{
    const MeshData& data = MeshAccess::data(mesh);
    // Taken before any edit: appended elements get ids from these bounds upward, existing ones lie
    // below.
    change.first_new_triangle = TRIANGLE_ID(data.triangles.size());
    change.first_new_vertex = VERTEX_ID(data.positions.size());
    return data;
}

std::vector<AttributeData> attribute_copies(const MESH& mesh)
{
    const auto& attributes = MeshAccess::attributes(mesh);
    std::vector<AttributeData> copies;
    copies.reserve(attributes.size());
    for (const auto& a : attributes)
        copies.push_back(AttributeAccess::data(*a));
    return copies;
}

void install_mesh_change(MESH& mesh, MeshData& result, std::vector<AttributeData>& carried) noexcept
{
    auto& attributes = MeshAccess::attributes(mesh);
    // Pairs by position, so `carried` must keep the order that attribute_copies produced.
    for (std::size_t i = 0; i < attributes.size() && i < carried.size(); ++i)
        std::swap(AttributeAccess::data(*attributes[i]), carried[i]);
    MeshAccess::replace(mesh, result);
    try {
        ContextAccess::record(*mesh.get_context(), {&mesh});
    }
    catch (...) {
        // The change stands; only its history node is missing.
    }
}

void commit_mesh_change(MESH& mesh, MeshData& result, const MeshChange& change)
{
    // The kind of change is not needed: the carrying tells kept, moved and new elements apart by their ids
    // and positions, which MeshChange's bounds describe the same way.
    (void)change;
    // Work that may throw is done on copies first, so a failure here leaves the mesh untouched.
    std::vector<AttributeData> carried = attribute_copies(mesh);
    carry_attributes(MeshAccess::data(mesh), result, carried);
    install_mesh_change(mesh, result, carried);
}

void remove_triangles(const MESH& mesh, MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
{
    // All flags are cleared before any vertex is tested; otherwise a vertex shared by two removed
    // triangles would still look used by the second.
    for (TRIANGLE_ID t : triangles)
        data.triangle_alive[t] = 0;
    for (TRIANGLE_ID t : triangles)
        for (VERTEX_ID v : data.triangles[t]) {
            bool used = false;
            for (TRIANGLE_ID u : mesh.get_vertex_triangles(v))
                used = used || data.triangle_alive[u] != 0;
            if (!used)
                data.vertex_alive[v] = 0;
        }
}

bool usable_selection(const CONTEXT* context, const SELECTION* selection)
{
    // The order matters: the selection is dereferenced only after the context has confirmed that
    // it owns it.
    return context != nullptr && context->owns_selection(selection) && context->owns_mesh(selection->get_mesh());
}

// Sums the flags directly, so they must be exactly 0 or 1.
void recount(MeshData& data)
{
    data.live_triangles = 0;
    for (std::uint8_t a : data.triangle_alive)
        data.live_triangles += a;
    data.live_vertices = 0;
    for (std::uint8_t a : data.vertex_alive)
        data.live_vertices += a;
}

} // namespace PFG::detail
