// The one door through which the repair operations (PFO_DISCARD, PFO_SEPARATE_NM, PFO_SMOOTH, PFO_REPLACE,
// PFO_INSPECT::repair_defects_by_id) put a changed mesh in place. It swaps the new storage in (no-throw);
// attribute carrying and the undo history attach here, so that every operation carries attributes and
// records itself the same way.
#pragma once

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

// Puts `result` in place as the mesh's new storage (no-throw; `result` receives the old storage).
// Hook: attribute values are to be carried here onto what `change` names as new (a new triangle from the
// input triangle under its centroid, a vertex copy from its origin, a new point by interpolation at the
// closest input point), and a history node holding the old storage recorded before the swap.
void commit_mesh_change(MESH& mesh, MeshData& result, const MeshChange& change) noexcept;

// Marks `triangles` dead in `data` (a copy of `mesh`'s storage being changed) and every vertex of theirs
// that no live triangle of `data` uses any more; reads `mesh`'s adjacency, so costs in proportion to them.
void remove_triangles(const MESH& mesh, MeshData& data, const std::vector<TRIANGLE_ID>& triangles);

// True when the selection and its mesh are both `context`'s (an operation may run on it).
bool usable_selection(const CONTEXT* context, const SELECTION* selection);

// Recounts the live triangles and vertices of `data` after an operation edited the alive flags.
void recount(MeshData& data);

} // namespace PFG::detail
