// First half of quad extraction: turns the optimised orientation and position fields of the finest
// hierarchy level into the extraction graph (one vertex per lattice point on the surface, one edge per
// pair of neighbouring lattice points, neighbours in angular order around each vertex's normal).
#pragma once

#include "Ostara/common.hh"

#include <cstdint>
#include <set>
#include <vector>

namespace Ostara {

class MultiResolutionHierarchy;

// One neighbour entry of the extraction graph. flag bit 0 `used`, bit 1 `border` (face extraction).
struct TaggedLink
{
    std::uint32_t id = 0;
    std::uint8_t flag = 0;

    static constexpr std::uint8_t kUsed = 1;
    static constexpr std::uint8_t kBorder = 2;

    TaggedLink() = default;
    TaggedLink(std::uint32_t id_, std::uint8_t flag_ = 0) : id(id_), flag(flag_) {}
    bool used() const { return (flag & kUsed) != 0; }
    bool border() const { return (flag & kBorder) != 0; }
    void mark_used() { flag |= kUsed; }
    void mark_border() { flag |= kBorder; }
};

using ExtractionGraph = std::vector<std::vector<TaggedLink>>;

// Builds the graph from level 0 of the hierarchy (read only; `extrinsic` is not read: extraction always
// uses the extrinsic rules). rosy 2/4/other(6) and posy 4/other(3) select the rules; posy 4 also drops
// lattice diagonals. positions and normals receive 3 x m columns, one per graph vertex; output_creases
// the graph vertices of input crease vertices and of position-constrained vertices. deterministic runs
// the order-dependent loops serially after a stable sort, so the graph does not depend on thread timing.
// Prints one console line per step. Allocation failures propagate; nothing else is thrown.
void extract_graph(const MultiResolutionHierarchy& hierarchy, bool extrinsic, int rosy, int posy,
                   ExtractionGraph& adjacency, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                   const std::set<std::uint32_t>& input_creases, std::set<std::uint32_t>& output_creases,
                   bool deterministic, bool drop_spurious_vertices = true, bool drop_redundant_edges = true,
                   bool unused = true);

// Step 5 of extract_graph on its own: snaps vertices that lie near an edge onto it (or onto its end),
// except where the two vertices are near only in space, not within two edges in the graph as given,
// and with posy 4 drops the diagonals of quads that still carry one. P and N are 3 x adj.size();
// creases follow the snapped vertices. snapped and removed count on from their values.
void snap_and_remove_edges(ExtractionGraph& adj, Eigen::MatrixXf& P, Eigen::MatrixXf& N,
                           std::set<std::uint32_t>& creases, float scale, int posy, std::uint32_t& snapped,
                           std::uint32_t& removed);

} // namespace Ostara
