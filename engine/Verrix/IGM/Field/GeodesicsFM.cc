/*
 * Marches distances outward over a triangle mesh from the seeds. compute freezes the seeds and the
 * vertices right around them, puts their unfrozen neighbours into a front ordered by tentative
 * distance, then repeatedly freezes the nearest front vertex and re-estimates its neighbours
 * through update_vertex. Estimates come from cached edge lengths and already frozen distances, so
 * the lengths must match the geometry before compute runs. The front's order reads the same
 * distance property that the updates write, which ties changes of a distance to changes of the
 * set.
 */
#include "Verrix/IGM/Field/GeodesicsFM.hh"

#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

namespace IGM {

namespace {

constexpr double kFar = 3.4028234663852886e38;

// Layout of the triangle of halfedge h: source (0, 0), target (d, 0), third vertex (x, y).
void layout(const TriMesh& _m, OpenMesh::EPropHandleT<double> _len, HH _h, Vec2& _p0, Vec2& _p1, Vec2& _p2)
{
    // With d = 4, c = 3 and b = 5 this gives x = (16 + 9 - 25) / 8 = 0 and y = 3.
    const double d = _m.property(_len, _m.edge_handle(_h));
    const double c = _m.property(_len, _m.edge_handle(_m.prev_halfedge_handle(_h)));
    const double b = _m.property(_len, _m.edge_handle(_m.next_halfedge_handle(_h)));
    double x = (d * d + c * c - b * b) / (2.0 * d);
    double y = std::sqrt(std::max(c * c - x * x, 0.0));
    // A zero-length base edge makes x infinite or NaN; it is zeroed only after y has been derived
    // from it, and a NaN y is caught below.
    if (!std::isfinite(x))
        x = 0.0;
    if (!std::isfinite(y))
        y = 0.0;
    _p0 = Vec2(0.0, 0.0);
    _p1 = Vec2(std::isfinite(d) ? d : 0.0, 0.0);
    _p2 = Vec2(x, y);
}

} // namespace

bool GeodesicsFM::Less::operator()(int _a, int _b) const
{
    const double da = fm->mesh_.property(fm->dist_, VH(_a)), db = fm->mesh_.property(fm->dist_, VH(_b));
    // The index breaks ties; without it the set would take two vertices at equal distance for one
    // and drop the second.
    return da < db || (da == db && _a < _b);
}

GeodesicsFM::GeodesicsFM(TriMesh& _mesh, int _update_mode) : update_mode_(_update_mode), mesh_(_mesh), tagger_(_mesh, 1)
{
    Progress::checkpoint();
    get_or_add_property(mesh_, dist_, "DB_GDIST");
    // When the call returns false the stored lengths are used as they are, so after vertices move
    // update_edge_lengths has to be called before compute.
    if (get_or_add_property(mesh_, length_, "GEODESICSFM:EdgeLength"))
        update_edge_lengths();
}

GeodesicsFM::~GeodesicsFM() = default;

// Handles held by a living GeodesicsFM on this mesh are stale afterwards, so such an object must
// not be used again.
void GeodesicsFM::remove_properties(TriMesh& _mesh)
{
    OpenMesh::VPropHandleT<double> d;
    if (_mesh.get_property_handle(d, "DB_GDIST"))
        _mesh.remove_property(d);
    OpenMesh::EPropHandleT<double> l;
    if (_mesh.get_property_handle(l, "GEODESICSFM:EdgeLength"))
        _mesh.remove_property(l);
}

void GeodesicsFM::update_edge_lengths()
{
    Progress::checkpoint();
    for (EH e : mesh_.edges())
        if (!skipped(mesh_, e))
            mesh_.property(length_, e) = mesh_.calc_edge_length(e);
}

double GeodesicsFM::edge_length(VH _a, VH _b, bool& _found) const
{
    const HH h = mesh_.find_halfedge(_a, _b);
    _found = h.is_valid();
    return _found ? mesh_.property(length_, mesh_.edge_handle(h)) : DBL_MAX;
}

void GeodesicsFM::freeze_with(VH _v, double _d)
{
    // An unfrozen vertex takes the value whatever its property holds, which may be left from an
    // earlier run; a frozen one only gets smaller, so overlapping seeds keep the nearest distance.
    if (!is_frozen(_v) || _d < distance(_v)) {
        mesh_.property(dist_, _v) = _d;
        tagger_.set_tag(_v);
    }
}

void GeodesicsFM::compute(double _stop_distance)
{
    front_ = std::make_unique<std::set<int, Less>>(Less {this});
    Progress::checkpoint();
    tagger_.next_generation();

    Progress::checkpoint();
    // All seeds get 0 before any neighbour is frozen, so that a seed next to another seed keeps 0
    // and not the edge length.
    for (int s : seed_vertices) {
        mesh_.property(dist_, VH(s)) = 0.0;
        tagger_.set_tag(VH(s));
    }
    for (int s : seed_vertices)
        for (HH h : mesh_.voh_range(VH(s)))
            freeze_with(mesh_.to_vertex_handle(h), mesh_.property(length_, mesh_.edge_handle(h)));

    Progress::checkpoint();
    for (int s : seed_edges) {
        const EH e(s);
        for (int k = 0; k < 2; ++k) {
            mesh_.property(dist_, mesh_.to_vertex_handle(mesh_.halfedge_handle(e, k))) = 0.0;
            tagger_.set_tag(mesh_.to_vertex_handle(mesh_.halfedge_handle(e, k)));
        }
        for (int k = 0; k < 2; ++k) {
            const HH h = mesh_.halfedge_handle(e, k);
            if (!mesh_.face_handle(h).is_valid())
                continue;
            Vec2 p0, p1, p2;
            layout(mesh_, length_, h, p0, p1, p2);
            // The height over the seed edge, measured to the edge's line, is the opposite vertex's
            // distance.
            freeze_with(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h)), std::fabs(p2[1]));
        }
    }

    Progress::checkpoint();
    for (int s : seed_faces) {
        const HH h = mesh_.halfedge_handle(FH(s));
        Vec2 p[3];
        layout(mesh_, length_, h, p[0], p[1], p[2]);
        // A seed face starts from its centroid: with sides 4, 3 and 5 as above it is (4/3, 1), and
        // the corner at the origin gets 5/3.
        const Vec2 c = (p[0] + p[1] + p[2]) / 3.0;
        const VH corner[3] = {mesh_.from_vertex_handle(h), mesh_.to_vertex_handle(h),
                              mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h))};
        for (int i = 0; i < 3; ++i)
            freeze_with(corner[i], (p[i] - c).norm());
    }

    for (VH v : mesh_.vertices()) {
        if (skipped(mesh_, v) || !is_frozen(v))
            continue;
        for (HH h : mesh_.voh_range(v))
            if (!is_frozen(mesh_.to_vertex_handle(h)))
                update_vertex(mesh_.to_vertex_handle(h));
    }

    Progress::checkpoint();
    while (!front_->empty()) {
        const VH v(*front_->begin());
        front_->erase(front_->begin());
        tagger_.set_tag(v);
        for (HH h : mesh_.voh_range(v)) {
            const VH w = mesh_.to_vertex_handle(h);
            if (is_frozen(w))
                continue;
            // The stop distance limits growth, not freezing: a vertex popped beyond it is still
            // frozen. It passes on an update only to neighbours that have some frozen neighbour
            // nearer than the stop distance.
            if (_stop_distance > distance(v)) {
                update_vertex(w);
                continue;
            }
            double nearest = kFar;
            for (VH u : mesh_.vv_range(w))
                if (is_frozen(u))
                    nearest = std::min(nearest, distance(u));
            if (_stop_distance > nearest)
                update_vertex(w);
        }
    }
}

