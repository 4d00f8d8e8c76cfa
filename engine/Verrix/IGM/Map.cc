#include "Verrix/IGM/Map.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

int round_half_away(double _x)
{
    return int(_x < 0.0 ? std::ceil(_x - 0.5) : std::floor(_x + 0.5));
}

// t_a followed by t_b.
IntegerTransition followed_by(const IntegerTransition& _a, const IntegerTransition& _b)
{
    IntegerTransition c;
    int u = _a.tu, v = _a.tv;
    _b.apply(u, v);
    c.tu = u;
    c.tv = v;
    c.rotation = (_a.rotation + _b.rotation) % 4;
    return c;
}

Vec2 apply(const IntegerTransition& _t, const Vec2& _p)
{
    double u = _p[0], v = _p[1];
    TransitionFunction t;
    t.rotation = _t.rotation;
    t.rotate(u, v);
    return Vec2(u + double(_t.tu), v + double(_t.tv));
}

} // namespace

void ConstUVMeshAccessorInt::transition(TransitionFunction& _out, HH _h) const
{
    IntegerTransition t;
    int_transition(t, _h);
    _out.rotation = t.rotation;
    _out.tu = double(t.tu);
    _out.tv = double(t.tv);
}

Map::Map(const TriMesh& _mesh) : mesh_(&_mesh), uv_(_mesh.n_halfedges(), Vec2(0.0, 0.0)) {}

Map::~Map() = default;

void Map::int_transition(IntegerTransition& _out, HH _h) const
{
    const std::size_t e = std::size_t(_h.idx() / 2);
    _out = e < transitions_.size() ? transitions_[e] : IntegerTransition();
    if (_h.idx() & 1)
        _out = _out.inverse();
}

IntegerTransition Map::edge_transition(const Vec2& _a0, const Vec2& _b0, const Vec2& _a1, const Vec2& _b1)
{
    IntegerTransition t;
    if (_b0 == _b1 && _a0 == _a1)
        return t;
    // z = (B1 - A1) / (B0 - A0) by Smith's division.
    const double nr = _b1[0] - _a1[0], ni = _b1[1] - _a1[1];
    const double dr = _b0[0] - _a0[0], di = _b0[1] - _a0[1];
    double zr = std::nan(""), zi = std::nan("");
    if (std::fabs(dr) >= std::fabs(di)) {
        const double q = di / dr, den = dr + di * q;
        zr = (nr + ni * q) / den;
        zi = (ni - nr * q) / den;
    } else {
        const double q = dr / di, den = di + dr * q;
        zr = (nr * q + ni) / den;
        zi = (ni * q - nr) / den;
    }
    int r = 0;
    const double k = 2.0 * std::atan2(zi, zr) / M_PI;
    if (std::isfinite(k))
        r = ((round_half_away(k) % 4) + 4) % 4;
    t.rotation = r;
    TransitionFunction rot;
    rot.rotation = r;
    double u = _b0[0], v = _b0[1];
    rot.rotate(u, v);
    const double tu = _b1[0] - u, tv = _b1[1] - v;
    if (!std::isfinite(tu) || !std::isfinite(tv) || std::fabs(tu) > 1e9 || std::fabs(tv) > 1e9)
        throw Error(1);
    t.tu = round_half_away(tu);
    t.tv = round_half_away(tv);
    return t;
}

void Map::compute_transitions()
{
    const TriMesh& m = *mesh_;
    transitions_.assign(m.n_edges(), IntegerTransition());
    for (EH e : m.all_edges()) {
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        if (!m.face_handle(h0).is_valid() || !m.face_handle(h1).is_valid())
            continue;
        transitions_[std::size_t(e.idx())] =
            edge_transition(uv_value(m.prev_halfedge_handle(h0)), uv_value(h0), uv_value(h1),
                            uv_value(m.prev_halfedge_handle(h1)));
    }
}

