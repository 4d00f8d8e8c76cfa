/*
 * Compares the handles of a face mesh with those of the triangle input it stands for, and plans
 * tubes of new faces where the mesh lacks some. One group of functions finds places: faces either
 * side of a cut the input bridges, faces whose edges leave the input, and small handles measured
 * as the genus of a ball walked along a surface. plan_handle_tubes then turns split vertices,
 * holes and given face pairs into scored candidates, takes the cheapest that do not touch each
 * other, and has ring_faces build each ring. It returns plans and leaves the surface unchanged.
 */
#include "Ostara/handles.hh"

#include "Ostara/face_helpers.hh"
#include "Ostara/point_grid.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Ostara {

namespace {

// Holes farther apart than this many times the sum of their mean radii are not joined: such a ring
// spans the part rather than following a handle of it (turbine subdivided once, at 2k quads: 4.5
// times, Hausdorff 3.4 -> 15.5%; couplingdown@1k's handle 2.6 times).
constexpr float kHoleReach = 4.0f;

// The faces at the two ends of a cut face each other (or, over a filled hole, away from each other) when
// each normal lies within about 75 degrees of the way to (from) the other face: the stumps' caps are
// rounded (refined_elephant@2k's best pairs 63-70 degrees).
constexpr float kCutFacing = 0.25f;

// A ring at a handle smaller than the faces joins one of this many faces nearest to the handle to one of
// this many nearest faces apart from it, the pair whose ring turns fewest faces against the input.
constexpr std::size_t kSmallHandleFirstFaces = 4;
constexpr std::size_t kSmallHandleSecondFaces = 16;
// Both are chosen among this many faces nearest to the handle (beyond the first face's neighbours).
constexpr std::size_t kSmallHandleLookedAt = 96;

// The smaller index fills the high 32 bits and the larger the low 32, so (7, 3) and (3, 7) both
// give 3 << 32 | 7. BallGenus unpacks the two ends again by that layout.
std::uint64_t undirected_edge_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

// The plain mean of the corners. It divides by their number, so the rim must have at least one
// corner.
Eigen::Vector3f rim_centre(const Corners& corners, const PointOf& point)
{
    Eigen::Vector3f c = Eigen::Vector3f::Zero();
    for (std::uint32_t v : corners)
        c += point(v);
    return c / float(corners.size());
}

// Mean distance of the corners from their centre, not the largest, so one far corner of a long rim
// does not set the size by itself.
float rim_radius(const Corners& rim, const PointOf& point)
{
    const Eigen::Vector3f c = rim_centre(rim, point);
    float r = 0.0f;
    for (std::uint32_t v : rim)
        r += (point(v) - c).norm();
    return r / float(rim.size());
}

// Centre and normal (across the diagonals, or of the first corners for a triangle) of a face.
Eigen::Vector3f face_centre(const Corners& f, const PointOf& point) { return rim_centre(f, point); }

// The result is not normalised: for a flat face its length is twice the area, whichever branch is
// taken. Callers divide by the norm, and a face without area then gives NaN, which fails their
// comparisons and so drops the face.
Eigen::Vector3f face_normal(const Corners& f, const PointOf& point)
{
    if (f.size() == 4)
        return (point(f[2]) - point(f[0])).cross(point(f[3]) - point(f[1]));
    Eigen::Vector3f n = Eigen::Vector3f::Zero();
    const Eigen::Vector3f c = face_centre(f, point);
    // Adds the cross products of the triangles from the centre to each side, which also serves a
    // bent face or one with more than four corners, where no single pair of sides gives the
    // direction.
    for (std::size_t k = 0; k < f.size(); ++k)
        n += (point(f[k]) - c).cross(point(f[(k + 1) % f.size()]) - c);
    return n;
}

// Vertices within reach edges of from (from included), by breadth-first search over adjacency.
class Neighbourhoods
{
public:
    // Keeps a reference to adjacency, which must outlive this object and keep its size, as mark_
    // has one entry for each vertex.
    explicit Neighbourhoods(const std::vector<std::vector<std::uint32_t>>& adjacency)
        : adjacency_(adjacency), mark_(adjacency.size(), 0)
    {
    }

    // Visits each vertex once, in order of depth. A visit must not start another walk on the same
    // object, since that would change stamp_ while this one still compares against it.
    template <typename Visit> void within(std::uint32_t from, int reach, const Visit& visit)
    {
        // A new stamp makes all marks of earlier walks stale at once, so a short walk costs only
        // the vertices it reaches and not a clearing of mark_. Marks start at 0 and the first
        // stamp is 1.
        ++stamp_;
        std::deque<std::pair<std::uint32_t, int>> queue{{from, 0}};
        mark_[from] = stamp_;
        while (!queue.empty()) {
            const auto [x, depth] = queue.front();
            queue.pop_front();
            visit(x);
            // Vertices at the full depth are visited but not expanded: with reach 2 the walk gives
            // the start, its neighbours and theirs.
            if (depth == reach)
                continue;
            for (std::uint32_t y : adjacency_[x])
                if (mark_[y] != stamp_) {
                    mark_[y] = stamp_;
                    queue.push_back({y, depth + 1});
                }
        }
    }

private:
    const std::vector<std::vector<std::uint32_t>>& adjacency_;
    std::vector<std::uint64_t> mark_;
    std::uint64_t stamp_ = 0;
};

// The input's vertices and edges, for walks along the input: each vertex's neighbours with the edges'
// lengths, and its triangles.
class InputGraph
{
public:
    explicit InputGraph(const InputTriangles& input)
        : along_(static_cast<std::size_t>(input.positions.cols())), triangles_at_(along_.size()),
          distance_(along_.size(), std::numeric_limits<float>::infinity())
    {
        const Eigen::Index n = input.positions.cols();
        // A triangle with an index past the last position is left out whole, so the walks can
        // index by any neighbour or corner without a check of their own. A matrix without three
        // rows gives a graph with no edges.
        for (Eigen::Index t = 0; input.triangles.rows() == 3 && t < input.triangles.cols(); ++t) {
            bool sound = true;
            for (int k = 0; k < 3; ++k)
                sound = sound && input.triangles(k, t) < n;
            if (!sound)
                continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t u = input.triangles(k, t), w = input.triangles((k + 1) % 3, t);
                triangles_at_[u].push_back(std::uint32_t(t));
                if (u == w)
                    continue;
                const float d = (input.positions.col(u) - input.positions.col(w)).norm();
                // Both directions are entered for each side of each triangle, so an edge shared by
                // two triangles is listed twice at each end. The walk is not harmed: the second
                // entry offers no shorter distance and is passed over.
                along_[u].push_back({w, d});
                along_[w].push_back({u, d});
            }
        }
    }

