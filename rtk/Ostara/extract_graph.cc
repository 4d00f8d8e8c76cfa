/*
 * Turns the orientation and position fields on the finest level of a multi-resolution hierarchy
 * into a graph whose vertices stand for lattice points and whose links join neighbouring ones.
 * Input edges are sorted into lattice links and zero-offset edges; the latter are collapsed
 * through a lockable union-find, whose roots own the neighbour lists. The surviving roots are then
 * renumbered densely, given weighted average positions and normals, optionally cleaned by
 * snapping, and their links sorted by angle. The steps depend on this order: lists hold input
 * vertex ids until the renumbering, and the angles need final positions.
 */
#include "Ostara/extract_graph.hh"

#include "Ostara/hierarchy.hh"
#include "Ostara/field.hh"
#include "Ostara/stable_sort.hh"
#include "Ostara/step_clock.hh"

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/cache_aligned_allocator.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace Ostara {

namespace {

// Smallest unit of work handed to a thread, in loop indices, so that scheduling does not outweigh
// the cheap loop bodies.
constexpr std::size_t kGrain = 1024;

// Union-find over the level-0 vertices that several threads use at once. Word k: bits 0-31 parent,
// bits 32-62 rank, bit 63 lock (held by a root while its set's list is read or written).
class ConcurrentUnionFind
{
public:
    // Each vertex starts as its own root with rank 0 and the lock bit clear, which is simply the
    // word k. Relaxed stores suffice because no other thread can reach the object during
    // construction.
    explicit ConcurrentUnionFind(std::uint32_t n) : words_(new std::atomic<std::uint64_t>[n])
    {
        for (std::uint32_t k = 0; k < n; ++k)
            words_[k].store(k, std::memory_order_relaxed);
    }

    static std::uint32_t parent(std::uint64_t w) { return std::uint32_t(w); }
    // The mask is 31 bits wide so that a held lock does not show up as a huge rank.
    static std::uint64_t rank(std::uint64_t w) { return (w >> 32) & 0x7fffffffull; }
    static constexpr std::uint64_t kLockBit = 1ull << 63;

    // The lock bit is ignored, so a locked root still counts as a root.
    bool is_root(std::uint32_t x) const { return parent(words_[x].load()) == x; }

    // Root of x, halving the path on the way (a lost exchange is harmless).
    std::uint32_t find(std::uint32_t x)
    {
        // With the chain 5 -> 3 -> 1, find(5) reads p = 3 and g = 1, points 5 straight at 1 and
        // returns 1. A vertex that has lost its root status does not regain it, so following
        // parents makes progress even while other threads unite sets.
        while (true) {
            if (is_root(x))
                return x;
            std::uint64_t w = words_[x].load();
            const std::uint32_t p = parent(w);
            const std::uint32_t g = parent(words_[p].load());
            // Rank and lock bits are carried over and just the parent changes. The exchange
            // compares the whole word, so it fails if anything in it changed in the meantime.
            const std::uint64_t halved = (w & ~0xffffffffull) | g;
            if (w != halved)
                words_[x].compare_exchange_strong(w, halved);
            if (is_root(g))
                return g;
            x = g;
        }
    }

    // Locks the root of x's set and returns it.
    std::uint32_t lock(std::uint32_t x)
    {
        // The root is looked up again on every turn, since another thread may have united it into
        // a different set between find and the exchange. The lock is not recursive: a thread that
        // already holds this set would spin here forever.
        while (true) {
            const std::uint32_t r = find(x);
            std::uint64_t w = words_[r].load();
            if ((w & kLockBit) == 0 && parent(w) == r &&
                words_[r].compare_exchange_strong(w, w | kLockBit))
                return r;
        }
    }

    // Makes a single attempt and fails when r is locked or no longer a root. A caller that already
    // holds one lock can thus back off instead of waiting for a second.
    bool try_lock(std::uint32_t r)
    {
        std::uint64_t w = words_[r].load();
        return (w & kLockBit) == 0 && parent(w) == r && words_[r].compare_exchange_strong(w, w | kLockBit);
    }

    // Clears the one bit atomically and leaves parent and rank alone; the caller must hold the
    // lock.
    void unlock(std::uint32_t r) { words_[r].fetch_and(~kLockBit); }

    // Joins two locked roots; clears both lock bits.
    void unite(std::uint32_t winner, std::uint32_t loser)
    {
        // Both ranks are read before either word is overwritten. The new words carry no lock bit,
        // so these exchanges also release the locks, and the lists of both sets must be finished
        // by now. Ranks 2 and 2 give the winner 3; ranks 3 and 1 leave it at 3.
        const std::uint64_t rw = rank(words_[winner].load()), rl = rank(words_[loser].load());
        words_[loser].exchange((rl << 32) | winner);
        words_[winner].exchange(((rw == rl ? rw + 1 : rw) << 32) | winner);
    }

    std::uint64_t word(std::uint32_t k) const { return words_[k].load(); }

private:
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

using WeightedEdge = std::pair<std::pair<std::uint32_t, std::uint32_t>, float>;

// Compares the weight alone, so edges of equal weight are ties whose order is left to the sorting
// algorithm.
struct WeightedEdgeComparator
{
    bool operator()(const WeightedEdge& a, const WeightedEdge& b) const { return a.second < b.second; }
};

// A failed exchange reloads current, so the sum is recomputed from the fresh value. No addition is
// lost, but the order of additions depends on the threads, and float rounding can therefore vary
// between parallel runs.
void atomic_add(float& target, float value)
{
    std::atomic_ref<float> ref(target);
    float current = ref.load();
    while (!ref.compare_exchange_weak(current, current + value)) {
    }
}

// The serial branch visits the indices in ascending order, which is what makes lock order, list
// order and float sums repeatable. In the parallel branch the body must itself guard whatever it
// shares.
template <typename Body>
void maybe_parallel(bool serial, std::uint32_t n, const Body& body)
{
    if (serial) {
        for (std::uint32_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, kGrain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          for (std::uint32_t i = r.begin(); i != r.end(); ++i)
                              body(i);
                      });
}

bool holds(const std::vector<TaggedLink>& list, std::uint32_t id)
{
    return std::any_of(list.begin(), list.end(), [id](const TaggedLink& l) { return l.id == id; });
}

// Edits one direction of a link. Callers must treat the other end's list as well, or the graph
// stops being symmetric.
void remove_all(std::vector<TaggedLink>& list, std::uint32_t id)
{
    list.erase(std::remove_if(list.begin(), list.end(), [id](const TaggedLink& l) { return l.id == id; }),
               list.end());
}

// Height over side a, as twice Heron's area divided by a. Sides 5, 3, 4 give h0 = 6, area 6 and
// height 2.4. For a nearly flat triangle rounding can make the product negative; the result is
// then NaN, which fails a "less than" test.
float triangle_height(float a, float b, float c)
{
    const float h0 = (a + b + c) * 0.5f;
    return 2.0f * std::sqrt(h0 * (h0 - a) * (h0 - b) * (h0 - c)) / a;
}

// Tells whether two vertices of the graph as it was before any snap lie within a few edges of each
// other: every vertex that snapping merges keeps the vertices it was made of, and a snap is allowed only
// between vertices whose origins are near along that first graph. Every edge of that graph joins two
// lattice points that neighbour each other on the input surface; a snap between vertices only near in
// space (the two sides of a part thinner than the snapping distance, or two parts across a narrow gap)
// would zip the sheets together edge by edge and give the graph handles the input does not have.
class SurfaceNearness
{
public:
    // Counted in edges of the first graph: two opposite corners of a quad are still within reach,
    // through either of the other corners.
    static constexpr int kReach = 2;

    // The ids are copied because the live lists are rewritten by snapping, while the distances
    // must keep referring to the unsnapped graph.
    explicit SurfaceNearness(const ExtractionGraph& adj) : first_(adj.size()), origins_(adj.size()), seen_(adj.size(), 0)
    {
        for (std::size_t v = 0; v < adj.size(); ++v) {
            first_[v].reserve(adj[v].size());
            for (const TaggedLink& l : adj[v])
                first_[v].push_back(l.id);
            origins_[v].push_back(std::uint32_t(v));
        }
    }

    // True when some origin of b lies within kReach edges of some origin of a.
    bool near(std::uint32_t a, std::uint32_t b)
    {
        // Two fresh marks per query: target for b's origins, stamp_ for the vertices reached from a.
        if (stamp_ > std::numeric_limits<std::uint32_t>::max() - 2) {
            std::fill(seen_.begin(), seen_.end(), 0u);
            stamp_ = 0;
        }
        // Starting from stamp_ = 0, the first query uses 1 as target and 2 as visited, the next
        // one 3 and 4. Older marks match neither value, so seen_ needs no clearing between
        // queries.
        const std::uint32_t target = ++stamp_;
        ++stamp_;
        for (std::uint32_t o : origins_[b])
            seen_[o] = target;
        std::vector<std::uint32_t> ring(origins_[a].begin(), origins_[a].end()), next;
        for (std::uint32_t o : ring) {
            if (seen_[o] == target)
                return true;
            seen_[o] = stamp_;
        }
        // Breadth-first walk from all origins of a at once, one edge per turn. Visited vertices
        // are stamped so that each enters the ring once; the walk ends early when nothing new is
        // reached.
        for (int hop = 0; hop < kReach && !ring.empty(); ++hop) {
            next.clear();
            for (std::uint32_t v : ring)
                for (std::uint32_t w : first_[v]) {
                    if (seen_[w] == target)
                        return true;
                    if (seen_[w] != stamp_) {
                        seen_[w] = stamp_;
                        next.push_back(w);
                    }
                }
            ring.swap(next);
        }
        return false;
    }

    // Vertex `from` was merged into `into`.
    void merge(std::uint32_t from, std::uint32_t into)
    {
        // Moving the origins rather than copying them keeps each first-graph vertex in exactly one
        // list. The two arguments must differ, since a vector cannot be inserted into itself this
        // way.
        origins_[into].insert(origins_[into].end(), origins_[from].begin(), origins_[from].end());
        origins_[from].clear();
    }

private:
    std::vector<std::vector<std::uint32_t>> first_;
    std::vector<std::vector<std::uint32_t>> origins_;
    // Holds, per first-graph vertex, the mark of the last query that touched it.
    std::vector<std::uint32_t> seen_;
    std::uint32_t stamp_ = 0;
};

// A snap is refused between vertices whose normals make an angle wider than 120 degrees.
constexpr float kFacingCosine = -0.5f;

} // namespace

// Step 5: snaps vertices that lie near an edge onto it (or onto its end) and, with the square lattice,
// drops the diagonals of quads that still carry one. A snap that would join vertices near only in
// space, not along the graph (see SurfaceNearness), is skipped.
void snap_and_remove_edges(ExtractionGraph& adj, Eigen::MatrixXf& P, Eigen::MatrixXf& N,
                           std::set<std::uint32_t>& creases, float scale, int posy, std::uint32_t& snapped,
                           std::uint32_t& removed)
{
    // Serves both as the greatest height at which a vertex is snapped to an edge and as the
    // distance below which it merges with an end of that edge.
    const float thr = 0.3f * scale;
    // The vertex count stays fixed throughout: a vertex that is merged away keeps its index and
    // columns and merely ends up with an empty list.
    const std::uint32_t m = std::uint32_t(adj.size());
    SurfaceNearness nearness(adj);
    // A-B is the longest side of the triangle, C the vertex opposite it, and height the distance
    // of C from the line A-B.
    struct SnapRecord
    {
        std::uint32_t A, B, C;
        float height;
    };
    // Two vertices whose normals face each other lie on the two sides of a part thinner than the
    // snapping distance, even where they were made within two edges of each other (round a blade's
    // rim): merging them joins the sides there (rotor@2k: a handle for each join past the first).
    const auto facing = [&N](std::uint32_t a, std::uint32_t b) {
        return N.col(a).normalized().dot(N.col(b).normalized()) < kFacingCosine;
    };
    bool any_change = true;
    // Snapping can create new diagonals and dropping diagonals can leave new candidates, so both
    // are repeated until a whole pass changes nothing.
    while (any_change) {
        std::cout << "." << std::flush;
        any_change = false;

        bool changed = true;
        while (changed) {
            changed = false;
            std::vector<SnapRecord> records;
            for (std::uint32_t i = 0; i < m; ++i)
                for (const TaggedLink& lj : adj[i])
                    for (const TaggedLink& lk : adj[lj.id]) {
                        const std::uint32_t j = lj.id, k = lk.id;
                        // Walking back along the same link would give a triangle with two equal
                        // corners.
                        if (k == i)
                            continue;
                        const float a = (P.col(j) - P.col(k)).norm(), b = (P.col(i) - P.col(j)).norm(),
                                    c = (P.col(i) - P.col(k)).norm();
                        // When j-k is strictly the longest side, the foot of the height falls
                        // between j and k, so i really lies beside that edge. The link i-k need
                        // not exist; when it does, the same triangle is also recorded with j and k
                        // exchanged.
                        if (a > b && a > c) {
                            const float height = triangle_height(a, b, c);
                            if (height < thr)
                                records.push_back({k, j, i, height});
                        }
                    }
            // The flattest triangles go first, as their snaps move the vertices least. Stability
            // keeps ties in scan order, so the outcome is repeatable.
            std::stable_sort(records.begin(), records.end(),
                             [](const SnapRecord& x, const SnapRecord& y) { return x.height < y.height; });

            for (const SnapRecord& rec : records) {
                const std::uint32_t A = rec.A, B = rec.B, C = rec.C;
                // Earlier snaps in this round may have removed either link, which makes the record
                // stale.
                if (!holds(adj[C], B) || !holds(adj[B], A))
                    continue;
                const bool a_holds_c = holds(adj[A], C);
                const float a = (P.col(B) - P.col(A)).norm(), b = (P.col(C) - P.col(B)).norm(),
                            c = (P.col(C) - P.col(A)).norm();
                // Exact comparison is intended: unmoved corners reproduce the same bits, so a
                // difference means that a corner has moved since the scan. The next round measures
                // such triangles afresh.
                if (triangle_height(a, b, c) != rec.height)
                    continue;
                // C lies close to an end of the edge, so the two vertices become one. B is taken
                // when both ends are close. With scale 1 the limit is 0.3, so b = 0.2 and c = 0.9
                // merge B into C.
                if (b < thr || c < thr) {
                    const std::uint32_t T = b < thr ? B : A;
                    if (!nearness.near(C, T) || facing(C, T))
                        continue;
                    nearness.merge(T, C);
                    P.col(C) = (P.col(C) + P.col(T)) * 0.5f;
                    // The mean is left unnormalized, which is why the facing test normalizes its
                    // operands.
                    N.col(C) = (N.col(C) + N.col(T)) * 0.5f;
                    // Collects the joint neighbours of T and C without duplicates, in ascending
                    // order.
                    std::set<std::uint32_t> S;
                    for (const TaggedLink& l : adj[T]) {
                        if (l.id == C)
                            continue;
                        S.insert(l.id);
                        // Redirect T to C; a list that already holds C keeps a single entry.
                        auto& list = adj[l.id];
                        // This list belongs to another vertex than T, so changing it does not
                        // disturb the loop over adj[T].
                        const bool has_c = holds(list, C);
                        if (has_c)
                            remove_all(list, T);
                        else
                            for (TaggedLink& e : list)
                                if (e.id == T)
                                    e.id = C;
                    }
                    for (const TaggedLink& l : adj[C])
                        S.insert(l.id);
                    // C and T may each appear in the other's list; keeping them would link C to
                    // itself or to the vertex just emptied.
                    S.erase(C);
                    S.erase(T);
                    adj[T].clear();
                    adj[C].clear();
                    if (creases.erase(T) > 0)
                        creases.insert(C);
                    // Each s already lists C, either from before or through the redirection above,
                    // so filling this side restores symmetry.
                    adj[C].reserve(S.size());
                    for (std::uint32_t s : S)
                        adj[C].emplace_back(s);
                } else {
                    // C goes between A and B and the link A-B is replaced by A-C and C-B. C-B is
                    // known to exist; where A-C exists too, no new connection arises and the
                    // nearness test is not needed.
                    if (!a_holds_c && !nearness.near(C, A))
                        continue;
                    // C moves to the middle of the edge, not to the foot of its height. With A =
                    // (0, 0), B = (1, 0), C = (0.5, 0.1) and scale 1, the height is 0.1, both ends
                    // are about 0.51 away, and C lands on (0.5, 0).
                    P.col(C) = (P.col(A) + P.col(B)) * 0.5f;
                    N.col(C) = (N.col(A) + N.col(B)).normalized();
                    // If both ends are crease vertices, the path between them now runs through C,
                    // so C has to carry the mark too.
                    if (creases.count(A) && creases.count(B))
                        creases.insert(C);
                    remove_all(adj[B], A);
                    remove_all(adj[A], B);
                    if (!a_holds_c) {
                        adj[C].emplace_back(A);
                        adj[A].emplace_back(C);
                    }
                }
                ++snapped;
                changed = true;
                any_change = true;
            }
        }

        if (posy == 4) {
            struct DiagonalRecord
            {
                float rel;
                std::uint32_t i, j;
            };
            // Counts the vertices linked to both i and j. When sum is given, it adds up the two
            // sides running through each of them.
            auto common_neighbours = [&](std::uint32_t i, std::uint32_t j, float* sum) {
                int count = 0;
                for (const TaggedLink& lk : adj[i]) {
                    if (lk.id == j || !holds(adj[j], lk.id))
                        continue;
                    ++count;
                    if (sum)
                        *sum += (P.col(lk.id) - P.col(i)).norm() + (P.col(lk.id) - P.col(j)).norm();
                }
                return count;
            };
            std::vector<DiagonalRecord> records;
            for (std::uint32_t i = 0; i < m; ++i)
                for (const TaggedLink& lj : adj[i]) {
                    float sum = 0.0f;
                    if (common_neighbours(i, lj.id, &sum) != 2)
                        continue;
                    // Two common neighbours put four side lengths into sum, so a quarter of it is
                    // the mean side and the factor sqrt(2) gives the diagonal of a square. Four
                    // sides of 1 give 1.414: an edge of length 1.414 scores 0, one of length 1
                    // scores about 0.414.
                    const float expected = sum * 0.25f * std::sqrt(2.0f);
                    const float d = (P.col(i) - P.col(lj.id)).norm();
                    records.push_back({std::abs(d - expected) / std::min(d, expected), i, lj.id});
                }
            // The edges that best fit a square's diagonal are dropped first, because each removal
            // can spare others.
            std::stable_sort(records.begin(), records.end(),
                             [](const DiagonalRecord& x, const DiagonalRecord& y) { return x.rel < y.rel; });
            for (const DiagonalRecord& rec : records) {
                // The count is taken again since removing a-c from the quad a-b-c-d takes c away
                // as a common neighbour of a and b; edge a-b then has one fewer and may stay. The
                // link test also discards the second record of an edge, made from its other end.
                if (!holds(adj[rec.i], rec.j) || common_neighbours(rec.i, rec.j, nullptr) != 2)
                    continue;
                remove_all(adj[rec.i], rec.j);
                remove_all(adj[rec.j], rec.i);
                ++removed;
                any_change = true;
            }
        }
    }
}

void extract_graph(const MultiResolutionHierarchy& mres, bool /*extrinsic*/, int rosy, int posy,
                   ExtractionGraph& adj, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                   const std::set<std::uint32_t>& input_creases, std::set<std::uint32_t>& output_creases,
                   bool deterministic, bool drop_spurious_vertices, bool drop_redundant_edges, bool /*unused*/)
{
    // Any rosy other than 2 or 4 selects the six-fold comparison, and any posy other than 4 the
    // triangular lattice.
    const OrientationCompat pair_orientations = rosy == 2   ? &pair_orientations_extrinsic_2
                                              : rosy == 4 ? &pair_orientations_extrinsic_4
                                                          : &pair_orientations_extrinsic_6;
    const PositionIndex pair_position_indices = posy == 4 ? &pair_position_indices_extrinsic_4
                                                 : &pair_position_indices_extrinsic_3;

    // An empty hierarchy gives n = 0; the loops below then do nothing and the outputs come out
    // empty.
    const bool has_level = !mres.positions.empty();
    const std::uint32_t n = has_level ? std::uint32_t(mres.positions[0].cols()) : 0;
    ConcurrentUnionFind uf(n);
    adj.clear();
    adj.resize(n);
    tbb::concurrent_vector<WeightedEdge, tbb::cache_aligned_allocator<WeightedEdge>> collapse;
    if (std::uint32_t(2.5f * float(n)) != 0)
        collapse.reserve(std::uint32_t(2.5f * float(n)));
    // Number of merges that formed the set of a root, which is its vertex count minus one.
    std::vector<std::uint32_t> collapse_count(n, 0);
    std::atomic<std::uint32_t> conflicts{0}, claim{0};
    const float s = mres.scale, inv = 1.0f / s;
    StepClock stamp;

    // Step 1: classify the edges of level 0 by the lattice offset of their two ends.
    std::uint64_t link_count = 0;
    if (has_level && n > 0)
        link_count = mres.adjacency[0].link_count();
    std::cout << "Step 1: Classifying " << link_count << " edges " << (deterministic ? "" : "in parallel ") << ".. "
              << std::flush;
    if (n > 0) {
        const auto& V = mres.positions[0];
        const auto& Nm = mres.normals[0];
        const auto& Q = mres.orientation_field[0];
        const auto& O = mres.position_field[0];
        const AdjacencyMatrix& A = mres.adjacency[0];
        maybe_parallel(deterministic, n, [&](std::uint32_t i) {
            // The list of i is also written by threads working on its lower-numbered neighbours,
            // hence the lock. No sets are joined in this step, so ip equals i, and a second lock
            // is taken just for some j > i; this ascending order rules out a deadlock.
            const std::uint32_t ip = uf.lock(i);
            for (const Link* l = A[i]; l != A[i + 1]; ++l) {
                const std::uint32_t j = l->id;
                // Handles an edge that is stored at both ends once, from its lower end.
                if (j <= i)
                    continue;
                const Eigen::Vector3f Vi = V.col(i), Ni = Nm.col(i), Qi = Q.col(i), Oi = O.col(i);
                const Eigen::Vector3f Vj = V.col(j), Nj = Nm.col(j), Qj = Q.col(j), Oj = O.col(j);
                // The two orientations must first be matched to each other, since the integer
                // offsets are comparable only in matching frames.
                const auto q = pair_orientations(Qi, Ni, Qj, Nj);
                float err = 0.0f;
                const auto t = pair_position_indices(Vi, Ni, q.first, Oi, Vj, Nj, q.second, Oj, s, inv, &err);
                // Lattice coordinates (3, 5) and (3, 5) mean the same point and a collapse; (3, 5)
                // and (4, 5) a link; (3, 5) and (4, 6) a diagonal, which is skipped on the square
                // lattice but kept as a link on the triangular one. An offset of 2 or more is
                // skipped on both.
                const int dx = std::abs(t.first.x() - t.second.x()), dy = std::abs(t.first.y() - t.second.y());
                if (std::max(dx, dy) > 1 || (dx == 1 && dy == 1 && posy == 4))
                    continue;
                if (dx + dy == 0) {
                    collapse.push_back(WeightedEdge(std::make_pair(ip, j), err));
                } else {
                    const std::uint32_t jp = uf.lock(j);
                    adj[ip].emplace_back(jp);
                    adj[jp].emplace_back(ip);
                    uf.unlock(jp);
                }
            }
            uf.unlock(ip);
        });
    }
    std::cout << "done. (took " << stamp.lap() << ")" << std::endl;

    // Step 2: collapse the edges whose ends share a lattice point, lightest first.
    const std::uint32_t m = std::uint32_t(collapse.size());
    std::cout << "Step 2: Collapsing " << m << " edges .. " << std::flush;
    // The stable sort keeps equal weights in the order they were pushed, which is repeatable after
    // the serial step 1; parallel_sort gives no such promise.
    if (deterministic)
        pss::stable_merge_sort(collapse.begin(), collapse.end(), WeightedEdgeComparator());
    else
        tbb::parallel_sort(collapse.begin(), collapse.end(), WeightedEdgeComparator());
    maybe_parallel(deterministic, m, [&](std::uint32_t) {
        // The loop index is ignored. The shared counter hands out entries in sorted order, so
        // light edges are started first whichever range a thread was given.
        const WeightedEdge& entry = collapse[claim.fetch_add(1)];
        std::uint32_t u = std::min(entry.first.first, entry.first.second);
        std::uint32_t v = std::max(entry.first.first, entry.first.second);
        while (true) {
            // A thread waits for a lock only while holding none, and merely tries for the second.
            // On failure it releases the first and starts again from the lower root, so two
            // threads wanting the same pair cannot block each other.
            u = uf.lock(u);
            v = uf.find(v);
            if (v != u && uf.try_lock(v))
                break;
            uf.unlock(u);
            if (v == u)
                return;
            if (u > v)
                std::swap(u, v);
        }
        // A lattice link between the two sets says they are different lattice points, so the
        // collapse is refused; it would also link the merged vertex to itself. Stored ids may have
        // been absorbed since, hence the find. Looking at one side is enough because links are
        // entered at both ends.
        for (const TaggedLink& x : adj[u])
            if (uf.find(x.id) == v) {
                uf.unlock(u);
                uf.unlock(v);
                conflicts.fetch_add(1);
                return;
            }
        // Resolving ids to their present roots turns several links into the same set into a single
        // entry.
        std::set<std::uint32_t> S;
        for (const TaggedLink& x : adj[u])
            S.insert(uf.find(x.id));
        for (const TaggedLink& x : adj[v])
            S.insert(uf.find(x.id));
        const std::uint64_t ru = ConcurrentUnionFind::rank(uf.word(u)), rv = ConcurrentUnionFind::rank(uf.word(v));
        // The higher rank wins, which keeps the trees shallow; equal ranks fall to the lower
        // index.
        const std::uint32_t winner = ru > rv ? u : rv > ru ? v : std::min(u, v);
        const std::uint32_t loser = winner == u ? v : u;
        // The loser's list stays empty from here on, and step 3 relies on that to pass over
        // vertices that are no longer roots.
        adj[u].clear();
        adj[v].clear();
        adj[winner].reserve(S.size());
        for (std::uint32_t x : S)
            adj[winner].emplace_back(x);
        // Counts 2 and 1 stand for sets of 3 and 2 vertices; the result 2 + 1 + 1 = 4 stands for
        // 5.
        collapse_count[winner] = collapse_count[u] + collapse_count[v] + 1;
        adj[loser].shrink_to_fit();
        adj[winner].shrink_to_fit();
        // Comes last because it releases both locks, after which other threads may read or change
        // the lists.
        uf.unite(winner, loser);
    });
    std::cout << "done. (ignored " << conflicts.load() << " conflicting edges, took " << stamp.lap() << ")"
              << std::endl;

    // Step 3: one graph vertex per surviving set root that has a lattice edge.
    std::cout << "Step 3: Assigning vertices .. " << std::flush;
    std::map<std::uint32_t, std::uint32_t> vertex_map;
    std::uint32_t r = 0;
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (adj[k].empty())
            continue;
        // Slots r to k - 1 are empty at this point, so the swap moves the list down without losing
        // anything. If just lists 0 and 2 are filled, vertex_map becomes {0: 0, 2: 1}. The lists
        // themselves still hold the old ids.
        if (k != r) {
            std::swap(adj[r], adj[k]);
            std::swap(collapse_count[r], collapse_count[k]);
        }
        sum += float(collapse_count[r]);
        vertex_map[k] = r;
        ++r;
    }
    adj.resize(r);
    adj.shrink_to_fit();
    const float average = sum / float(r);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, r, kGrain), [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
            std::set<std::uint32_t> S;
            for (const TaggedLink& x : adj[i]) {
                // Translates an old id first to its root and then to the new index. Ids without a
                // new vertex and links back to i are dropped. Each task writes just its own list
                // and the map is only read, so no lock is needed.
                const auto it = vertex_map.find(uf.find(x.id));
                if (it != vertex_map.end() && it->second != i)
                    S.insert(it->second);
            }
            adj[i].clear();
            for (std::uint32_t id : S)
                adj[i].emplace_back(id);
        }
    });
    std::cout << "done. (" << vertex_map.size() << " vertices, took " << stamp.lap() << ")" << std::endl;

    // Step 3a: drop vertices that gathered far fewer input vertices than the average.
    if (drop_spurious_vertices) {
        std::cout << "Step 3a: Removing spurious vertices .. " << std::flush;
        // With an average of 20 merges the threshold is 2, so vertices with 2 merges or fewer,
        // that is up to 3 input vertices, are cut off.
        const float threshold = average / 10.0f;
        std::uint32_t removed_vertices = 0;
        for (std::uint32_t v = 0; v < r; ++v) {
            if (float(collapse_count[v]) > threshold)
                continue;
            for (const TaggedLink& l : adj[v])
                remove_all(adj[l.id], v);
            // The index remains in use so that the numbering in vertex_map holds; the vertex is
            // left without links.
            adj[v].clear();
            ++removed_vertices;
        }
        std::cout << "done. (removed " << removed_vertices << " vertices, took " << stamp.lap() << ")"
                  << std::endl;
    }

    // Step 4: weighted average of the position-field points and normals of every set.
    std::cout << "Step 4: Assigning positions to vertices .. " << std::flush;
    // Sized and zeroed here because the loop below accumulates into them.
    positions.setZero(3, r);
    normals.setZero(3, r);
    std::vector<float> weight(r, 0.0f);
    output_creases.clear();
    for (std::uint32_t c : input_creases) {
        if (c >= n)
            continue;
        // Crease ids refer to input vertices and have to go through root and new index; those
        // whose set has no graph vertex are dropped.
        const auto it = vertex_map.find(uf.find(c));
        if (it != vertex_map.end())
            output_creases.insert(it->second);
    }
    if (n > 0) {
        const auto& V = mres.positions[0];
        const auto& Nm = mres.normals[0];
        const auto& O = mres.position_field[0];
        const bool has_constraints = mres.position_constraint_weights.size() > 0 &&
                                     mres.position_constraint_weights[0].size() > 0;
        tbb::spin_mutex crease_mutex;
        maybe_parallel(deterministic, n, [&](std::uint32_t i) {
            const auto it = vertex_map.find(uf.find(i));
            if (it == vertex_map.end())
                return;
            const std::uint32_t k = it->second;
            // The weight falls off with the distance d between the vertex and its lattice point as
            // exp(-9 d² / s²): about 0.37 at d = s / 3, but about 0.0001 at d = s. Vertices close
            // to their lattice point thus dominate the average.
            const float u = std::exp(-(O.col(i) - V.col(i)).squaredNorm() * inv * inv * 9.0f);
            if (has_constraints && mres.position_constraint_weights[0][i] != 0.0f) {
                // std::set does not allow concurrent insertion. Vertices with a nonzero position
                // constraint are marked as creases in addition to those passed in.
                tbb::spin_mutex::scoped_lock guard(crease_mutex);
                output_creases.insert(k);
            }
            for (int a = 0; a < 3; ++a) {
                // Many input vertices share one k and run on different threads, so each component
                // is added atomically.
                atomic_add(positions(a, k), u * O(a, i));
                atomic_add(normals(a, k), u * Nm(a, i));
            }
            atomic_add(weight[k], u);
        });
    }
    for (std::uint32_t k = 0; k < r; ++k) {
        // Skips the division by zero; the columns keep the sums they have.
        if (weight[k] == 0.0f) {
            std::cout << "Warning: vertex " << k << " did not receive any contributions!" << std::endl;
            continue;
        }
        positions.col(k) /= weight[k];
        normals.col(k).normalize();
    }
    std::cout << "done. (took " << stamp.lap() << ")" << std::endl;

    // Step 5: snapping and removal of unnecessary edges.
    if (drop_redundant_edges) {
        std::cout << "Step 5: Snapping and removing unnecessary edges ." << std::flush;
        std::uint32_t snapped = 0, removed = 0;
        snap_and_remove_edges(adj, positions, normals, output_creases, s, posy, snapped, removed);
        std::cout << " done. (snapped " << snapped << " vertices, removed " << removed << " edges, took "
                  << stamp.lap() << ")" << std::endl;
    }

    // Step 6: angular order of every neighbour list around the vertex normal.
    std::cout << "Step 6: Orienting edges .. " << std::flush;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, r, kGrain), [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
            if (adj[i].empty())
                continue;
            const Eigen::Vector3f a = normals.col(i), p = positions.col(i);
            // t1 and t2 span the plane across the normal. With a = z and t1 = x, t2 is -y, and the
            // descending angles put neighbours in the order +y (180°), +x (90°), -y (0°), -x
            // (-90°): clockwise when seen from the tip of the normal.
            const Eigen::Vector3f t1 = tangent_of(a);
            const Eigen::Vector3f t2 = t1.cross(a);
            std::vector<std::pair<float, TaggedLink>> keyed;
            keyed.reserve(adj[i].size());
            for (const TaggedLink& l : adj[i]) {
                const Eigen::Vector3f d = positions.col(l.id) - p;
                keyed.emplace_back(std::atan2(t1.dot(d), t2.dot(d)), l);
            }
            // Equal angles are ordered by id, so the result does not depend on the order in which
            // the links were stored.
            std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
                if (x.first != y.first)
                    return x.first > y.first;
                return x.second.id < y.second.id;
            });
            for (std::size_t e = 0; e < keyed.size(); ++e)
                adj[i][e] = keyed[e].second;
        }
    });
    std::cout << "done. (took " << stamp.lap() << ")" << std::endl;
}

} // namespace Ostara
