// Splits a mesh apart where it is not a 2-manifold, in place. At a side that three or more triangles share,
// the triangles pass the side in opposite directions pair by pair (ascending ids); a pair stays joined,
// every other triangle is cut off there. Then every vertex whose triangles form more than one fan (joined
// by sides at the vertex, as the pairing left them) keeps its id for the fan holding its smallest triangle
// and gets a new vertex at the same place for every other fan. Triangles keep their ids and groups.
#pragma once

#include "sdk/pf_base/outcome.h"

namespace PFG {

class CONTEXT;
class MESH;

class PFG_API PFO_SEPARATE_NM
{
public:
    explicit PFO_SEPARATE_NM(CONTEXT* context);
    // Error 1 for a null mesh or one that is not the context's.
    OUTCOME set_target(MESH* mesh);
    // `new_meshes`: false keeps the pieces in the target mesh (the one way offered; true answers 1).
    // `reserved`: 0 (another value answers 1). `split_vertices`: true splits every non-manifold vertex;
    // false only the ends of the sides that three or more triangles share. Error 1 without a target;
    // 5 out of memory (nothing changed). A mesh without such places is left as it is.
    OUTCOME compute(bool new_meshes, int reserved, bool split_vertices);

private:
    CONTEXT* m_context;
    MESH* m_mesh = nullptr;
};

} // namespace PFG
