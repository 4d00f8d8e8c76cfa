/*
 * Moves attribute values from the storage of a mesh before an operation onto its storage after it.
 * carry_attributes builds one Carry for the two meshes and makes two passes over the attributes:
 * the first rewrites the hard edges, the second the values, since the corner values are grouped by
 * the new hard edges. Elements judged kept copy their value by id; other triangles, vertices and
 * corners read from a nearby old triangle found through the search tree, and other edges are
 * tested against a SegmentGrid of the old marked edges. Carry builds its look-ups on first use and
 * shares them between attributes. New values are collected in fresh containers and swapped in
 * last, because the old ones are read until then.
 */
#include "attribute_carry.hh"

#include "triangle_search.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

namespace PFG::detail {

namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec lerp(const Vec& a, const Vec& b, double t) { return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])}; }

// Barycentric weights of the point of triangle (a, b, c) nearest to p.
std::array<double, 3> nearest_weights(const Vec& p, const Vec& a, const Vec& b, const Vec& c)
{
    // The plane is split into the regions nearest to a corner, a side or the interior, and the dot
    // products tell which one holds p. For a (0,0,0), b (2,0,0), c (0,2,0) and p (1,-1,0): d1 = 2,
    // d2 = -2, d3 = -2, d4 = -2, so vc = -8 and side ab is chosen with v = 2 / 4, giving weights
    // 0.5, 0.5, 0.
    const Vec ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // p lies behind a along both sides that leave it, so a itself is nearest.
    if (d1 <= 0.0 && d2 <= 0.0)
        return {1.0, 0.0, 0.0};
    const Vec bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return {0.0, 1.0, 0.0};
    // vc, vb and va are the unscaled weights of c, b and a. One that is zero or negative puts p on
    // or beyond the opposite side, and the two sign tests beside it check that p projects between
    // that side's ends.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        // d1 - d3 equals the squared length of ab, so v is the fraction of the way from a to b.
        const double v = d1 / (d1 - d3);
        return {1.0 - v, v, 0.0};
    }
    const Vec cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return {0.0, 0.0, 1.0};
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double w = d2 / (d2 - d6);
        return {1.0 - w, 0.0, w};
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        // d4 - d3 is the projection of p - b on bc and d5 - d6 that of p - c on cb; they add up to
        // the squared length of bc.
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {0.0, 1.0 - w, w};
    }
    const double denom = va + vb + vc;
    // Written as a negated comparison so that a NaN sum also ends here, with equal weights,
    // instead of being divided by.
    if (!(std::abs(denom) > 0.0))
        return {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    const double v = vb / denom, w = vc / denom;
    return {1.0 - v - w, v, w};
}

// Barycentric weights of p projected onto the plane of (a, b, c), not limited to the triangle: a linear
// field read just outside a triangle continues linearly. Far outside (a weight below -0.5) or on a
// degenerate triangle, the weights of the nearest point instead.
std::array<double, 3> plane_weights(const Vec& p, const Vec& a, const Vec& b, const Vec& c)
{
    // Solves the two by two system for the coordinates of p along ab and ac; the part of ap at
    // right angles to the plane drops out of the dot products.
    const Vec ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d00 = dot(ab, ab), d01 = dot(ab, ac), d11 = dot(ac, ac), d20 = dot(ap, ab), d21 = dot(ap, ac);
    const double denom = d00 * d11 - d01 * d01;
    // denom is the squared length of the cross product of ab and ac, near zero when the corners
    // are collinear or coincide. The negated test sends NaN the same way.
    if (!(denom > 1e-300))
        return nearest_weights(p, a, b, c);
    const double v = (d11 * d20 - d01 * d21) / denom, w = (d00 * d21 - d01 * d20) / denom;
    const std::array<double, 3> weights{1.0 - v - w, v, w};
    // With a (0,0,0), b (1,0,0), c (0,1,0), the point (1.2,0.1,0) has weights -0.3, 1.2, 0.1 and
    // is extrapolated, while (2,0,0) has -1, 2, 0 and falls back to corner b. The limit keeps a
    // distant point from amplifying differences between the corner values.
    if (weights[0] < -0.5 || weights[1] < -0.5 || weights[2] < -0.5)
        return nearest_weights(p, a, b, c);
    return weights;
}

