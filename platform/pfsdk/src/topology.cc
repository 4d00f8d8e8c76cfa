/*
 * Works out how a set of triangles hangs together from their sides alone. The sides are sorted by
 * a key that ignores direction, so triangles sharing a side stand next to each other as a run of
 * equal keys. The length of a run then decides: one means border, two or more connects pieces, and
 * for the fans a run above two gets special pairing. Union-find turns these pairwise joins into
 * groups, and because the smallest index is always the root, groups can be numbered in a single
 * ascending pass. Border sides can be chained further into vertex loops.
 */
#include "topology.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace PFG::detail {

DisjointSets::DisjointSets(std::size_t n) : m_parent(n) { std::iota(m_parent.begin(), m_parent.end(), std::size_t(0)); }

// The first loop finds the root, the second points every element on the way straight at it, so
// later lookups are short. With parents 3 -> 2 -> 1 -> 0, `find(3)` returns 0 and leaves both 3
// and 2 pointing at 0.
std::size_t DisjointSets::find(std::size_t i)
{
    std::size_t root = i;
    while (m_parent[root] != root)
        root = m_parent[root];
    while (m_parent[i] != root) {
        const std::size_t next = m_parent[i];
        m_parent[i] = root;
        i = next;
    }
    return root;
}

void DisjointSets::join(std::size_t a, std::size_t b)
{
    // Only roots may be linked: changing the parent of an inner element would cut it off from the
    // rest of its set.
    a = find(a);
    b = find(b);
    if (a != b)
        m_parent[std::max(a, b)] = std::min(a, b); // the smaller index stays the root
}

