/*
 * Builds the finest level's vertex graph in two parallel passes over the directed-edge tables. The
 * first pass counts each vertex's neighbours, a prefix sum turns the counts into run pointers, and
 * the second pass writes the links. Both passes must walk a fan by the same rule, because a run
 * has room for exactly the counted links.
 */
#include "Ostara/adjacency.hh"

#include "Ostara/dedge.hh"
#include "Ostara/parallel.hh"

#include <algorithm>
#include <iostream>

namespace Ostara {

void set_jump_translation(std::uint16_t& word, int u, int v)
{
    u = std::clamp(u, -64, 63);
    v = std::clamp(v, -64, 63);
    // Masking keeps the low seven bits of the two's complement value, so -1 is stored as 0x7f and
    // reads back as -1 through the sign-extending getters.
    const unsigned packed = ((static_cast<unsigned>(u) & 0x7fu) | ((static_cast<unsigned>(v) & 0x7fu) << 7)) << 2;
    word = static_cast<std::uint16_t>((word & 3u) | packed);
}

AdjacencyMatrix::AdjacencyMatrix(std::uint32_t vertex_count, std::uint64_t link_count)
    : runs_(new Link*[static_cast<std::size_t>(vertex_count) + 1]),
      pool_(new Link[static_cast<std::size_t>(link_count)]),
      vertex_count_(vertex_count),
      link_count_(link_count)
{
    // Until the caller sets the run pointers, every run is empty.
    std::fill(runs_.get(), runs_.get() + vertex_count + 1, pool_.get());
}

AdjacencyMatrix AdjacencyMatrix::from_run_lengths(std::vector<std::uint32_t>& counts)
{
    const std::uint32_t n = static_cast<std::uint32_t>(counts.size() - 1);
    counts[0] = 0;
    // Counts {-, 3, 0, 2} become offsets {0, 3, 3, 5}: vertex 1 gets an empty run and the last
    // entry is the pool size.
    for (std::uint32_t k = 0; k < n; ++k)
        counts[k + 1] += counts[k];
    AdjacencyMatrix adj(n, counts[n]);
    for (std::uint32_t k = 0; k <= n; ++k)
        adj.run(k) = adj.pool() + counts[k];
    return adj;
}

AdjacencyMatrix build_adjacency_matrix(const MatrixXu& F, const VectorXu& outgoing_edge,
                                       const VectorXu& opposite_edge, const VectorXb& non_manifold,
                                       const ProgressCallback& progress)
{
    const auto start = std::chrono::high_resolution_clock::now();
    std::cout << "Generating adjacency matrix .. " << std::flush;
    const std::uint32_t n = static_cast<std::uint32_t>(outgoing_edge.size());

    // Counting pass: n entries for a closed fan of n triangles, n + 1 for an open one.
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(n) + 1, 0u);
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID)
                return;
            std::uint32_t count = 0, o = opposite_edge[e0];
            bool open = true;
            while (o != INVALID) {
                const std::uint32_t e = dedge_next_3(o);
                ++count;
                if (e == e0) {
                    open = false;
                    break;
                }
                o = opposite_edge[e];
            }
            // An open fan of n triangles crosses n - 1 inner edges, and the two missing neighbours
            // bring the count to n + 1.
            if (open)
                count += 2;
            counts[i + 1] = count;
        },
        progress, "Generating adjacency matrix (1/2)");

    AdjacencyMatrix adj = AdjacencyMatrix::from_run_lengths(counts);

    // Filling pass: the one-ring in the rotation order of the directed-edge structure.
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID)
                return;
            // Runs do not overlap, so the parallel writers need no lock.
            Link* w = adj[i];
            std::uint32_t e = e0;
            for (std::uint32_t j = 0;; ++j) {
                const std::uint32_t o = opposite_edge[e];
                const std::uint32_t t = e / 3, c = e % 3;
                const std::uint32_t next = (o == INVALID) ? INVALID : dedge_next_3(o);
                if (j == 0)
                    *w++ = Link{F((c + 2) % 3, t), 1.0f, {0, 0}};
                // In a closed fan the last edge's head is the vertex already written at j == 0, so
                // it is left out.
                if (o == INVALID || next != e0)
                    *w++ = Link{F((c + 1) % 3, t), 1.0f, {0, 0}};
                if (o == INVALID || next == e0)
                    break;
                e = next;
            }
        },
        progress, "Generating adjacency matrix (2/2)");

    std::cout << "done. (took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
    return adj;
}

} // namespace Ostara
