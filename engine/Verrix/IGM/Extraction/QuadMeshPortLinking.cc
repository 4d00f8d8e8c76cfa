// Linking of the grid ports: every port gets the grid vertex at the other end of its step and the port
// there that leads back. Boundary ports are linked by walking the free boundary to the next boundary grid
// vertex; every other port by following its unit step from triangle to triangle, carried through the
// integer transition of each crossed edge, to the triangle that holds the step's end, where the target is
// looked up by exact coordinates.
#include "Verrix/IGM/Extraction/QuadMeshSimpleExtractorImpl.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace IGM::QuadMesh {

namespace {

// Bounds the number of edges a single step may cross, so that find_path ends even if the step
// never reaches its target.
constexpr int MAX_CROSSINGS = 100000;
// Bounds the walk along a boundary loop on which no grid vertex turns up.
constexpr int MAX_BOUNDARY_EDGES = 9999;

// Negative vertex indices are outcomes, and connect_ports stores them in the port as they are.
// They differ from -1, the mark of a port not linked yet, but a later search from the other side
// may still overwrite them, as it accepts any negative value.
const std::pair<int, int> NOT_FOUND(-4, 0);
const std::pair<int, int> INVALID(-3, 0);

// The same direction: collinear with the origin and pointing the same way (exact).
bool same_direction(const Vec2& _a, const Vec2& _b)
{
    if (_a == Vec2(0.0, 0.0) || _b == Vec2(0.0, 0.0))
        return false;
    // Zero orientation also holds for opposite directions, so the signs are compared too: (2, 0)
    // and (0.5, 0) agree, (1, 0) and (-1, 0) do not.
    return orientation(Vec2(0.0, 0.0), _a, _b) == 0 && (_a[0] > 0.0) == (_b[0] > 0.0) && (_a[0] < 0.0) == (_b[0] < 0.0) &&
           (_a[1] > 0.0) == (_b[1] > 0.0) && (_a[1] < 0.0) == (_b[1] < 0.0);
}

// The fraction of the way from `_from` to `_to`, 0 at the start and 1 at the end. It is rounded,
// so it serves to order points on an edge, not to identify them. The two ends must differ.
double relative_position(const Vec2& _p, const Vec2& _from, const Vec2& _to)
{
    return (_p - _from).norm() / (_to - _from).norm();
}

} // namespace

// Links are written on both sides at once, so a port reached from its partner is not searched
// again. On the boundary the first port leads to the next boundary grid vertex, and the last port
// there leads back; an unfinished boundary walk is an error, whereas an inner port without a
// target just keeps its negative code.
void SimpleExtractor::Impl::connect_ports()
{
    Progress::checkpoint();
    for (std::size_t i = 0; i < grid_vertices.size(); ++i) {
        if (!grid_vertices[i].ports.empty() && grid_vertices[i].ports.front().boundary) {
            const int a = next_boundary_grid_vertex(int(i));
            if (a < 0)
                throw Error(1);
            GridVertex& ga = grid_vertices[std::size_t(a)];
            if (ga.ports.empty())
                throw Error(1);
            GridPort& first = grid_vertices[i].ports.front();
            first.target_vertex = a;
            first.target_port = int(ga.ports.size()) - 1;
            ga.ports.back().target_vertex = int(i);
            ga.ports.back().target_port = 0;
        }
        for (std::size_t j = 0; j < grid_vertices[i].ports.size(); ++j) {
            const GridPort& port = grid_vertices[i].ports[j];
            // Passes over ports already linked from the other side, ports without a face and
            // boundary ports.
            if (port.target_vertex != -1 || port.face < 0 || port.boundary)
                continue;
            const auto [t, k] = find_path(int(i), int(j));
            GridPort& p = grid_vertices[i].ports[j];
            p.target_vertex = t;
            p.target_port = k;
            if (t < 0)
                continue;
            GridPort& back = grid_vertices[std::size_t(t)].ports[std::size_t(k)];
            // The port there must still be free. If another port has claimed it, that earlier link
            // stays, an error 39 is recorded and this port goes back to unlinked.
            if (back.target_vertex < 0) {
                back.target_vertex = int(i);
                back.target_port = int(j);
            } else {
                errors.emplace_back(39);
                p.target_vertex = -1;
            }
        }
    }
}

