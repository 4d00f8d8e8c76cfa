// Per-level vertex graph of the multiresolution hierarchy: for every vertex a contiguous run of Link
// records, one per neighbour, all runs in one pool in vertex order.
#pragma once

#include "Ostara/common.hh"

#include <memory>
#include <vector>

namespace Ostara {

// One neighbour entry. jumps[0] holds the integer variables of the edge as seen from the run's owner,
// jumps[1] as seen from the neighbour id. Each word packs rot (bits 0-1, quarter turns 0..3),
// translate_u (bits 2-8) and translate_v (bits 9-15), both signed 7-bit integers (-64..63).
struct Link
{
    std::uint32_t id = 0;
    float weight = 0.0f;
    std::uint16_t jumps[2] = {0, 0};
};

inline int jump_rot(std::uint16_t word) { return word & 3; }
inline int jump_translate_u(std::uint16_t word)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word << 7)) >> 9;
}
inline int jump_translate_v(std::uint16_t word) { return static_cast<std::int16_t>(word) >> 9; }
inline Vector2i jump_translation(std::uint16_t word)
{
    return Vector2i(jump_translate_u(word), jump_translate_v(word));
}
// Replaces the rot bits (low two bits of rot); the other bits stay.
inline void set_jump_rot(std::uint16_t& word, int rot)
{
    word = static_cast<std::uint16_t>((word & ~3u) | (static_cast<unsigned>(rot) & 3u));
}
// Replaces the translation bits; rot stays. A component outside -64..63 does not fit its 7 bits and is
// saturated to the nearest representable value instead of wrapping.
void set_jump_translation(std::uint16_t& word, int u, int v);

// The graph of one level. Entry i points at the first Link of vertex i's run; entry vertex_count() points
// one past the pool's last record, so the run of i is [(*this)[i], (*this)[i + 1]). Owns both
// allocations (pointer array and pool); movable, not copyable.
class AdjacencyMatrix
{
public:
    AdjacencyMatrix() = default;
    // Allocates vertex_count + 1 run pointers and a pool of link_count records; the caller sets the run
    // pointers (entry k = pool() + offset of run k).
    AdjacencyMatrix(std::uint32_t vertex_count, std::uint64_t link_count);

    // A matrix whose run i holds counts[i + 1] links (counts[0] is ignored): turns counts into running
    // offsets in place, allocates the pool and sets every run pointer.
    static AdjacencyMatrix from_run_lengths(std::vector<std::uint32_t>& counts);

    Link* operator[](std::size_t i) const { return runs_[i]; }
    Link*& run(std::size_t i) { return runs_[i]; }
    Link* pool() const { return pool_.get(); }
    std::uint32_t vertex_count() const { return vertex_count_; }
    // Number of Link records (end of the pool minus its start); 0 for an empty matrix.
    std::uint64_t link_count() const { return link_count_; }
    bool empty() const { return !runs_; }

private:
    std::unique_ptr<Link*[]> runs_;
    std::unique_ptr<Link[]> pool_;
    std::uint32_t vertex_count_ = 0;
    std::uint64_t link_count_ = 0;
};

// The finest level's graph from a triangle mesh and its directed-edge tables: each run lists the one-ring
// in the rotation order of the directed-edge structure (the vertex before i in the first triangle, then
// the heads of the successive outgoing edges), weight 1 and both jumps 0. Non-manifold and isolated
// vertices get empty runs. Prints its console lines.
AdjacencyMatrix build_adjacency_matrix(const MatrixXu& F, const VectorXu& outgoing_edge,
                                       const VectorXu& opposite_edge, const VectorXb& non_manifold,
                                       const ProgressCallback& progress = {});

} // namespace Ostara