double squared_distance_to_segment(const Vec& p, const Vec& a, const Vec& b)
{
    const Vec ab = sub(b, a);
    const double len2 = dot(ab, ab);
    // A segment of zero length has no direction to project on, so t stays 0 and the distance to a
    // is returned.
    const double t = len2 > 0.0 ? std::clamp(dot(sub(p, a), ab) / len2, 0.0, 1.0) : 0.0;
    const Vec d = sub(p, lerp(a, b, t));
    return dot(d, d);
}

// Segments of `before` in a uniform grid, for "does this point lie on one of them".
class SegmentGrid
{
public:
    // Files each segment under all cells its padded bounding box touches, so that a query has to
    // look in one cell only. The mesh is held by reference and must outlive the grid.
    SegmentGrid(const MeshData& mesh, const std::vector<std::uint64_t>& keys, double tolerance)
        : m_mesh(mesh), m_tolerance(tolerance)
    {
        double total = 0.0;
        for (std::uint64_t k : keys) {
            // A key with an end that is not a live vertex gives no segment.
            if (!mesh.is_vertex(key_low(k)) || !mesh.is_vertex(key_high(k)))
                continue;
            m_segments.emplace_back(key_low(k), key_high(k));
            total += std::sqrt(dot(sub(mesh.positions[key_low(k)], mesh.positions[key_high(k)]),
                                   sub(mesh.positions[key_low(k)], mesh.positions[key_high(k)])));
        }
        if (m_segments.empty())
            return;
        // Cells are as wide as the mean segment, so a typical segment covers few of them. The
        // floor of four tolerances stops the padding from spreading a short segment over many
        // cells.
        m_cell = std::max(total / double(m_segments.size()), 4.0 * tolerance);
        // Segments all of zero length with a zero tolerance give a cell size of 0, which cell()
        // could not divide by.
        if (!(m_cell > 0.0))
            m_cell = 1.0;
        for (std::uint32_t s = 0; s < m_segments.size(); ++s) {
            const Vec& a = mesh.positions[m_segments[s].first];
            const Vec& b = mesh.positions[m_segments[s].second];
            std::array<std::int64_t, 3> lo, hi;
            for (int k = 0; k < 3; ++k) {
                // The padding lets a point that is near a segment but across a cell border still
                // find it. With cells of 2 and tolerance 0.1, a segment from x = 1.95 to 3 covers
                // cells 0 to 1, so a point at x = 1.9 in cell 0 meets it.
                lo[k] = cell(std::min(a[k], b[k]) - tolerance);
                hi[k] = cell(std::max(a[k], b[k]) + tolerance);
            }
            for (auto x = lo[0]; x <= hi[0]; ++x)
                for (auto y = lo[1]; y <= hi[1]; ++y)
                    for (auto z = lo[2]; z <= hi[2]; ++z)
                        m_cells[key(x, y, z)].push_back(s);
        }
    }

    bool contains(const Vec& p) const
    {
        if (m_segments.empty())
            return false;
        const auto it = m_cells.find(key(cell(p[0]), cell(p[1]), cell(p[2])));
        if (it == m_cells.end())
            return false;
        const double t2 = m_tolerance * m_tolerance;
        // The cell only proposes candidates; the measured distance decides, and a distance equal
        // to the tolerance counts as on the segment.
        for (std::uint32_t s : it->second)
            if (squared_distance_to_segment(p, m_mesh.positions[m_segments[s].first],
                                            m_mesh.positions[m_segments[s].second]) <= t2)
                return true;
        return false;
    }

private:
    std::int64_t cell(double x) const { return std::int64_t(std::floor(x / m_cell)); }
    static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z)
    {
        // Each index keeps its low 21 bits, so -1 becomes 2097151 and cells 2097152 apart share an
        // entry. Such a clash adds candidates but no wrong answer, since contains() measures the
        // distance.
        return (std::uint64_t(x & 0x1FFFFF) << 42) | (std::uint64_t(y & 0x1FFFFF) << 21) | std::uint64_t(z & 0x1FFFFF);
    }

    const MeshData& m_mesh;
    double m_tolerance;
    double m_cell = 1.0;
    std::vector<std::pair<VERTEX_ID, VERTEX_ID>> m_segments;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_cells;
};

