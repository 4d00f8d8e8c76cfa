/*
 * Turns one mesh face into triangles numbered by the face's own corners. triangulate_face drops
 * consecutive repeats into vertex_ids and corner_map, lets find_pinch and a local cut split the
 * rest until no loop has a pinch, and hands each loop of more than three corners to
 * triangulate_loop, which marks the allowed diagonals and calls the optimal triangulation. The
 * member arrays are scratch space refilled per face or loop, so two threads must not share one
 * object. The edge set is only read here; call add_triangle_edges between faces if later faces are
 * to avoid this one's diagonals.
 */
#include "Foundation/Geometry/triangulator.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

void Triangulator::reserve(int n)
{
    if (int(vertex_ids.size()) < n)
        vertex_ids.resize(n);
    if (int(corner_map.size()) < n)
        corner_map.resize(n);
    if (int(positions.size()) < n)
        positions.resize(n);
    if (int(loop_vertex_ids.size()) < n)
        loop_vertex_ids.resize(n);
    if (int(partner.size()) < n)
        partner.resize(n);
    if (int(allowed.size()) < n)
        allowed.resize(n);
    // Covers old rows as well as new ones: growing from 4 to 6 needs 6 rows of 6 entries.
    for (auto& row : allowed)
        if (int(row.size()) < n)
            row.resize(n);
}

bool Triangulator::find_pinch(const std::vector<int>& loop, int& first_index, int& second_index) const
{
    const int n = int(loop.size());
    if (n <= 1)
        return false;
    auto vid = [&](int k) { return vertex_ids[loop[(k % n + n) % n]]; };
    std::vector<int> partners(n, -1);
    int stop = 0;
    bool any = false;
    for (int i = 0; i + 1 < n; ++i) {
        const int vi = vid(i), a0 = vid(i - 1), a1 = vid(i + 1);
        // stop is 0 until the first pinch is found and that pinch's position afterwards, so later
        // scans may wrap past the end of the loop.
        for (int e = (i + 1) % n, steps = 0; e != stop && steps < n; e = (e + 1) % n, ++steps) {
            if (vid(e) != vi)
                continue;
            // Two places that share a neighbouring vertex are no pinch: in A B A both A's touch B,
            // so an edge walked out and back is not cut.
            const int b0 = vid(e - 1), b1 = vid(e + 1);
            if (a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1)
                continue;
            partners[i] = e;
            if (!any) {
                any = true;
                stop = i;
            }
            break;
        }
    }
    if (!any)
        return false;
    first_index = second_index = -1;
    int remembered = -1, remembered_partner = -1;
    // Picks an innermost pair, since a later start replaces the remembered one until a partner is
    // reached. With partners 0 to 8 and 2 to 5, k = 5 returns (2, 5).
    for (int k = 0; k < n; ++k) {
        if (k == remembered_partner) {
            first_index = remembered;
            second_index = remembered_partner;
            break;
        }
        if (partners[k] >= 0) {
            remembered = k;
            remembered_partner = partners[k];
        }
    }
    RTK_CHECK(first_index != -1, "first_index != INVALID_INDEX");
    RTK_CHECK(second_index != -1, "second_index != INVALID_INDEX");
    return first_index >= 0 && second_index >= 0;
}

bool Triangulator::triangulate_loop(int m, const std::vector<int>& ids, const EdgeSet& edges, std::vector<Triangle>& out)
{
    for (int r = 0; r < m; ++r) {
        allowed[r][r] = false;
        for (int c = r + 1; c < m; ++c) {
            // Two corners on the same vertex may not be joined. The edge set is keyed (smaller,
            // larger), so the ids are ordered before the lookup.
            bool bit = ids[r] != ids[c];
            if (bit && !edges.empty())
                bit = !edges.count({std::min(ids[r], ids[c]), std::max(ids[r], ids[c])});
            allowed[r][c] = allowed[c][r] = bit;
        }
    }
    return triangulate_polygon_optimal(m, std::vector<int>(), positions, allowed, true, 0.0001, out);
}

