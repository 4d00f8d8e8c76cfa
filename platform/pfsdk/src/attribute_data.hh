// The storage of an attribute (not installed), copyable so that history nodes and mesh copies take it
// whole.
#pragma once

#include "mesh_data.hh"
#include "sdk/pf_base/attributes.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace PFG::detail {

// Longest attribute name, in bytes.
inline constexpr std::size_t MAX_ATTRIBUTE_NAME = 1024;

inline std::uint64_t edge_key(VERTEX_ID a, VERTEX_ID b)
{
    return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
}
inline VERTEX_ID key_low(std::uint64_t key) { return VERTEX_ID(key >> 32); }
inline VERTEX_ID key_high(std::uint64_t key) { return VERTEX_ID(key & 0xFFFFFFFFu); }

struct AttributeData
{
    ATTRIBUTE_KIND kind = ATTRIBUTE_TRIANGLE_UNSIGNED;
    std::string name;
    bool flag = false;

    // Triangle kind: per triangle id (INVALID_VALUE where never set).
    std::vector<std::uint32_t> triangle_values;
    // Edge kind: by edge_key.
    std::map<std::uint64_t, std::uint32_t> edge_values;
    // Float kind: per vertex id, with a has-value byte.
    std::vector<float> vertex_values;
    std::vector<std::uint8_t> vertex_has;
    // Float-triple kind: per triangle corner (3 * id + corner), with a has-value byte.
    std::vector<std::array<float, 3>> corner_values;
    std::vector<std::uint8_t> corner_has;
    // Vertex kinds: hard edges by edge_key, and per vertex id the number of hard edges it ends.
    std::set<std::uint64_t> hard_edges;
    std::vector<std::uint32_t> hard_count;

    bool is_vertex_kind() const { return kind == ATTRIBUTE_VERTEX_F || kind == ATTRIBUTE_VERTEX_3F; }
    bool is_hard(VERTEX_ID a, VERTEX_ID b) const { return hard_edges.count(edge_key(a, b)) != 0; }
    // Rebuilds hard_count from hard_edges for `vertex_slots` ids.
    void count_hard_vertices(std::size_t vertex_slots)
    {
        hard_count.assign(vertex_slots, 0);
        for (std::uint64_t k : hard_edges) {
            if (key_low(k) < vertex_slots)
                ++hard_count[key_low(k)];
            if (key_high(k) < vertex_slots)
                ++hard_count[key_high(k)];
        }
    }
};

// Families whose names must be distinct on one mesh: vertex (F and 3F together), triangle, edge.
inline int attribute_family(ATTRIBUTE_KIND kind)
{
    return kind == ATTRIBUTE_VERTEX_3F ? int(ATTRIBUTE_VERTEX_F) : int(kind);
}

// The triangles around `v` reachable from `t` across sides that are not hard edges (t first, then by
// breadth). `around` are the live triangles using v.
std::vector<TRIANGLE_ID> wedge_of(const MeshData& mesh, const AttributeData& attribute,
                                  const std::vector<TRIANGLE_ID>& around, TRIANGLE_ID t, VERTEX_ID v);

} // namespace PFG::detail