void Map::snap_boundary_edge(EH _e)
{
    const TriMesh& m = *mesh_;
    const HH h0 = m.halfedge_handle(_e, 0), h1 = m.halfedge_handle(_e, 1);
    const bool f0 = m.face_handle(h0).is_valid(), f1 = m.face_handle(h1).is_valid();
    if (f0 == f1 || !m.has_edge_status() || !(m.status(_e).bits() & (STATUS_SELECTED | STATUS_FEATURE)))
        return;
    const HH h = f0 ? h0 : h1;
    Vec2& p = uv_[std::size_t(m.prev_halfedge_handle(h).idx())];
    Vec2& q = uv_[std::size_t(h.idx())];
    for (int c = 0; c < 2; ++c) {
        const double rp = std::round(p[c]), rq = std::round(q[c]);
        if (std::fabs(p[c] - rp) <= 1e-4 && std::fabs(q[c] - rq) <= 1e-4) {
            p[c] = rp;
            q[c] = rq;
        }
    }
}

IntegerTransition Map::vertex_holonomy(VH _v) const
{
    const TriMesh& m = *mesh_;
    IntegerTransition t;
    const HH h0 = m.halfedge_handle(_v);
    if (!h0.is_valid() || !m.face_handle(h0).is_valid())
        return t;
    // int_transition(h0) after int_transition(h(k-1)) after ... after int_transition(h1).
    HH h = m.next_halfedge_handle(m.opposite_halfedge_handle(h0));
    for (;;) {
        IntegerTransition step;
        int_transition(step, h);
        t = followed_by(t, step);
        if (h == h0)
            break;
        h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
    }
    return t;
}

void Map::consolidate_vertex(VH _v)
{
    const TriMesh& m = *mesh_;
    const HH h0 = m.halfedge_handle(_v);
    if (!h0.is_valid())
        return;
    Progress::checkpoint();
    double c = 0.0, d = 0.0;
    for (HH h : m.voh_range(_v)) {
        const HH o = m.opposite_halfedge_handle(h);
        if (!m.face_handle(o).is_valid())
            continue;
        const Vec2& w = uv_[std::size_t(o.idx())];
        c = std::max(c, std::max(std::fabs(w[0]), std::fabs(w[1])));
        const IntegerTransition& t = transitions_[std::size_t(m.edge_handle(h).idx())];
        d = std::max(d, double(std::max(t.tu, t.tv)));
    }
    const double big = std::exp2(std::ceil(std::log(c + d + 1.0) / std::log(2.0)) + 1.0);
    const HH g = m.opposite_halfedge_handle(h0);
    Vec2 value = uv_[std::size_t(g.idx())];
    if (m.face_handle(g).is_valid()) {
        value[0] = (big + value[0]) - big;
        value[1] = (value[1] + big) - big;
    }
    if (m.face_handle(h0).is_valid()) {
        const IntegerTransition t = vertex_holonomy(_v);
        const double a = t.tu, b = t.tv;
        switch (t.rotation) {
        case 1: value = Vec2((a - b) / 2.0, (a + b) / 2.0); break;
        case 2: value = Vec2(a / 2.0, b / 2.0); break;
        case 3: value = Vec2((a + b) / 2.0, (b - a) / 2.0); break;
        default: break;
        }
    }
    if (m.face_handle(g).is_valid())
        uv_[std::size_t(g.idx())] = value;
    int gaps = 0;
    for (HH h = m.next_halfedge_handle(g); h != h0; h = m.next_halfedge_handle(m.opposite_halfedge_handle(h))) {
        const HH o = m.opposite_halfedge_handle(h);
        if (!m.face_handle(o).is_valid()) {
            if (++gaps > 1)
                throw Error(1);
            continue;
        }
        IntegerTransition t;
        int_transition(t, h);
        value = apply(t, value);
        uv_[std::size_t(o.idx())] = value;
    }
}

void Map::snap_to_integer_lines()
{
    Progress::checkpoint();
    compute_transitions();
    Progress::checkpoint();
    for (EH e : mesh_->all_edges())
        snap_boundary_edge(e);
    for (VH v : mesh_->all_vertices())
        consolidate_vertex(v);
}

bool Map::is_positively_oriented() const
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        const HH h0 = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
        const Vec2 &a = uv_[std::size_t(h0.idx())], &b = uv_[std::size_t(h1.idx())], &c = uv_[std::size_t(h2.idx())];
        if (CGAL::orientation(K::Point_2(a[0], a[1]), K::Point_2(b[0], b[1]), K::Point_2(c[0], c[1])) !=
            CGAL::LEFT_TURN)
            return false;
    }
    return true;
}

} // namespace IGM