    std::size_t size() const { return along_.size(); }
    const std::vector<std::uint32_t>& triangles_at(std::uint32_t u) const { return triangles_at_[u]; }

    // Visits the vertices the input joins to from by a path no longer than limit, nearest first, with
    // their distances along the input (Dijkstra over the edges), until visit returns false.
    template <typename Visit> void within(std::uint32_t from, float limit, const Visit& visit)
    {
        using Entry = std::pair<float, std::uint32_t>;
        // The start is visited at distance 0 whatever the limit. With std::greater the heap gives
        // the least distance first and, on a tie, the lower vertex index, which keeps the order
        // repeatable.
        std::vector<Entry> heap{{0.0f, from}};
        distance_[from] = 0.0f;
        touched_.push_back(from);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            const auto [d, u] = heap.back();
            heap.pop_back();
            // A vertex is pushed again whenever a shorter way to it is found, and the older
            // entries stay in the heap. They are recognised here by their larger distance, so each
            // vertex is visited once, at its final distance.
            if (d > distance_[u])
                continue;
            if (!visit(u, d))
                break;
            for (const auto& [w, step] : along_[u]) {
                const float e = d + step;
                if (e > limit || e >= distance_[w])
                    continue;
                // Infinity means not reached in this walk, so a vertex enters touched_ once,
                // however often its distance drops later.
                if (distance_[w] == std::numeric_limits<float>::infinity())
                    touched_.push_back(w);
                distance_[w] = e;
                heap.push_back({e, w});
                std::push_heap(heap.begin(), heap.end(), std::greater<>());
            }
        }
        // Also reached when visit stopped the walk early. distance_ must be all infinity before
        // the next walk, and resetting only the touched vertices keeps a small ball cheap on a
        // large input.
        for (std::uint32_t u : touched_)
            distance_[u] = std::numeric_limits<float>::infinity();
        touched_.clear();
    }

private:
    // The constructor sizes triangles_at_ and distance_ from along_, and members are initialised
    // in the order they are declared, so along_ must stay first.
    std::vector<std::vector<std::pair<std::uint32_t, float>>> along_;
    std::vector<std::vector<std::uint32_t>> triangles_at_;
    std::vector<float> distance_;
    std::vector<std::uint32_t> touched_;
};

} // namespace

// Finds the cheapest closed strip of faces between two rims by dynamic programming over (corners
// of a used, corners of b used), once for each tried rotation of b, with the sum of squared rung
// lengths as the cost. Each face runs its rim edges in the rim's own direction, so both rims must
// be given as the loops the new faces are to follow. Empty if a rim is empty or no sequence of
// steps closes the strip.
std::vector<Corners> ring_faces(const Corners& a, const Corners& b, const PointOf& point, bool quads_only)
{
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 || m == 0)
        return {};
    // Steps (di, dj): (1, 1) and the wide step towards the larger rim.
    const std::size_t wide = quads_only ? 2 : 1;
    // Only the larger rim gets a wide step, and equal rims get none. For quads, rims of 6 and 4
    // take four (1, 1) steps and one (2, 0) step, five quads in all; with triangles allowed, four
    // quads and two triangles. Rims of 5 and 4 cannot be closed with quads alone, since a step of
    // 2 never makes up a difference of 1.
    const std::size_t wide_i = n > m ? wide : 0, wide_j = m > n ? wide : 0;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Eigen::Vector3f> pa(n), pb(m);
    for (std::size_t i = 0; i < n; ++i)
        pa[i] = point(a[i]);
    for (std::size_t j = 0; j < m; ++j)
        pb[j] = point(b[j]);
    // Cell (i, t) holds the cost after i corners of a and t of b. Index n stands for corner 0
    // again, and likewise m, so the table has one more row and column than the rims have corners.
    std::vector<float> cost((n + 1) * (m + 1));
    std::vector<unsigned char> step((n + 1) * (m + 1)); // 1: (1, 1), 2: the wide step
    float best = inf;
    std::size_t best_j0 = 0;
    std::vector<unsigned char> best_steps;
    // b walked backwards from j0: c(t) = b[(j0 - t) mod m]. Long rims try a coarser set of rotations.
    const std::size_t stride = std::max<std::size_t>(1, (n + 1) * (m + 1) * m / 4000000);
    for (std::size_t j0 = 0; j0 < m; j0 += stride) {
        const auto rung = [&](std::size_t i, std::size_t t) {
            return (pb[(j0 + m - t % m) % m] - pa[i % n]).squaredNorm();
        };
        std::fill(cost.begin(), cost.end(), inf);
        // The first rung is not charged here: the last cell (n, m) is the same rung come round
        // again, so each rung is paid for once.
        cost[0] = 0.0f;
        // Steps lead only to a later row or further along the same one, so a cell's cost is final
        // when it is read.
        for (std::size_t i = 0; i <= n; ++i)
            for (std::size_t t = 0; t <= m; ++t) {
                const float here = cost[i * (m + 1) + t];
                // Cells that no sequence of steps reaches stay infinite and are not extended.
                // Written this way round, the test also skips a NaN from a bad position.
                if (!(here < inf))
                    continue;
                const auto relax = [&](std::size_t i2, std::size_t t2, unsigned char kind) {
                    if (i2 > n || t2 > m)
                        return;
                    const float c = here + rung(i2, t2);
                    if (c < cost[i2 * (m + 1) + t2]) {
                        cost[i2 * (m + 1) + t2] = c;
                        step[i2 * (m + 1) + t2] = kind;
                    }
                };
                relax(i + 1, t + 1, 1);
                if (wide_i + wide_j > 0)
                    relax(i + wide_i, t + wide_j, 2);
            }
        const float total = cost[n * (m + 1) + m];
        // step is not cleared between rotations, but the walk back from (n, m) meets only cells
        // reached in this rotation, whose entries are fresh. It runs only for a finite total, so
        // it ends at (0, 0). On equal totals the earlier rotation stays.
        if (total < best) {
            best = total;
            best_j0 = j0;
            best_steps.clear();
            for (std::size_t i = n, t = m; i + t > 0;) {
                const unsigned char kind = step[i * (m + 1) + t];
                best_steps.push_back(kind);
                i -= kind == 1 ? 1 : wide_i;
                t -= kind == 1 ? 1 : wide_j;
            }
            std::reverse(best_steps.begin(), best_steps.end());
        }
    }
    if (!(best < inf))
        return {};
    const auto c = [&](std::size_t t) { return b[(best_j0 + m - t % m) % m]; };
    std::vector<Corners> ring;
    std::size_t i = 0, t = 0;
    for (const unsigned char kind : best_steps) {
        if (kind == 1) {
            // c runs against b, so going from c(t + 1) to c(t) follows b forwards. The face thus
            // takes an edge of a and an edge of b each in its rim's direction, joined by two
            // rungs.
            ring.push_back({a[i % n], a[(i + 1) % n], c(t + 1), c(t)});
            ++i;
            ++t;
        } else if (wide_i > 0) {
            // A wide step stands on a single corner of the smaller rim: with wide_i = 2 the face
            // is three successive corners of a and one of b, a quad, and with wide_i = 1 a
            // triangle.
            Corners face;
            for (std::size_t k = 0; k <= wide_i; ++k)
                face.push_back(a[(i + k) % n]);
            face.push_back(c(t));
            ring.push_back(std::move(face));
            i += wide_i;
        } else {
            Corners face{a[i % n]};
            // Counts k down from the far corner so that b's corners come in b's own order, as in
            // the (1, 1) face.
            for (std::size_t k = 0; k <= wide_j; ++k)
                face.push_back(c(t + wide_j - k));
            ring.push_back(std::move(face));
            t += wide_j;
        }
    }
    return ring;
}

