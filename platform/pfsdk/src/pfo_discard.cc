/*
 * Deletes the selected triangles from a mesh: the live ones are marked dead in a copy of its
 * storage, the copy is recounted and then committed. The selection ends empty on success.
 */
#include "sdk/pf_base/pfo_discard.h"

#include "access.hh"
#include "mesh_change.hh"

namespace PFG {

PFO_DISCARD::PFO_DISCARD(CONTEXT* context) : m_context(context) {}

OUTCOME PFO_DISCARD::set_selection(SELECTION* selection)
{
    if (m_context == nullptr || !m_context->owns_selection(selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_selection = selection;
    return OUTCOME();
}

OUTCOME PFO_DISCARD::compute()
{
    if (!detail::usable_selection(m_context, m_selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        MESH& mesh = *m_selection->get_mesh();
        auto& selected = detail::SelectionAccess::triangles(*m_selection);
        const auto& before = detail::MeshAccess::data(mesh);
        std::vector<TRIANGLE_ID> gone;
        // Ids that have died since they were selected are passed over.
        for (TRIANGLE_ID t : selected)
            if (before.is_triangle(t))
                gone.push_back(t);
        // Nothing left to delete counts as success, with no change to the mesh and no history
        // node.
        if (gone.empty()) {
            selected.clear();
            return OUTCOME();
        }
        detail::MeshChange change;
        change.operation = "Discard";
        detail::MeshData data = detail::begin_mesh_change(mesh, change);
        detail::remove_triangles(mesh, data, gone);
        detail::recount(data);
        detail::commit_mesh_change(mesh, data, change);
        // Cleared only after the commit, so a failure before it keeps the selection.
        selected.clear();
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
