/*
 * Cuts the selected triangles out of a mesh and fills the hole they leave with new ones.
 * set_selection stores the selection and compute does all the work, so it has to be called first.
 * compute traces the border of the selection, looks up the staying triangle across each border
 * side, and passes those sides to fill_loop as the rim to fill. After the commit the same
 * SELECTION holds the new triangles, so it can be used for a next step.
 */
#include "sdk/pf_base/pfo_replace.h"

#include "access.hh"
#include "holes.hh"
#include "sdk/pf_base/progress_monitor.h"

#include <algorithm>

namespace PFG {

PFO_REPLACE::PFO_REPLACE(CONTEXT* context) : m_context(context) {}

// A refused selection leaves the one stored before in place.
OUTCOME PFO_REPLACE::set_selection(SELECTION* selection)
{
    if (m_context == nullptr || !m_context->owns_selection(selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_selection = selection;
    return OUTCOME();
}

OUTCOME PFO_REPLACE::compute(PROGRESS_MONITOR* monitor)
{
    if (!detail::usable_selection(m_context, m_selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    if (monitor != nullptr && !monitor->report(0.0f))
        return OUTCOME(ERROR_OPERATION_CANCELLED);
    try {
        MESH& mesh = *m_selection->get_mesh();
        // Refers to the mesh's own data, which stays as it was while the border is examined; the
        // edits further down go into a separate MeshData.
        const auto& before = detail::MeshAccess::data(mesh);
        std::vector<TRIANGLE_ID> selected;
        for (TRIANGLE_ID t : m_selection->get_triangle_ids())
            if (before.is_triangle(t))
                selected.push_back(t);
        // The selection's border: one simple loop, each side with exactly one unselected triangle beyond.
        const std::vector<detail::Side> border = detail::border_sides(before, selected);
        std::vector<std::vector<VERTEX_ID>> loops;
        std::vector<bool> simple;
        detail::side_loops(border, loops, simple);
        // The size is tested first, so simple[0] is not read when there is no loop at all, as with
        // a selection that has no border. Several loops, such as a patch with a hole in it, end
        // here too.
        if (loops.size() != 1 || !simple[0])
            return OUTCOME(ERROR_NOT_ONE_LOOP);
        std::vector<detail::Side> loop; // the sides as the staying triangles have them
        for (const detail::Side& s : border) {
            std::vector<TRIANGLE_ID> beyond;
            for (TRIANGLE_ID t : mesh.get_vertex_triangles(s.from))
                if (t != s.triangle && std::count(before.triangles[t].begin(), before.triangles[t].end(), s.to) > 0)
                    beyond.push_back(t);
            // No triangle beyond means that the side lies on the mesh's open border; two or more
            // mean a non-manifold side. Neither gives one staying triangle to join the fill to.
            if (beyond.size() != 1 || std::binary_search(selected.begin(), selected.end(), beyond[0]))
                return OUTCOME(ERROR_NOT_ONE_LOOP);
            loop.push_back({s.to, s.from, beyond[0]});
            const auto& c = before.triangles[beyond[0]];
            bool along = false; // the triangle beyond passes the side the other way (a consistent orientation)
            // The modulo closes the triangle: for the side 4 to 7, the corners (4, 9, 7) match at
            // k = 2, where 7 is followed by corner 0, which is 4.
            for (int k = 0; k < 3; ++k)
                along = along || (c[std::size_t(k)] == s.to && c[std::size_t(k + 1) % 3] == s.from);
            if (!along)
                return OUTCOME(ERROR_NOT_ONE_LOOP);
        }

        detail::MeshChange change;
        change.operation = "Replace";
        detail::MeshData data = detail::begin_mesh_change(mesh, change);
        detail::remove_triangles(mesh, data, selected);
        std::vector<TRIANGLE_ID> made;
        const detail::FillResult filled = detail::fill_loop(mesh, data, loop, change, made);
        // This return and the next come before commit_mesh_change, so a failed fill is not
        // committed and the selection keeps its old ids.
        if (filled == detail::FillResult::NotACycle)
            return OUTCOME(ERROR_NOT_ONE_LOOP);
        if (filled != detail::FillResult::Filled)
            return OUTCOME(ERROR_OPERATION_FAILED);
        detail::recount(data);
        detail::commit_mesh_change(mesh, data, change);
        detail::SelectionAccess::triangles(*m_selection).swap(made); // ascending: appended in order
        // The result is ignored because the change is already committed; a cancel at this point no
        // longer stops anything.
        if (monitor != nullptr)
            monitor->report(1.0f);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
