// Calls that make, fill and remove the elements a CONTEXT owns.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <vector>

namespace PFG {

class CONTEXT;
class INDEX_MESH_INTERFACE;
class MESH;
class SELECTION;

namespace MODIFY {

// Builds a mesh in `context` from the view. Triangle t of the view becomes triangle id t, vertex v vertex id
// v, each triangle keeping its group; new ids of later operations start above the view's counts. A triangle
// naming a vertex out of range or twice, or a vertex at a non-finite position, is dropped (is_triangle false);
// non-manifold parts are kept. Errors: 1 null context; 3 the view throws, answers a negative count or a
// version other than 1; 4 no triangle is kept; 5 out of memory. On error `mesh` is null and the context is
// unchanged.
PFG_API OUTCOME make_mesh(CONTEXT* context, const INDEX_MESH_INTERFACE& view, MESH*& mesh);

// A new mesh of the context equal to `source` in ids, positions, groups, attributes and hard edges. Error 1
// when the source is null or not the context's; 5 out of memory (copy null).
PFG_API OUTCOME copy_mesh(CONTEXT* context, const MESH* source, MESH*& copy);

// Removes the mesh from the context's list (get_meshes, owns_mesh); it stays readable, with its attributes,
// until the context dies, and comes back when the history moves to a node before the removal. Selections
// on it stay but no operation accepts them. Error 1 when the mesh is null or not the context's.
PFG_API OUTCOME remove_mesh(CONTEXT* context, MESH* mesh);

// Removes a vertex (float or float-triple) or triangle attribute by name; the attribute stays readable
// through its pointer until the mesh dies. Error 1 when the mesh is not the context's or has no such
// attribute.
PFG_API OUTCOME remove_vertex_attribute(CONTEXT* context, MESH* mesh, const char* name);
PFG_API OUTCOME remove_triangle_attribute(CONTEXT* context, MESH* mesh, const char* name);

// A new empty selection on `mesh`, owned by the context. Error 1 when the mesh is null or not the context's.
PFG_API OUTCOME create_empty_selection(CONTEXT* context, MESH* mesh, SELECTION*& selection);

// Makes the selection hold every triangle of its mesh. Error 1 for a null selection.
PFG_API OUTCOME select_all_triangles(SELECTION* selection);

// How modify_selection_set changes a selection.
enum SELECTION_MODIFIER : int
{
    SELECTION_ADD = 0,    // add the listed triangles
    SELECTION_REMOVE = 1, // take the listed triangles out
    SELECTION_SET = 4     // make the selection exactly the list
};

// Changes `selection` by the listed triangle ids as `modifier` says (0, 1 or 4). Ids that are not live
// triangles of the selection's mesh are skipped, so a list that an operation made stale does no harm.
// Costs in proportion to the selection and the list, never to the mesh. Error 1 for a null selection or
// another modifier value (the selection unchanged).
PFG_API OUTCOME modify_selection_set(SELECTION* selection, const std::vector<TRIANGLE_ID>& triangles, int modifier);

// Makes a selection fit its mesh again after the mesh changed under it (an operation or a move in the
// history): ids that are no longer live triangles are dropped. Error 44 when any id was dropped or the
// mesh is no longer the context's (the selection is then emptied); error 1 for a null selection.
PFG_API OUTCOME reactivate_selection(SELECTION* selection);

// Copies the selected triangles into new meshes of the context, one mesh per edge-connected piece, in the
// order of each piece's smallest triangle id. A copy numbers its triangles and vertices from 0 in the
// order of their ids in the source, keeping groups and positions. An empty selection gives no mesh. Error 1
// for a null selection or one that is not the context's; on error `meshes` is empty and nothing is added.
PFG_API OUTCOME copy_selection(CONTEXT* context, SELECTION* selection, std::vector<MESH*>& meshes);

// Frees a selection of the context. Error 1 when it is null or not the context's.
PFG_API OUTCOME remove_selection(CONTEXT* context, SELECTION* selection);

} // namespace MODIFY
} // namespace PFG