int Triangulator::triangulate_face(const MeshTopology& mesh, int face, const EdgeSet& edges, std::vector<Triangle>& triangles)
{
    const int size = mesh.face_size(face);
    reserve(size);
    if (int(triangles.size()) < size - 2)
        triangles.resize(size - 2);
    int k = 0;
    for (int j = 0; j < size; ++j) {
        const int v = mesh.face_vertex_index(face, j);
        // The first corner is compared with the last, so a repeat across the wrap is dropped too.
        // Vertices 7 7 8 9 keep corners 0, 2, 3.
        if (v == mesh.face_vertex_index(face, j == 0 ? size - 1 : j - 1))
            continue;
        vertex_ids[k] = v;
        corner_map[k] = j;
        ++k;
    }
    if (k < 3)
        return 0;

    // Cut pinches: a loop list, each loop a list of kept-corner positions.
    std::vector<std::vector<int>> loops;
    {
        std::vector<int> whole(k);
        for (int i = 0; i < k; ++i)
            whole[i] = i;
        int f, s;
        if (find_pinch(whole, f, s)) {
            // Each part keeps one copy of the pinched vertex: positions 0 to 6 cut at 2 and 5 give
            // 2 3 4 and 5 6 0 1.
            auto cut = [](const std::vector<int>& loop, int first, int second, std::vector<int>& a, std::vector<int>& b) {
                const int n = int(loop.size());
                a.clear();
                b.clear();
                for (int i = first; i != second; i = (i + 1) % n)
                    a.push_back(loop[i]);
                for (int i = second; i != first; i = (i + 1) % n)
                    b.push_back(loop[i]);
            };
            std::vector<int> a, b;
            cut(whole, f, s, a, b);
            loops.push_back(a);
            loops.push_back(b);
            for (size_t idx = 0; idx < loops.size();) {
                if (find_pinch(loops[idx], f, s)) {
                    // cut clears its outputs before reading the source, so the parts go to a and b
                    // first. idx stays put so that the shortened loop is searched again.
                    cut(loops[idx], f, s, a, b);
                    loops[idx] = a;
                    loops.push_back(b);
                } else {
                    ++idx;
                }
            }
        }
    }

    static const EdgeSet no_edges;
    std::vector<Triangle> result;
    int count = 0;
    if (loops.empty()) {
        for (int i = 0; i < k; ++i)
            positions[i] = mesh.vertex(vertex_ids[i]);
        // Three corners leave no choice. Otherwise, if the first try fails, the second lets
        // diagonals repeat existing edges but still bars same-vertex ones.
        if (k == 3) {
            triangles[0] = {0, 1, 2};
            count = 1;
        } else if (triangulate_loop(k, vertex_ids, edges, result) || triangulate_loop(k, vertex_ids, no_edges, result)) {
            for (const Triangle& t : result)
                triangles[count++] = t;
        }
    } else {
        for (const std::vector<int>& loop : loops) {
            const int m = int(loop.size());
            if (m < 3)
                continue;
            if (m == 3) {
                triangles[count++] = {loop[0], loop[1], loop[2]};
                continue;
            }
            for (int i = 0; i < m; ++i) {
                loop_vertex_ids[i] = vertex_ids[loop[i]];
                positions[i] = mesh.vertex(loop_vertex_ids[i]);
            }
            // A loop that fails both tries adds nothing, while the other loops still count.
            if (triangulate_loop(m, loop_vertex_ids, edges, result) || triangulate_loop(m, loop_vertex_ids, no_edges, result))
                for (const Triangle& t : result)
                    triangles[count++] = {loop[t[0]], loop[t[1]], loop[t[2]]};
        }
    }
    // Until here the indices are kept-corner positions; with corner_map 0 2 3, triangle 0 1 2
    // becomes 0 2 3.
    for (int t = 0; t < count; ++t)
        for (int c = 0; c < 3; ++c)
            triangles[t][c] = corner_map[triangles[t][c]];
    return count;
}

void Triangulator::add_triangle_edges(const MeshTopology& mesh, int face, int count, const Triangle* triangles, EdgeSet& edges)
{
    mesh.add_triangle_edges(face, count, triangles, edges);
}

} // namespace RTK