// body(begin, end) over [0, count) on the hardware threads; the first exception is rethrown here.
template <class Body>
void parallel_chunks(std::size_t count, const Body& body)
{
    // hardware_concurrency() may return 0 when the number is unknown; the outer max turns that
    // into one thread.
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), 16));
    // Small counts run on the calling thread, where starting workers would cost more than it
    // gains.
    if (count < 4096 || threads == 1) {
        body(std::size_t(0), count);
        return;
    }
    std::vector<std::thread> workers;
    // One slot per worker, so errors are stored without a lock.
    std::vector<std::exception_ptr> errors(threads);
    // Rounded up so that the chunks cover the whole range: 10000 items on 12 threads give chunks
    // of 834, and the last runs from 9174 to 10000, cut off by the min.
    const std::size_t chunk = (count + threads - 1) / threads;
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            try {
                body(std::min(count, i * chunk), std::min(count, (i + 1) * chunk));
            }
            catch (...) {
                // An exception leaving a thread's function would end the process through
                // std::terminate, so it is kept for the caller.
                errors[i] = std::current_exception();
            }
        });
    // All workers are joined before anything is rethrown, because they still use `body` and
    // `errors` by reference. The exception rethrown is the first in chunk order, not in time.
    for (auto& w : workers)
        w.join();
    for (auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

int corner_of(const Corners& c, VERTEX_ID v)
{
    for (int k = 0; k < 3; ++k)
        if (c[k] == v)
            return k;
    return -1;
}

bool same_corner_set(const Corners& a, const Corners& b)
{
    // Order is ignored: (1,2,3) matches (3,1,2) and also the flipped (1,3,2). Code that copies
    // per-corner data must therefore look the corner up by vertex. The test amounts to equal sets
    // as long as the corners of `a` are distinct.
    return corner_of(b, a[0]) >= 0 && corner_of(b, a[1]) >= 0 && corner_of(b, a[2]) >= 0;
}

// Shared look-ups of one carry.
struct Carry
{
    // Both meshes are borrowed and must stay unchanged while the Carry lives, as the cached
    // look-ups are not refreshed.
    const MeshData& before;
    const MeshData& after;
    double tolerance = 0.0;
    std::unique_ptr<TriangleSearch> search;
    // Maps the position of a triangle in the search tree to its id, since removed triangles are
    // left out of the tree. With live ids 0, 2 and 5, tree index 1 is triangle 2.
    std::vector<TRIANGLE_ID> search_ids;
    std::vector<std::uint64_t> after_edges; // distinct edge keys of the live triangles of `after`
    std::vector<std::vector<TRIANGLE_ID>> around; // per vertex id of `after`

    Carry(const MeshData& b, const MeshData& a) : before(b), after(a)
    {
        Vec lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        Vec hi{-lo[0], -lo[1], -lo[2]};
        for (VERTEX_ID v = 0; v < b.positions.size(); ++v)
            if (b.is_vertex(v))
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], b.positions[v][k]);
                    hi[k] = std::max(hi[k], b.positions[v][k]);
                }
        // lo above hi means that no live vertex was seen. Otherwise a box of 30 by 40 by 0 has the
        // diagonal 50 and a tolerance of 0.0005.
        tolerance = lo[0] <= hi[0] ? 1e-5 * std::sqrt(dot(sub(hi, lo), sub(hi, lo))) : 0.0;
    }

    bool triangle_kept(TRIANGLE_ID t) const
    {
        // `after` may have more triangle slots than `before`, so the id is checked against the old
        // size before it is used as an index.
        return t < before.triangles.size() && before.is_triangle(t) && after.is_triangle(t) &&
               same_corner_set(before.triangles[t], after.triangles[t]);
    }
    bool vertex_kept(VERTEX_ID v) const
    {
        // Positions are compared exactly: the smallest move makes the vertex count as moved, and
        // its values are then interpolated.
        return before.is_vertex(v) && after.is_vertex(v) && before.positions[v] == after.positions[v];
    }

    const TriangleSearch& tree()
    {
        // Needs at least one live triangle in `before`, as corners.front() is read below;
        // carry_attributes returns early when there is none.
        if (!search) {
            std::vector<std::array<Position, 3>> corners;
            for (TRIANGLE_ID t = 0; t < before.triangles.size(); ++t)
                if (before.is_triangle(t)) {
                    const auto& c = before.triangles[t];
                    corners.push_back({before.positions[c[0]], before.positions[c[1]], before.positions[c[2]]});
                    search_ids.push_back(t);
                }
            search = std::make_unique<TriangleSearch>(corners);
            // One query before any parallel ones: lazily built search structures are made here, alone.
            search->nearest(corners.front()[0]);
        }
        return *search;
    }

    TRIANGLE_ID nearest_triangle(const Vec& p) { return search_ids[tree().nearest(p).triangle]; }

    // Shared by every attribute of a kind: the before triangle under each new triangle's centroid, nearest
    // each moved vertex, and beside each new corner (INVALID_ID where the element is kept).
    std::vector<TRIANGLE_ID> centroid_sources, vertex_sources, corner_sources;

    Vec centroid(TRIANGLE_ID t) const
    {
        Vec c{0.0, 0.0, 0.0};
        for (VERTEX_ID v : after.triangles[t])
            for (int i = 0; i < 3; ++i)
                c[i] += after.positions[v][i] / 3.0;
        return c;
    }

    const std::vector<TRIANGLE_ID>& centroid_source()
    {
        if (centroid_sources.empty()) {
            // The tree has to exist before the workers start: nearest_triangle() calls tree() as
            // well, and several threads would otherwise build it at once.
            tree();
            // Sized before the parallel loop, so each worker writes its own elements and nothing
            // is reallocated. A filled list also marks the work as done for the next attribute.
            centroid_sources.assign(after.triangles.size(), INVALID_ID);
            parallel_chunks(after.triangles.size(), [&](std::size_t begin, std::size_t end) {
                for (TRIANGLE_ID t = TRIANGLE_ID(begin); t < end; ++t)
                    if (after.is_triangle(t) && !triangle_kept(t))
                        centroid_sources[t] = nearest_triangle(centroid(t));
            });
        }
        return centroid_sources;
    }

    const std::vector<TRIANGLE_ID>& vertex_source()
    {
        if (vertex_sources.empty()) {
            // Built ahead of the workers, as in centroid_source().
            tree();
            vertex_sources.assign(after.positions.size(), INVALID_ID);
            parallel_chunks(after.positions.size(), [&](std::size_t begin, std::size_t end) {
                for (VERTEX_ID v = VERTEX_ID(begin); v < end; ++v)
                    if (after.is_vertex(v) && !vertex_kept(v))
                        vertex_sources[v] = nearest_triangle(after.positions[v]);
            });
        }
        return vertex_sources;
    }

    const std::vector<TRIANGLE_ID>& corner_source()
    {
        if (corner_sources.empty()) {
            tree();
            corner_sources.assign(3 * after.triangles.size(), INVALID_ID);
            parallel_chunks(after.triangles.size(), [&](std::size_t begin, std::size_t end) {
                for (TRIANGLE_ID t = TRIANGLE_ID(begin); t < end; ++t) {
                    if (!after.is_triangle(t))
                        continue;
                    const bool kept = triangle_kept(t);
                    const Vec c = centroid(t);
                    for (int j = 0; j < 3; ++j) {
                        const VERTEX_ID v = after.triangles[t][j];
                        // At the vertex itself all old triangles meeting there are equally near,
                        // so the search point is moved a thousandth of the way to the centroid.
                        // With the vertex at x = 0 and the centroid at x = 10 it searches from x =
                        // 0.01, which picks the old triangle on this corner's side of a seam.
                        if (!(kept && vertex_kept(v)))
                            corner_sources[3 * std::size_t(t) + std::size_t(j)] = nearest_triangle(lerp(after.positions[v], c, 1e-3));
                    }
                }
            });
        }
        return corner_sources;
    }

    const std::vector<std::uint64_t>& edges()
    {
        if (after_edges.empty()) {
            for (TRIANGLE_ID t = 0; t < after.triangles.size(); ++t)
                if (after.is_triangle(t))
                    for (int k = 0; k < 3; ++k)
                        after_edges.push_back(edge_key(after.triangles[t][k], after.triangles[t][(k + 1) % 3]));
            // An edge shared by two triangles was pushed twice; sorting brings the copies together
            // for unique(). carry_marked() also passes this ascending order on to its result.
            std::sort(after_edges.begin(), after_edges.end());
            after_edges.erase(std::unique(after_edges.begin(), after_edges.end()), after_edges.end());
        }
        return after_edges;
    }

    const std::vector<TRIANGLE_ID>& triangles_around(VERTEX_ID v)
    {
        if (around.empty()) {
            around.resize(after.positions.size());
            // Triangles are visited by rising id, so each vertex's list is ascending too.
            for (TRIANGLE_ID t = 0; t < after.triangles.size(); ++t)
                if (after.is_triangle(t))
                    for (VERTEX_ID u : after.triangles[t])
                        around[u].push_back(t);
        }
        return around[v];
    }

    // The `after` edges that keep their key's entry of `marked` (both ends kept) or lie along `marked`.
    std::vector<std::uint64_t> carry_marked(const std::vector<std::uint64_t>& marked)
    {
        std::vector<std::uint64_t> result;
        if (marked.empty())
            return result;
        // `marked` must be ascending for the binary search below; the callers fill it from a
        // std::set or std::map, which iterate in key order.
        const SegmentGrid grid(before, marked, tolerance);
        for (std::uint64_t k : edges()) {
            const VERTEX_ID a = key_low(k), b = key_high(k);
            const bool kept = vertex_kept(a) && vertex_kept(b);
            // With both ends kept the key alone decides, so an edge between two unmoved vertices
            // is not marked merely for lying near a marked line.
            if (kept) {
                if (std::binary_search(marked.begin(), marked.end(), k))
                    result.push_back(k);
                continue;
            }
            const Vec& pa = after.positions[a];
            const Vec& pb = after.positions[b];
            // The midpoint rules out chords that cut a corner. With marked edges (0,0)-(1,0) and
            // (1,0)-(1,1), an edge from (0.5,0) to (1,0.5) has both ends on them, but its midpoint
            // (0.75,0.25) is 0.25 away from either.
            if (grid.contains(pa) && grid.contains(pb) && grid.contains(lerp(pa, pb, 0.5)))
                result.push_back(k);
        }
        return result;
    }

    // `carried` (the result of carry_marked, ascending) with the edges of `moved` added that lie within
    // its shift of `marked`.
    std::vector<std::uint64_t> add_moved(const std::vector<std::uint64_t>& marked, std::vector<std::uint64_t> carried,
                                         const MovedLines* moved)
    {
        if (moved == nullptr || moved->edges.empty() || marked.empty())
            return carried;
        // Same test as in carry_marked(), with the shift of the moved lines as the tolerance.
        const SegmentGrid grid(before, marked, moved->shift);
        // The first n entries are sorted and the ones appended below are not, so the binary search
        // is held to this prefix. A key repeated in `moved` can thus be added twice; the callers
        // put the result into a set or map, which drops repeats.
        const std::size_t n = carried.size();
        for (std::uint64_t k : moved->edges) {
            if (std::binary_search(carried.begin(), carried.begin() + std::ptrdiff_t(n), k))
                continue;
            const Vec& pa = after.positions[key_low(k)];
            const Vec& pb = after.positions[key_high(k)];
            if (grid.contains(pa) && grid.contains(pb) && grid.contains(lerp(pa, pb, 0.5)))
                carried.push_back(k);
        }
        std::sort(carried.begin(), carried.end());
        return carried;
    }
};

