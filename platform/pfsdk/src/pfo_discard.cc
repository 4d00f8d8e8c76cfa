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
    if (m_context == nullptr || !m_context->owns_selection(m_selection) || !m_context->owns_mesh(m_selection->get_mesh()))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        MESH& mesh = *m_selection->get_mesh();
        auto& selected = detail::SelectionAccess::triangles(*m_selection);
        const auto& before = detail::MeshAccess::data(mesh);
        std::vector<TRIANGLE_ID> gone;
        for (TRIANGLE_ID t : selected)
            if (before.is_triangle(t))
                gone.push_back(t);
        if (gone.empty()) {
            selected.clear();
            return OUTCOME();
        }
        detail::MeshChange change;
        change.operation = "Discard";
        detail::MeshData data = detail::begin_mesh_change(mesh, change);
        for (TRIANGLE_ID t : gone)
            data.triangle_alive[t] = 0;
        // A vertex of a deleted triangle dies when no live triangle is left around it.
        for (TRIANGLE_ID t : gone)
            for (VERTEX_ID v : before.triangles[t]) {
                bool used = false;
                for (TRIANGLE_ID u : mesh.get_vertex_triangles(v))
                    used = used || data.triangle_alive[u] != 0;
                if (!used)
                    data.vertex_alive[v] = 0;
            }
        detail::recount(data);
        selected.clear();
        detail::commit_mesh_change(mesh, data, change);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
