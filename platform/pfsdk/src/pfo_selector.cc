/*
 * Grows a selection in place, either by rings of neighbouring triangles or along the open borders
 * it touches. One of the initialize calls binds the selection; the other methods first ask ready,
 * which checks it again on each call. Both expand methods gather vertices, fetch the triangles
 * around them with triangles_at, and merge these into the selection's own id list. That list has
 * to stay in ascending order, because membership is tested by binary search.
 */
#include "sdk/pf_base/pfo_selector.h"

#include "access.hh"
#include "mesh_change.hh"
#include "topology.hh"

#include <algorithm>
#include <set>

namespace PFG {

namespace {

// The open-border neighbours of `v`: the vertices w such that exactly one triangle has the side v-w.
std::vector<VERTEX_ID> border_neighbours(const MESH& mesh, const detail::MeshData& d, VERTEX_ID v)
{
    // Each triangle at v adds its two other corners, so a vertex w is listed once for each
    // triangle on the side v-w. Triangles (v, 1, 2) and (v, 2, 3) give 1, 2, 2, 3 after sorting; 2
    // is shared, and 1 and 3 are returned as the open ends.
    std::vector<VERTEX_ID> others;
    for (TRIANGLE_ID t : mesh.get_vertex_triangles(v))
        for (VERTEX_ID w : d.triangles[t])
            if (w != v)
                others.push_back(w);
    std::sort(others.begin(), others.end());
    std::vector<VERTEX_ID> once;
    for (std::size_t i = 0; i < others.size();) {
        std::size_t j = i + 1;
        while (j < others.size() && others[j] == others[i])
            ++j;
        if (j - i == 1)
            once.push_back(others[i]);
        i = j;
    }
    return once;
}

} // namespace

PFO_SELECTOR::PFO_SELECTOR(CONTEXT* context) : m_context(context) {}

OUTCOME PFO_SELECTOR::initialize(MESH* mesh, SELECTION* selection)
{
    // Cleared before the checks, so a failed call also drops the selection bound earlier.
    m_selection = nullptr;
    // The order matters: selection is dereferenced only after the context has confirmed that it
    // owns it.
    if (m_context == nullptr || !m_context->owns_selection(selection) || !m_context->owns_mesh(mesh) ||
        selection->get_mesh() != mesh)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_selection = selection;
    return OUTCOME();
}

OUTCOME PFO_SELECTOR::initialize(SELECTION* selection)
{
    return initialize(selection != nullptr ? selection->get_mesh() : nullptr, selection);
}

OUTCOME PFO_SELECTOR::ready() const
{
    return detail::usable_selection(m_context, m_selection) ? OUTCOME() : OUTCOME(ERROR_INVALID_ARGUMENT);
}

OUTCOME PFO_SELECTOR::expand_rings(unsigned int rings)
{
    if (const OUTCOME o = ready(); !o.ok())
        return o;
    try {
        const MESH& mesh = *m_selection->get_mesh();
        const auto& d = detail::MeshAccess::data(mesh);
        auto& selected = detail::SelectionAccess::triangles(*m_selection);
        // The first front is the whole selection. Later fronts hold just the triangles added in
        // the round before, since the vertices of older ones have already been expanded.
        std::vector<TRIANGLE_ID> front = selected;
        // An empty front ends the loop early, so a very large ring count stops once nothing more
        // can be reached.
        for (unsigned int r = 0; r < rings && !front.empty(); ++r) {
            std::vector<VERTEX_ID> vertices;
            for (TRIANGLE_ID t : front)
                if (d.is_triangle(t))
                    vertices.insert(vertices.end(), d.triangles[t].begin(), d.triangles[t].end());
            std::sort(vertices.begin(), vertices.end());
            vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
            std::vector<TRIANGLE_ID> next;
            for (TRIANGLE_ID t : detail::triangles_at(mesh, vertices))
                if (!std::binary_search(selected.begin(), selected.end(), t))
                    next.push_back(t);
            // next is passed without std::move because the swap below still needs it as the
            // following front.
            detail::merge_ids(selected, next);
            front.swap(next);
        }
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME PFO_SELECTOR::expand_along_connected_boundary()
{
    if (const OUTCOME o = ready(); !o.ok())
        return o;
    try {
        const MESH& mesh = *m_selection->get_mesh();
        const auto& d = detail::MeshAccess::data(mesh);
        auto& selected = detail::SelectionAccess::triangles(*m_selection);
        // Every vertex enters the stack at most once, which ends the walk on a closed loop and
        // where loops meet.
        std::set<VERTEX_ID> seen;
        std::vector<VERTEX_ID> stack;
        for (TRIANGLE_ID t : selected)
            if (d.is_triangle(t))
                for (VERTEX_ID v : d.triangles[t])
                    if (mesh.is_boundary_vertex(v) && seen.insert(v).second)
                        stack.push_back(v);
        // Walk every touched loop along its open sides.
        std::vector<VERTEX_ID> loop_vertices;
        // The walk goes on from the touched vertices to the rest of their loops, so one selected
        // triangle at a border is enough to bring in the whole loop.
        while (!stack.empty()) {
            const VERTEX_ID v = stack.back();
            stack.pop_back();
            loop_vertices.push_back(v);
            for (VERTEX_ID w : border_neighbours(mesh, d, v))
                if (seen.insert(w).second)
                    stack.push_back(w);
        }
        // Only vertices on an open side count (a boundary vertex's own flag already says so).
        std::vector<VERTEX_ID> on_loops;
        for (VERTEX_ID v : loop_vertices)
            if (!border_neighbours(mesh, d, v).empty())
                on_loops.push_back(v);
        // Sorting is enough here, with no removal of duplicates, because seen let each vertex in
        // once.
        std::sort(on_loops.begin(), on_loops.end());
        detail::merge_ids(selected, detail::triangles_at(mesh, on_loops));
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

// Copies the ids out; when the selection is not usable, the caller's vector is left as it was.
OUTCOME PFO_SELECTOR::get_selection(std::vector<TRIANGLE_ID>& triangles) const
{
    if (const OUTCOME o = ready(); !o.ok())
        return o;
    triangles = m_selection->get_triangle_ids();
    return OUTCOME();
}

} // namespace PFG