// Walks the input's edges and maps both ends to their nearest surface vertices. Where these lie
// more than reach edges apart on the surface, the input runs on across a place where the surface
// was cut, and the best pair of faces there becomes a candidate. Pairs are returned by growing
// gap, and none has a corner within three edges of a pair taken before it.
std::vector<FacePair> faces_across_cuts(const std::vector<Corners>& faces, const PointOf& point,
                                        const InputTriangles& input, int reach)
{
    std::uint32_t vertices = 0;
    for (const Corners& f : faces)
        for (std::uint32_t v : f)
            vertices = std::max(vertices, v + 1);
    std::vector<std::vector<std::uint32_t>> adjacency(vertices);
    std::vector<std::vector<std::size_t>> around(vertices);
    double length = 0.0;
    std::size_t edge_uses = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Corners& c = faces[f];
        for (std::size_t k = 0; k < c.size(); ++k) {
            const std::uint32_t x = c[k], y = c[(k + 1) % c.size()];
            around[x].push_back(f);
            if (x == y)
                continue;
            adjacency[x].push_back(y);
            adjacency[y].push_back(x);
            // An edge shared by two faces is added twice, to the length and to the count alike, so
            // in the mean it weighs double against an edge with one face.
            length += double((point(x) - point(y)).norm());
            ++edge_uses;
        }
    }
    std::vector<std::uint32_t> used;
    for (std::uint32_t v = 0; v < vertices; ++v) {
        auto& next = adjacency[v];
        // Neighbouring faces enter the same edge again. The repeats are removed before the
        // searches, which would otherwise scan each neighbour several times.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (!around[v].empty())
            used.push_back(v);
    }
    if (used.empty() || edge_uses == 0 || input.triangles.rows() != 3)
        return {};
    const float h = float(length / double(edge_uses));
    if (!(h > 0.0f))
        return {};

    const PointGrid grid(used, point, h);
    const Eigen::Index input_vertices = input.positions.cols();
    std::vector<std::uint32_t> image(std::size_t(input_vertices), std::numeric_limits<std::uint32_t>::max());
    // Each input vertex belongs to several triangles, so its nearest surface vertex is looked up
    // on first use and kept. The numeric maximum marks one not looked up yet.
    const auto image_of = [&](std::uint32_t u) {
        if (image[u] == std::numeric_limits<std::uint32_t>::max())
            image[u] = grid.nearest(input.positions.col(u), 3);
        return image[u];
    };

    struct GapPair
    {
        float gap;
        std::size_t a, b;
    };
    std::vector<GapPair> candidates;
    std::set<std::pair<std::uint32_t, std::uint32_t>> tried;
    Neighbourhoods near(adjacency);
    for (Eigen::Index t = 0; t < input.triangles.cols(); ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = input.triangles(k, t), w = input.triangles((k + 1) % 3, t);
            if (u >= input_vertices || w >= input_vertices)
                continue;
            const std::uint32_t x = image_of(u), y = image_of(w);
            if (x >= vertices || y >= vertices || x == y)
                continue;
            // Many input edges map to the same two surface vertices. Only the first, in either
            // direction, is tested, as the search and the face pairs would come out the same.
            if (!tried.insert({std::min(x, y), std::max(x, y)}).second)
                continue;
            bool close = false;
            near.within(x, reach, [&](std::uint32_t z) { close = close || z == y; });
            if (close)
                continue;
            // The two faces that face each other across the shortest gap, which lies inside the input
            // (a stump's cap facing the other's); failing those, the two that face away from each other
            // across the shortest gap outside the input (the front and back of a plate over a hole).
            GapPair toward{std::numeric_limits<float>::infinity(), 0, 0}, away = toward;
            for (std::size_t fa : around[x])
                for (std::size_t fb : around[y]) {
                    const Eigen::Vector3f ca = face_centre(faces[fa], point), cb = face_centre(faces[fb], point);
                    const Eigen::Vector3f na = face_normal(faces[fa], point), nb = face_normal(faces[fb], point);
                    const Eigen::Vector3f d = cb - ca;
                    const float gap = d.norm();
                    // Cosines between each normal and the direction to the other face, both
                    // positive when the faces look at each other. If the centres coincide, as for
                    // one face paired with itself, or a normal is zero, the values are NaN and
                    // both tests below fail.
                    const float ta = na.dot(d) / (na.norm() * gap), tb = -nb.dot(d) / (nb.norm() * gap);
                    if (ta > kCutFacing && tb > kCutFacing && gap < toward.gap)
                        toward = {gap, fa, fb};
                    // The inside test stands last, so it is asked only for a pair that would
                    // otherwise replace the best one.
                    if (-ta > kCutFacing && -tb > kCutFacing && gap < away.gap && !input.inside(0.5f * (ca + cb)))
                        away = {gap, fa, fb};
                }
            // Facing faces count only if the input has material midway between x and y. Two walls
            // looking at each other across an open slot fail this, and the pair that looks away is
            // then tried instead.
            if (toward.gap < std::numeric_limits<float>::infinity() && input.inside(0.5f * (point(x) + point(y))))
                candidates.push_back(toward);
            else if (away.gap < std::numeric_limits<float>::infinity())
                candidates.push_back(away);
        }
    // The shortest gaps choose first. The stable sort keeps equal gaps in the order of the input's
    // triangles, so the result is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const GapPair& p, const GapPair& q) { return p.gap < q.gap; });
    std::vector<FacePair> pairs;
    std::vector<bool> blocked(vertices, false);
    for (const GapPair& c : candidates) {
        const auto free = [&](std::size_t f) {
            return std::none_of(faces[f].begin(), faces[f].end(), [&](std::uint32_t v) { return blocked[v]; });
        };
        if (!free(c.a) || !free(c.b))
            continue;
        pairs.push_back({c.a, c.b});
        // One cut is crossed by many input edges and gives many nearly equal pairs. Blocking the
        // vertices within three edges of both faces leaves one pair for that place and keeps the
        // next tube clear of it.
        for (std::size_t f : {c.a, c.b})
            for (std::uint32_t v : faces[f])
                near.within(v, 3, [&](std::uint32_t z) { blocked[z] = true; });
    }
    return pairs;
}

