/*
 * Coarsens a graph by pairing neighbours greedily: links are scored and sorted, and a link is
 * accepted when neither end is taken yet. Accepted pairs become coarse vertices 0 to collapses -
 * 1, and the unmatched fine vertices follow them. The two index maps must be complete before the
 * coarse graph is built, because its links are the fine ones translated through them. That build
 * gathers twice, first to size the runs and then to fill them, so both passes must skip and merge
 * links by the same rule.
 */
#include "Ostara/downsample.hh"

#include "Ostara/parallel.hh"
#include "Ostara/stable_sort.hh"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <iostream>

namespace Ostara {

namespace {

// Area sums and normal lengths not above this are treated as zero, which keeps the divisions below
// finite.
constexpr float tiny = 2.938735877e-39f; // 2^-128

// A candidate pair. After matching, the front of the same array holds the accepted pairs, indexed
// by coarse vertex.
struct Entry
{
    std::uint32_t i = 0, j = 0;
    float score = 0.0f;
};

struct ByDescendingScore
{
    // Equal scores compare as equivalent, so only a stable sort gives ties a fixed order.
    bool operator()(const Entry& a, const Entry& b) const { return a.score > b.score; }
};

// Gathers the links of the fine vertices of coarse vertex t, mapped to coarse ids, sorted by id.
void gather_coarse_links(const AdjacencyMatrix& adj, const MatrixXu& to_upper, const VectorXu& to_lower,
                         std::uint32_t t, std::vector<Link>& links)
{
    links.clear();
    for (int r = 0; r < 2; ++r) {
        const std::uint32_t u = to_upper(r, t);
        if (u == INVALID)
            continue;
        // The link between the two merged vertices maps to t itself; callers have to skip it.
        for (const Link* l = adj[u]; l != adj[u + 1]; ++l)
            links.push_back(Link{to_lower[l->id], l->weight, {0, 0}});
    }
    // Sorting brings links to the same coarse vertex together. Stability keeps them in gathering
    // order, so their weights are added in the same order on each run.
    std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.id < b.id; });
}

} // namespace

