// The motorcycle graph along the surface boundary: further sources on boundary loops and at boundary turns,
// closing of open ends with auxiliary edges, the walking, turn and gap helpers they share, and the
// directions and parametric lengths of the traced edges.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

// Positive when _b lies counterclockwise of _a; boundary_turning_angle takes the sign of its
// angles from this.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }
Vec2 turned_ccw(const Vec2& _d) { return Vec2(-_d[1], _d[0]); }

// For points: the translation of the chart change is applied too. Directions go through rotated,
// since a shift would corrupt them.
Vec2 carried(const TransitionFunction& _t, const Vec2& _p)
{
    double u = _p[0], v = _p[1];
    _t.apply(u, v);
    return Vec2(u, v);
}

Vec2 rotated(const TransitionFunction& _t, const Vec2& _p)
{
    double u = _p[0], v = _p[1];
    _t.rotate(u, v);
    return Vec2(u, v);
}

// The composition over the exit halfedges of a walk given by its entered halfedges.
TransitionFunction along_entered(const ConstUVMeshAccessor& _uv, const std::vector<int>& _entered)
{
    std::vector<int> exits(_entered.size());
    // A walk stores the halfedge inside each triangle it enters, while the composition wants the
    // one it leaves through. The two are opposites, so flipping the lowest bit converts one into
    // the other.
    for (size_t i = 0; i < _entered.size(); ++i)
        exits[i] = _entered[i] ^ 1;
    return compose_transitions(_uv, exits);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Node and halfedge helpers

Vec2 MotorcycleGraphGenerator::halfedge_direction(int _h, bool _at_start, int& _face) const
{
    // An odd layout halfedge runs against its trace, so its start is the trace's end: halfedge 7
    // at its start gives the negated direction of halfedge 6 at its end.
    if (_h & 1)
        return -halfedge_direction(_h ^ 1, !_at_start, _face);
    const int mi = tmesh_->source_trace(_h >> 1);
    if (mi < 0 || mi >= int(motorcycles_.size()) || motorcycles_[mi]->segments.empty())
        throw Error(1);
    // The first and last segments may lie in different charts, so the direction only has meaning
    // together with the triangle returned in _face.
    const auto& ref = _at_start ? motorcycles_[mi]->segments.front() : motorcycles_[mi]->segments.back();
    _face = ref.first;
    return segment_direction(segment(ref));
}

// Reads the node's position in the chart of the triangle holding mesh halfedge _b. uv_value(h)
// belongs to the corner h points to, so the loop tries the three corners for the node's vertex and
// throws when the triangle does not contain it.
Vec2 MotorcycleGraphGenerator::vertex_node_uv(int _n, int _b) const
{
    const MappedProgenitor& p = tmesh_->node_progenitor(_n);
    if (p.kind != 1 || _b < 0)
        throw Error(1);
    const TriMesh& m = mesh();
    HH h(_b);
    for (int k = 0; k < 3; ++k, h = m.next_halfedge_handle(h))
        if (m.to_vertex_handle(h).idx() == p.index())
            return acc_->uv_value(h);
    throw Error(1);
}

// Position of a mapped node. At a mesh vertex, _b chooses the chart. Otherwise the node must be
// the end of a trace, and the result is where the trace's line crosses its current halfedge, in
// the chart of that halfedge's triangle; _b is not used then.
Vec2 MotorcycleGraphGenerator::mapped_node_uv(int _n, int _b) const
{
    const MappedTMesh& t = *tmesh_;
    if (!t.mapped(_n))
        throw Error(1);
    if (t.node_progenitor(_n).kind == 1)
        return vertex_node_uv(_n, _b);
    const int out = t.out_halfedge(_n);
    // An odd out halfedge leaves the node against the trace, which means that the trace ends here.
    // Only then does the motorcycle's current halfedge describe this node.
    if (out < 0 || !(out & 1) || t.to_node(out ^ 1) != _n)
        throw Error(1);
    const int mi = t.source_trace(out >> 1);
    if (mi < 0 || mi >= int(motorcycles_.size()))
        throw Error(1);
    const Motorcycle& M = *motorcycles_[mi];
    const TriMesh& m = mesh();
    // The motorcycle keeps its start and direction in its starting chart; its accumulated
    // transition brings both into the chart of the current halfedge.
    const Vec2 s = carried(M.transition, M.start), d = rotated(M.transition, M.direction);
    const HH cur(M.current_halfedge);
    const Vec2 b = acc_->uv_value(cur), a = acc_->uv_value(m.prev_halfedge_handle(cur));
    // The coordinate that stays constant along the trace: v for a trace running along u, otherwise
    // u.
    const int across = d[0] != 0.0 ? 1 : 0;
    // With a = (2, 0), b = (3, 4) and the line v = 1, mu is 0.25 and the point (2.25, 1).
    const double mu = (s[across] - a[across]) / (b[across] - a[across]);
    Vec2 p = a + mu * (b - a);
    // Puts the point exactly on the trace's line, removing the rounding of the interpolation in
    // that coordinate.
    p[across] = s[across];
    return p;
}

// Dispatches on how the node is bound: mapped and vertex nodes use _b as above, an unmapped edge
// node is refused, and other nodes are read from the end of a trace, in the chart of that trace's
// triangle.
Vec2 MotorcycleGraphGenerator::node_uv(int _n, int _b) const
{
    const MappedTMesh& t = *tmesh_;
    if (t.mapped(_n))
        return mapped_node_uv(_n, _b);
    const MappedProgenitor& p = t.node_progenitor(_n);
    if (p.kind == 1)
        return vertex_node_uv(_n, _b);
    if (p.kind == 2)
        throw Error(1);
    const int out = t.out_halfedge(_n);
    if (out < 0)
        throw Error(1);
    int face = -1;
    // The trace belongs to the even halfedge, so out = 6 asks for the start of halfedge 6 and out
    // = 7 for its end.
    return trace_end_point(out & ~1, !(out & 1), face);
}

// Gives the start or end of the trace behind _h, in the chart of the triangle returned in _face.
// _at_start refers to the trace's own direction, whichever of the two halfedges is passed. A
// missing start bound is an error; a missing end bound means that the end is computed from the
// exit edge.
Vec2 MotorcycleGraphGenerator::trace_end_point(int _h, bool _at_start, int& _face) const
{
    const int mi = tmesh_->source_trace(_h >> 1);
    if (mi < 0 || mi >= int(motorcycles_.size()) || motorcycles_[mi]->segments.empty())
        throw Error(1);
    const Motorcycle& M = *motorcycles_[mi];
    const auto& ref = _at_start ? M.segments.front() : M.segments.back();
    const TraceSegment& sg = segment(ref);
    _face = ref.first;
    const double line = line_value(sg);
    const bool along_u = runs_along_u(sg);
    auto point = [&](double _bound) { return along_u ? Vec2(_bound, line) : Vec2(line, _bound); };
    if (_at_start) {
        if (!sg.has_start)
            throw Error(1);
        return point(sg.start_bound);
    }
    if (sg.has_end)
        return point(sg.end_bound);
    // The trace left the mesh: where its line meets the exit edge.
    const TriMesh& m = mesh();
    // The exit edge can only be intersected with the line in the same chart, so the current
    // halfedge must belong to the triangle of the last segment.
    const HH cur(M.current_halfedge);
    if (m.face_handle(cur).idx() != _face)
        throw Error(1);
    const Vec2 b = acc_->uv_value(cur), a = acc_->uv_value(m.prev_halfedge_handle(cur));
    const int axis = along_u ? 0 : 1, across = 1 - axis;
    // This case also keeps the division below from having a zero denominator.
    if (b[across] == a[across]) // it left through the boundary vertex at the end of an edge along the line
        return point(b[axis]);
    const double mu = (line - a[across]) / (b[across] - a[across]);
    return point(a[axis] + mu * (b[axis] - a[axis]));
}

// ---------------------------------------------------------------------------------------------------------
// Boundary walking, turns and gaps

std::vector<int> MotorcycleGraphGenerator::boundary_path(int _h, int _s)
{
    // Returns the mesh halfedges entered on the way from the triangle where _h ends to the
    // triangle where _s starts, keeping to the inner side of the boundary. It has three stages:
    // turn into the boundary triangle of the first node, follow the boundary, turn into the end
    // triangle. The list is empty when both ends share a triangle and no walk is needed.
    MappedTMesh& t = *tmesh_;
    const TriMesh& m = mesh();
    const int d = t.to_node(_h), g = t.from_node(_s);
    if (d < 0 || g < 0 || !t.mapped(d) || !t.mapped(g))
        throw Error(1);
    int start_face = -1, end_face = -1;
    halfedge_direction(_h, false, start_face);
    halfedge_direction(_s, true, end_face);
    // Gives the inner halfedge of the boundary edge on which the walk leaves the node. For a
    // vertex node it is the one starting at that vertex, so both kinds of node advance in the same
    // direction.
    auto boundary_halfedge = [&](int _n) {
        const MappedProgenitor& p = t.node_progenitor(_n);
        if (p.kind == 2) {
            HH b = m.halfedge_handle(EH(p.index()), 0);
            if (!m.face_handle(b).is_valid())
                b = m.halfedge_handle(EH(p.index()), 1);
            return b;
        }
        if (p.kind == 1) {
            const HH o = m.halfedge_handle(VH(p.index()));
            if (!o.is_valid() || m.face_handle(o).is_valid())
                throw Error(1);
            return m.opposite_halfedge_handle(m.prev_halfedge_handle(o));
        }
        throw Error(1);
    };
    const HH bs = boundary_halfedge(d), be = boundary_halfedge(g);
    // No valid walk needs more steps than this, so exceeding it means broken connectivity and ends
    // in an error instead of an endless loop.
    const int guard = int(m.n_halfedges()) + 8;
    std::vector<int> path;

    // Into the face of the start node's boundary halfedge, turning around its start vertex.
    {
        const VH v = m.from_vertex_handle(bs);
        HH x;
        for (HH h : m.fh_range(FH(start_face)))
            if (m.from_vertex_handle(h) == v)
                x = h;
        if (!x.is_valid())
            throw Error(1);
        // x keeps starting at v: crossing to its opposite and taking the next halfedge turns by
        // one triangle. Meeting the outside before the wanted triangle is an error.
        for (int i = 0; m.face_handle(x) != m.face_handle(bs); ++i) {
            const HH y = m.opposite_halfedge_handle(x);
            if (!m.face_handle(y).is_valid() || i > guard)
                throw Error(1);
            path.push_back(y.idx());
            x = m.next_halfedge_handle(y);
        }
    }
    // Along the inner side of the boundary.
    auto parameter = [&](int _n, HH _b) {
        const MappedProgenitor& p = t.node_progenitor(_n);
        return p.kind == 2 ? p.edge_coordinate().parameter_value(_b.idx()) : 0.0;
    };
    // No walk is needed when the target lies ahead on the same edge. With parameters 0.7 for d and
    // 0.2 for g it lies behind, and the path has to go round the whole loop.
    const bool agree = d == g || (bs == be && parameter(d, bs) < parameter(g, be));
    if (!agree) {
        HH cur = bs;
        int i = 0;
        // The test comes last because bs and be may be equal when a full round is needed; testing
        // first would skip it.
        do {
            HH x = m.next_halfedge_handle(cur);
            // Turns through the triangles around the head of cur until an edge with a single
            // triangle appears, which is the next boundary edge.
            while (has_two_faces(m, m.edge_handle(x))) {
                path.push_back(m.opposite_halfedge_handle(x).idx());
                x = m.next_halfedge_handle(m.opposite_halfedge_handle(x));
                if (++i > guard)
                    throw Error(1);
            }
            cur = x;
            if (++i > guard)
                throw Error(1);
        } while (cur != be);
    }
    // Into the end face, turning around the end node's boundary halfedge's start vertex.
    {
        const VH v = m.from_vertex_handle(be);
        bool has_vertex = false;
        for (HH h : m.fh_range(FH(end_face)))
            has_vertex = has_vertex || m.from_vertex_handle(h) == v;
        if (!has_vertex)
            throw Error(1);
        HH x = be;
        for (int i = 0; m.face_handle(x).idx() != end_face; ++i) {
            // This turns the opposite way from the first stage, from the boundary into the
            // interior, and z again starts at v.
            const HH z = m.opposite_halfedge_handle(m.prev_halfedge_handle(x));
            if (!m.face_handle(z).is_valid() || i > guard)
                throw Error(1);
            path.push_back(z.idx());
            x = z;
        }
    }
    return path;
}

// Counts the counterclockwise quarter turns from the direction of _h to that of _s, after carrying
// the first along the path into the chart of the second. From (1, 0) to (0, 1) gives 1, to (-1, 0)
// gives 2. Returns -1 when no quarter turn makes them equal.
int MotorcycleGraphGenerator::boundary_turns(int _h, int _s, const std::vector<int>& _path)
{
    const MappedTMesh& t = *tmesh_;
    if (!t.mapped(t.to_node(_h)) || !t.mapped(t.from_node(_s)))
        throw Error(1);
    int f = -1;
    Vec2 dh = rotated(along_entered(*acc_, _path), halfedge_direction(_h, false, f));
    const Vec2 ds = halfedge_direction(_s, true, f);
    for (int n = 0; n < 4; ++n) {
        // Equal directions count as a full turn of 4, since complete_boundary closes the end with
        // as many corners as there are turns.
        if (dh == ds)
            return n == 0 ? 4 : n;
        dh = turned_ccw(dh);
    }
    return -1;
}

// The vector from the end of _h to the start of _s, in a frame where _h points along +u. Its first
// component is thus the distance straight ahead and its second the distance to the left.
Vec2 MotorcycleGraphGenerator::boundary_gap(int _h, int _s, const std::vector<int>& _path, const std::vector<int>& _walk)
{
    const MappedTMesh& t = *tmesh_;
    const int d = t.to_node(_h), g = t.from_node(_s);
    if (!t.mapped(d) || !t.mapped(g))
        throw Error(1);
    // One halfedge in the first triangle of the path and one in the last, to read each node in its
    // own chart. An empty path means one shared triangle, which the single walked halfedge
    // identifies.
    int first_chart, last_chart;
    if (_path.empty()) {
        if (_walk.size() != 1)
            throw Error(1);
        first_chart = last_chart = _walk[0];
    } else {
        first_chart = _path.front() ^ 1;
        last_chart = _path.back();
    }
    const TransitionFunction T = along_entered(*acc_, _path);
    Vec2 gap = node_uv(g, last_chart) - carried(T, node_uv(d, first_chart));
    int f = -1;
    Vec2 dir = rotated(T, halfedge_direction(_h, false, f));
    // Turning both together keeps the gap relative to the direction: direction (0, 1) with gap (0,
    // 3) becomes (1, 0) with (3, 0) after three turns.
    for (int k = 0; k < 4 && dir != Vec2(1, 0); ++k) {
        dir = turned_ccw(dir);
        gap = turned_ccw(gap);
    }
    if (dir != Vec2(1, 0))
        throw Error(1);
    return gap;
}

// ---------------------------------------------------------------------------------------------------------
// Boundary completion

MotorcycleGraphGenerator::OpenEnd MotorcycleGraphGenerator::open_end(int _h)
{
    // Collects what is needed to close the open end _h: the next node g along the boundary, its
    // first spoke s, and the path, turns and gap between them. Turns and gap both depend on the
    // path, so it comes first. A next node without spokes is an error.
    MappedTMesh& t = *tmesh_;
    OpenEnd r;
    r.d = t.to_node(_h);
    if (r.d < 0 || !t.mapped(r.d))
        throw Error(1);
    r.g = t.next_boundary_node(r.d, false, r.walk);
    if (r.g < 0 || boundary_spokes(r.g).empty())
        throw Error(1);
    r.s = boundary_spokes(r.g).front();
    r.path = boundary_path(_h, r.s);
    r.turns = boundary_turns(_h, r.s, r.path);
    if (r.turns < 1 || r.turns > 4)
        throw Error(1);
    r.gap = boundary_gap(_h, r.s, r.path, r.walk);
    return r;
}

void MotorcycleGraphGenerator::complete_boundary()
{
    // Closes each open end with a chain of auxiliary edges to the next boundary node, then links
    // the outer halfedges into loops and sets integer lengths on the auxiliary edges. In a chain
    // the even halfedges run from d to g on the inside, and the odd ones form the outer boundary.
    Progress::checkpoint();
    MappedTMesh& t = *tmesh_;
    // The count is read again on each pass because the body adds edges; those are skipped as
    // auxiliary.
    for (int h = 0; h < t.n_halfedges(); ++h) {
        // Open ends only: the outer halfedges of the closures just added are linked below. A trace along a
        // feature edge that ran onto the boundary is closed like any other (left open, it fails the check).
        if (t.deleted(h >> 1) || t.next(h) >= 0 || t.auxiliary(h >> 1) || t.boundary(h))
            continue;
        const OpenEnd end = open_end(h);
        const int d = end.d, g = end.g, s = end.s, n = end.turns;
        const std::vector<int>& path = end.path;
        const double gu = end.gap[0], gv = end.gap[1];
        // Copies: add_free_node below grows the position array and would leave references dangling.
        const TMesh::Point pd = t.position(d), pg = t.position(g);
        auto mix = [&](double _a) {
            return TMesh::Point {_a * pd[0] + (1 - _a) * pg[0], _a * pd[1] + (1 - _a) * pg[1], _a * pd[2] + (1 - _a) * pg[2]};
        };
        // One or three turns need two sides, hence one free node between them. The corners set
        // below add up to the number of turns: 0 + 1 + 0 for one, 1 + 1 + 1 for three.
        if (n == 1 || n == 3) {
            const int x = t.add_free_node();
            t.set_position(x, mix(0.5));
            const int e1 = t.add_auxiliary_edge(d, x), e2 = t.add_auxiliary_edge(x, g);
            t.set_out_halfedge(x, 2 * e1 + 1);
            t.link(h, 2 * e1);
            t.link(2 * e1, 2 * e2);
            t.link(2 * e2, s);
            t.link(2 * e2 + 1, 2 * e1 + 1);
            t.set_boundary(2 * e1 + 1, true);
            t.set_boundary(2 * e2 + 1, true);
            // For one turn the chain goes ahead by gu, then left by gv. For three it turns left at
            // once, goes gv, then runs back by -gu. A gap of (3, 2) with one turn gives lengths 3
            // and 2.
            const double l1 = n == 1 ? gu : gv, l2 = n == 1 ? gv : -gu;
            t.set_corner(h, n == 1 ? 0 : 1);
            t.set_corner(2 * e1, 1);
            t.set_corner(2 * e2, n == 1 ? 0 : 1);
            if (l1 < 0.0 || l2 < 0.0)
                throw Error(1);
            t.set_length(e1, l1);
            t.set_length(e2, l2);
        } else {
            // Two or four turns need three sides and two free nodes. The corners add up to 0 + 1 +
            // 1 + 0 or 1 + 1 + 1 + 1.
            const int x1 = t.add_free_node(), x2 = t.add_free_node();
            t.set_position(x1, mix(0.7));
            t.set_position(x2, mix(0.3));
            const int e0 = t.add_auxiliary_edge(d, x1), e1 = t.add_auxiliary_edge(x1, x2), e2 = t.add_auxiliary_edge(x2, g);
            t.set_out_halfedge(x1, 2 * e0 + 1);
            t.set_out_halfedge(x2, 2 * e1 + 1);
            t.link(h, 2 * e0);
            t.link(2 * e0, 2 * e1);
            t.link(2 * e1, 2 * e2);
            t.link(2 * e2, s);
            t.link(2 * e2 + 1, 2 * e1 + 1);
            t.link(2 * e1 + 1, 2 * e0 + 1);
            for (int e : {e0, e1, e2})
                t.set_boundary(2 * e + 1, true);
            double l0, l1, l2;
            if (n == 2) {
                // Only one of the two parallel outer sides takes its length from gu, chosen by
                // sign so that it is not negative; the other gets a small positive length. For
                // four turns both get that length and the middle side covers -gu.
                l0 = gu >= 0.0 ? gu : 0.1;
                l1 = gv;
                l2 = gu >= 0.0 ? 0.1 : -gu;
            } else {
                l0 = 0.1;
                l1 = -gu;
                l2 = 0.1;
            }
            t.set_corner(h, n == 2 ? 0 : 1);
            t.set_corner(2 * e0, 1);
            t.set_corner(2 * e1, 1);
            t.set_corner(2 * e2, n == 2 ? 0 : 1);
            if (l0 < 0.0 || l1 < 0.0 || l2 < 0.0) {
                // The path is marked as feature on the mesh before throwing, so this exit leaves a
                // change behind on the mesh.
                TriMesh& m = mesh();
                for (int x : path)
                    m.status(HH(x)).set_feature(true);
                throw Error(1);
            }
            t.set_length(e0, l0);
            t.set_length(e1, l1);
            t.set_length(e2, l2);
        }
    }
    // From here on, only outer boundary halfedges may lack a successor. Anything else still open
    // was not closed above.
    for (int h : t.halfedges())
        if (t.next(h) < 0) {
            const int a = t.to_node(h);
            if (a < 0 || !(t.mapped(a) || t.free(a)) || !t.boundary(h))
                throw Error(1);
        }
    // Joins the outer halfedges at mapped nodes, where neighbouring closures meet. From j, which
    // enters the node, the loop turns through the halfedges entering it until one has no
    // successor; that one precedes j's opposite on the outer loop.
    for (int j : t.halfedges()) {
        const int a = t.to_node(j);
        if (a < 0 || !t.mapped(a) || !t.boundary(j ^ 1) || t.prev(j ^ 1) >= 0)
            continue;
        int x = j;
        for (int i = 0; i < 100 && x >= 0; ++i) {
            if (t.next(x) < 0) {
                t.link(x, j ^ 1);
                break;
            }
            x = t.next(x) ^ 1;
        }
    }
    for (int j : t.halfedges()) {
        if (!t.auxiliary(j >> 1) || t.boundary(j))
            continue;
        const int e = j >> 1;
        // An auxiliary edge takes up what its side lacks against the opposite side: 5 against 3
        // gives 2, while 3 against 5 gives 0.
        const int l = std::max(0, t.side_integer_length(t.opposite_side(j)) - t.side_integer_length(j));
        t.set_integer_length(e, l);
    }
    Progress::checkpoint();
}

// ---------------------------------------------------------------------------------------------------------
// Further sources

bool MotorcycleGraphGenerator::is_boundary_corner(int _v) const
{
    // Tells whether the surface bends around a boundary vertex so that an axis direction of the
    // chart points out of it there. Interior vertices and those on features do not count. The loop
    // visits the triangles around the vertex, adding up corner angles and composing the
    // transitions from the first chart to the last.
    const TriMesh& m = mesh();
    const VH v(_v);
    const HH out = m.halfedge_handle(v);
    if (!out.is_valid() || m.face_handle(out).is_valid())
        return false;
    const HH in = m.prev_halfedge_handle(out);
    if (is_feature(m, m.edge_handle(out)) || is_feature(m, m.edge_handle(in)) || is_feature(m, v))
        return false;
    const HH first = m.opposite_halfedge_handle(out); // next vertex to v, in the face of the outgoing edge
    // The boundary edge to the next vertex, in the first triangle's chart. It can be compared with
    // E only after t has carried it into the last chart.
    Vec2 D = acc_->uv_value(m.prev_halfedge_handle(first)) - acc_->uv_value(first);
    const HH last = m.opposite_halfedge_handle(in); // v to the previous vertex
    double sum = 0.0;
    TransitionFunction t;
    HH x = first;
    sum += acc_->uv_corner_angle(x);
    for (int i = 0; m.next_halfedge_handle(x) != last; ++i) {
        const HH y = m.next_halfedge_handle(x);
        if (i > int(m.valence(v)))
            throw Error(1);
        TransitionFunction step;
        acc_->transition(step, y);
        append_transition(t, step);
        x = m.opposite_halfedge_handle(y);
        sum += acc_->uv_corner_angle(x);
    }
    // An interior angle above 270 degrees leaves an outer opening below 90, which need not contain
    // an axis direction, so it is accepted without the test below.
    if (sum > 4.71238898038469)
        return true;
    Vec2 E = acc_->uv_value(last) - acc_->uv_value(x);
    D = rotated(t, D);
    // Quarter turns bring E into the first quadrant, with D turned along. The corner counts when D
    // then lies strictly in the fourth, so that +u is between them: E = (1, 2) and D = (1, -2)
    // pass, a straight boundary with E = (0, 1) and D = (0, -1) does not.
    for (int k = 0; k < 4 && !(E[0] >= 0.0 && E[1] > 0.0); ++k) {
        E = turned_ccw(E);
        D = turned_ccw(D);
    }
    return E[0] >= 0.0 && E[1] > 0.0 && D[0] > 1e-5 && D[1] < -1e-5;
}

// Appends the candidates with the smallest and largest u and v, at most four. Comparisons are
// strict, so the first candidate wins a tie, and one that is extreme in several ways is added
// once. An empty candidate list is an error.
void MotorcycleGraphGenerator::pick_extreme_vertices(const std::vector<int>& _candidates, std::vector<int>& _result) const
{
    if (_candidates.empty())
        throw Error(1);
    const TriMesh& m = mesh();
    auto value = [&](int _v) {
        const HH in = m.prev_halfedge_handle(m.halfedge_handle(VH(_v)));
        // The boundary halfedge entering the vertex has no face: read the corner on its inner side.
        const HH inner = m.face_handle(in).is_valid() ? in : m.prev_halfedge_handle(m.opposite_halfedge_handle(in));
        return acc_->uv_value(inner);
    };
    int lo_u = _candidates[0], lo_v = lo_u, hi_u = lo_u, hi_v = lo_u;
    for (int c : _candidates) {
        const Vec2 p = value(c);
        if (p[0] < value(lo_u)[0])
            lo_u = c;
        if (p[1] < value(lo_v)[1])
            lo_v = c;
        if (p[0] > value(hi_u)[0])
            hi_u = c;
        if (p[1] > value(hi_v)[1])
            hi_v = c;
    }
    _result.push_back(lo_u);
    if (lo_v != lo_u)
        _result.push_back(lo_v);
    if (hi_u != lo_u && hi_u != lo_v)
        _result.push_back(hi_u);
    if (hi_v != lo_u && hi_v != lo_v && hi_v != hi_u)
        _result.push_back(hi_v);
}

// Finds sources for boundary loops that no trace has reached. Each loop is walked once from its
// first unmarked vertex; one that carries a layout node or a feature vertex is passed over. A free
// loop without a corner ends in the error of pick_extreme_vertices.
std::vector<int> MotorcycleGraphGenerator::sources_on_free_boundary_loops()
{
    TriMesh& m = mesh();
    // Walk marks kept beside the mesh, so nothing is left on it on any exit.
    std::vector<unsigned char> tag(m.n_vertices(), 0);
    std::vector<int> result;
    for (VH l : m.vertices()) {
        if (skipped(m, l))
            continue;
        if (tag[l.idx()] >= 2)
            continue;
        const HH o = m.halfedge_handle(l);
        if (!o.is_valid() || m.face_handle(o).is_valid())
            continue;
        tag[l.idx()] = 2;
        std::vector<int> candidates;
        bool clean = true;
        HH cur = o;
        VH v = l;
        for (size_t i = 0;; ++i) {
            if (m.face_handle(cur).is_valid() || i > m.n_halfedges())
                throw Error(1);
            if (!boundary_nodes(cur.idx()).empty() || !boundary_nodes(m.opposite_halfedge_handle(cur).idx()).empty() ||
                is_feature(m, v))
                clean = false;
            if (clean && is_boundary_corner(v.idx()))
                candidates.push_back(v.idx());
            v = m.to_vertex_handle(cur);
            if (v == l)
                break;
            // Returning to a marked vertex other than the starting one means that the boundary
            // touches itself or another loop there, which is refused.
            if (tag[v.idx()] >= 2)
                throw Error(1);
            tag[v.idx()] = 2;
            cur = m.next_halfedge_handle(cur);
        }
        if (clean)
            pick_extreme_vertices(candidates, result);
    }
    return result;
}

// The total left turn, in radians, on the way from the direction of _h along the boundary into the
// direction of _s: the angle onto the boundary, the bends at the vertices between, and the angle
// off it.
double MotorcycleGraphGenerator::boundary_turning_angle(int _h, int _s)
{
    MappedTMesh& t = *tmesh_;
    const TriMesh& m = mesh();
    std::vector<int> walk;
    t.next_boundary_node(t.to_node(_h), false, walk);
    if (walk.empty())
        throw Error(1);
    auto end_angle = [&](int _x, bool _at_start, int _walked) {
        int f = -1;
        const Vec2 a = halfedge_direction(_x, _at_start, f).normalized();
        const HH w(_walked);
        Vec2 wv = (acc_->uv_value(w) - acc_->uv_value(m.prev_halfedge_handle(w))).normalized();
        const int node = _at_start ? t.from_node(_x) : t.to_node(_x);
        TransitionFunction T;
        // At a vertex node the layout halfedge may lie in another triangle than the boundary edge,
        // so the edge's vector is first carried around the vertex into that chart. For other nodes
        // the triangles must agree.
        if (m.face_handle(w).idx() != f) {
            const MappedProgenitor& p = t.node_progenitor(node);
            if (p.kind != 1 || !carry_around_vertex(VH(p.index()), m.face_handle(w), FH(f), T))
                throw Error(1);
        }
        wv = rotated(T, wv);
        // Left turns count positive: from the layout direction onto the boundary at h's end, from the
        // boundary onto the layout direction at s's start.
        const double angle = std::acos(std::clamp(a | wv, -1.0, 1.0));
        const bool negate = _at_start ? cross(wv, a) < 0.0 : cross(a, wv) < 0.0;
        return negate ? -angle : angle;
    };
    double angle = end_angle(_h, false, walk.front()) + end_angle(_s, true, walk.back());
    for (size_t i = 0; i + 1 < walk.size(); ++i)
        angle += M_PI - acc_->uv_angle_sum(m.to_vertex_handle(HH(walk[i])));
    return angle;
}

// Looks at open ends whose closing stretch of boundary does not fit its turns and picks further
// sources from the corners on that stretch. An end that fits is left for complete_boundary.
std::vector<int> MotorcycleGraphGenerator::sources_on_boundary_turns()
{
    Progress::checkpoint();
    MappedTMesh& t = *tmesh_;
    const TriMesh& m = mesh();
    std::vector<int> result;
    for (int h : t.halfedges()) {
        if (t.next(h) >= 0 || t.feature(h >> 1))
            continue;
        const OpenEnd end = open_end(h);
        const int s = end.s, n = end.turns;
        const std::vector<int>& walk = end.walk;
        const double gu = end.gap[0], gv = end.gap[1];
        // These are the signs for which complete_boundary gets no negative length, case by case
        // for the number of turns.
        const bool signs = (n == 1 && gu >= 0.0 && gv >= 0.0) || (n == 2 && gv >= 0.0) || (n == 3 && gu <= 0.0 && gv >= 0.0) ||
                           (n == 4 && gu <= 0.0);
        bool clean = false;
        if (signs) {
            const double angle = boundary_turning_angle(h, s);
            // The stretch must also turn by a whole number of right angles, from one to four,
            // within 1e-4 radians.
            for (int k = 1; k <= 4; ++k)
                clean = clean || std::fabs(angle - k * M_PI / 2.0) <= 1e-4;
        }
        if (clean)
            continue;
        std::vector<int> candidates;
        for (int x : walk) {
            const VH v = m.to_vertex_handle(HH(x));
            const HH o = m.halfedge_handle(v);
            if (o.is_valid() && m.face_handle(o).is_valid())
                throw Error(1);
            if (is_boundary_corner(v.idx()))
                candidates.push_back(v.idx());
        }
        pick_extreme_vertices(candidates, result);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Directions and lengths

void MotorcycleGraphGenerator::compute_halfedge_directions()
{
    Progress::checkpoint();
    const MappedTMesh& t = *tmesh_;
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e) && !t.auxiliary(e))
            compute_edge_directions(e);
    Progress::checkpoint();
}

// Sets the direction and reference halfedge of both halfedges, then the parametric length of the
// edge. The halfedge_direction calls come first and throw for an edge without a usable trace, so
// the motorcycle lookup further down has a valid index.
void MotorcycleGraphGenerator::compute_edge_directions(int _e)
{
    MappedTMesh& t = *tmesh_;
    const TriMesh& m = mesh();
    for (int h : {2 * _e, 2 * _e + 1}) {
        int f = -1;
        const Vec2 d = halfedge_direction(h, true, f);
        const double c = d[0], dd = d[1];
        // The larger component decides: 0 is +u, 1 is +v, 2 is -u and 3 is -v. The number is
        // relative to the chart of the triangle whose halfedge is stored as the reference.
        const int dir = std::fabs(c) > std::fabs(dd) ? (c > 0.0 ? 0 : 2) : (dd > 0.0 ? 1 : 3);
        t.set_direction(h, dir);
        t.set_reference_halfedge(h, m.halfedge_handle(FH(f)).idx());
    }
    // The extent of the trace between its end nodes, along its axis: the start point carried through the
    // trace's crossings into the chart of its last face.
    const Motorcycle& M = *motorcycles_[t.source_trace(_e)];
    int f0 = -1, f1 = -1;
    const Vec2 p = trace_end_point(2 * _e, true, f0), q = trace_end_point(2 * _e, false, f1);
    const Vec2 start = carried(along_entered(*acc_, M.crossed_halfedges), p);
    const Vec2 diff = q - start;
    // A trace follows one axis, so one component has to vanish up to rounding; otherwise the ends
    // do not lie on one line.
    if (std::fabs(diff[0]) > 1e-5 && std::fabs(diff[1]) > 1e-5)
        throw Error(1);
    // Ends that are one point up to the rounding of the charts (a trace that stopped at a node it meets
    // only up to that rounding) make an edge of length 0. The rounding noise kept as a length would ask the
    // quantization for a unit on an edge whose patch sides hold it at 0.
    const bool one_point = same_up_to_chart_rounding(q[0], start[0]) && same_up_to_chart_rounding(q[1], start[1]);
    // One component is about zero, so the sum is the signed extent: from (2, 3) to (2, 7.5) gives
    // 4.5.
    t.set_length(_e, one_point ? 0.0 : std::fabs(diff[0] + diff[1]));
}

} // namespace IGM