// Gives the loop of vertices round centre, in the direction in which the fan's faces run their
// outer edges, so a ring built on it can take the place of those faces. Empty unless the faces
// close into exactly one loop round centre.
Corners fan_rim(std::uint32_t centre, const std::vector<const Corners*>& fan)
{
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    for (const Corners* face : fan) {
        const Corners& f = *face;
        const auto at = std::find(f.begin(), f.end(), centre);
        if (at == f.end())
            return {};
        const std::size_t k = std::size_t(at - f.begin());
        // Links each outer corner to the one after it: quads (c, p, q, r) and (c, r, s, p) give p
        // to q to r to s to p, a rim of four. A corner with two successors means that the faces
        // overlap or disagree in direction, and the fan is refused.
        for (std::size_t s = 1; s + 1 < f.size(); ++s)
            if (!next.emplace(f[(k + s) % f.size()], f[(k + s + 1) % f.size()]).second)
                return {};
    }
    if (next.empty())
        return {};
    Corners rim;
    const std::uint32_t first = next.begin()->first;
    // The bound on the rim's size ends the walk even if the links run into a loop that misses the
    // first corner. A corner without a successor means an open fan, with centre on a border.
    for (std::uint32_t at = first; rim.size() <= next.size();) {
        rim.push_back(at);
        const auto it = next.find(at);
        if (it == next.end())
            return {};
        at = it->second;
        if (at == first)
            break;
    }
    // Fewer corners than links means that the faces form more than one loop, as where two fans
    // meet only at centre.
    if (rim.size() != next.size() || std::count(rim.begin(), rim.end(), centre) > 0)
        return {};
    // The walk began wherever the hash map did. Starting at the smallest index makes the rim the
    // same on every run.
    std::rotate(rim.begin(), std::min_element(rim.begin(), rim.end()), rim.end());
    return rim;
}

namespace {

// A hole with more than kTrimmedRim times the corners of the hole it is joined to is cut down to a rim
// of the other's size before the ring is made, and the rest of it is closed as a hole of its own: a ring
// between rims that different in size fans its wide steps round the small rim's corners and stretches
// its quads across the large hole (the candle stand at 2000 faces: a hole of 106 corners along the rod
// joined to one of 16 gave a corner 51 quads).
constexpr std::size_t kTrimmedRim = 2;

// The run of as many corners of large as small has, closed by the edge from its last corner back to its
// first, nearest to small (least sum of squared distances to small's centre): its corners keep large's
// order, so the closing faces of what is left of large run the chord the other way. Large itself where
// no run is sound (a corner repeated, a chord along an edge the surface has).
Corners trimmed_rim(const Corners& large, const Corners& small, const PointOf& point,
                    const std::unordered_set<std::uint64_t>& edges)
{
    // With n corners cut down to k, the rest keeps n - k + 2, as both ends of the run belong to
    // both loops: 20 and 6 leave 16. Two even rims thus leave an even hole, which quads can still
    // close.
    const std::size_t n = large.size(), k = small.size();
    if (k < 4 || n < k + 2 || std::unordered_set<std::uint32_t>(large.begin(), large.end()).size() != n)
        return large;
    const Eigen::Vector3f centre = rim_centre(small, point);
    std::vector<float> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = (point(large[i]) - centre).squaredNorm();
    float best = std::numeric_limits<float>::infinity();
    std::size_t best_start = n;
    for (std::size_t s = 0; s < n; ++s) {
        const std::uint32_t first = large[s], last = large[(s + k - 1) % n];
        // The chord would become a new edge between these two corners, so a run whose ends already
        // share an edge is passed over.
        if (edges.count(undirected_edge_key(first, last)))
            continue;
        float sum = 0.0f;
        for (std::size_t i = 0; i < k; ++i)
            sum += d[(s + i) % n];
        if (sum < best) {
            best = sum;
            best_start = s;
        }
    }
    if (best_start == n)
        return large;
    Corners run;
    for (std::size_t i = 0; i < k; ++i)
        run.push_back(large[(best_start + i) % n]);
    return run;
}

} // namespace