// Takes the nearest grid vertex strictly beyond `_x` and before the end of `_a`, from both lists
// together, or -1. With vertices at 0.25, 0.5 and 0.75, `_x` = 0.5 gives the one at 0.75, so a
// vertex never finds itself. `_a` must be the halfedge with a face, since its coordinates are
// read.
int SimpleExtractor::Impl::next_grid_vertex_on_edge(HH _a, double _x) const
{
    const std::size_t e = std::size_t(mesh->edge_handle(_a).idx());
    const Vec2 from = uv(mesh->prev_halfedge_handle(_a)), to = uv(_a);
    int best = -1;
    double best_w = 0.0;
    for (const auto* list : {&crossing_lists[e], &edge_lists[e]})
        for (int c : *list) {
            const double w = relative_position(grid_vertices[std::size_t(c)].uv(), from, to);
            if (_x < w && w < 1.0 && (best < 0 || w < best_w)) {
                best = c;
                best_w = w;
            }
        }
    return best;
}

// Looks at the rest of the current edge first, then alternates between the next mesh vertex and
// the next boundary edge. That is the order in which the walk meets them, so the first hit is the
// nearest.
int SimpleExtractor::Impl::next_boundary_grid_vertex(int _i) const
{
    const GridVertex& g = grid_vertices[std::size_t(_i)];
    HH a(g.halfedge);
    double x;
    if (g.kind == ON_VERTEX) {
        if (has_face(mesh->opposite_halfedge_handle(a)))
            throw Error(1);
        // Steps to the next boundary edge: across to the boundary side, back to the boundary
        // halfedge that ends at this vertex, and across again to the halfedge with a face that
        // starts here.
        a = mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(mesh->opposite_halfedge_handle(a)));
        // The vertex is the start of `a`; its own coordinates may lie in another chart.
        x = 0.0;
    } else {
        x = relative_position(g.uv(), uv(mesh->prev_halfedge_handle(a)), uv(a));
    }
    const int r = next_grid_vertex_on_edge(a, x);
    if (r >= 0)
        return r;
    for (int steps = 0;; ++steps) {
        // The caller turns this -1 into an error.
        if (steps == MAX_BOUNDARY_EDGES)
            return -1;
        const std::size_t w = std::size_t(mesh->to_vertex_handle(a).idx());
        if (boundary_vertex_lists[w].size() > 1 || vertex_lists[w].size() > 1)
            throw Error(1);
        if (!boundary_vertex_lists[w].empty())
            return boundary_vertex_lists[w].front();
        if (!vertex_lists[w].empty())
            return vertex_lists[w].front();
        a = mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(mesh->opposite_halfedge_handle(a)));
        const std::size_t e = std::size_t(mesh->edge_handle(a).idx());
        if (!crossing_lists[e].empty() || !edge_lists[e].empty())
            break;
    }
    // The start -1.0 lies before every position, so the grid vertex nearest to the start of the
    // edge is found.
    const int first = next_grid_vertex_on_edge(a, -1.0);
    if (first < 0)
        throw Error(1);
    return first;
}

