// Basic types of the mesh-repair library: the export macro and the id types.
#pragma once

#include <cstdint>

// Marks the classes and functions libpfsdk.so exports; everything else in the library is hidden.
#define PFG_API __attribute__((visibility("default")))

namespace PFG {

// Ids of a mesh's triangles and vertices. An id names one element for the mesh's whole life: ids of
// removed elements are never given out again.
using TRIANGLE_ID = std::uint32_t;
using VERTEX_ID = std::uint32_t;

// A node of a context's history (0: the empty context).
using HISTORY_NODE_ID = std::uint32_t;

// No element.
inline constexpr std::uint32_t INVALID_ID = 0xFFFFFFFFu;

} // namespace PFG