// Picks up to as many tubes as the surface lacks handles, greedily by cost. It can return fewer,
// when candidates run out, touch a tube already chosen or give no sound ring. The plans name the
// faces to remove and the ring to add; the caller's surface is only read.
std::vector<TubePlan> plan_handle_tubes(const HandleSurface& surface, long input_euler)
{
    // Counts each hole as closed by one face, which adds 1 to the Euler characteristic, and each
    // tube lowers that closed total by 2. A surface of Euler characteristic 0 with two holes
    // against an input of 0 has a surplus of 2, so one tube is wanted. An odd surplus cannot be
    // made up by tubes, and nothing is planned.
    const long surplus = surface.euler + long(surface.holes.size()) - input_euler;
    if (surplus < 2 || surplus % 2 != 0)
        return {};
    const std::size_t wanted = std::size_t(surplus / 2);
    const PointOf& point = surface.point;

    std::uint32_t vertices = 0;
    for (const Corners& f : surface.faces)
        for (std::uint32_t v : f)
            vertices = std::max(vertices, v + 1);
    // A split vertex may have no face left, yet it is used as an index into around below, so the
    // pairs count towards the size as well.
    for (const auto& [v, copy] : surface.split_pairs)
        vertices = std::max({vertices, v + 1, copy + 1});
    std::unordered_set<std::uint64_t> edges;
    // Tubes are planned only between rims of one connected piece. Between two pieces a tube would
    // merge them without adding a handle, though the Euler characteristic would fall by the same
    // 2.
    UnionFind pieces(vertices);
    std::vector<std::vector<std::size_t>> around(vertices);
    for (std::size_t f = 0; f < surface.faces.size(); ++f) {
        const Corners& c = surface.faces[f];
        for (std::size_t k = 0; k < c.size(); ++k) {
            edges.insert(undirected_edge_key(c[k], c[(k + 1) % c.size()]));
            pieces.unite(c[0], c[k]);
            around[c[k]].push_back(f);
        }
    }
    std::unordered_set<std::uint32_t> on_hole;
    for (const Corners& loop : surface.holes)
        on_hole.insert(loop.begin(), loop.end());

    struct TubeCandidate
    {
        float cost;
        TubePlan plan;
        Corners touched; // vertices no other tube may use
        bool holes = false;
    };
    std::vector<TubeCandidate> candidates;
    // A vertex and its copy: both fans are removed and the tube joins the rims they leave, so the
    // two centres drop out of the surface.
    for (const auto& [v, copy] : surface.split_pairs) {
        Corners rims[2];
        bool sound = true;
        for (int side = 0; side < 2 && sound; ++side) {
            const std::uint32_t centre = side == 0 ? v : copy;
            std::vector<const Corners*> fan;
            for (std::size_t f : around[centre])
                fan.push_back(&surface.faces[f]);
            rims[side] = fan_rim(centre, fan);
            // For quads both rims must be even, which also makes their difference even, as
            // ring_faces needs for its steps of two. A rim that meets a hole or either centre is
            // refused, since the fans' removal would then run into that hole or into each other.
            sound = !rims[side].empty() && (!surface.quads_only || rims[side].size() % 2 == 0);
            for (std::uint32_t r : rims[side])
                sound = sound && !on_hole.count(r) && r != v && r != copy;
        }
        if (!sound || pieces.find(rims[0][0]) != pieces.find(rims[1][0]))
            continue;
        const float apart = (rim_centre(rims[0], point) - rim_centre(rims[1], point)).norm();
        const float size = rim_radius(rims[0], point) + rim_radius(rims[1], point);
        // Lies between 0 and 1, so split pairs come before hole pairs, which start at 1. Rims 1
        // apart with radii that sum to 3 cost 1 / 4 = 0.25. Two rims shrunk to the same point cost
        // 0 rather than 0 / 0.
        const float cost = apart + size > 0.0f ? apart / (apart + size) : 0.0f;
        TubeCandidate c{cost, {rims[0], rims[1], around[v], {}}, {v, copy}};
        c.plan.removed.insert(c.plan.removed.end(), around[copy].begin(), around[copy].end());
        for (const Corners* rim : {&rims[0], &rims[1]})
            c.touched.insert(c.touched.end(), rim->begin(), rim->end());
        candidates.push_back(std::move(c));
    }
    const std::vector<Corners>& holes = surface.holes;
    for (std::size_t i = 0; i < holes.size(); ++i)
        for (std::size_t j = i + 1; j < holes.size(); ++j) {
            if (pieces.find(holes[i][0]) != pieces.find(holes[j][0]))
                continue;
            const float apart = (rim_centre(holes[i], point) - rim_centre(holes[j], point)).norm();
            const float size = rim_radius(holes[i], point) + rim_radius(holes[j], point);
            if (!(apart <= kHoleReach * size))
                continue;
            // From 1 up to 1 + kHoleReach: holes 3 apart with radii that sum to 2 cost 2.5. The
            // lower bound on size avoids 0 / 0 for two holes without extent at the same point,
            // which pass the test above.
            const float cost = 1.0f + apart / std::max(size, std::numeric_limits<float>::min());
            TubeCandidate c{cost, {holes[i], holes[j], {}, {}}, holes[i], true};
            c.touched.insert(c.touched.end(), holes[j].begin(), holes[j].end());
            candidates.push_back(std::move(c));
        }
    if (surface.cut_pairs)
        for (std::size_t i = 0; i < surface.cut_pairs->size(); ++i) {
            // Here the two faces themselves are the rims: they are removed and the ring runs their
            // edges in the same direction as they did, so the neighbouring faces still match.
            const auto [fa, fb] = (*surface.cut_pairs)[i];
            const Corners& a = surface.faces[fa];
            const Corners& b = surface.faces[fb];
            if (a.empty() || b.empty() || (surface.quads_only && (a.size() % 2 != 0 || b.size() % 2 != 0)) ||
                pieces.find(a[0]) != pieces.find(b[0]))
                continue;
            const auto near_hole = [&](std::uint32_t x) { return on_hole.count(x) > 0; };
            if (std::any_of(a.begin(), a.end(), near_hole) || std::any_of(b.begin(), b.end(), near_hole))
                continue;
            // After every hole pair (whose costs stay below 1 + kHoleReach), in the given order.
            TubeCandidate c{2.0f + kHoleReach + float(i), {a, b, {fa, fb}, {}}, a};
            c.touched.insert(c.touched.end(), b.begin(), b.end());
            candidates.push_back(std::move(c));
        }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TubeCandidate& x, const TubeCandidate& y) { return x.cost < y.cost; });

    std::unordered_set<std::uint32_t> taken;
    std::vector<TubePlan> plans;
    // Touched vertices cover the rims and the corners of removed faces, so accepted tubes stay
    // apart. A candidate that fails below marks nothing, and its vertices stay free for dearer
    // ones.
    for (TubeCandidate& c : candidates) {
        if (plans.size() == wanted)
            break;
        const auto is_taken = [&taken](std::uint32_t x) { return taken.count(x) > 0; };
        if (std::any_of(c.touched.begin(), c.touched.end(), is_taken))
            continue;
        // Only the rim in the plan is cut down; touched still holds the whole of both holes, so no
        // other tube uses what is left of the larger one. The chord adds one edge and the leftover
        // hole one closing face, so the tube still lowers the closed total by 2.
        if (c.holes && surface.quads_only) {
            if (c.plan.a.size() > kTrimmedRim * c.plan.b.size())
                c.plan.a = trimmed_rim(c.plan.a, c.plan.b, point, edges);
            else if (c.plan.b.size() > kTrimmedRim * c.plan.a.size())
                c.plan.b = trimmed_rim(c.plan.b, c.plan.a, point, edges);
        }
        c.plan.ring = ring_faces(c.plan.a, c.plan.b, point, surface.quads_only);
        const std::unordered_set<std::uint32_t> on_a(c.plan.a.begin(), c.plan.a.end());
        // A rung along an edge the surface has would give that edge three faces.
        bool sound = !c.plan.ring.empty();
        for (const Corners& f : c.plan.ring)
            for (std::size_t k = 0; k < f.size(); ++k) {
                const std::uint32_t x = f[k], y = f[(k + 1) % f.size()];
                // An edge with one end on a and the other off it crosses between the rims. Edges
                // along a rim are expected to exist already, so only these are looked up.
                const bool rung = on_a.count(x) != on_a.count(y);
                sound = sound && x != y && !(rung && edges.count(undirected_edge_key(x, y)));
            }
        if (!sound)
            continue;
        taken.insert(c.touched.begin(), c.touched.end());
        // Later tubes and trimming chords must avoid the new edges too, so the accepted ring joins
        // the set at once.
        for (const Corners& f : c.plan.ring)
            for (std::size_t k = 0; k < f.size(); ++k)
                edges.insert(undirected_edge_key(f[k], f[(k + 1) % f.size()]));
        plans.push_back(std::move(c.plan));
    }
    return plans;
}

