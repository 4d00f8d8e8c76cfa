/*
 * Links the edges of a polygon mesh so that neighbouring faces can be found from edge numbers
 * alone. Corner k of face f owns the directed edge d * f + k, which runs to the face's next
 * corner. Three parallel passes depend on each other in order: the first lists the edges leaving
 * each vertex, the second uses these lists to pair opposite edges, and the third turns around each
 * vertex through the pairs. During the first two, outgoing_edge holds list heads; the third
 * replaces them with the final edge of each vertex.
 */
#include "Ostara/dedge.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <iostream>
#include <stdexcept>

namespace Ostara {

namespace {

const char* const out_of_bounds_text = "Mesh data contains an out-of-bounds vertex reference!";

// Runs body over [0, count) in blocks of 1024 indices, in a context of its own; skipped when empty.
template <typename Body>
void parallel_blocks(std::uint32_t count, const Body& body)
{
    // The context is isolated, so an exception thrown by a body cancels this loop without
    // cancelling work around it, and still reaches the caller.
    if (count == 0)
        return;
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0u, count, 1024u), body, tbb::auto_partitioner(),
                      context);
}

// Node of a vertex's list of leaving edges, stored at the edge's own number: head is the vertex
// the edge points to, next the following edge in the list or INVALID at its end.
struct EdgeRecord
{
    std::uint32_t head;
    std::uint32_t next;
};

} // namespace

void check_face_indices(const MatrixXu& F, std::uint32_t vertex_count)
{
    for (Eigen::Index i = 0; i < F.size(); ++i)
        if (F.data()[i] >= vertex_count)
            throw std::runtime_error(out_of_bounds_text);
}

void build_directed_edges(const MatrixXu& F, const MatrixXf& V, VectorXu& outgoing_edge,
                          VectorXu& opposite_edge, VectorXb& boundary, VectorXb& non_manifold, bool quiet)
{
    const auto start = std::chrono::high_resolution_clock::now();
    if (!quiet)
        std::cout << "Building a directed edge data structure .. " << std::flush;

    const std::uint32_t d = static_cast<std::uint32_t>(F.rows());
    const std::uint32_t m = static_cast<std::uint32_t>(F.cols());
    const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
    // The product is formed in 64 bits so that it cannot wrap. The limit keeps every edge number
    // below INVALID, which marks a missing edge.
    if (static_cast<std::uint64_t>(d) * m >= INVALID)
        throw std::runtime_error("Mesh has too many faces for 32-bit edge indices");

    outgoing_edge.setConstant(n, INVALID);
    std::vector<EdgeRecord> table(static_cast<std::size_t>(d) * m, EdgeRecord{0u, 0u});

    // Pass 1: every corner appends its edge to the list of edges leaving its tail vertex.
    parallel_blocks(m, [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
            for (std::uint32_t k = 0; k < d; ++k) {
                const std::uint32_t a = F(k, f), b = F((k + 1) % d, f);
                if (a >= n || b >= n)
                    throw std::runtime_error(out_of_bounds_text);
                // A repeated corner has no edge; its record is never linked into a list.
                if (a == b)
                    continue;
                const std::uint32_t e = d * f + k;
                // The record must be complete before the exchange below publishes e, since other
                // threads may then append to it at once.
                table[e] = EdgeRecord{b, INVALID};
                std::uint32_t expected = INVALID;
                std::atomic_ref<std::uint32_t> head_slot(outgoing_edge[a]);
                if (head_slot.compare_exchange_strong(expected, e))
                    continue;
                // The failed exchange has stored the current head in expected. From there the loop
                // moves to the end of the list, and each further failure yields the next edge to
                // try, so no lock is needed and no edge is lost.
                std::uint32_t cursor = expected;
                for (;;) {
                    std::atomic_ref<std::uint32_t> next_slot(table[cursor].next);
                    std::uint32_t next = INVALID;
                    if (next_slot.compare_exchange_strong(next, e))
                        break;
                    cursor = next;
                }
            }
        }
    });

    non_manifold.setZero(n);
    opposite_edge.setConstant(static_cast<Eigen::Index>(d) * m, INVALID);

    // Pass 2: opposite edges; an edge with two or more candidate opposites marks both ends non-manifold.
    parallel_blocks(m, [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
            for (std::uint32_t k = 0; k < d; ++k) {
                const std::uint32_t a = F(k, f), b = F((k + 1) % d, f);
                if (a == b)
                    continue;
                const std::uint32_t e = d * f + k;
                std::uint32_t found = INVALID;
                bool several = false;
                // An opposite of a->b is an edge leaving b with its head at a, so only the list of
                // b has to be searched.
                for (std::uint32_t o = std::atomic_ref<std::uint32_t>(outgoing_edge[b]).load(); o != INVALID;
                     o = std::atomic_ref<std::uint32_t>(table[o].next).load()) {
                    if (table[o].head != a)
                        continue;
                    if (found == INVALID) {
                        found = o;
                    } else {
                        several = true;
                        break;
                    }
                }
                if (several) {
                    std::atomic_ref<std::uint8_t>(non_manifold[a]).store(1);
                    // Several threads may flag the same vertex, so the stores are atomic; they all
                    // write 1.
                    std::atomic_ref<std::uint8_t>(non_manifold[b]).store(1);
                } else if (found != INVALID && e < found) {
                    // Both edges of a pair find each other, and only the lower-numbered one
                    // writes, setting both directions.
                    std::atomic_ref<std::uint32_t>(opposite_edge[e]).store(found);
                    std::atomic_ref<std::uint32_t>(opposite_edge[found]).store(e);
                }
            }
        }
    });

    boundary.setZero(n);
    std::atomic<std::uint32_t> nm_count{0}, boundary_count{0}, isolated_count{0};

    // Pass 3: the outgoing edge of each vertex, its boundary flag and the counts.
    parallel_blocks(n, [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
            const std::uint32_t s = outgoing_edge[i];
            if (s == INVALID) {
                ++isolated_count;
                continue;
            }
            // Such a vertex ends with INVALID just like an isolated one; non_manifold tells them
            // apart.
            if (non_manifold[i]) {
                ++nm_count;
                outgoing_edge[i] = INVALID;
                continue;
            }
            std::uint32_t e = s, low = INVALID;
            for (;;) {
                low = std::min(low, e);
                // The edge before e in the same face, which ends at vertex i: with d = 3, edge 7
                // gives 6, and edge 6 wraps to 8. Its opposite leaves i again in the neighbouring
                // face, so each step turns by one face.
                const std::uint32_t p = (e % d == 0) ? e + d - 1 : e - 1;
                const std::uint32_t next = opposite_edge[p];
                if (next == INVALID) {
                    // The turn stops at an edge without an opposite. Storing the edge reached
                    // there, not the start, lets a walk in the other direction cover the whole
                    // fan.
                    outgoing_edge[i] = e;
                    boundary[i] = 1;
                    ++boundary_count;
                    break;
                }
                // Back at the start, the fan is closed. The lowest edge number is kept because s
                // depends on which thread linked its edge first, whereas the minimum over the fan
                // does not.
                if (next == s) {
                    outgoing_edge[i] = low;
                    break;
                }
                e = next;
            }
        }
    });

    if (!quiet) {
        std::cout << "done. (";
        if (nm_count > 0)
            std::cout << nm_count << " non-manifold vertices, ";
        if (boundary_count > 0)
            std::cout << boundary_count << " boundary vertices, ";
        if (isolated_count > 0)
            std::cout << isolated_count << " isolated vertices, ";
        std::cout << "took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
    }
}

} // namespace Ostara