// Follows the straight step from `port.start` to `port.end`. The starting triangle is tested
// first; otherwise the edge the step leaves by is chosen from the kind of place it starts at, and
// the loop then moves from triangle to triangle, keeping `s` and `t` in the chart of the current
// one.
std::pair<int, int> SimpleExtractor::Impl::find_path(int _i, int _j) const
{
    const GridVertex& g = grid_vertices[std::size_t(_i)];
    const GridPort& port = g.ports[std::size_t(_j)];
    const FH f(port.face);
    Vec2 s = port.start, t = port.end;
    const HH h0 = mesh->halfedge_handle(f), h1 = mesh->next_halfedge_handle(h0), h2 = mesh->next_halfedge_handle(h1);
    {
        const Vec2 T[3] = {uv(h0), uv(h1), uv(h2)};
        if (in_closed_triangle(t, T[0], T[1], T[2]))
            return find_target(s, t, T, h0, h1, h2);
    }
    auto segment = [this](HH _h) { return std::make_pair(uv(mesh->prev_halfedge_handle(_h)), uv(_h)); };
    auto crosses = [&](HH _h) {
        const auto [p, q] = segment(_h);
        return segments_intersect(s, t, p, q);
    };
    HH x;
    switch (g.kind) {
    case ON_VERTEX: {
        // A step from a corner leaves through the opposite edge. h0 ends where h1 starts, so the
        // edge opposite its end is h2, and so on round the triangle.
        const VH w = mesh->to_vertex_handle(HH(g.halfedge));
        if (w == mesh->to_vertex_handle(h0))
            x = h2;
        else if (w == mesh->to_vertex_handle(h1))
            x = h0;
        else if (w == mesh->to_vertex_handle(h2))
            x = h1;
        else
            return NOT_FOUND;
        break;
    }
    case ON_EDGE: {
        const EH e = mesh->edge_handle(HH(g.halfedge));
        // The port may lie on either side of the edge, while the grid vertex stores only one
        // halfedge, so the one belonging to the port's face is looked up.
        HH k = mesh->halfedge_handle(e, 0);
        if (mesh->face_handle(k) != f)
            k = mesh->halfedge_handle(e, 1);
        if (mesh->face_handle(k) != f)
            return NOT_FOUND;
        x = crosses(mesh->next_halfedge_handle(k)) ? mesh->next_halfedge_handle(k) : mesh->prev_halfedge_handle(k);
        break;
    }
    default:
        // From inside the triangle the first side the step meets is taken.
        for (HH h : {h0, h1, h2})
            if (crosses(h)) {
                x = h;
                break;
            }
        if (!x.is_valid())
            return NOT_FOUND;
        break;
    }
    int crossings = 0;
    for (;;) {
        if (!x.is_valid())
            return NOT_FOUND;
        if (!edge_valid[std::size_t(mesh->edge_handle(x).idx())])
            return INVALID;
        // Both ends go through the same transition, so the step keeps its length. With a quarter
        // turn and a shift by (3, 0), (x, y) becomes (3 - y, x), and the step from (1, 2) to (2,
        // 2) becomes (1, 1) to (1, 2).
        const IntegerTransition tr = int_transition(x);
        s = apply(tr, s);
        t = apply(tr, t);
        const HH a = mesh->opposite_halfedge_handle(x);
        if (++crossings == MAX_CROSSINGS) {
            std::cerr << "Warning: find_path ended with an error" << std::endl;
            return NOT_FOUND;
        }
        if (!has_face(a))
            return find_boundary_target(a, s, t);
        if (!face_valid[std::size_t(mesh->face_handle(a).idx())])
            return INVALID;
        const HH b = mesh->next_halfedge_handle(a), c = mesh->next_halfedge_handle(b);
        // The triangle was entered through `a`, which runs from T[2] to T[0]; `b` runs from T[0]
        // to T[1] and `c` from T[1] to T[2]. Only `b` and `c` can be the way out.
        const Vec2 T[3] = {uv(a), uv(b), uv(c)};
        if (in_closed_triangle(t, T[0], T[1], T[2]))
            return find_target(s, t, T, a, b, c);
        const bool ib = segments_intersect(s, t, T[0], T[1]);
        const bool ic = segments_intersect(s, t, T[2], T[1]);
        if (ib && !ic)
            x = b;
        else if (ic && !ib)
            x = c;
        else if (!ib && !ic) {
            Progress::checkpoint();
            return NOT_FOUND;
        } else {
            // Through a corner.
            if (orientation(T[0], T[2], s) == 0)
                return NOT_FOUND;
            // Through T[0], the end of `b`, the step goes on to the far side `c`. Through T[2] the
            // far side is `b`, and through T[1], shared by both, `b` is taken.
            if (on_segment(T[0], s, t))
                x = c;
            else if (on_segment(T[1], s, t) || on_segment(T[2], s, t))
                x = b;
            else
                return NOT_FOUND;
        }
    }
}

// `_t` must lie in the closed triangle, and `_a`, `_b`, `_c` must end at `_T[0]`, `_T[1]`,
// `_T[2]`. Corners are tested before sides, so that a target on a mesh vertex is looked up among
// the vertex grid vertices and not among those of an edge.
std::pair<int, int> SimpleExtractor::Impl::find_target(Vec2 _s, Vec2 _t, const Vec2 _T[3], HH _a, HH _b, HH _c) const
{
    if (orientation(_T[0], _T[1], _T[2]) == 0)
        throw Error(1);
    if (strictly_inside(_t, _T[0], _T[1], _T[2])) {
        // The direction from the target back to the start serves as the port index, so the ports
        // of a face grid vertex must be stored in the order of direction_index.
        const int k = direction_index(_s - _t);
        const auto& list = face_lists[std::size_t(mesh->face_handle(_a).idx())];
        const auto it = std::lower_bound(list.begin(), list.end(), _t, [this](int _g, const Vec2& _p) {
            const GridVertex& g = grid_vertices[std::size_t(_g)];
            return g.u < _p[0] || (g.u == _p[0] && g.v < _p[1]);
        });
        if (it != list.end() && grid_vertices[std::size_t(*it)].uv() == _t)
            return {*it, k};
        return NOT_FOUND;
    }
    if (_t == _T[0]) {
        // Rotated so that the target corner comes first, followed by the next two corners in
        // order; find_vertex_target relies on this.
        const Vec2 q[3] = {_T[0], _T[1], _T[2]};
        return find_vertex_target(_s, _t, _a, q);
    }
    if (_t == _T[1]) {
        const Vec2 q[3] = {_T[1], _T[2], _T[0]};
        return find_vertex_target(_s, _t, _b, q);
    }
    if (_t == _T[2]) {
        const Vec2 q[3] = {_T[2], _T[0], _T[1]};
        return find_vertex_target(_s, _t, _c, q);
    }
    if (on_segment(_t, _T[2], _T[0]))
        return find_edge_target(_s, _t, _a);
    if (on_segment(_t, _T[0], _T[1]))
        return find_edge_target(_s, _t, _b);
    if (on_segment(_t, _T[1], _T[2]))
        return find_edge_target(_s, _t, _c);
    return NOT_FOUND;
}