// Gives the faces with an edge whose ends lie near each other in space but far apart along the
// input, as when a face spans a gap between two parts. Each edge's ends are taken to the input by
// image_of and a path between them is sought there.
std::vector<std::size_t> faces_off_input(const std::vector<Corners>& faces, const PointOf& point,
                                         const InputTriangles& input, const ImageOf& image_of, float reach)
{
    double length = 0.0;
    std::size_t edge_uses = 0;
    for (const Corners& f : faces)
        for (std::size_t k = 0; k < f.size(); ++k) {
            const std::uint32_t x = f[k], y = f[(k + 1) % f.size()];
            if (x != y) {
                length += double((point(x) - point(y)).norm());
                ++edge_uses;
            }
        }
    const Eigen::Index input_vertices = input.positions.cols();
    if (edge_uses == 0 || input.triangles.rows() != 3 || input_vertices == 0)
        return {};
    const float h = float(length / double(edge_uses));
    if (!(h > 0.0f))
        return {};

    InputGraph graph(input);
    const auto joined = [&](std::uint32_t a, std::uint32_t b, float limit) {
        bool found = false;
        // The visitor sets found and stops the walk as soon as b is met, so a pair joined by a
        // short path costs little even under a large limit.
        graph.within(a, limit, [&](std::uint32_t u, float) { return !(found = u == b); });
        return found;
    };

    std::vector<std::size_t> off;
    // Remembers the answer for each undirected edge, so that a path is sought once although two
    // faces share the edge.
    std::unordered_map<std::uint64_t, bool> leaves;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Corners& c = faces[f];
        bool any = false;
        for (std::size_t k = 0; k < c.size() && !any; ++k) {
            const std::uint32_t x = c[k], y = c[(k + 1) % c.size()];
            if (x == y)
                continue;
            const auto [it, fresh] = leaves.try_emplace(undirected_edge_key(x, y), false);
            if (fresh) {
                const std::uint32_t a = image_of(x), b = image_of(y);
                // The path may be longer than the edge by reach mean edge lengths: with reach 4, h
                // = 1 and an edge of 1.5 the limit is 5.5. Ends without an input vertex, or with
                // the same one, are not counted as leaving.
                if (a < input_vertices && b < input_vertices && a != b)
                    it->second = !joined(a, b, reach * h + (point(x) - point(y)).norm());
            }
            any = it->second;
        }
        if (any)
            off.push_back(f);
    }
    return off;
}

namespace {

// The genus of a ball along a triangle surface: the triangles with every corner within radius of seed
// along its edges, as a patch of c pieces, Euler characteristic e and b boundary loops, have genus
// (2 c - e - b) / 2. near(u, d) is told each vertex of the ball and its distance.
class BallGenus
{
public:
    // The graph must be built from the same surface, as its triangle numbers index the columns
    // here. Both are held by reference and must outlive this object.
    BallGenus(const InputTriangles& surface, InputGraph& graph)
        : triangles_(surface.triangles), graph_(graph), in_ball_(graph.size(), false)
    {
    }

