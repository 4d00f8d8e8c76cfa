// The ports of the grid vertices: the unit steps along integer iso-lines that leave a grid vertex into the
// surface, each in the chart of the triangle it starts into, in counter-clockwise order, plus boundary
// ports where the faces must follow a free boundary. Exact predicates decide which direction points into
// which triangle, so both ends of a step see it the same way.
#include "Verrix/IGM/Extraction/QuadMeshSimpleExtractorImpl.hh"

#include <algorithm>
#include <cmath>

namespace IGM::QuadMesh {

namespace {

// The values equal the signs orientation returns, so side can cast directly.
enum Side
{
    RIGHT = -1,
    ON = 0,
    LEFT = 1
};

// LEFT when `_e` lies counter-clockwise of `_d`.
Side side(const Vec2& _d, const Vec2& _e) { return Side(orientation(Vec2(0.0, 0.0), _d, _e)); }

// The direction runs along an integer line through `_p`.
bool allowed(const Vec2& _d, const Vec2& _p)
{
    // A step along one axis needs the other coordinate integral: from (2, 0.5) the vertical steps
    // are allowed and the horizontal ones are not.
    return (_d[0] != 0.0 || integral(_p[0])) && (_d[1] != 0.0 || integral(_p[1]));
}

// The next integer point from `_p` along `_d`.
Vec2 next_integer_point(const Vec2& _p, const Vec2& _d)
{
    // From (2, 0.5) upwards, q = (2, 1.5) is rounded down to (2, 1); downwards, q = (2, -0.5) is
    // rounded up to (2, 0). A point already integral moves by a full unit.
    const Vec2 q = _p + _d;
    if (_d[0] < 0.0 || _d[1] < 0.0)
        return Vec2(std::ceil(q[0]), std::ceil(q[1]));
    return Vec2(std::floor(q[0]), std::floor(q[1]));
}

GridPort make_port(FH _f, const Vec2& _start, const Vec2& _end, bool _reverse = false)
{
    GridPort p;
    p.face = _f.idx();
    p.start = _start;
    p.end = _end;
    p.reverse = _reverse;
    return p;
}

// The counter-clockwise angle from `_from` to `_to`, in [0, 2 pi).
double ccw_angle(const Vec2& _from, const Vec2& _to)
{
    const double a = std::atan2(_from[0] * _to[1] - _from[1] * _to[0], OpenMesh::dot(_from, _to));
    return a < 0.0 ? a + 2.0 * M_PI : a;
}

// Two or more ports of one corner come in table order; the first two are put clockwise.
void order_corner_ports(std::vector<GridPort>& _ports)
{
    if (_ports.size() < 2)
        return;
    // Clockwise means the first direction is one quarter turn counter-clockwise of the second.
    // Indices 0 and 3 give (0 - 3) mod 4 = 1 and stay; 0 and 1 give 3 and are swapped. The callers
    // reverse the whole list afterwards.
    const int a = direction_index(_ports[0].end - _ports[0].start), b = direction_index(_ports[1].end - _ports[1].start);
    if (((a - b) % 4 + 4) % 4 != 1)
        std::swap(_ports[0], _ports[1]);
}

} // namespace

// Inside a triangle all four steps start in the same chart, and DIRECTIONS already has the
// counter-clockwise order.
void SimpleExtractor::Impl::make_face_ports(GridVertex& _g) const
{
    _g.ports.clear();
    _g.ports.reserve(4);
    const FH f = mesh->face_handle(HH(_g.halfedge));
    for (const Vec2& d : DIRECTIONS)
        _g.ports.push_back(make_port(f, _g.uv(), _g.uv() + d));
}

void SimpleExtractor::Impl::make_edge_ports(GridVertex& _g) const
{
    _g.ports.clear();
    _g.ports.reserve(4);
    const HH d(_g.halfedge);
    if (!has_face(d))
        return;
    const EH e = mesh->edge_handle(d);
    _g.boundary = is_boundary_edge(e);
    const FH f = mesh->face_handle(d), g = mesh->face_handle(mesh->opposite_halfedge_handle(d));
    const bool feature = is_feature(*mesh, e);
    // Carries coordinates from the chart of f into that of g, so that a port starting into g is
    // stated in g's own coordinates.
    const IntegerTransition tr = int_transition(d);
    const Vec2 p = _g.uv(), p2 = apply(tr, p);
    const Vec2 P0 = uv(mesh->prev_halfedge_handle(d)), P1 = uv(d);
    if (_g.boundary && !feature) {
        // On a free boundary edge that is no feature: shaped like a crossing, the inward steps between a
        // boundary port forward and a reverse one backward, so that faces close along the boundary.
        const Vec2 forward = P1 - P0;
        std::vector<Vec2> inward;
        // Strictly left of the edge means into f; steps along the edge are left out because the
        // boundary ports take their place.
        for (const Vec2& delta : DIRECTIONS)
            if (orientation(P0, P1, p + delta) == 1)
                inward.push_back(delta);
        // Angles are measured from the forward direction, so the forward port, the sorted steps
        // and the reverse port together run counter-clockwise from 0 to 180 degrees.
        std::sort(inward.begin(), inward.end(), [&](const Vec2& _a, const Vec2& _b) {
            return ccw_angle(forward, _a) < ccw_angle(forward, _b);
        });
        _g.ports.push_back(boundary_port(_g, f, false));
        for (const Vec2& delta : inward)
            _g.ports.push_back(make_port(f, p, p + delta));
        _g.ports.push_back(boundary_port(_g, f, true));
        return;
    }
    for (const Vec2& delta : DIRECTIONS) {
        const Vec2 q = p + delta;
        const int o = orientation(P0, P1, q);
        const bool along = o == 0, left = o == 1;
        // A step along an inner edge could start in either face; giving it to f yields one port
        // instead of two. Steps to the right go to g, or are dropped if there is no face.
        if (left || (along && (!_g.boundary || feature))) {
            GridPort port = make_port(f, p, q);
            // On the boundary a step against the halfedge has the surface on its right, so no face
            // walk may leave by it. With the edge from (0, 0) to (3, 0), the step (-1, 0) is
            // reverse and (1, 0) is not.
            if (along && !g.is_valid())
                port.reverse = OpenMesh::dot(P1 - P0, delta) < 0.0;
            _g.ports.push_back(port);
        } else if (g.is_valid() && !along) {
            _g.ports.push_back(make_port(g, p2, apply(tr, q)));
        }
    }
}

// For a point where an iso-line ends on a boundary edge: a forward boundary port, the one step
// inwards and a reverse boundary port, in counter-clockwise order.
void SimpleExtractor::Impl::make_crossing_ports(GridVertex& _g) const
{
    _g.ports.clear();
    _g.ports.reserve(4);
    const HH e(_g.halfedge);
    if (!has_face(e))
        throw Error(1);
    _g.boundary = true;
    const FH b = mesh->face_handle(e);
    const Vec2 P0 = uv(mesh->prev_halfedge_handle(e)), P1 = uv(e), p = _g.uv();
    _g.ports.push_back(boundary_port(_g, b, false));
    for (const Vec2& delta : DIRECTIONS)
        if (allowed(delta, p) && orientation(P0, P1, p + delta) == 1)
            _g.ports.push_back(make_port(b, p, next_integer_point(p, delta)));
    _g.ports.push_back(boundary_port(_g, b, true));
    // One integral coordinate allows one axis, and one of its two directions points inwards. Any
    // other count means the point is no such crossing.
    if (_g.ports.size() != 3)
        throw Error(1);
}

// Goes clockwise round the vertex, corner by corner, collects the directions inside each corner in
// that face's chart, and reverses the list at the end to make it counter-clockwise.
void SimpleExtractor::Impl::make_vertex_ports(GridVertex& _g) const
{
    _g.ports.clear();
    _g.ports.reserve(4);
    if (!has_face(HH(_g.halfedge)))
        return;
    const VH w = mesh->to_vertex_handle(HH(_g.halfedge));
    _g.boundary = is_boundary_vertex(w);
    const HH start = mesh->halfedge_handle(w);
    HH d = start;
    do {
        const HH dd = mesh->opposite_halfedge_handle(d);
        if (has_face(dd)) {
            const FH F = mesh->face_handle(dd);
            const HH hout = mesh->next_halfedge_handle(dd);
            const Vec2 c = uv(dd);
            // The corner runs clockwise from e1, along d, to e2, along the next outgoing halfedge.
            const Vec2 e1 = uv(mesh->next_halfedge_handle(hout)) - c, e2 = uv(hout) - c;
            // A corner owns the direction on its first edge and leaves the one on its second to
            // the next corner, so a step along an inner edge is created once. Boundary edges count
            // just when they are features, and the last corner then takes its second edge too, as
            // no corner follows.
            const bool e1_open = has_face(d) || is_feature(*mesh, mesh->edge_handle(d));
            const bool e2_open = !has_face(mesh->opposite_halfedge_handle(hout)) && is_feature(*mesh, mesh->edge_handle(hout));
            std::vector<GridPort> corner;
            for (const Vec2& delta : DIRECTIONS) {
                const Side s1 = side(delta, e1), s2 = side(delta, e2);
                // A direction exactly opposite to an edge also gives ON, but the test against the
                // other edge rejects it. On a boundary edge d the surface lies to the right of the
                // step, which makes the port reverse.
                if ((s1 == LEFT || (s1 == ON && e1_open)) && (s2 == RIGHT || (s2 == ON && e2_open)))
                    corner.push_back(make_port(F, c, c + delta, s1 == ON && !has_face(d)));
            }
            order_corner_ports(corner);
            _g.ports.insert(_g.ports.end(), corner.begin(), corner.end());
        }
        d = mesh->next_halfedge_handle(dd);
    } while (d != start);
    std::reverse(_g.ports.begin(), _g.ports.end());

    // OpenMesh gives a boundary vertex a faceless outgoing halfedge, so this tests for the
    // boundary. Edges that are no features get boundary ports instead of steps: forward at the
    // front, reverse at the back, in keeping with the counter-clockwise order.
    const HH b = start;
    if (!has_face(b)) {
        const HH in = mesh->prev_halfedge_handle(b);
        if (!is_feature(*mesh, mesh->edge_handle(in)))
            _g.ports.insert(_g.ports.begin(), boundary_port(_g, mesh->face_handle(mesh->opposite_halfedge_handle(in)), false));
        if (!is_feature(*mesh, mesh->edge_handle(b)))
            _g.ports.push_back(boundary_port(_g, mesh->face_handle(mesh->opposite_halfedge_handle(b)), true));
    }
}

// Like make_vertex_ports, for a boundary vertex that need not be an integer point: steps are
// limited to integer lines through it and end at the next integer point. The vertex's outgoing
// halfedge must be faceless, since the faces of both boundary ports are read across it and its
// predecessor.
void SimpleExtractor::Impl::make_boundary_vertex_ports(GridVertex& _g) const
{
    _g.ports.clear();
    _g.ports.reserve(4);
    if (!has_face(HH(_g.halfedge)))
        return;
    const VH w = mesh->to_vertex_handle(HH(_g.halfedge));
    const HH b = mesh->halfedge_handle(w);
    _g.boundary = true;
    // Pushed first so that the final reversal puts it last; the forward port is pushed last and
    // ends up first.
    _g.ports.push_back(boundary_port(_g, mesh->face_handle(mesh->opposite_halfedge_handle(b)), true));
    HH m = b;
    do {
        const HH mm = mesh->opposite_halfedge_handle(m);
        if (has_face(mm)) {
            const FH F = mesh->face_handle(mm);
            const HH hout = mesh->next_halfedge_handle(mm);
            const Vec2 c = uv(mm);
            const Vec2 e1 = uv(mesh->next_halfedge_handle(hout)) - c, e2 = uv(hout) - c;
            const bool hb = !has_face(mesh->opposite_halfedge_handle(hout));
            std::vector<GridPort> corner;
            for (const Vec2& delta : DIRECTIONS) {
                if (!allowed(delta, c))
                    continue;
                const Side s1 = side(delta, e1), s2 = side(delta, e2);
                // Steps along either boundary edge are kept here whether or not it is a feature,
                // in addition to the two boundary ports. Inner edges again belong to the corner
                // that starts with them.
                if ((s1 == LEFT || s1 == ON) && (s2 == RIGHT || (s2 == ON && hb)))
                    corner.push_back(make_port(F, c, next_integer_point(c, delta), s1 == ON && !has_face(m)));
            }
            order_corner_ports(corner);
            _g.ports.insert(_g.ports.end(), corner.begin(), corner.end());
        }
        m = mesh->next_halfedge_handle(mm);
    } while (m != b);
    _g.ports.push_back(boundary_port(_g, mesh->face_handle(mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(b))), false));
    std::reverse(_g.ports.begin(), _g.ports.end());
}

} // namespace IGM::QuadMesh
