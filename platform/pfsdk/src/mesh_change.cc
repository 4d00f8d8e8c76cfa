#include "mesh_change.hh"

#include "access.hh"

namespace PFG::detail {

MeshData begin_mesh_change(const MESH& mesh, MeshChange& change)
{
    const MeshData& data = MeshAccess::data(mesh);
    change.first_new_triangle = TRIANGLE_ID(data.triangles.size());
    change.first_new_vertex = VERTEX_ID(data.positions.size());
    return data;
}

void commit_mesh_change(MESH& mesh, MeshData& result, const MeshChange& change) noexcept
{
    // Attribute carrying and history recording attach here (see the header); until they exist the change
    // only swaps the storage.
    (void)change;
    MeshAccess::replace(mesh, result);
}

void remove_triangles(const MESH& mesh, MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
{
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
    return context != nullptr && context->owns_selection(selection) && context->owns_mesh(selection->get_mesh());
}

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