    // A flat disc has c = 1, e = 1, b = 1 and gives 0. A plain tube has e = 0 and b = 2 and also
    // gives 0, so a ball that merely wraps round a rod is not taken for a handle. A torus with one
    // opening has e = -1 and b = 1 and gives (2 + 1 - 1) / 2 = 1.
    template <typename Near> long operator()(std::uint32_t seed, float radius, const Near& near)
    {
        ball_.clear();
        graph_.within(seed, radius, [&](std::uint32_t u, float d) {
            ball_.push_back(u);
            in_ball_[u] = true;
            near(u, d);
            return true;
        });
        // The ball lists vertices, and a triangle is met from each of its corners. The set keeps
        // it once, which the face count and the edge uses below depend on.
        patch_.clear();
        for (std::uint32_t u : ball_)
            for (std::uint32_t t : graph_.triangles_at(u))
                if (in_ball_[triangles_(0, t)] && in_ball_[triangles_(1, t)] && in_ball_[triangles_(2, t)])
                    patch_.insert(t);
        // Clears only the ball's own marks, so the next call starts from an empty ball without a
        // pass over the whole surface.
        for (std::uint32_t u : ball_)
            in_ball_[u] = false;
        std::unordered_map<std::uint64_t, int> edge_uses;
        std::unordered_map<std::uint32_t, std::uint32_t> local;
        for (std::uint32_t t : patch_)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t u = triangles_(k, t), w = triangles_((k + 1) % 3, t);
                // Numbers the patch's vertices from 0 in the order met, so the two union-finds are
                // as large as the patch and not as the surface.
                local.try_emplace(u, std::uint32_t(local.size()));
                ++edge_uses[undirected_edge_key(u, w)];
            }
        UnionFind pieces(local.size()), loops(local.size());
        std::unordered_set<std::uint32_t> on_boundary;
        for (std::uint32_t t : patch_)
            for (int k = 1; k < 3; ++k)
                pieces.unite(local[triangles_(0, t)], local[triangles_(k, t)]);
        // An edge used by a single triangle of the patch lies on its border, and joining such
        // edges end to end gathers each border loop into one set.
        for (const auto& [key, uses] : edge_uses)
            if (uses == 1) {
                const std::uint32_t u = local[std::uint32_t(key >> 32)], w = local[std::uint32_t(key)];
                loops.unite(u, w);
                on_boundary.insert(u);
                on_boundary.insert(w);
            }
        long piece_count = 0, loop_count = 0;
        // Each set is counted at its root. An inner vertex is a root of its own in loops, so only
        // vertices on the boundary may count there.
        for (const auto& [u, i] : local) {
            piece_count += pieces.find(i) == i ? 1 : 0;
            loop_count += on_boundary.count(i) && loops.find(i) == i ? 1 : 0;
        }
        const long euler = long(local.size()) - long(edge_uses.size()) + long(patch_.size());
        return (2 * piece_count - euler - loop_count) / 2;
    }

private:
    const Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic>& triangles_;
    InputGraph& graph_;
    std::vector<bool> in_ball_;
    std::vector<std::uint32_t> ball_;
    std::unordered_set<std::uint32_t> patch_;
};

// The column of positions nearest to p (the first on a tie; none, numeric max, for no column).
std::uint32_t nearest_column(const Eigen::MatrixXf& positions, const Eigen::Vector3f& p)
{
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    float best_d = std::numeric_limits<float>::infinity();
    for (Eigen::Index v = 0; v < positions.cols(); ++v) {
        const float d = (positions.col(v) - p).squaredNorm();
        if (d < best_d) {
            best_d = d;
            best = std::uint32_t(v);
        }
    }
    return best;
}

} // namespace

// Tries balls of the given radius along the input and keeps the seeds whose ball holds genus, then
// thins them to one place for each group. A handle counts only if some tried ball holds it whole,
// so larger ones are left out by the radius.
std::vector<Eigen::Vector3f> small_input_handles(const InputTriangles& input, float radius)
{
    InputGraph graph(input);
    const std::size_t n = graph.size();
    if (n == 0 || !(radius > 0.0f))
        return {};
    struct Found
    {
        std::uint32_t seed;
        long genus;
    };
    std::vector<Found> found;
    std::vector<bool> covered(n, false);
    BallGenus genus_of(input, graph);
    for (std::uint32_t seed = 0; seed < n; ++seed) {
        if (covered[seed] || graph.triangles_at(seed).empty())
            continue;
        // Vertices within half the radius of a seed are not tried themselves: whatever lies within
        // half a radius of them also lies in this ball. This saves most balls on a finely divided
        // input.
        const long genus = genus_of(seed, radius, [&](std::uint32_t u, float d) {
            if (d <= 0.5f * radius)
                covered[u] = true;
        });
        if (genus > 0)
            found.push_back({seed, genus});
    }
    // One place for each group of balls that hold a handle: the seed of the ball of most genus (the first
    // on a tie), none within two radii of a place taken before.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.genus > b.genus; });
    std::vector<Eigen::Vector3f> places;
    for (const Found& f : found) {
        const Eigen::Vector3f p = input.positions.col(f.seed);
        // Distances here are straight, not along the surface. With radius 2, seeds in a line at 0,
        // 3 and 8 of genus 1, 2 and 1 are taken from the one at 3: 0 is only 3 away and dropped, 8
        // is 5 away and kept.
        if (std::none_of(places.begin(), places.end(), [&](const Eigen::Vector3f& q) { return (p - q).norm() < 2.0f * radius; }))
            places.push_back(p);
    }
    return places;
}

// Gives one genus for each place, in the order of places, as handles_the_surface_lacks reads the
// two lists by the same index. The ball starts from the input vertex nearest to the place; an
// input without vertices gives 0.
std::vector<long> input_genus_at(const InputTriangles& input, const std::vector<Eigen::Vector3f>& places, float radius)
{
    InputGraph graph(input);
    BallGenus genus_of(input, graph);
    std::vector<long> genus;
    for (const Eigen::Vector3f& p : places) {
        const std::uint32_t at = nearest_column(input.positions, p);
        genus.push_back(at < graph.size() ? genus_of(at, radius, [](std::uint32_t, float) {}) : 0);
    }
    return genus;
}