void carry_triangle_values(Carry& c, AttributeData& a)
{
    std::vector<std::uint32_t> values(c.after.triangles.size(), TRIANGLE_ATTRIBUTE_UNSIGNED::INVALID_VALUE);
    for (TRIANGLE_ID t = 0; t < c.after.triangles.size(); ++t) {
        if (!c.after.is_triangle(t))
            continue;
        if (c.triangle_kept(t)) {
            // The value array may be shorter than the number of triangle slots; ids past its end
            // count as never set.
            values[t] = t < a.triangle_values.size() ? a.triangle_values[t] : TRIANGLE_ATTRIBUTE_UNSIGNED::INVALID_VALUE;
            continue;
        }
        // Asked for only when a triangle is not kept, so a mesh whose live triangles are all kept
        // never builds the tree for this attribute.
        const TRIANGLE_ID source = c.centroid_source()[t];
        values[t] = source < a.triangle_values.size() ? a.triangle_values[source] : TRIANGLE_ATTRIBUTE_UNSIGNED::INVALID_VALUE;
    }
    a.triangle_values.swap(values);
}

void carry_vertex_floats(Carry& c, AttributeData& a)
{
    const std::size_t n = c.after.positions.size();
    std::vector<float> values(n, 0.0f);
    std::vector<std::uint8_t> has(n, 0);
    // A vertex past the end of the old array has no value, the same as one whose byte is 0.
    auto has_before = [&](VERTEX_ID v) { return v < a.vertex_has.size() && a.vertex_has[v] != 0; };
    for (VERTEX_ID v = 0; v < n; ++v) {
        if (!c.after.is_vertex(v))
            continue;
        if (c.vertex_kept(v)) {
            if (has_before(v)) {
                values[v] = a.vertex_values[v];
                has[v] = 1;
            }
            continue;
        }
        const Vec& p = c.after.positions[v];
        const auto& k = c.before.triangles[c.vertex_source()[v]];
        const auto w = nearest_weights(p, c.before.positions[k[0]], c.before.positions[k[1]], c.before.positions[k[2]]);
        // Corners without a value are left out and the rest is rescaled by the weight they hold.
        // With weights 0.5, 0.3, 0.2 and values 10, 20 and none, the result is 11 / 0.8 = 13.75.
        double sum = 0.0, weight = 0.0;
        for (int i = 0; i < 3; ++i)
            if (has_before(k[i])) {
                sum += w[i] * double(a.vertex_values[k[i]]);
                weight += w[i];
            }
        if (weight > 0.0) {
            values[v] = float(sum / weight);
            has[v] = 1;
        }
        else if (has_before(k[0]) || has_before(k[1]) || has_before(k[2])) {
            // The corners that have values carry no weight here, for example when the nearest
            // point is a corner without one. The first corner with a value is taken, so the vertex
            // does not end up empty beside known values.
            for (int i = 0; i < 3; ++i)
                if (has_before(k[i])) {
                    values[v] = a.vertex_values[k[i]];
                    has[v] = 1;
                    break;
                }
        }
    }
    a.vertex_values.swap(values);
    a.vertex_has.swap(has);
}

