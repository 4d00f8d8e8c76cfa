// The one door through which the operations that change a mesh (PFO_DISCARD, PFO_SEPARATE_NM, PFO_SMOOTH,
// PFO_REPLACE, PFO_INSPECT::repair_defects_by_id, PFO_REMESH) put the changed mesh in place: the attribute
// values are carried onto what the change made (carry_attributes), the new storage and values are swapped
// in, and the context's history records the mesh as it now is, so that every operation carries
// attributes and records itself the same way.
#pragma once

#include "attribute_data.hh"
#include "mesh_data.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/selection.h"

#include <vector>

namespace PFG::detail {

// What an operation did, for the carrying of attributes and the history.
struct MeshChange
{
    // The operation's name, as the history will show it.
    const char* operation = "";
    // Triangle and vertex ids at or above these bounds are new (the mesh's sizes before the change).
    TRIANGLE_ID first_new_triangle = 0;
    VERTEX_ID first_new_vertex = 0;
    // For each new vertex (first_new_vertex + i): the vertex it copies, or INVALID_ID for a new point.
    std::vector<VERTEX_ID> vertex_origin;
    // Live triangles whose corners now name other vertices (a split) and vertices that only moved.
    std::vector<TRIANGLE_ID> rewired_triangles;
    std::vector<VERTEX_ID> moved_vertices;
};

// Starts a change of `mesh`: returns a copy of its storage to edit, and fills the bounds of `change`.
MeshData begin_mesh_change(const MESH& mesh, MeshChange& change);

// Carries the mesh's attribute values from its storage onto `result` (a new triangle takes the values of
// the old triangle nearest its centroid; a vertex copy at its origin's place, a moved or a new vertex take
// the values interpolated at their nearest old point), puts `result` in place (`result` receives the old
// storage) and records a history node. Throws std::bad_alloc before anything changed; once the storage is
// swapped nothing throws (a history node that cannot be recorded is left out, the change stands).
void commit_mesh_change(MESH& mesh, MeshData& result, const MeshChange& change);

// The data of the mesh's attached attributes, copied for carrying.
std::vector<AttributeData> attribute_copies(const MESH& mesh);

// Swaps `result` and the carried attribute data (in the order of attribute_copies) in and records a history
// node; no-throw. For operations that carry the attributes themselves.
void install_mesh_change(MESH& mesh, MeshData& result, std::vector<AttributeData>& carried) noexcept;

// Marks `triangles` dead in `data` (a copy of `mesh`'s storage being changed) and every vertex of theirs
// that no live triangle of `data` uses any more; reads `mesh`'s adjacency, so costs in proportion to them.
void remove_triangles(const MESH& mesh, MeshData& data, const std::vector<TRIANGLE_ID>& triangles);

// True when the selection and its mesh are both `context`'s (an operation may run on it).
bool usable_selection(const CONTEXT* context, const SELECTION* selection);

// Recounts the live triangles and vertices of `data` after an operation edited the alive flags.
void recount(MeshData& data);

} // namespace PFG::detail
