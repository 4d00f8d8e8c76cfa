// Questions about meshes that need more than one mesh call.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <vector>

namespace PFG {

class CONTEXT;
class MESH;

namespace QUERY {

// The live triangles of `mesh` created after history node `node` (ids the mesh had not given out there),
// ascending. When the node is not on the path from the empty context to the current node, every live
// triangle is listed and `all_changed` is true. Error 1 for a null context, a mesh that is not the
// context's or a node the context never made.
PFG_API OUTCOME get_history_changed_triangles(const CONTEXT* context, const MESH* mesh, HISTORY_NODE_ID node,
                                              std::vector<TRIANGLE_ID>& triangles, bool& all_changed);

} // namespace QUERY
} // namespace PFG
