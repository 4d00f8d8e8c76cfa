// Calls that make, fill and remove the elements a CONTEXT owns.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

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

// Frees a selection of the context. Error 1 when it is null or not the context's.
PFG_API OUTCOME remove_selection(CONTEXT* context, SELECTION* selection);

} // namespace MODIFY
} // namespace PFG