AdjacencyMatrix downsample_graph(const AdjacencyMatrix& adj, const MatrixXf& V, const MatrixXf& N,
                                 const VectorXf& A, MatrixXf& V_p, MatrixXf& N_p, VectorXf& A_p,
                                 MatrixXu& to_upper, VectorXu& to_lower, bool deterministic,
                                 const ProgressCallback& progress)
{
    const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
    const std::uint64_t link_total = adj.empty() ? 0 : static_cast<std::uint64_t>(adj[n] - adj[0]);
    std::vector<Entry> entries(link_total);
    const auto start = std::chrono::high_resolution_clock::now();
    std::cout << "  Collapsing .. " << std::flush;

    // 1/6: one entry per link, scored by normal agreement and area ratio.
    parallel_indices(
        n,
        [&](std::uint32_t v) {
            // The vertex's offset in the link array is also its offset in entries, so threads
            // write disjoint ranges without locking.
            std::size_t base = static_cast<std::size_t>(adj[v] - adj[0]);
            for (const Link* l = adj[v]; l != adj[v + 1]; ++l, ++base) {
                const std::uint32_t w = l->id;
                // The ratio is at least 1 for positive areas, so unequal areas raise a positive
                // score: areas 1 and 4 with a normal product of 0.5 give 2.
                const float ratio = std::max(A[v] / A[w], A[w] / A[v]);
                float score = N.col(v).dot(N.col(w)) * ratio;
                // Zero-area neighbours give NaN; rank them last so that the sort keeps a strict order.
                if (std::isnan(score))
                    score = -std::numeric_limits<float>::infinity();
                entries[base] = Entry{v, w, score};
            }
        },
        progress, "Downsampling graph (1/6)");

    if (progress)
        progress("Downsampling graph (2/6)", 0.0f);
    if (deterministic)
        pss::stable_merge_sort(entries.begin(), entries.end(), ByDescendingScore());
    else
        tbb::parallel_sort(entries.begin(), entries.end(), ByDescendingScore());

    // Greedy matching in score order.
    std::vector<bool> marked(n, false);
    std::uint32_t collapses = 0;
    // A pair entered from both ends is taken once, since its first entry marks both vertices.
    // Writing at collapses is harmless because it never passes k, and entry is a copy.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry entry = entries[k];
        if (marked[entry.i] || marked[entry.j])
            continue;
        marked[entry.i] = marked[entry.j] = true;
        entries[collapses++] = entry;
    }

    // Each collapse turns two vertices into one: 10 vertices with 4 pairs leave 6, of which 2 are
    // carried over.
    const std::uint32_t m = n - collapses;
    V_p.resize(3, m);
    N_p.resize(3, m);
    A_p.resize(m);
    to_upper.resize(2, m);
    to_lower.resize(n);

    // 3/6: merge every collapsed pair.
    parallel_indices(
        collapses,
        [&](std::uint32_t t) {
            const Entry& entry = entries[t];
            const std::uint32_t v = entry.i, w = entry.j;
            const float a_v = A[v], a_w = A[w], s = a_v + a_w;
            // The mean is weighted by area: with areas 1 and 3 the point lies three quarters of
            // the way from v to w. Without usable area it is the midpoint.
            if (s > tiny)
                col3(V_p, t) = (V.col(v) * a_v + V.col(w) * a_w) / s;
            else
                col3(V_p, t) = (V.col(v) + V.col(w)) * 0.5f;
            const Vector3f normal = N.col(v) * a_v + N.col(w) * a_w;
            const float length = normal.norm();
            // Opposed normals can cancel out; a fixed axis then stands in so that the result still
            // has unit length.
            col3(N_p, t) = length > tiny ? Vector3f(normal / length) : Vector3f::UnitX();
            A_p[t] = s;
            to_upper(0, t) = v;
            to_upper(1, t) = w;
            // Pairs share no vertex, so no two threads write the same entry of to_lower.
            to_lower[v] = t;
            to_lower[w] = t;
        },
        progress, "Downsampling graph (3/6)");
    // Assigning an empty vector releases the storage, which clear() would keep.
    entries = std::vector<Entry>();

    // 4/6: unmatched vertices are carried over.
    const auto carry = [&](std::uint32_t u, std::uint32_t t) {
        col3(V_p, t) = V.col(u);
        col3(N_p, t) = N.col(u);
        A_p[t] = A[u];
        to_upper(0, t) = u;
        to_upper(1, t) = INVALID;
        to_lower[u] = t;
    };
    if (deterministic) {
        std::uint32_t t = collapses;
        for (std::uint32_t u = 0; u < n; ++u)
            if (!marked[u])
                carry(u, t++);
    } else {
        // The shared counter gives each vertex its own number, but in an order that depends on
        // thread timing.
        std::atomic<std::uint32_t> next{collapses};
        parallel_indices(
            n,
            [&](std::uint32_t u) {
                if (!marked[u])
                    carry(u, next++);
            },
            progress, "Downsampling graph (4/6)");
    }

    // 5/6: count the distinct coarse neighbours of every coarse vertex.
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(m) + 1, 0u);
    tbb::enumerable_thread_specific<std::vector<Link>> scratch;
    parallel_indices(
        m,
        [&](std::uint32_t t) {
            std::vector<Link>& links = scratch.local();
            gather_coarse_links(adj, to_upper, to_lower, t, links);
            // In sorted order a repeat directly follows its first occurrence, so comparing with
            // the last id is enough: for t = 2, ids 1, 1, 2, 5 count as 2.
            std::uint32_t count = 0, last = INVALID;
            for (const Link& l : links) {
                if (l.id == t || l.id == last)
                    continue;
                last = l.id;
                ++count;
            }
            counts[t + 1] = count;
        },
        progress, "Downsampling graph (5/6)");

    AdjacencyMatrix coarse = AdjacencyMatrix::from_run_lengths(counts);

    // 6/6: write the coarse runs, summing the weights of fine links that map onto one coarse edge.
    parallel_indices(
        m,
        [&](std::uint32_t t) {
            std::vector<Link>& links = scratch.local();
            gather_coarse_links(adj, to_upper, to_lower, t, links);
            Link* w = coarse[t];
            for (const Link& l : links) {
                if (l.id == t)
                    continue;
                // w - 1 is the link written last in this run; a repeated id adds its weight there,
                // so exactly the counted number of slots is filled.
                if (w != coarse[t] && (w - 1)->id == l.id)
                    (w - 1)->weight += l.weight;
                else
                    *w++ = Link{l.id, l.weight, {0, 0}};
            }
        },
        progress, "Downsampling graph (6/6)");

    std::cout << "done. (" << n << " -> " << m << " vertices, took " << format_elapsed(elapsed_ms(start)) << ")"
              << std::endl;
    return coarse;
}

} // namespace Ostara
