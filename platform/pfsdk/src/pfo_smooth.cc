/*
 * Smooths the vertices inside a selection while its rim, open borders and feature lines stay in
 * place. set_selection and set_smooth store the input, and compute checks both again before it
 * starts. It narrows the selected triangles down to the vertices that may move, lets
 * smooth_vertices work out new positions, and commits just those. Connectivity and ids stay the
 * same, so the selection remains valid. When there is nothing to move, it succeeds without a
 * commit.
 */
#include "sdk/pf_base/pfo_smooth.h"

#include "access.hh"
#include "attribute_carry.hh"
#include "mesh_change.hh"
#include "repair_cgal.hh"
#include "sdk/pf_base/progress_monitor.h"

#include <algorithm>
#include <cmath>

namespace PFG {

PFO_SMOOTH::PFO_SMOOTH(CONTEXT* context) : m_context(context) {}

OUTCOME PFO_SMOOTH::set_selection(SELECTION* selection)
{
    if (m_context == nullptr || !m_context->owns_selection(selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_selection = selection;
    return OUTCOME();
}

OUTCOME PFO_SMOOTH::set_smooth(float smooth)
{
    // The value is stored even when it is refused; compute repeats the range test and fails until
    // a valid one is set.
    m_smooth = smooth;
    return std::isfinite(smooth) && smooth >= 0.0f && smooth <= 1.0f ? OUTCOME() : OUTCOME(ERROR_INVALID_ARGUMENT);
}

OUTCOME PFO_SMOOTH::compute(PROGRESS_MONITOR* monitor)
{
    if (!detail::usable_selection(m_context, m_selection) || !(std::isfinite(m_smooth) && m_smooth >= 0.0f && m_smooth <= 1.0f))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    if (monitor != nullptr && !monitor->report(0.0f))
        return OUTCOME(ERROR_OPERATION_CANCELLED);
    try {
        MESH& mesh = *m_selection->get_mesh();
        const auto& d = detail::MeshAccess::data(mesh);
        std::vector<TRIANGLE_ID> selected;
        for (TRIANGLE_ID t : m_selection->get_triangle_ids())
            if (d.is_triangle(t))
                selected.push_back(t);
        if (selected.empty())
            return OUTCOME();
        // Movable: vertices all of whose triangles are selected, not on an open border, and not on a feature
        // line the remeshing keeps (a hard edge or a marked edge of an attribute): smoothing a kept edge's
        // vertex across the surface would make the straight line wavy.
        std::vector<VERTEX_ID> on_feature;
        // Each key packs the two vertex ids of an edge. Both ends go into one sorted list, so the
        // test below is a binary search by vertex.
        for (std::uint64_t k : detail::hard_edge_constraints(detail::attribute_copies(mesh))) {
            on_feature.push_back(detail::key_low(k));
            on_feature.push_back(detail::key_high(k));
        }
        std::sort(on_feature.begin(), on_feature.end());
        std::vector<VERTEX_ID> vertices;
        for (TRIANGLE_ID t : selected)
            vertices.insert(vertices.end(), d.triangles[t].begin(), d.triangles[t].end());
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        std::vector<VERTEX_ID> movable;
        for (VERTEX_ID v : vertices) {
            // One unselected triangle at a vertex is enough to hold it. This keeps triangles
            // outside the selection from changing shape, and it means that a vertex with six
            // triangles, five of them selected, does not move.
            const auto around = mesh.get_vertex_triangles(v);
            if (!mesh.is_boundary_vertex(v) && !std::binary_search(on_feature.begin(), on_feature.end(), v) &&
                std::all_of(around.begin(), around.end(), [&](TRIANGLE_ID t) {
                    return std::binary_search(selected.begin(), selected.end(), t);
                }))
                movable.push_back(v);
        }
        if (movable.empty())
            return OUTCOME();
        // Taken from all vertices of the selection, not just the movable ones, so the smoother
        // also gets the unselected triangles that touch the rim.
        const std::vector<TRIANGLE_ID> around = detail::triangles_at(mesh, vertices);
        // The strength sets the number of passes, from 1 to 10: 0 still gives 1, 0.25 gives 3 (2.5
        // rounded up), and 1 gives 10. 0.1f gives 2, because as a double it is slightly above a
        // tenth.
        const unsigned int iterations = std::max(1u, unsigned(std::ceil(10.0 * double(m_smooth))));
        std::vector<std::pair<VERTEX_ID, detail::Position>> moved;
        if (detail::smooth_vertices(d, around, selected, movable, iterations, moved) != 0)
            return OUTCOME(ERROR_OPERATION_FAILED);
        if (moved.empty())
            return OUTCOME();
        detail::MeshChange change;
        change.operation = "Smooth";
        // Begun only once there are moved vertices, so the returns above leave the mesh without a
        // change.
        detail::MeshData data = detail::begin_mesh_change(mesh, change);
        for (const auto& [v, p] : moved) {
            data.positions[v] = p;
            change.moved_vertices.push_back(v);
        }
        // No recount is needed before this commit, since only positions differ and no vertex or
        // triangle was added or removed.
        detail::commit_mesh_change(mesh, data, change);
        if (monitor != nullptr)
            monitor->report(1.0f);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