// Half the length of the cross product of two sides; corners (0,0,0), (3,0,0), (0,4,0) give a
// normal of length 12 and an area of 6. Liveness is not checked here.
double triangle_area(const MeshData& data, TRIANGLE_ID t)
{
    const auto& a = data.positions[data.triangles[t][0]];
    const auto& b = data.positions[data.triangles[t][1]];
    const auto& c = data.positions[data.triangles[t][2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

std::vector<Side> sorted_sides(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
{
    // Sorted as (key, triangle, position) records, so that no comparison recomputes a key.
    struct Entry
    {
        std::uint64_t key;
        TRIANGLE_ID triangle;
        // The key has lost the direction of the side, so the corner is kept to rebuild from -> to
        // after sorting.
        std::uint32_t corner;
        bool operator<(const Entry& other) const
        {
            return key != other.key ? key < other.key : triangle < other.triangle;
        }
    };
    std::vector<Entry> entries;
    entries.reserve(3 * triangles.size());
    for (TRIANGLE_ID t : triangles) {
        if (!data.is_triangle(t))
            continue;
        const Corners& c = data.triangles[t];
        // Triangle (5, 2, 8) gives the sides 5 -> 2, 2 -> 8 and 8 -> 5; a neighbour passing 2 -> 5
        // gets the same key as the first.
        for (std::uint32_t k = 0; k < 3; ++k)
            entries.push_back({Side{c[k], c[(k + 1) % 3], t}.key(), t, k});
    }
    std::sort(entries.begin(), entries.end());
    std::vector<Side> sides;
    sides.reserve(entries.size());
    for (const Entry& e : entries) {
        const Corners& c = data.triangles[e.triangle];
        sides.push_back({c[e.corner], c[(e.corner + 1) % 3], e.triangle});
    }
    return sides;
}

std::vector<std::vector<TRIANGLE_ID>> edge_pieces(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
{
    std::vector<TRIANGLE_ID> live;
    live.reserve(triangles.size());
    for (TRIANGLE_ID t : triangles)
        if (data.is_triangle(t))
            live.push_back(t);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    // Maps a triangle id to its rank in `live`, so the union-find needs only as many elements as
    // there are triangles: in {4, 7, 9}, id 9 is element 2.
    const auto index = [&](TRIANGLE_ID t) {
        return std::size_t(std::lower_bound(live.begin(), live.end(), t) - live.begin());
    };
    DisjointSets sets(live.size());
    const std::vector<Side> sides = sorted_sides(data, live);
    // Joining neighbours in the sorted list is enough for a side of three or more triangles, since
    // the joins chain up.
    for (std::size_t i = 1; i < sides.size(); ++i)
        if (sides[i].key() == sides[i - 1].key())
            sets.join(index(sides[i].triangle), index(sides[i - 1].triangle));
    // Roots are the smallest index of their set, so pieces come out by smallest id.
    std::vector<std::size_t> piece(live.size(), 0);
    std::vector<std::vector<TRIANGLE_ID>> pieces;
    for (std::size_t i = 0; i < live.size(); ++i) {
        // A root is never larger than its members, so its piece is already numbered when they come
        // up. If 4 and 9 of {4, 7, 9} share a side, the roots are 0, 1, 0 and the pieces {4, 9}
        // and {7}.
        const std::size_t root = sets.find(i);
        if (root == i) {
            piece[i] = pieces.size();
            pieces.emplace_back();
        }
        else {
            piece[i] = piece[root];
        }
        pieces[piece[i]].push_back(live[i]);
    }
    return pieces;
}

// The ids must be distinct: a triangle listed twice would enter its sides twice, and none of them
// would count as border.
std::vector<Side> border_sides(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
{
    const std::vector<Side> sides = sorted_sides(data, triangles);
    std::vector<Side> border;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].key() == sides[i].key())
            ++j;
        if (j - i == 1)
            border.push_back(sides[i]);
        i = j;
    }
    return border;
}

void side_loops(const std::vector<Side>& sides, std::vector<std::vector<VERTEX_ID>>& loops, std::vector<bool>& simple)
{
    loops.clear();
    simple.clear();
    std::map<VERTEX_ID, std::vector<VERTEX_ID>> next; // neighbours along the sides
    for (const Side& s : sides) {
        next[s.from].push_back(s.to);
        next[s.to].push_back(s.from);
    }
    // Taken from the map in ascending order, which the binary search in `index` needs.
    std::vector<VERTEX_ID> vertices;
    for (const auto& [v, n] : next)
        vertices.push_back(v);
    const auto index = [&](VERTEX_ID v) {
        return std::size_t(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin());
    };
    DisjointSets sets(vertices.size());
    for (const Side& s : sides)
        sets.join(index(s.from), index(s.to));
    std::vector<std::size_t> chain(vertices.size(), 0);
    std::vector<std::vector<VERTEX_ID>> members;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const std::size_t root = sets.find(i);
        if (root == i) {
            chain[i] = members.size();
            members.emplace_back();
        }
        else {
            chain[i] = chain[root];
        }
        members[chain[i]].push_back(vertices[i]);
    }
    // The direction of walking: along the side leaving the first vertex in its triangle's order.
    std::map<VERTEX_ID, VERTEX_ID> forward;
    // `emplace` keeps the first side when several leave the same vertex.
    for (const Side& s : sides)
        forward.emplace(s.from, s.to);
    for (auto& m : members) {
        const bool is_simple = std::all_of(m.begin(), m.end(), [&](VERTEX_ID v) { return next[v].size() == 2; });
        simple.push_back(is_simple);
        // With a loose end or a branch there is no single walking order, so the ascending members
        // are returned as they are.
        if (!is_simple) {
            loops.push_back(m);
            continue;
        }
        std::vector<VERTEX_ID> walk{m.front()};
        const auto f = forward.find(m.front());
        VERTEX_ID previous = m.front();
        // If no side leaves the first vertex, either neighbour will do as a start.
        VERTEX_ID current = f != forward.end() ? f->second : next[m.front()][0];
        // Each step takes the neighbour it did not come from. Sides 1 -> 5, 5 -> 3, 3 -> 1 give
        // the walk {1, 5, 3}; the start is not repeated at the end. The size test bounds the walk
        // even if it does not return to the start.
        while (current != m.front() && walk.size() <= m.size()) {
            walk.push_back(current);
            const auto& n = next[current];
            const VERTEX_ID following = n[0] != previous ? n[0] : n[1];
            previous = current;
            current = following;
        }
        loops.push_back(std::move(walk));
    }
}

std::vector<TRIANGLE_ID> triangles_at(const MESH& mesh, const std::vector<VERTEX_ID>& vertices)
{
    std::vector<TRIANGLE_ID> out;
    for (VERTEX_ID v : vertices) {
        const auto t = mesh.get_vertex_triangles(v);
        out.insert(out.end(), t.begin(), t.end());
    }
    // A triangle with several of the given vertices is collected once for each, hence the removal
    // of duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// `sorted` must already be ascending and distinct. The union is built aside and swapped in last,
// so an exception leaves `sorted` unchanged.
void merge_ids(std::vector<TRIANGLE_ID>& sorted, std::vector<TRIANGLE_ID> extra)
{
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    std::vector<TRIANGLE_ID> merged;
    merged.reserve(sorted.size() + extra.size());
    std::set_union(sorted.begin(), sorted.end(), extra.begin(), extra.end(), std::back_inserter(merged));
    sorted.swap(merged);
}

// Keeps a reference to `data`, which must outlive this object because `vertex()` reads it.
Fans::Fans(const MeshData& data, const std::vector<TRIANGLE_ID>& triangles)
    : m_data(data), m_sets(3 * data.triangles.size())
{
    // Falls through to corner 2 without a test, so `v` must be a corner of `t`.
    const auto corner = [&](TRIANGLE_ID t, VERTEX_ID v) {
        const auto& c = data.triangles[t];
        return 3 * std::size_t(t) + std::size_t(c[0] == v ? 0 : c[1] == v ? 1 : 2);
    };
    // Joins the corners at both ends of the side. Both lookups use the vertices of `a`, because
    // `b` may run the other way.
    const auto join = [&](const Side& a, const Side& b) {
        m_sets.join(corner(a.triangle, a.from), corner(b.triangle, a.from));
        m_sets.join(corner(a.triangle, a.to), corner(b.triangle, a.to));
    };
    const std::vector<Side> sides = sorted_sides(data, triangles);
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].key() == sides[i].key())
            ++j;
        if (j - i == 2) {
            join(sides[i], sides[i + 1]);
        }
        else if (j - i > 2) {
            // Splits the run by direction and pairs it off in ascending triangle order. If
            // triangles 1 and 4 pass the side upwards and 6 downwards, 1 joins 6, and 4 stays
            // unjoined at this side.
            std::vector<Side> up, down;
            for (std::size_t k = i; k < j; ++k) {
                (sides[k].from < sides[k].to ? up : down).push_back(sides[k]);
                m_nm_side_triangles.push_back(sides[k].triangle);
            }
            for (std::size_t k = 0; k < std::min(up.size(), down.size()); ++k)
                join(up[k], down[k]);
            m_nm_side_vertices.insert(sides[i].from);
            m_nm_side_vertices.insert(sides[i].to);
        }
        i = j;
    }
    std::sort(m_nm_side_triangles.begin(), m_nm_side_triangles.end());
    m_nm_side_triangles.erase(std::unique(m_nm_side_triangles.begin(), m_nm_side_triangles.end()),
                              m_nm_side_triangles.end());
    for (TRIANGLE_ID t : triangles)
        if (data.is_triangle(t))
            for (std::size_t k = 0; k < 3; ++k)
                m_corners.push_back(3 * std::size_t(t) + k);
    std::sort(m_corners.begin(), m_corners.end());
    m_corners.erase(std::unique(m_corners.begin(), m_corners.end()), m_corners.end());
    // The stable sort keeps the ascending corner order within each vertex.
    std::stable_sort(m_corners.begin(), m_corners.end(),
                     [&](std::size_t a, std::size_t b) { return vertex(a) < vertex(b); });
}

} // namespace PFG::detail

