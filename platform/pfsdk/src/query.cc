/*
 * Answers read-only questions about meshes and selections: area, connected pieces and border
 * loops. The QUERY functions fill a COMPONENT_INFO or BOUNDARY_INFO, whose getters then hand out
 * one piece or loop at a time by index. Each getter checks its index and copies the entry, so the
 * caller's list does not depend on the info object.
 */
#include "sdk/pf_base/query.h"

#include "access.hh"
#include "sdk/pf_base/selection.h"
#include "topology.hh"

#include <cmath>

namespace PFG {

unsigned int COMPONENT_INFO::get_component_count() const { return unsigned(components.size()); }

OUTCOME COMPONENT_INFO::get_component(unsigned int index, std::vector<TRIANGLE_ID>& triangles) const
{
    if (index >= components.size())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    triangles = components[index];
    return OUTCOME();
}

unsigned int BOUNDARY_INFO::get_loop_count() const { return unsigned(loops.size()); }

OUTCOME BOUNDARY_INFO::get_loop(unsigned int index, std::vector<VERTEX_ID>& vertices) const
{
    if (index >= loops.size())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    vertices = loops[index];
    return OUTCOME();
}

// An index out of range gives false, the same answer as for a loop that is not simple; get_loop
// tells the two apart.
bool BOUNDARY_INFO::is_simple_loop(unsigned int index) const { return index < simple.size() && simple[index]; }

OUTCOME MESH::get_boundary_triangle_ids(std::vector<TRIANGLE_ID>& triangles) const
{
    try {
        const auto& d = detail::MeshAccess::data(*this);
        // A triangle with two open sides is pushed twice, once per side, so the list goes through
        // merge_ids before it is handed out.
        std::vector<TRIANGLE_ID> out;
        for (const detail::Side& s : detail::border_sides(d, get_triangle_ids()))
            out.push_back(s.triangle);
        std::vector<TRIANGLE_ID> sorted;
        detail::merge_ids(sorted, std::move(out));
        // Swapped in as the last step, so a failure above leaves the caller's vector unchanged.
        triangles.swap(sorted);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

namespace QUERY {

OUTCOME get_mesh_area(const MESH* mesh, double& area)
{
    if (mesh == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    const auto& d = detail::MeshAccess::data(*mesh);
    // Removed triangles keep their slot in the array, so the loop has to skip those not alive. A
    // mesh without live triangles gives an area of 0.
    double sum = 0.0;
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            sum += detail::triangle_area(d, t);
    area = sum;
    return OUTCOME();
}

OUTCOME get_mesh_component_info(const MESH* mesh, COMPONENT_INFO& info)
{
    if (mesh == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        // A null mesh returns before info is touched, while an exception in here clears it, so no
        // half-filled list is left behind.
        info.components = detail::edge_pieces(detail::MeshAccess::data(*mesh), mesh->get_triangle_ids());
        return OUTCOME();
    }
    catch (...) {
        info.components.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME get_selection_component_info(const SELECTION* selection, COMPONENT_INFO& info)
{
    // A selection that has no mesh is refused as well, since the ids mean nothing without its
    // triangles.
    if (selection == nullptr || selection->get_mesh() == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        info.components = detail::edge_pieces(detail::MeshAccess::data(*selection->get_mesh()), selection->get_triangle_ids());
        return OUTCOME();
    }
    catch (...) {
        info.components.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME get_selection_boundary_info(const SELECTION* selection, BOUNDARY_INFO& info)
{
    if (selection == nullptr || selection->get_mesh() == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        const auto& d = detail::MeshAccess::data(*selection->get_mesh());
        // loops and simple are parallel: entry i of one describes entry i of the other. That is
        // why the failure path clears both, or is_simple_loop could answer for a loop that
        // get_loop no longer has.
        detail::side_loops(detail::border_sides(d, selection->get_triangle_ids()), info.loops, info.simple);
        return OUTCOME();
    }
    catch (...) {
        info.loops.clear();
        info.simple.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace QUERY
} // namespace PFG
