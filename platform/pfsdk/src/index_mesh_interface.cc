/*
 * Supplies the default vertex color, opaque to the index: white, with all three channels at 1.
 */
#include "sdk/pf_base/index_mesh_interface.h"

namespace PFG {

INDEX_MESH_INTERFACE::INDEX_MESH_INTERFACE() = default;

INDEX_MESH_INTERFACE::~INDEX_MESH_INTERFACE() = default;

void INDEX_MESH_INTERFACE::get_vertex_color(int, float rgb[3]) const
{
    rgb[0] = 1.0f;
    rgb[1] = 1.0f;
    rgb[2] = 1.0f;
}

} // namespace PFG
