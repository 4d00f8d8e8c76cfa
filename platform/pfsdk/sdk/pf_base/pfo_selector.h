// Grows a selection over its mesh. Every call costs in proportion to the triangles it selects or reaches,
// never to the mesh (after the mesh's adjacency is built once per change of the mesh).
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <vector>

namespace PFG {

class CONTEXT;
class MESH;
class SELECTION;

class PFG_API PFO_SELECTOR
{
public:
    explicit PFO_SELECTOR(CONTEXT* context);
    PFO_SELECTOR(const PFO_SELECTOR&) = delete;
    PFO_SELECTOR& operator=(const PFO_SELECTOR&) = delete;

    // Works on `selection`, which must be the context's and lie on `mesh` (the one-argument form takes the
    // selection's mesh). Error 1 otherwise; the selector then refuses every call with 1.
    OUTCOME initialize(MESH* mesh, SELECTION* selection);
    OUTCOME initialize(SELECTION* selection);

    // Adds every triangle that shares a vertex with the selection, `rings` times over.
    OUTCOME expand_rings(unsigned int rings);
    // Adds, for every open border loop that a selected triangle touches with a vertex, every triangle
    // touching that loop with a vertex (the loop's triangles, as PFO_INSPECT lists a hole).
    OUTCOME expand_along_connected_boundary();
    // The selected ids, ascending.
    OUTCOME get_selection(std::vector<TRIANGLE_ID>& triangles) const;

private:
    OUTCOME ready() const;
    CONTEXT* m_context;
    SELECTION* m_selection = nullptr;
};

} // namespace PFG
