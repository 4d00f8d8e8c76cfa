/*
 * Turns the floating-point corner UVs of a triangle mesh into charts joined by integer
 * quarter-turn transitions. snap_to_integer_lines derives one transition per edge from the
 * corners, snaps marked boundary edges, then lets each vertex rewrite its corners by carrying a
 * single value from face to face through those transitions. The steps share uv_, indexed by
 * halfedge, and transitions_, indexed by edge. The orientation test reads the resulting UVs and
 * decides which quad extractor is built.
 */
#include "Verrix/IGM/Map.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/QuadMeshExtractor.hh"
#include "Verrix/IGM/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

// t_a followed by t_b.
IntegerTransition followed_by(const IntegerTransition& _a, const IntegerTransition& _b)
{
    // _b maps R_a p + t_a to R_b R_a p + (R_b t_a + t_b), so _a's translation goes through _b like
    // a point. Turn 1 with (2, 0) followed by turn 1 with (0, 3) gives turn 2 with (0, 5).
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

// The mesh is held by pointer and must outlive the map. uv_ is sized once here, so halfedges added
// to the mesh later have no slot.
Map::Map(const TriMesh& _mesh) : mesh_(&_mesh), uv_(_mesh.n_halfedges(), Vec2(0.0, 0.0)) {}

Map::~Map() = default;

std::array<Vec3, 3> Map::corner_points(const TriMesh& _mesh, HH _h, OpenMesh::VPropHandleT<Vec3> _points)
{
    const HH h1 = _mesh.next_halfedge_handle(_h), h2 = _mesh.next_halfedge_handle(h1);
    return {_mesh.property(_points, _mesh.to_vertex_handle(_h)), _mesh.property(_points, _mesh.to_vertex_handle(h1)),
            _mesh.property(_points, _mesh.to_vertex_handle(h2))};
}

void Map::int_transition(IntegerTransition& _out, HH _h) const
{
    // Halfedges 2e and 2e + 1 share edge e. Until compute_transitions has filled the table, each
    // lookup gives the identity.
    const std::size_t e = std::size_t(_h.idx() / 2);
    _out = e < transitions_.size() ? transitions_[e] : IntegerTransition();
    if (_h.idx() & 1)
        _out = _out.inverse();
}

void Map::compute_transitions()
{
    const TriMesh& m = *mesh_;
    transitions_.assign(m.n_edges(), IntegerTransition());
    for (EH e : m.all_edges()) {
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        if (!m.face_handle(h0).is_valid() || !m.face_handle(h1).is_valid())
            continue;
        // The quarter turn and translation from the corner UVs (the accessors' rule: identity when both
        // ends agree, no rotation when none can be derived), the translation rounded.
        TransitionFunction t;
        uv_transition(*this, false, t, h0);
        // The magnitude limit keeps the rounded translations inside the range of a 32-bit int.
        if (!std::isfinite(t.tu) || !std::isfinite(t.tv) || std::fabs(t.tu) > 1e9 || std::fabs(t.tv) > 1e9)
            throw Error(1);
        transitions_[std::size_t(e.idx())] = {t.rotation, round_int(t.tu), round_int(t.tv)};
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
        // Both ends must be near integers, though not necessarily the same one. With p = (2.00003,
        // 0.4) and q = (1.99998, 1.7), u becomes 2 at both ends and v stays.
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
    // h0 comes last because its transition leads back into the starting chart, the face of its
    // opposite.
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
    // A power of two more than twice the largest corner coordinate; adding and subtracting it
    // drops the low bits of the value. With c = 5.3 and d = 3 it is 32, the sum lies between 16
    // and 64, and the result is a multiple of 2^-48.
    const double big = std::exp2(std::ceil(std::log(c + d + 1.0) / std::log(2.0)) + 1.0);
    const HH g = m.opposite_halfedge_handle(h0);
    Vec2 value = uv_[std::size_t(g.idx())];
    if (m.face_handle(g).is_valid()) {
        value[0] = (big + value[0]) - big;
        value[1] = (value[1] + big) - big;
    }
    if (m.face_handle(h0).is_valid()) {
        // With a turn, only the fixed point of the holonomy comes back to itself after one round,
        // so it replaces the corner value. For turn 1 and (3, 1) it is (1, 2), since (-2, 1) + (3,
        // 1) = (1, 2). Without a turn the rounded value stays.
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
            // One gap is passed over, since the step after it reaches h0 at a manifold vertex; a
            // second gap means that separate fans meet here.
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
    // Consolidation needs the transitions, and it must follow the snapping because the corner it
    // starts from at a boundary vertex lies on a boundary edge, and that value spreads to the
    // other corners.
    compute_transitions();
    Progress::checkpoint();
    for (EH e : mesh_->all_edges())
        snap_boundary_edge(e);
    for (VH v : mesh_->all_vertices())
        consolidate_vertex(v);
}

bool Map::is_positively_oriented() const
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        const HH h0 = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
        const Vec2 &a = uv_[std::size_t(h0.idx())], &b = uv_[std::size_t(h1.idx())], &c = uv_[std::size_t(h2.idx())];
        if (!is_ccw(a, b, c))
            return false;
    }
    return true;
}

std::unique_ptr<QuadMesh::Extractor> create_quad_extractor(const Map& _map)
{
    // A mesh without live faces counts as positively oriented and gets the simple extractor.
    if (!_map.is_positively_oriented())
        return std::make_unique<QuadMesh::RobustExtractor>(_map);
    return std::make_unique<QuadMesh::SimpleExtractor>(_map);
}

} // namespace IGM