void GeodesicsFM::update_vertex(VH _v)
{
    double c = kFar;
    for (HH h : mesh_.voh_range(_v)) {
        const VH f = mesh_.to_vertex_handle(h);
        if (is_frozen(f))
            c = std::min(c, mesh_.property(length_, mesh_.edge_handle(h)) + distance(f));
        // Each triangle at the vertex has one outgoing halfedge here, so it is tried once, and
        // only when both other corners are frozen.
        if (mesh_.face_handle(h).is_valid()) {
            const VH t = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h));
            if (is_frozen(f) && is_frozen(t))
                c = std::min(c, triangle_update(f, t, _v));
        }
    }
    // The erase must come before the new distance is stored: the set finds its entry by the
    // current distance, and changing that in place would break its order.
    if (c < kFar) {
        front_->erase(_v.idx());
        mesh_.property(dist_, _v) = c;
        front_->insert(_v.idx());
    }
}

double GeodesicsFM::triangle_update(VH _f, VH _h, VH _v) const
{
    if (update_mode_ & 1)
        return distance_CR(_f, _h, _v);
    if (update_mode_ & 2)
        return distance_CR_quadratic(_f, _h, _v);
    if (update_mode_ & 4)
        return std::max(distance_CR_quadratic(_f, _h, _v), distance_CR(_f, _h, _v));
    return kFar;
}