void carry_corner_triples(Carry& c, AttributeData& a)
{
    const std::size_t corners = 3 * c.after.triangles.size();
    std::vector<std::array<float, 3>> values(corners, {0.0f, 0.0f, 0.0f});
    std::vector<std::uint8_t> has(corners, 0); // 0 none, 1 computed, 2 kept
    auto before_has = [&](std::size_t at) { return at < a.corner_has.size() && a.corner_has[at] != 0; };

    for (TRIANGLE_ID t = 0; t < c.after.triangles.size(); ++t) {
        if (!c.after.is_triangle(t))
            continue;
        const auto& k = c.after.triangles[t];
        const bool kept = c.triangle_kept(t);
        for (int j = 0; j < 3; ++j) {
            const VERTEX_ID v = k[j];
            const std::size_t at = 3 * std::size_t(t) + std::size_t(j);
            if (kept && c.vertex_kept(v)) {
                // The corner order may have changed while the triangle counts as kept, so the old
                // slot is found by vertex. If triangle 4 went from (7,8,9) to (8,9,7), vertex 7
                // moves from slot 12 to slot 14.
                const std::size_t from = 3 * std::size_t(t) + std::size_t(corner_of(c.before.triangles[t], v));
                if (before_has(from)) {
                    values[at] = a.corner_values[from];
                    has[at] = 2;
                }
                continue;
            }
            // The before triangle beside v toward this corner's triangle, read at v.
            const Vec& p = c.after.positions[v];
            const TRIANGLE_ID source = c.corner_source()[at];
            const auto& s = c.before.triangles[source];
            // The source was found from the shifted point, but the value is read at the vertex
            // itself, which may lie slightly outside that triangle; hence plane_weights() and not
            // nearest_weights().
            const auto w = plane_weights(p, c.before.positions[s[0]], c.before.positions[s[1]], c.before.positions[s[2]]);
            double sum[3] = {0.0, 0.0, 0.0};
            double weight = 0.0;
            int any = -1;
            for (int i = 0; i < 3; ++i) {
                const std::size_t from = 3 * std::size_t(source) + std::size_t(i);
                if (!before_has(from))
                    continue;
                any = i;
                weight += w[i];
                for (int x = 0; x < 3; ++x)
                    sum[x] += w[i] * double(a.corner_values[from][x]);
            }
            // Weights may be negative here, so corners with values can still sum to zero or less.
            // With weights -0.3, 1.2, 0.1 and a value on the first corner alone, the sum is -0.3
            // and that corner's value is copied below instead.
            if (weight > 0.0) {
                values[at] = {float(sum[0] / weight), float(sum[1] / weight), float(sum[2] / weight)};
                has[at] = 1;
            }
            else if (any >= 0) {
                values[at] = a.corner_values[3 * std::size_t(source) + std::size_t(any)];
                has[at] = 1;
            }
        }
    }

    // One value per wedge of `after`.
    std::vector<std::uint8_t> done(corners, 0);
    for (VERTEX_ID v = 0; v < c.after.positions.size(); ++v) {
        if (!c.after.is_vertex(v))
            continue;
        const auto& around = c.triangles_around(v);
        for (TRIANGLE_ID t : around) {
            const std::size_t at = 3 * std::size_t(t) + std::size_t(corner_of(c.after.triangles[t], v));
            if (done[at])
                continue;
            // a.hard_edges already holds keys of `after` at this point, set by the first pass of
            // carry_attributes(); with the old keys the wedges would be bounded wrongly.
            const auto wedge = wedge_of(c.after, a, around, t, v);
            // `corners` is one past the last slot and stands for "none found".
            std::size_t chosen = corners;
            for (TRIANGLE_ID u : wedge) {
                const std::size_t x = 3 * std::size_t(u) + std::size_t(corner_of(c.after.triangles[u], v));
                // A kept value beats a computed one, and among equals the lowest slot wins, so the
                // choice does not depend on the order in which the wedge lists its triangles. Of
                // slots 5 (computed), 11 and 14 (both kept), 11 is chosen.
                if (has[x] != 0 && (chosen == corners || has[x] > has[chosen] ||
                                    (has[x] == has[chosen] && x < chosen)))
                    chosen = x;
            }
            for (TRIANGLE_ID u : wedge) {
                const std::size_t x = 3 * std::size_t(u) + std::size_t(corner_of(c.after.triangles[u], v));
                // The whole wedge is marked, so its other triangles are skipped when the outer
                // loop reaches them. A wedge in which no corner has a value stays without one.
                done[x] = 1;
                if (chosen != corners && x != chosen) {
                    values[x] = values[chosen];
                    has[x] = 1;
                }
            }
        }
    }
    // The difference between kept and computed matters only while choosing; the stored byte just
    // says whether there is a value.
    for (auto& h : has)
        h = h != 0 ? 1 : 0;
    a.corner_values.swap(values);
    a.corner_has.swap(has);
}

} // namespace

