// Filling, checking and copying selections. Each call costs in proportion to the selection and the ids it
// is given, never to the mesh.
#include "access.hh"
#include "mesh_change.hh"
#include "sdk/pf_base/modify.h"
#include "topology.hh"

#include <algorithm>
#include <limits>

namespace PFG {

// Goes through the list version, so the result is 1 when the triangle joins the selection and 0
// otherwise.
unsigned int SELECTION::add(TRIANGLE_ID id) { return add(std::vector<TRIANGLE_ID>{id}); }

// Returns how many triangles were really new, measured as the growth of the list. Duplicates
// within `ids` pass the filter but fall out in the merge: adding live ids {5, 7, 7} to {2, 5}
// gives {2, 5, 7} and returns 1. A selection without a mesh takes nothing.
unsigned int SELECTION::add(const std::vector<TRIANGLE_ID>& ids)
{
    if (m_mesh == nullptr)
        return 0;
    std::vector<TRIANGLE_ID> live;
    live.reserve(ids.size());
    for (TRIANGLE_ID t : ids)
        if (m_mesh->is_triangle(t) && !contains(t))
            live.push_back(t);
    const std::size_t before = m_triangles.size();
    detail::merge_ids(m_triangles, std::move(live));
    return unsigned(m_triangles.size() - before);
}

// False, with `min` and `max` left untouched, when there is no mesh or no selected triangle is
// still live.
bool SELECTION::get_bounding_box(float min[3], float max[3]) const
{
    if (m_mesh == nullptr)
        return false;
    const auto& d = detail::MeshAccess::data(*m_mesh);
    double lo[3], hi[3];
    bool any = false;
    for (TRIANGLE_ID t : m_triangles) {
        if (!d.is_triangle(t))
            continue;
        for (VERTEX_ID v : d.triangles[t]) {
            for (int k = 0; k < 3; ++k) {
                const double x = d.positions[v][std::size_t(k)];
                lo[k] = any ? std::min(lo[k], x) : x;
                hi[k] = any ? std::max(hi[k], x) : x;
            }
            // Set only after all three axes: the first vertex must initialise `lo` and `hi` on
            // every axis before any comparison reads them.
            any = true;
        }
    }
    if (!any)
        return false;
    for (int k = 0; k < 3; ++k) {
        min[k] = float(lo[k]);
        max[k] = float(hi[k]);
    }
    return true;
}

namespace MODIFY {

// Each case keeps the id list ascending and distinct, which the set operations and merges rely on.
// An unknown modifier leaves the selection as it was.
OUTCOME modify_selection_set(SELECTION* selection, const std::vector<TRIANGLE_ID>& triangles, int modifier)
{
    if (selection == nullptr || selection->get_mesh() == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        auto& ids = detail::SelectionAccess::triangles(*selection);
        switch (modifier) {
        case SELECTION_ADD:
            selection->add(triangles);
            return OUTCOME();
        case SELECTION_REMOVE: {
            // `set_difference` needs both ranges sorted, and the caller's list may be in any
            // order. Ids are not checked for being live, so dead ones can be removed too.
            std::vector<TRIANGLE_ID> gone(triangles);
            std::sort(gone.begin(), gone.end());
            std::vector<TRIANGLE_ID> kept;
            kept.reserve(ids.size());
            std::set_difference(ids.begin(), ids.end(), gone.begin(), gone.end(), std::back_inserter(kept));
            ids.swap(kept);
            return OUTCOME();
        }
        case SELECTION_SET: {
            std::vector<TRIANGLE_ID> live;
            live.reserve(triangles.size());
            for (TRIANGLE_ID t : triangles)
                if (selection->get_mesh()->is_triangle(t))
                    live.push_back(t);
            // Merging into an empty list sorts the ids and drops duplicates: {9, 4, 4} becomes {4,
            // 9}. The selection changes only at the swap, so an exception before it leaves the old
            // ids in place.
            std::vector<TRIANGLE_ID> none;
            detail::merge_ids(none, std::move(live));
            ids.swap(none);
            return OUTCOME();
        }
        default:
            return OUTCOME(ERROR_INVALID_ARGUMENT);
        }
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

// Brings the selection back in line with its mesh. The stale error also covers a partial loss: the
// ids that are still live stay selected, so a caller can go on with them.
OUTCOME reactivate_selection(SELECTION* selection)
{
    if (selection == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    auto& ids = detail::SelectionAccess::triangles(*selection);
    MESH* mesh = selection->get_mesh();
    CONTEXT* context = mesh != nullptr ? mesh->get_context() : nullptr;
    if (context == nullptr || !context->owns_mesh(mesh)) {
        ids.clear();
        return OUTCOME(ERROR_SELECTION_STALE);
    }
    const std::size_t before = ids.size();
    // `remove_if` keeps the order of what remains, so the list stays ascending without a new sort.
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](TRIANGLE_ID t) { return !mesh->is_triangle(t); }), ids.end());
    return ids.size() == before ? OUTCOME() : OUTCOME(ERROR_SELECTION_STALE);
}

// Makes one new mesh per edge-connected piece. Triangles that touch only at a vertex land in
// different meshes, each with its own copy of that vertex.
OUTCOME copy_selection(CONTEXT* context, SELECTION* selection, std::vector<MESH*>& meshes)
{
    meshes.clear();
    if (!detail::usable_selection(context, selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        const auto& source = detail::MeshAccess::data(*selection->get_mesh());
        std::vector<std::unique_ptr<MESH>> made;
        for (const auto& piece : detail::edge_pieces(source, selection->get_triangle_ids())) {
            // Ids from 0 in the order of the source's ids; the source's vertices in ascending order.
            std::vector<VERTEX_ID> vertices;
            vertices.reserve(3 * piece.size());
            for (TRIANGLE_ID t : piece)
                vertices.insert(vertices.end(), source.triangles[t].begin(), source.triangles[t].end());
            std::sort(vertices.begin(), vertices.end());
            vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
            // The new id is the rank in the sorted, distinct vertex list. For triangles (7, 3, 9)
            // and (3, 7, 12) the list is {3, 7, 9, 12}, and they become (1, 0, 2) and (0, 1, 3),
            // with their corner order kept.
            const auto number = [&](VERTEX_ID v) {
                return VERTEX_ID(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin());
            };
            detail::MeshData copy;
            for (VERTEX_ID v : vertices)
                copy.positions.push_back(source.positions[v]);
            copy.vertex_alive.assign(vertices.size(), 1);
            for (TRIANGLE_ID t : piece) {
                const auto& c = source.triangles[t];
                copy.triangles.push_back({number(c[0]), number(c[1]), number(c[2])});
                copy.groups.push_back(source.groups[t]);
            }
            copy.triangle_alive.assign(piece.size(), 1);
            // The counts must agree with the alive flags, which are all set because only used
            // vertices and live triangles are copied.
            copy.live_vertices = unsigned(vertices.size());
            copy.live_triangles = unsigned(piece.size());
            // Hook: the attribute values of `piece` and `vertices` are to be copied onto the new ids here.
            made.push_back(detail::MeshAccess::make(context, std::move(copy)));
        }
        // Meshes are handed to the context only once all pieces are built, so a failure while
        // building adds none.
        for (auto& m : made)
            meshes.push_back(detail::ContextAccess::add_mesh(*context, std::move(m)));
        return OUTCOME();
    }
    catch (...) {
        meshes.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace MODIFY
} // namespace PFG
