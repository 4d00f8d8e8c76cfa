// Measures and connectivity of meshes and selections, and what changed since a history node. Pieces are
// edge-connected: two triangles belong to one piece when a chain of triangles sharing sides joins them (a
// bow-tie vertex alone does not).
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <vector>

namespace PFG {

class CONTEXT;
class MESH;
class SELECTION;

// Pieces, in the order of their smallest triangle id, each listing its triangles by ascending id.
class PFG_API COMPONENT_INFO
{
public:
    unsigned int get_component_count() const;
    // Error 1 for an index out of range (`triangles` untouched).
    OUTCOME get_component(unsigned int index, std::vector<TRIANGLE_ID>& triangles) const;

    std::vector<std::vector<TRIANGLE_ID>> components;
};

// Border loops of a selection: the sides that exactly one selected triangle has, grouped into connected
// chains. A chain whose every vertex ends exactly two such sides is a simple loop and lists its vertices
// in walking order; a pinched chain (a vertex ending four or more sides) counts as one loop that is not
// simple and lists its vertices by ascending id.
class PFG_API BOUNDARY_INFO
{
public:
    unsigned int get_loop_count() const;
    // Error 1 for an index out of range.
    OUTCOME get_loop(unsigned int index, std::vector<VERTEX_ID>& vertices) const;
    bool is_simple_loop(unsigned int index) const;

    std::vector<std::vector<VERTEX_ID>> loops;
    std::vector<bool> simple;
};

namespace QUERY {

// Sum of the live triangles' areas (double). Error 1 for a null mesh.
PFG_API OUTCOME get_mesh_area(const MESH* mesh, double& area);
// The mesh's edge-connected pieces. Error 1 for a null mesh, 5 out of memory.
PFG_API OUTCOME get_mesh_component_info(const MESH* mesh, COMPONENT_INFO& info);
// The selection's edge-connected pieces (sides shared by two selected triangles join them). Error 1 for a
// null selection.
PFG_API OUTCOME get_selection_component_info(const SELECTION* selection, COMPONENT_INFO& info);
// The selection's border loops. Error 1 for a null selection.
PFG_API OUTCOME get_selection_boundary_info(const SELECTION* selection, BOUNDARY_INFO& info);

// The live triangles of `mesh` created after history node `node` (ids the mesh had not given out there),
// ascending. When the node is not on the path from the empty context to the current node, every live
// triangle is listed and `all_changed` is true. Error 1 for a null context, a mesh that is not the
// context's or a node the context never made.
PFG_API OUTCOME get_history_changed_triangles(const CONTEXT* context, const MESH* mesh, HISTORY_NODE_ID node,
                                              std::vector<TRIANGLE_ID>& triangles, bool& all_changed);

} // namespace QUERY
} // namespace PFG
