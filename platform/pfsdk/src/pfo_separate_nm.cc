/*
 * Splits vertices where several fans of triangles meet, giving each further fan a copy of the
 * vertex at the same position. set_target stores the mesh; compute then walks the triangle corners
 * vertex by vertex and rewires those outside the first fan. Triangles are neither added nor
 * removed, and a mesh with nothing to split is left without a change.
 */
#include "sdk/pf_base/pfo_separate_nm.h"

#include "access.hh"
#include "mesh_change.hh"
#include "topology.hh"

#include <algorithm>

namespace PFG {

PFO_SEPARATE_NM::PFO_SEPARATE_NM(CONTEXT* context) : m_context(context) {}

OUTCOME PFO_SEPARATE_NM::set_target(MESH* mesh)
{
    if (m_context == nullptr || !m_context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_mesh = mesh;
    return OUTCOME();
}

OUTCOME PFO_SEPARATE_NM::compute(bool new_meshes, int reserved, bool split_vertices)
{
    // Output into new meshes is not supported: new_meshes must be false and reserved must be 0.
    if (m_context == nullptr || !m_context->owns_mesh(m_mesh) || new_meshes || reserved != 0)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        const auto& d = detail::MeshAccess::data(*m_mesh);
        detail::Fans fans(d, m_mesh->get_triangle_ids());
        const auto& corners = fans.corners_by_vertex();

        detail::MeshChange change;
        change.operation = "Separate non-manifold";
        detail::MeshData data;
        bool changed = false;
        // Corners of one vertex lie next to each other in the list, so i to j - 1 is the run of
        // vertex v.
        for (std::size_t i = 0; i < corners.size();) {
            const VERTEX_ID v = fans.vertex(corners[i]);
            std::size_t j = i + 1;
            while (j < corners.size() && fans.vertex(corners[j]) == v)
                ++j;
            // With split_vertices every vertex is examined, and one with a single fan comes
            // through unchanged; without it only vertices at a non-manifold side are.
            if (split_vertices || fans.at_non_manifold_side(v)) {
                // The fan of the vertex's first corner (smallest triangle) keeps the vertex.
                std::vector<std::pair<std::size_t, VERTEX_ID>> fan_vertex{{fans.fan(corners[i]), v}};
                // Each fan root gets its vertex when first met. With 10 positions and corners in
                // fans A, A, B, C, B around vertex 7, A keeps 7, B gets 10, C gets 11, and the
                // last corner finds B's 10 again.
                for (std::size_t k = i + 1; k < j; ++k) {
                    const std::size_t root = fans.fan(corners[k]);
                    auto it = std::find_if(fan_vertex.begin(), fan_vertex.end(), [&](const auto& f) { return f.first == root; });
                    if (it == fan_vertex.end()) {
                        // The change is begun at the first real split, so that a run without one
                        // can return with nothing to commit.
                        if (!changed) {
                            data = detail::begin_mesh_change(*m_mesh, change);
                            changed = true;
                        }
                        // The copy's id is the index it is about to take, so positions and
                        // vertex_alive must grow together.
                        const VERTEX_ID copy = VERTEX_ID(data.positions.size());
                        data.positions.push_back(d.positions[v]);
                        data.vertex_alive.push_back(1);
                        change.vertex_origin.push_back(v);
                        fan_vertex.emplace_back(root, copy);
                        it = fan_vertex.end() - 1;
                    }
                    if (it->second != v) {
                        // A corner number holds the triangle and its place in it: corner 14 is
                        // triangle 4, place 2.
                        data.triangles[corners[k] / 3][corners[k] % 3] = it->second;
                        change.rewired_triangles.push_back(TRIANGLE_ID(corners[k] / 3));
                    }
                }
            }
            i = j;
        }
        if (!changed)
            return OUTCOME();
        detail::recount(data);
        detail::commit_mesh_change(*m_mesh, data, change);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