// The port leading back is the same step reversed: for a step from (1, 2) to (2, 2) it starts at
// (2, 2) and ends at (1, 2). It may be stored on either side of the edge, so the step is also
// compared in the chart of the opposite face.
std::pair<int, int> SimpleExtractor::Impl::find_edge_target(const Vec2& _s, const Vec2& _t, HH _h) const
{
    const FH fh = mesh->face_handle(_h), fo = mesh->face_handle(mesh->opposite_halfedge_handle(_h));
    const IntegerTransition tr = int_transition(_h);
    const Vec2 s2 = apply(tr, _s), t2 = apply(tr, _t);
    for (int g : edge_lists[std::size_t(mesh->edge_handle(_h).idx())]) {
        const auto& ports = grid_vertices[std::size_t(g)].ports;
        for (std::size_t k = 0; k < ports.size(); ++k) {
            const GridPort& p = ports[k];
            if ((p.face == fh.idx() && p.start == _t && p.end == _s) ||
                (fo.is_valid() && p.face == fo.idx() && p.start == t2 && p.end == s2))
                return {g, int(k)};
        }
    }
    return NOT_FOUND;
}

// At a mesh vertex a port matches when its face and start agree and it points back towards `_s`;
// its length is not compared.
std::pair<int, int> SimpleExtractor::Impl::find_vertex_target(const Vec2& _s, const Vec2& _t, HH _a, const Vec2 _q[3]) const
{
    struct Candidate
    {
        int face;
        Vec2 s, t;
    };
    std::vector<Candidate> candidates {{mesh->face_handle(_a).idx(), _s, _t}};
    const HH oa = mesh->opposite_halfedge_handle(_a);
    // `_q[2]` is the start of `_a`. A step that arrives along this edge may have its port in the
    // neighbouring face, so the step is added in that chart as well. The test with `_q[1]` does
    // the same for the other edge at the corner.
    if (orientation(_s, _t, _q[2]) == 0 && has_face(oa)) {
        const IntegerTransition tr = int_transition(_a);
        candidates.push_back({mesh->face_handle(oa).idx(), apply(tr, _s), apply(tr, _t)});
    }
    const HH na = mesh->next_halfedge_handle(_a), ona = mesh->opposite_halfedge_handle(na);
    if (orientation(_s, _t, _q[1]) == 0 && has_face(ona)) {
        const IntegerTransition tr = int_transition(na);
        candidates.push_back({mesh->face_handle(ona).idx(), apply(tr, _s), apply(tr, _t)});
    }
    for (int g : vertex_lists[std::size_t(mesh->to_vertex_handle(_a).idx())]) {
        const auto& ports = grid_vertices[std::size_t(g)].ports;
        for (std::size_t k = 0; k < ports.size(); ++k) {
            const GridPort& p = ports[k];
            if (p.start == p.end)
                continue;
            for (const Candidate& c : candidates)
                if (p.face == c.face && p.start == c.t && same_direction(p.end - p.start, c.s - c.t))
                    return {g, int(k)};
        }
    }
    return NOT_FOUND;
}

// `_a` is the side without a face. An axis-parallel step fixes one coordinate: from (2, 1) to (2,
// 2) the target is the crossing with u = 2. If the edge has none, the iso-line must leave through
// one of its two end vertices.
std::pair<int, int> SimpleExtractor::Impl::find_boundary_target(HH _a, const Vec2& _s, const Vec2& _t) const
{
    const Vec2 d = _t - _s;
    for (int c : crossing_lists[std::size_t(mesh->edge_handle(_a).idx())]) {
        const GridVertex& g = grid_vertices[std::size_t(c)];
        if ((d[0] == 0.0 && g.u == _t[0]) || (d[1] == 0.0 && g.v == _t[1]))
            return {c, 1};
    }
    const HH oa = mesh->opposite_halfedge_handle(_a);
    for (HH k : {oa, mesh->prev_halfedge_handle(oa)}) {
        const Vec2 p = uv(k);
        if ((d[0] == 0.0 && p[0] == _t[0]) || (d[1] == 0.0 && p[1] == _t[1])) {
            const auto& list = boundary_vertex_lists[std::size_t(mesh->to_vertex_handle(k).idx())];
            // The iso-line meets this end vertex, so a boundary grid vertex is required there.
            if (list.empty())
                throw Error(1);
            return {list.front(), 1};
        }
    }
    throw Error(1);
}

} // namespace IGM::QuadMesh
