// The library's workspace: it owns every mesh and selection made in it and frees them when it dies.
//
// History: every operation that changes meshes (make_mesh, copy_mesh, remove_mesh, removing attributes,
// PFO_ADD_ATTRIBUTE::commit, PFO_REMESH::compute, PFO_RESTORE) adds a node below the current one holding a
// copy of each mesh it changed. Moving to any node makes every mesh hold exactly what it held there:
// positions, ids, groups, attributes and hard edges; meshes that did not exist there are removed (kept
// readable). Selections are not restored. Attribute values written directly after the last node become
// part of history with the next node.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <vector>

namespace PFG {

class MESH;
class SELECTION;

namespace detail {
struct ContextAccess;
}

class PFG_API CONTEXT
{
public:
    CONTEXT();
    ~CONTEXT();
    CONTEXT(const CONTEXT&) = delete;
    CONTEXT& operator=(const CONTEXT&) = delete;

    // The meshes in the order they were made, without removed ones.
    std::vector<MESH*> get_meshes() const;
    // True for a mesh of this context that is not removed.
    bool owns_mesh(const MESH* mesh) const;

    HISTORY_NODE_ID get_current_history_node() const;
    // Error 1 for a node the context never made; 5 when out of memory (nothing changed).
    OUTCOME move_to_history_node(HISTORY_NODE_ID node);
    bool owns_selection(const SELECTION* selection) const;

private:
    friend struct detail::ContextAccess;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
