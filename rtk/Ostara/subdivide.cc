/*
 * Splits long edges of a triangle mesh at their midpoints, longest first, until the queue of edges
 * over the limit is empty. An area estimate first refuses hopeless requests; a scan then fills the
 * queue, and a serial loop replaces the one or two faces at each split edge by two or four. An
 * edge is named 3 * face + corner, and opposite_edge, outgoing_edge and the vertex flags are
 * updated with each split because later splits navigate by them. The arrays grow with spare room
 * during the loop and are trimmed at the end.
 */
#include "Ostara/subdivide.hh"

#include "Ostara/parallel.hh"

#include <tbb/concurrent_priority_queue.h>

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace Ostara {

namespace {

using Candidate = std::pair<std::uint32_t, float>; // directed edge, squared length

struct LongestFirst
{
    // The queue pops the element that compares greatest, so a plain less-than on length yields the
    // longest edge. Equal lengths have no defined order between them.
    bool operator()(const Candidate& a, const Candidate& b) const { return a.second < b.second; }
};

const char* const too_many_faces_text =
    "Subdivision for this edge length would create more faces than the engine can handle; choose a larger "
    "edge length or a smaller face count";

float squared_length(const MatrixXf& V, std::uint32_t a, std::uint32_t b) { return (V.col(a) - V.col(b)).squaredNorm(); }

} // namespace

void subdivide_edges(MatrixXu& F, MatrixXf& V, VectorXu& outgoing_edge, VectorXu& opposite_edge,
                     VectorXb& boundary, VectorXb& non_manifold, float max_length, bool deterministic)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(max_length > 0.0f) || !std::isfinite(max_length))
        throw std::invalid_argument("subdivide_edges: the maximum edge length must be positive and finite");

    // Equilateral triangles of side max_length are the fewest that can cover the surface; when even they
    // are too many, refuse before touching the mesh.
    double area = 0.0;
    for (Eigen::Index f = 0; f < F.cols(); ++f)
    {
        const Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
        area += 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm());
    }
    const double least_faces = area / (0.4330127 * static_cast<double>(max_length) * max_length);
    // The negated form also refuses an area that came out as NaN. For scale, an area of 100 with a
    // maximum length of 1 needs about 231 faces, to which the present face count is added.
    if (!(least_faces + static_cast<double>(F.cols()) <= static_cast<double>(max_subdivided_faces)))
        throw std::runtime_error(too_many_faces_text);

    std::cout << "Subdividing mesh .. " << std::flush;
    const auto start = std::chrono::high_resolution_clock::now();
    // Lengths stay squared throughout, in the queue as well, which avoids square roots and lets
    // the stale test compare like with like.
    const float threshold = max_length * max_length;
    const std::uint32_t m = static_cast<std::uint32_t>(F.cols());

    tbb::concurrent_priority_queue<Candidate, LongestFirst> queue;
    const auto scan = [&](std::uint32_t e) {
        const std::uint32_t f = e / 3;
        const std::uint32_t a = F(e % 3, f), b = F((e + 1) % 3, f);
        if (non_manifold[a] || non_manifold[b])
            return;
        const float length = squared_length(V, a, b);
        // An interior edge is met once from each of its faces, and only the smaller index queues
        // it: of the pair 4 and 9, edge 4 does. A boundary edge has no partner and queues itself.
        if (length > threshold && (opposite_edge[e] == INVALID || e < opposite_edge[e]))
            queue.push(Candidate(e, length));
    };
    // Edges of equal length may pop in an order that depends on how they were pushed, and the
    // split order shapes the mesh. Pushing from one thread keeps that order fixed.
    if (deterministic) {
        for (std::uint32_t e = 0; e < 3 * m; ++e)
            scan(e);
    } else {
        parallel_indices(3 * m, scan);
    }

    std::uint32_t nV = static_cast<std::uint32_t>(V.cols()), nF = m, splits = 0;
    const auto E = [](std::uint32_t f, std::uint32_t k) { return 3 * f + k; };
    Candidate item;
    while (queue.try_pop(item)) {
        const std::uint32_t e0 = item.first, f0 = e0 / 3, e1 = opposite_edge[e0];
        const bool on_boundary = e1 == INVALID;
        const std::uint32_t f1 = on_boundary ? INVALID : e1 / 3;
        const std::uint32_t a = F(e0 % 3, f0), b = F((e0 + 1) % 3, f0), c = F((e0 + 2) % 3, f0);
        // A split rewrites face slots, so a queued index may now name another edge. Exact equality
        // works because the same function computed both values from stored positions. Should a
        // different edge happen to match, it is still over the threshold and right to split.
        if (!(squared_length(V, a, b) == item.second))
            continue; // stale: the edge changed since it was queued
        const std::uint32_t d = on_boundary ? INVALID : F((e1 + 2) % 3, f1);

        const std::uint64_t faces_after = static_cast<std::uint64_t>(nF) + (on_boundary ? 1 : 2);
        // Checked before this split changes anything, but earlier splits remain in the arrays,
        // which are still untrimmed when this throws.
        if (faces_after > max_subdivided_faces)
            throw std::runtime_error(too_many_faces_text);

        const std::uint32_t u = nV++;
        ++splits;
        // nV and nF count the entries in use, while the column counts are capacity. Doubling keeps
        // the copying rare, and the added entries are uninitialised until a split fills them.
        if (V.cols() < nV) {
            const Eigen::Index grown = std::max<Eigen::Index>(2 * V.cols(), nV);
            V.conservativeResize(3, grown);
            outgoing_edge.conservativeResize(grown);
            boundary.conservativeResize(grown);
            non_manifold.conservativeResize(grown);
        }
        col3(V, u) = (V.col(a) + V.col(b)) * 0.5f;
        non_manifold[u] = 0;
        boundary[u] = on_boundary ? 1 : 0;

        std::uint32_t f2 = INVALID, f3;
        if (on_boundary) {
            f3 = nF++;
        } else {
            f2 = nF;
            f3 = nF + 1;
            nF += 2;
        }
        if (F.cols() < nF) {
            const Eigen::Index grown = std::max<Eigen::Index>(2 * F.cols(), nF);
            F.conservativeResize(3, grown);
            opposite_edge.conservativeResize(3 * grown);
        }

        // Opposites of the outer edges, read before the faces are rewritten.
        const std::uint32_t old_ca = opposite_edge[E(f0, (e0 % 3 + 2) % 3)];
        const std::uint32_t old_bc = opposite_edge[E(f0, (e0 % 3 + 1) % 3)];
        const std::uint32_t old_ad = on_boundary ? INVALID : opposite_edge[E(f1, (e1 % 3 + 1) % 3)];
        const std::uint32_t old_db = on_boundary ? INVALID : opposite_edge[E(f1, (e1 % 3 + 2) % 3)];

        // The new vertex is corner 0 of each rewritten face, so edge 1 is the outer edge and edges
        // 0 and 2 meet at u. The corner order keeps the winding of the old faces, whose indices f0
        // and f1 are reused.
        F.col(f0) << u, c, a;
        F.col(f3) << u, b, c;
        if (!on_boundary) {
            F.col(f1) << u, a, d;
            F.col(f2) << u, d, b;
        }

        // Sets both directions at once; the test keeps a boundary neighbour from being used as an
        // index. Together the calls below fill all three slots of each new face.
        const auto link = [&](std::uint32_t x, std::uint32_t y) {
            opposite_edge[x] = y;
            if (y != INVALID)
                opposite_edge[y] = x;
        };
        link(E(f0, 0), E(f3, 2));
        link(E(f0, 1), old_ca);
        link(E(f3, 1), old_bc);
        if (on_boundary) {
            opposite_edge[E(f0, 2)] = INVALID;
            opposite_edge[E(f3, 0)] = INVALID;
        } else {
            link(E(f0, 2), E(f1, 0));
            link(E(f1, 1), old_ad);
            link(E(f1, 2), E(f2, 0));
            link(E(f2, 1), old_db);
            link(E(f2, 2), E(f3, 0));
        }

        // The old entries may name slots that now hold other edges, so each vertex gets an edge
        // that starts at it: corner 2 of f0 is a, hence a to u.
        outgoing_edge[a] = E(f0, 2);
        outgoing_edge[u] = E(f0, 0);
        outgoing_edge[b] = E(f3, 1);
        outgoing_edge[c] = E(f0, 1);
        if (!on_boundary)
            outgoing_edge[d] = E(f1, 2);

        const std::uint32_t touched[4] = {f0, f2, f1, f3};
        for (std::uint32_t f : touched) {
            if (f == INVALID)
                continue;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const float length = squared_length(V, F(k, f), F((k + 1) % 3, f));
                // Halves and new inner edges can still be too long. With a maximum of 1, an edge
                // of length 3 gives halves of 1.5 (squared 2.25), which are queued, and then
                // quarters of 0.75 (squared 0.5625), which are not.
                if (length > threshold)
                    queue.push(Candidate(E(f, k), length));
            }
        }
    }

    // Drops the spare capacity, so that the column counts again equal the numbers of faces and
    // vertices.
    F.conservativeResize(3, nF);
    V.conservativeResize(3, nV);
    outgoing_edge.conservativeResize(nV);
    boundary.conservativeResize(nV);
    non_manifold.conservativeResize(nV);
    opposite_edge.conservativeResize(3 * static_cast<Eigen::Index>(nF));

    const double first = elapsed_ms(start);
    const double second = elapsed_ms(start);
    std::cout << "done. (split " << splits << " edges, took " << format_elapsed(second) << ", new V=" << nV
              << ", F=" << nF << ", took " << format_elapsed(first) << ")" << std::endl;
}

} // namespace Ostara