// The result is ascending and without repeats, though several attributes may mark the same edge.
// Hard edges of the single-float kind are not included.
std::vector<std::uint64_t> hard_edge_constraints(const std::vector<AttributeData>& attributes)
{
    std::vector<std::uint64_t> keys;
    for (const AttributeData& a : attributes) {
        if (a.kind == ATTRIBUTE_VERTEX_3F)
            keys.insert(keys.end(), a.hard_edges.begin(), a.hard_edges.end());
        if (a.kind == ATTRIBUTE_EDGE_UNSIGNED)
            for (const auto& [k, value] : a.edge_values)
                if (value == 1)
                    keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Works in place, one attribute after another. If an exception leaves it midway, some attributes
// may already be carried and others not, so a caller that has to go back needs its own copy.
void carry_attributes(const MeshData& before, const MeshData& after, std::vector<AttributeData>& attributes,
                      const MovedLines* moved)
{
    // Without old triangles there is nothing to read from, and the attributes stay exactly as they
    // were, their arrays not resized to `after`.
    if (attributes.empty() || before.live_triangles == 0)
        return;
    // One Carry serves all attributes, so the tree and the source lists are computed at most once
    // however many attributes there are.
    Carry c(before, after);
    // Hard edges first: float-triple wedges of `after` are bounded by them.
    for (AttributeData& a : attributes) {
        if (!a.is_vertex_kind())
            continue;
        const std::vector<std::uint64_t> marked(a.hard_edges.begin(), a.hard_edges.end());
        const auto carried = c.add_moved(marked, c.carry_marked(marked), moved);
        a.hard_edges = std::set<std::uint64_t>(carried.begin(), carried.end());
        // The counts are indexed by vertex id, so they are rebuilt for the new edges and the new
        // number of slots.
        a.count_hard_vertices(after.positions.size());
    }
    for (AttributeData& a : attributes) {
        switch (a.kind) {
        case ATTRIBUTE_TRIANGLE_UNSIGNED:
            carry_triangle_values(c, a);
            break;
        case ATTRIBUTE_VERTEX_F:
            carry_vertex_floats(c, a);
            break;
        case ATTRIBUTE_VERTEX_3F:
            carry_corner_triples(c, a);
            break;
        case ATTRIBUTE_EDGE_UNSIGNED: {
            std::vector<std::uint64_t> marked;
            // Only value 1 marks a feature line; other values pass through the exact-key loop
            // below and are lost on edges with a moved or new end.
            for (const auto& [k, value] : a.edge_values)
                if (value == 1)
                    marked.push_back(k);
            std::map<std::uint64_t, std::uint32_t> values;
            // Edges kept whole keep any value they had.
            for (std::uint64_t k : c.edges())
                if (c.vertex_kept(key_low(k)) && c.vertex_kept(key_high(k))) {
                    const auto it = a.edge_values.find(k);
                    if (it != a.edge_values.end())
                        values.emplace(k, it->second);
                }
            // emplace() does not overwrite, so an edge copied above keeps its value: one holding 5
            // stays 5 even if it is also listed among the moved edges.
            for (std::uint64_t k : c.add_moved(marked, c.carry_marked(marked), moved))
                values.emplace(k, 1u);
            a.edge_values.swap(values);
            break;
        }
        }
    }
}

} // namespace PFG::detail