// Measures the genus of the surface in a ball at each place, as input_genus_at does for the input,
// and returns the places where it is smaller. The radius should be comparable with the one used
// there, or the two counts speak of different regions.
std::vector<Eigen::Vector3f> handles_the_surface_lacks(const std::vector<Corners>& faces, const PointOf& point,
                                                       const std::vector<Eigen::Vector3f>& places,
                                                       const std::vector<long>& input_genus, float radius)
{
    // The surface as triangles (each face a fan from its first corner) over its own vertices.
    std::uint32_t vertices = 0;
    std::size_t triangle_count = 0;
    for (const Corners& f : faces) {
        for (std::uint32_t v : f)
            vertices = std::max(vertices, v + 1);
        // A face of n corners gives n - 2 triangles, two for a quad. The count must agree with the
        // fan loop below, which fills exactly that many columns.
        triangle_count += f.size() >= 3 ? f.size() - 2 : 0;
    }
    Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic> triangles(3, Eigen::Index(triangle_count));
    // Indices that no face uses keep a position at infinity. Their distance to a place is then
    // never below the best, so nearest_column cannot choose them.
    Eigen::MatrixXf positions = Eigen::MatrixXf::Constant(3, Eigen::Index(vertices), std::numeric_limits<float>::infinity());
    Eigen::Index t = 0;
    for (const Corners& f : faces)
        for (std::size_t k = 1; k + 1 < f.size(); ++k)
            triangles.col(t++) << f[0], f[k], f[k + 1];
    for (const Corners& f : faces)
        for (std::uint32_t v : f) {
            const Eigen::Vector3f p = point(v);
            for (int a = 0; a < 3; ++a)
                positions(a, Eigen::Index(v)) = p[a];
        }
    const InputTriangles surface{triangles, positions, {}};
    InputGraph graph(surface);
    BallGenus genus_of(surface, graph);
    std::vector<Eigen::Vector3f> lacking;
    for (std::size_t i = 0; i < places.size() && i < input_genus.size(); ++i) {
        // A place where the input's own ball shows no handle gives nothing to compare and is
        // passed over.
        if (input_genus[i] <= 0)
            continue;
        const std::uint32_t at = nearest_column(positions, places[i]);
        // A surface without any usable vertex lacks the handle as well, and the order of the tests
        // keeps genus_of from being called with an index past the graph.
        if (at >= graph.size() || genus_of(at, radius, [](std::uint32_t, float) {}) < input_genus[i])
            lacking.push_back(places[i]);
    }
    return lacking;
}

// For each place, tries rings between pairs of nearby faces and keeps the pair with the fewest
// ring faces that against reports, then the smaller distance. That is at most 4 * 16 = 64 rings
// for a place. Places are served in order, and one without a usable pair adds nothing, so the
// result can be shorter than places.
std::vector<FacePair> faces_at_small_handles(const std::vector<Corners>& faces, const PointOf& point,
                                             const std::vector<Eigen::Vector3f>& places, const FacesAgainst& against)
{
    std::vector<FacePair> pairs;
    std::vector<bool> used(faces.size(), false);
    std::vector<std::vector<std::size_t>> around;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::uint32_t v : faces[f]) {
            if (v >= around.size())
                around.resize(std::size_t(v) + 1);
            around[v].push_back(f);
        }
    std::vector<std::size_t> live;
    std::vector<Eigen::Vector3f> centres(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (!faces[f].empty()) {
            live.push_back(f);
            centres[f] = face_centre(faces[f], point);
        }
    for (const Eigen::Vector3f& p : places) {
        // The faces nearest to p (enough for both choices), nearest first.
        std::vector<std::pair<float, std::size_t>> by_distance;
        // Faces taken for an earlier place are left out, so no face is given to two tubes.
        for (std::size_t f : live)
            if (!used[f])
                by_distance.push_back({(centres[f] - p).squaredNorm(), f});
        const std::size_t looked_at = std::min(kSmallHandleLookedAt, by_distance.size());
        // Only the nearest few need an order. Entries compare by squared distance and then by face
        // index, so ties fall the same way each time.
        std::partial_sort(by_distance.begin(), by_distance.begin() + std::ptrdiff_t(looked_at), by_distance.end());
        by_distance.resize(looked_at);
        // The first count of those that the test allows.
        const auto nearest = [&](std::size_t count, const auto& allowed) {
            std::vector<std::pair<float, std::size_t>> kept;
            for (const auto& entry : by_distance)
                if (kept.size() < count && allowed(entry.second))
                    kept.push_back(entry);
            return kept;
        };
        struct Choice
        {
            std::size_t against = std::numeric_limits<std::size_t>::max();
            float distance = std::numeric_limits<float>::infinity();
            std::size_t a = 0, b = 0;
        } best;
        for (const auto& [da, a] : nearest(kSmallHandleFirstFaces, [](std::size_t) { return true; })) {
            // The ring's rungs join a's corners to b's: none may run along an edge the surface has.
            std::unordered_set<std::uint32_t> near_a(faces[a].begin(), faces[a].end());
            for (std::uint32_t v : faces[a])
                for (std::size_t g : around[v]) {
                    const Corners& f = faces[g];
                    const std::size_t k = std::size_t(std::find(f.begin(), f.end(), v) - f.begin());
                    near_a.insert(f[(k + 1) % f.size()]);
                    near_a.insert(f[(k + f.size() - 1) % f.size()]);
                }
            const auto apart = [&](std::size_t f) {
                return std::none_of(faces[f].begin(), faces[f].end(), [&](std::uint32_t v) { return near_a.count(v) > 0; });
            };
            for (const auto& [db, b] : nearest(kSmallHandleSecondFaces, apart)) {
                // Asks for quads only, so faces whose corner counts differ by an odd number give
                // an empty ring and are skipped.
                const std::vector<Corners> ring = ring_faces(faces[a], faces[b], point, true);
                if (ring.empty())
                    continue;
                const std::size_t n = std::size_t(std::count_if(ring.begin(), ring.end(), against));
                // The lists hold squared distances, so the roots are taken before adding. The sum
                // only decides between pairs with equally many faces against the input.
                const float d = std::sqrt(da) + std::sqrt(db);
                if (n < best.against || (n == best.against && d < best.distance))
                    best = {n, d, a, b};
            }
        }
        // Still at its starting value when no pair gave a ring; a and b would then both name face
        // 0.
        if (best.against == std::numeric_limits<std::size_t>::max())
            continue;
        // Marks both faces as used only after the whole search for this place, so the pairs
        // compared within one place are all drawn from the same list.
        used[best.a] = used[best.b] = true;
        pairs.push_back({best.a, best.b});
    }
    return pairs;
}

} // namespace Ostara
