/*
 * Derives angles, lengths, areas and distances from per-corner UVs, and works out how the charts
 * on the two sides of an edge relate. The measures of the base class rest on the mesh(), uv() and
 * transition() of a subclass. Values within one face are compared directly, while
 * face_center_distance and set_vertex_uv first carry a point across edges with transitions. Both
 * concrete accessors read a mesh property and pass transition() on to uv_transition, so
 * transitions follow the current UVs and can change as soon as one is written.
 */
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <utility>
#include <vector>

namespace IGM {

namespace {

double cross2(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

// Rounds half away from zero (for doubles).
double round_away(double _x) { return _x < 0.0 ? -std::floor(-_x + 0.5) : std::floor(_x + 0.5); }

} // namespace

ConstUVMeshAccessor::~ConstUVMeshAccessor() = default;

void ConstUVMeshAccessor::face_uv_center(Vec2& _out, FH _f) const
{
    const TriMesh& m = mesh();
    _out = Vec2(0.0, 0.0);
    int n = 0;
    for (HH h : m.fh_range(_f)) {
        Vec2 p;
        uv(p, h);
        _out += p;
        ++n;
    }
    if (n > 0)
        _out /= double(n);
}

bool ConstUVMeshAccessor::has_transition(HH _h) const
{
    TransitionFunction t;
    transition(t, _h);
    return !t.is_identity();
}

// Measures from the edge leaving the corner to the edge arriving there, with atan2 of cross and
// dot product, so the result lies in [-pi, pi] and no normalization is needed. A halfedge without
// a face gives 0, which lets the sums around a boundary vertex include it without a special case.
double ConstUVMeshAccessor::uv_corner_angle(HH _h) const
{
    const TriMesh& m = mesh();
    if (!_h.is_valid() || !m.face_handle(_h).is_valid())
        return 0.0;
    const Vec2 c = uv_value(_h);
    const Vec2 p = uv_value(m.next_halfedge_handle(_h)) - c;
    const Vec2 q = uv_value(m.prev_halfedge_handle(_h)) - c;
    const double x = cross2(p, q), d = p | q;
    if (x == 0.0 && d == 0.0)
        return 0.0;
    return std::atan2(x, d);
}

double ConstUVMeshAccessor::uv_angle_sum(VH _v) const
{
    const TriMesh& m = mesh();
    double s = 0.0;
    // Corner angles are stored by the halfedge arriving at the vertex, hence the opposite of each
    // outgoing one. Flipped triangles count negatively here, whereas uv_abs_angle_sum adds their
    // size.
    for (HH a : m.voh_range(_v))
        s += uv_corner_angle(m.opposite_halfedge_handle(a));
    return s;
}

double ConstUVMeshAccessor::uv_abs_angle_sum(VH _v) const
{
    const TriMesh& m = mesh();
    double s = 0.0;
    for (HH a : m.voh_range(_v))
        s += std::fabs(uv_corner_angle(m.opposite_halfedge_handle(a)));
    return s;
}

// Adds the corner angles of the faces on the left of the path _a, _b, stepping from one arriving
// halfedge to the next around the vertex. If _b is the opposite of _a the sum is 0. The guard ends
// the walk if _b is never reached.
double ConstUVMeshAccessor::uv_angle_between(HH _a, HH _b) const
{
    const TriMesh& m = mesh();
    if (m.to_vertex_handle(_a) != m.from_vertex_handle(_b))
        throw Error(1);
    const HH stop = m.opposite_halfedge_handle(_b);
    double s = 0.0;
    HH g = _a;
    for (size_t guard = 0; g != stop && guard <= m.n_halfedges(); ++guard) {
        s += uv_corner_angle(g);
        g = m.opposite_halfedge_handle(m.next_halfedge_handle(g));
    }
    return s;
}

double ConstUVMeshAccessor::uv_edge_length(HH _h) const { return std::sqrt(uv_edge_length_sq(_h)); }

double ConstUVMeshAccessor::uv_edge_length_sq(HH _h) const
{
    const TriMesh& m = mesh();
    // A boundary halfedge carries no UV, so the measure moves to the side that has a face. Both
    // ends are then read in that one chart.
    if (!m.face_handle(_h).is_valid())
        _h = m.opposite_halfedge_handle(_h);
    return (uv_value(_h) - uv_value(m.prev_halfedge_handle(_h))).sqrnorm();
}

double ConstUVMeshAccessor::uv_face_area(FH _f) const
{
    const TriMesh& m = mesh();
    const HH h = m.halfedge_handle(_f);
    const Vec2 a = uv_value(h), b = uv_value(m.next_halfedge_handle(h)),
               c = uv_value(m.next_halfedge_handle(m.next_halfedge_handle(h)));
    return 0.5 * cross2(b - a, c - a);
}

void ConstUVMeshAccessor::face_uvs(Vec2 _out[3], HH _h) const
{
    const TriMesh& m = mesh();
    uv(_out[0], _h);
    uv(_out[1], m.next_halfedge_handle(_h));
    uv(_out[2], m.next_halfedge_handle(m.next_halfedge_handle(_h)));
}

Vec2 ConstUVMeshAccessor::uv_value(HH _h) const
{
    Vec2 p;
    uv(p, _h);
    return p;
}

double ConstUVMeshAccessor::face_center_distance(FH _f, FH _g) const
{
    const TriMesh& m = mesh();
    for (HH x : m.fh_range(_f)) {
        if (m.face_handle(m.opposite_halfedge_handle(x)) != _g)
            continue;
        Vec2 cf, cg;
        face_uv_center(cf, _f);
        face_uv_center(cg, _g);
        TransitionFunction t;
        transition(t, x);
        // The centre of _f has to be expressed in the chart of _g before subtracting, since the
        // two charts may differ by a turn and a shift. If the faces share several edges, the first
        // one found decides.
        t.apply(cf[0], cf[1]);
        return (cg - cf).norm();
    }
    throw Error(1);
}

double ConstUVMeshAccessor::face_vertex_distance(FH _f, VH _v) const { return vertex_face_distance(_v, _f); }

double ConstUVMeshAccessor::vertex_distance(VH _v, VH _w) const
{
    const TriMesh& m = mesh();
    HH h = m.find_halfedge(_v, _w);
    if (!h.is_valid())
        throw Error(1);
    if (!m.face_handle(h).is_valid())
        h = m.opposite_halfedge_handle(h);
    return (uv_value(h) - uv_value(m.prev_halfedge_handle(h))).norm();
}

double ConstUVMeshAccessor::vertex_face_distance(VH _v, FH _f) const
{
    const TriMesh& m = mesh();
    for (HH x : m.fh_range(_f)) {
        if (m.to_vertex_handle(x) != _v)
            continue;
        Vec2 c;
        face_uv_center(c, _f);
        return (uv_value(x) - c).norm();
    }
    throw Error(1);
}

Vec2& UVMeshAccessor::uv_ref_forward(HH _h) { return uv_ref(_h); }

void UVMeshAccessor::set_vertex_uv(HH _h, Vec2 _w)
{
    TriMesh& m = mesh();
    const VH v = m.to_vertex_handle(_h);
    HH a = _h;
    const HH vh = m.halfedge_handle(v);
    if (!vh.is_valid() || !m.face_handle(vh).is_valid()) {
        // Turn to the last face before the boundary, carrying w along.
        HH x = m.opposite_halfedge_handle(_h);
        // _w is kept in the chart of the face of opposite(x). Each pass carries it into the face
        // of x and moves on to that face's other edge at the vertex. A boundary vertex needs this
        // because the writing loop below turns one way and stops at the first missing face;
        // started in the middle it would miss corners.
        for (size_t guard = 0; m.face_handle(x).is_valid() && guard <= m.n_halfedges(); ++guard) {
            TransitionFunction t;
            transition(t, m.opposite_halfedge_handle(x));
            t.apply(_w[0], _w[1]);
            x = m.opposite_halfedge_handle(m.prev_halfedge_handle(x));
        }
        a = m.opposite_halfedge_handle(x);
    }
    // Every transition is read before the first UV is written: one read after the vertex moved on one side
    // of an edge only would be that of a broken seam.
    std::vector<std::pair<HH, Vec2>> writes;
    HH g = a;
    // Around an interior vertex the walk ends on returning to a, at a boundary vertex on the first
    // halfedge without a face. Each corner gets _w in its own chart.
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        if (!m.face_handle(g).is_valid())
            break;
        writes.emplace_back(g, _w);
        TransitionFunction t;
        transition(t, m.next_halfedge_handle(g));
        t.apply(_w[0], _w[1]);
        g = m.opposite_halfedge_handle(m.next_halfedge_handle(g));
        if (g == a)
            break;
    }
    for (const auto& [x, w] : writes)
        uv_ref(x) = w;
}

// Finds the quarter turn from the directions of the edge in both charts, then the shift that takes
// the target vertex of _h exactly onto its other copy. The source vertex matches as well only if
// the edge has the same length on both sides and turns by a whole number of quarter turns. A
// boundary edge, or one with equal UVs on both sides, yields the identity.
void uv_transition(const ConstUVMeshAccessor& _acc, bool _round_translations, TransitionFunction& _out, HH _h)
{
    const TriMesh& m = _acc.mesh();
    _out = TransitionFunction();
    const HH o = m.opposite_halfedge_handle(_h);
    if (!m.face_handle(_h).is_valid() || !m.face_handle(o).is_valid())
        return;
    // Index 1 is the target vertex of _h and index 0 its source, on either side. The opposite
    // halfedge runs the other way, so its two lookups are swapped.
    const Vec2 a1 = _acc.uv_value(_h), a0 = _acc.uv_value(m.prev_halfedge_handle(_h));
    const Vec2 b1 = _acc.uv_value(m.prev_halfedge_handle(o)), b0 = _acc.uv_value(o);
    if (a1 == b1 && a0 == b0)
        return;
    // q = (b1 - b0) / (a1 - a0) as complex numbers, by Smith's scaled division.
    const double nr = b1[0] - b0[0], ni = b1[1] - b0[1];
    const double dr = a1[0] - a0[0], di = a1[1] - a0[1];
    double qr = std::nan(""), qi = std::nan("");
    // A zero-length or NaN edge leaves the quotient NaN, and the rotation then stays 0.
    if (!std::isnan(dr) && !std::isnan(di) && !(dr == 0.0 && di == 0.0)) {
        if (std::fabs(dr) >= std::fabs(di)) {
            const double r = di / dr, den = dr + di * r;
            if (den != 0.0 && !std::isnan(den)) {
                qr = (nr + ni * r) / den;
                qi = (ni - nr * r) / den;
            }
        }
        else {
            const double r = dr / di, den = di + dr * r;
            if (den != 0.0 && !std::isnan(den)) {
                qr = (nr * r + ni) / den;
                qi = (ni * r - nr) / den;
            }
        }
    }
    int r = 0;
    if (!std::isnan(qr) && !std::isnan(qi)) {
        // An edge (1, 0) that appears as (0, 1) across the seam gives q = i, an angle of pi/2 and
        // k = 1. A k of -1 becomes 3.
        const double k = round_away(2.0 * std::atan2(qi, qr) / M_PI);
        r = ((int(k) % 4) + 4) % 4;
    }
    _out.rotation = r;
    double u = a1[0], v = a1[1];
    _out.rotate(u, v);
    _out.tu = b1[0] - u;
    _out.tv = b1[1] - v;
    if (_round_translations) {
        for (double* t : {&_out.tu, &_out.tv}) {
            const double rt = round_away(*t);
            // Rounding may only remove numerical noise: 3.00005 becomes 3, while 3.001 raises the
            // error.
            if (std::fabs(rt - *t) > 1e-4)
                throw Error(1);
            *t = rt;
        }
    }
}

ConstUVAccessor::ConstUVAccessor(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv) : mesh_(&_mesh), uv_(_uv) {}

ConstUVAccessor::ConstUVAccessor(const TriMesh& _mesh, const std::string& _name) : mesh_(&_mesh)
{
    Progress::checkpoint();
    // When the name is not found uv_ refers to no property, so callers must check valid() before
    // reading a UV.
    valid_ = _mesh.get_property_handle(uv_, _name);
}

ConstUVAccessor::~ConstUVAccessor() = default;

void ConstUVAccessor::transition(TransitionFunction& _out, HH _h) const { uv_transition(*this, round_translations, _out, _h); }

UVAccessor::UVAccessor(TriMesh& _mesh, const std::string& _name) : mesh_(&_mesh)
{
    get_or_add_property(_mesh, uv_, _name.c_str());
}

UVAccessor::~UVAccessor() = default;

void UVAccessor::transition(TransitionFunction& _out, HH _h) const { uv_transition(*this, round_translations, _out, _h); }

} // namespace IGM