bool GeodesicsFM::triangle_lengths(VH _f, VH _h, VH _v, double& _vf, double& _vh, double& _fh) const
{
    bool k1, k2, k3;
    _vf = edge_length(_v, _f, k1);
    _vh = edge_length(_v, _h, k2);
    _fh = edge_length(_f, _h, k3);
    if (k1 && k2 && k3)
        return true;
    std::cerr << "Warning: distance_CR was called with non-neighboring vertices..." << std::endl;
    return false;
}

double GeodesicsFM::distance_CR(VH _f, VH _h, VH _v) const
{
    double a, b, c;
    if (!triangle_lengths(_f, _h, _v, a, b, c))
        return DBL_MAX;
    const double df = distance(_f), dh = distance(_h);
    const double l = (c * c + a * a - b * b) * 0.5 / c;
    const double m = a * a - l * l;
    if (m <= 0.0) {
        std::cerr << "Warning: distance_CR strange error ..." << std::endl;
        std::cerr << "ro^2=" << a * a << ", r^1=" << b * b << ", x1=" << c << ", x2=" << l << std::endl;
    }
    // Unfolds a virtual source at (o, -sqrt(s)), at distance df from f = (0, 0) and dh from h =
    // (c, 0), opposite v at (l, sqrt(m)). With a = b = 5, c = 6 and df = dh = 5, l = o = 3 and m =
    // s = 16, so the result is 8, where the edge path gives 10.
    const double o = (c * c + df * df - dh * dh) * 0.5 / c;
    const double s = df * df - o * o;
    if (s >= 0.0 && m >= 0.0 && c != 0.0 && std::sqrt(m) * o + std::sqrt(s) * l > 0.0) {
        const double y = std::sqrt(m) + std::sqrt(s);
        return std::sqrt(y * y + (l - o) * (l - o));
    }
    return std::min(b + dh, a + df);
}

double GeodesicsFM::distance_CR_quadratic(VH _f, VH _h, VH _v) const
{
    double e, d, F;
    if (!triangle_lengths(_f, _h, _v, e, d, F))
        return DBL_MAX;
    const double df = distance(_f), dh = distance(_h);
    const double cos_v = (d * d + e * e - F * F) * 0.5 / d / e;
    const double cos_f = (F * F + e * e - d * d) * 0.5 / e / F;
    const double cos_h = (F * F + d * d - e * e) * 0.5 / d / F;
    // S is twice the triangle's area. The code below solves F²r² - Ar + W / (4F²) = 0, the
    // condition that a straight front passing f at df and h at dh reaches v at r. For the same
    // triangle and distances A = 360, W = 46656 and B = 288; the roots are 1 and 9, and the larger
    // is taken.
    const double S = std::sqrt(1.0 - cos_v * cos_v) * e * d;
    const double W = (df * df * d * d - 2.0 * df * dh * d * e * cos_v + dh * dh * e * e - S * S) * 4.0 * F * F;
    const double A = 2.0 * (cos_f * dh * e * F + cos_h * df * d * F);
    // A NaN from a degenerate triangle fails this comparison and so ends in the edge distances
    // below.
    if (W <= A * A) {
        const double B = std::sqrt(A * A - W);
        const double r = std::max((A - B) * 0.5 / (F * F), (A + B) * 0.5 / (F * F));
        if (r >= 0.0)
            return r;
    }
    // The fallback of the virtual-source update: each distance with its own edge to v.
    return std::min(dh + d, df + e);
}

} // namespace IGM
