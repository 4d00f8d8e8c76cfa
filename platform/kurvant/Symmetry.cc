// Mirror symmetry of the stand-in kernel's surfaces (reflection planes recorded with the surface, the
// reflection and discovery edits, the validity query) and the affine transforms of grips and planes.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>

using namespace kurvant_impl;

namespace {

// The plane n . p + d = 0 with a unit normal.
struct Plane
{
    double n[3] = {0, 0, 0};
    double d = 0;
};

double dot3(const double* _a, const double* _b) { return _a[0] * _b[0] + _a[1] * _b[1] + _a[2] * _b[2]; }

void cross3(const double* _a, const double* _b, double* _out)
{
    _out[0] = _a[1] * _b[2] - _a[2] * _b[1];
    _out[1] = _a[2] * _b[0] - _a[0] * _b[2];
    _out[2] = _a[0] * _b[1] - _a[1] * _b[0];
}

bool normalise3(double* _v)
{
    const double l = std::sqrt(dot3(_v, _v));
    if (!(l > 0.0) || !std::isfinite(l))
        return false;
    for (int i = 0; i < 3; ++i)
        _v[i] /= l;
    return true;
}

bool finite(const double* _v, int _n)
{
    for (int i = 0; i < _n; ++i)
        if (!std::isfinite(_v[i]))
            return false;
    return true;
}

// The plane of a frame: its unit normal and its origin (the offset where the origin is a direction).
// False for a zero or non-finite normal or origin.
bool plane_of(const kurvant_PlaneFrame* _f, Plane& _p)
{
    if (!_f || !finite(_f->origin, 4) || !finite(_f->normal, 3) || !std::isfinite(_f->offset))
        return false;
    const double scale = std::sqrt(dot3(_f->normal, _f->normal));
    std::copy(_f->normal, _f->normal + 3, _p.n);
    if (!normalise3(_p.n))
        return false;
    if (_f->origin[3] != 0.0) {
        const double o[3] = {_f->origin[0] / _f->origin[3], _f->origin[1] / _f->origin[3],
                             _f->origin[2] / _f->origin[3]};
        _p.d = -dot3(_p.n, o);
    } else {
        _p.d = _f->offset / scale;
    }
    return std::isfinite(_p.d);
}

// The recorded frame of a plane: origin on the plane nearest the given frame's origin (or the foot of
// the plane's origin), the given first axis made orthonormal to the normal where it can be, and the
// offset.
kurvant_PlaneFrame frame_of(const Plane& _p, const kurvant_PlaneFrame* _hint)
{
    kurvant_PlaneFrame f{};
    double o[3] = {0, 0, 0};
    if (_hint && _hint->origin[3] != 0.0)
        for (int i = 0; i < 3; ++i)
            o[i] = _hint->origin[i] / _hint->origin[3];
    const double s = dot3(_p.n, o) + _p.d;
    for (int i = 0; i < 3; ++i) {
        f.origin[i] = o[i] - s * _p.n[i];
        f.normal[i] = _p.n[i];
    }
    f.origin[3] = 1.0;
    double u[3] = {1, 0, 0};
    if (_hint && finite(_hint->axis_u, 3))
        std::copy(_hint->axis_u, _hint->axis_u + 3, u);
    auto orthogonal = [&](double* _v) {
        const double k = dot3(_v, _p.n);
        for (int i = 0; i < 3; ++i)
            _v[i] -= k * _p.n[i];
        return normalise3(_v) && std::fabs(dot3(_v, _p.n)) < 1e-12;
    };
    if (!orthogonal(u)) {
        // The coordinate axis least aligned with the normal.
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(_p.n[i]) < std::fabs(_p.n[k]))
                k = i;
        u[0] = u[1] = u[2] = 0.0;
        u[k] = 1.0;
        orthogonal(u);
    }
    std::copy(u, u + 3, f.axis_u);
    cross3(_p.n, u, f.axis_v);
    normalise3(f.axis_v);
    f.offset = -dot3(f.normal, f.origin);
    return f;
}

// The mirror image of a homogeneous grip: the Cartesian point reflected with the weight kept; a
// direction (weight 0) reflected without the offset.
Vec4 reflect(const Vec4& _x, const Plane& _p)
{
    const double s = _p.n[0] * _x[0] + _p.n[1] * _x[1] + _p.n[2] * _x[2] + _p.d * _x[3];
    return {_x[0] - 2 * s * _p.n[0], _x[1] - 2 * s * _p.n[1], _x[2] - 2 * s * _p.n[2], _x[3]};
}

// The Cartesian point of a grip; a direction stands as it is.
void cartesian(const Vec4& _x, double* _out)
{
    const double w = _x[3] != 0.0 ? _x[3] : 1.0;
    for (int i = 0; i < 3; ++i)
        _out[i] = _x[i] / w;
}

// Distances are measured against the surface's size (the diagonal of its grips' bounding box) and, so
// that rounding far from the origin does not count, the largest coordinate.
struct Extent
{
    double size = 0.0, largest = 0.0;
    double tolerance(double _relative) const { return _relative * size + 64 * DBL_EPSILON * largest; }
};

Extent extent_of(const Mesh& _m)
{
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    Extent e;
    bool any = false;
    for (uint32_t v = 0; v < _m.grips.size(); ++v) {
        if (!_m.alive(v, KIND_VERT) || _m.grips[v][3] == 0.0)
            continue;
        double c[3];
        cartesian(_m.grips[v], c);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], c[i]);
            hi[i] = std::max(hi[i], c[i]);
            e.largest = std::max(e.largest, std::fabs(c[i]));
        }
        any = true;
    }
    if (any)
        e.size = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    return e;
}

// Grips at one place: the Cartesian points (directions apart from points) within `tolerance`, the weights
// within `weight_tolerance` of their size. Grips are sorted by the key of their grid cell (cells twice the
// tolerance wide), so a query looks at the one or two cells per axis that its tolerance box touches.
class GripIndex
{
public:
    GripIndex(const Mesh& _m, double _tolerance, double _weight_tolerance)
        : m_(_m), tolerance_(_tolerance), weight_tolerance_(_weight_tolerance),
          cell_(_tolerance > 0.0 ? 2.0 * _tolerance : 1.0)
    {
        for (uint32_t v = 0; v < _m.grips.size(); ++v)
            if (_m.alive(v, KIND_VERT)) {
                double c[3];
                cartesian(_m.grips[v], c);
                int64_t q[3];
                for (int i = 0; i < 3; ++i)
                    q[i] = cell(c[i]);
                cells_.emplace_back(key(q, _m.grips[v][3] == 0.0), v);
            }
        std::sort(cells_.begin(), cells_.end());
    }

    // The grip nearest the point within the tolerances; NONE when there is none.
    uint32_t nearest(const Vec4& _x) const
    {
        double c[3];
        cartesian(_x, c);
        int64_t lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = cell(c[i] - tolerance_);
            hi[i] = cell(c[i] + tolerance_);
        }
        uint32_t best = NONE;
        double best_distance = DBL_MAX;
        int64_t q[3];
        for (q[0] = lo[0]; q[0] <= hi[0]; ++q[0])
            for (q[1] = lo[1]; q[1] <= hi[1]; ++q[1])
                for (q[2] = lo[2]; q[2] <= hi[2]; ++q[2]) {
                    const uint64_t k = key(q, _x[3] == 0.0);
                    auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(k, uint32_t(0)));
                    for (; it != cells_.end() && it->first == k; ++it) {
                        const double d = distance(_x, m_.grips[it->second]);
                        if (d < best_distance) {
                            best_distance = d;
                            best = it->second;
                        }
                    }
                }
        return best;
    }

private:
    // Cartesian distance, or DBL_MAX for grips that are not at one place.
    double distance(const Vec4& _a, const Vec4& _b) const
    {
        if ((_a[3] == 0.0) != (_b[3] == 0.0))
            return DBL_MAX;
        if (std::fabs(_a[3] - _b[3]) > weight_tolerance_ * std::max(std::fabs(_a[3]), std::fabs(_b[3])))
            return DBL_MAX;
        double a[3], b[3];
        cartesian(_a, a);
        cartesian(_b, b);
        const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                   (a[2] - b[2]) * (a[2] - b[2]));
        return d <= tolerance_ ? d : DBL_MAX;
    }

    // Far cells share an index: only the candidates grow, the distance test decides.
    int64_t cell(double _c) const { return static_cast<int64_t>(std::clamp(std::floor(_c / cell_), -1e15, 1e15)); }

    static uint64_t key(const int64_t* _q, bool _direction)
    {
        uint64_t h = _direction ? 0x9e3779b97f4a7c15ull : 0;
        for (int i = 0; i < 3; ++i)
            h = (h ^ static_cast<uint64_t>(_q[i])) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull * (i + 1);
        return h;
    }

    const Mesh& m_;
    double tolerance_, weight_tolerance_, cell_;
    std::vector<std::pair<uint64_t, uint32_t>> cells_; // (cell key, vertex), sorted
};

// For each live vertex the vertex whose grip is nearest its mirror image within the tolerances.
std::vector<uint32_t> mirror_partners(const Mesh& _m, const Plane& _p, double _relative)
{
    const Extent e = extent_of(_m);
    const GripIndex index(_m, e.tolerance(_relative), _relative);
    std::vector<uint32_t> partner(_m.grips.size(), NONE);
    for (uint32_t v = 0; v < _m.grips.size(); ++v)
        if (_m.alive(v, KIND_VERT))
            partner[v] = index.nearest(reflect(_m.grips[v], _p));
    return partner;
}

// The links of a face from its origin link.
std::vector<uint32_t> face_links(const Mesh& _m, uint32_t _face)
{
    std::vector<uint32_t> ls;
    const uint32_t first = _m.faces[_face].link;
    uint32_t l = first;
    do {
        ls.push_back(l);
        l = _m.links[l].next;
    } while (l != first && l != NONE && ls.size() <= _m.links.size());
    return ls;
}

std::vector<uint32_t> sorted_corners(const Mesh& _m, uint32_t _face, const std::vector<uint32_t>* _map)
{
    std::vector<uint32_t> vs;
    for (uint32_t l : face_links(_m, _face))
        vs.push_back(_map ? (*_map)[_m.links[l].vert] : _m.links[l].vert);
    std::sort(vs.begin(), vs.end());
    return vs;
}

bool plain_edit(const kurvant_TopologyManip* _op)
{
    return _op && _op->lock && _op->lock->write && _op->lock->surface;
}

// Symmetry edits left before the test hook breaks them; negative: never.
std::atomic<int> symmetry_successes_left{-1};

// True when the test hook lets one more symmetry edit through (counting it).
bool symmetry_allowed()
{
    int left = symmetry_successes_left.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (symmetry_successes_left.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

// Reflection of the surface across the plane; false (mesh unchanged) when the result is no surface.
bool reflect_mesh(Mesh& _m, const Plane& _p, TopoMap& _map)
{
    const double tolerance = extent_of(_m).tolerance(1e-9);
    const uint32_t vertex_end = static_cast<uint32_t>(_m.grips.size());
    const uint32_t link_end = static_cast<uint32_t>(_m.links.size());
    auto on_plane = [&](uint32_t _v) {
        const Vec4& x = _m.grips[_v];
        if (x[3] == 0.0)
            return false;
        double c[3];
        cartesian(x, c);
        return std::fabs(dot3(_p.n, c) + _p.d) <= tolerance;
    };
    // Border edges on the plane join the halves; their ends are welded to their own images.
    std::vector<uint8_t> weld_edge(_m.edges.size(), 0), welded(vertex_end, 0);
    for (uint32_t l = 0; l < link_end; ++l) {
        const Link& k = _m.links[l];
        if (!_m.link_alive[l] || k.face == NONE || k.opp == NONE || _m.links[k.opp].face != NONE)
            continue;
        const uint32_t a = k.vert, b = _m.links[k.next].vert;
        if (on_plane(a) && on_plane(b)) {
            weld_edge[k.edge] = 1;
            welded[a] = welded[b] = 1;
        }
    }
    for (uint32_t l = 0; l < link_end; ++l) {
        const Link& k = _m.links[l];
        if (_m.link_alive[l] && k.face != NONE && !weld_edge[k.edge] && welded[k.vert] &&
            welded[_m.links[k.next].vert])
            return false; // its image would be a second edge between the same two vertices
    }

    Mesh m = _m;
    std::vector<uint32_t> image(vertex_end, NONE);
    for (uint32_t v = 0; v < vertex_end; ++v) {
        if (!_m.alive(v, KIND_VERT))
            continue;
        if (welded[v]) {
            image[v] = v;
            continue;
        }
        image[v] = static_cast<uint32_t>(m.grips.size());
        m.grips.push_back(reflect(_m.grips[v], _p));
        m.vert_alive.push_back(0);
        m.vert_link.push_back(NONE);
    }
    // Image faces with their links in reverse order: the image of link i runs from the image of the end
    // of link i to the image of its start, and starts a side where link i + 1 does. The image face starts
    // at the image of the origin vertex, so its u and v are the original's v and u.
    std::vector<uint32_t> link_image(link_end, NONE);
    const uint32_t face_end = static_cast<uint32_t>(_m.faces.size());
    for (uint32_t f = 0; f < face_end; ++f) {
        if (!_m.face_alive[f])
            continue;
        const std::vector<uint32_t> ls = face_links(_m, f);
        const uint32_t k = static_cast<uint32_t>(ls.size());
        const uint32_t face = static_cast<uint32_t>(m.faces.size()), base = static_cast<uint32_t>(m.links.size());
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t i = k - 1 - j;
            const Link& after = _m.links[ls[(i + 1) % k]];
            Link l;
            l.vert = image[after.vert];
            l.face = face;
            l.next = base + (j + 1) % k;
            l.corner = after.corner;
            link_image[ls[i]] = base + j;
            m.links.push_back(l);
            m.link_alive.push_back(1);
        }
        m.faces.push_back({base, _m.faces[f].sides});
        m.face_alive.push_back(1);
    }
    // Edges of the image links: a welded border edge takes the image link in place of its border link;
    // every other edge gets an image edge of the same knot interval and crease.
    std::vector<uint32_t> edge_image(_m.edges.size(), NONE);
    for (uint32_t l = 0; l < link_end; ++l) {
        const uint32_t i = link_image[l];
        if (i == NONE)
            continue;
        const Link& k = _m.links[l];
        if (weld_edge[k.edge]) {
            const uint32_t border = k.opp;
            m.link_alive[border] = 0;
            _map.emplace(std::make_pair(KIND_LINK, border), NONE);
            if (m.edges[k.edge].link == border)
                m.edges[k.edge].link = l;
            m.links[l].opp = i;
            m.links[i].opp = l;
            m.links[i].edge = k.edge;
            continue;
        }
        if (edge_image[k.edge] == NONE) {
            edge_image[k.edge] = static_cast<uint32_t>(m.edges.size());
            Edge e = _m.edges[k.edge];
            e.link = i;
            m.edges.push_back(e);
            m.edge_alive.push_back(1);
        }
        m.links[i].edge = edge_image[k.edge];
        if (k.opp != NONE && _m.links[k.opp].face != NONE && link_image[k.opp] != NONE)
            m.links[i].opp = link_image[k.opp];
    }
    m.add_border_links();
    m.finish_borders();
    _m = std::move(m);
    return true;
}

// Applies the row-order matrix to the column vector (x, y, z, w).
void apply(const double* _m, const double* _x, double* _out)
{
    for (int r = 0; r < 4; ++r)
        _out[r] = _m[4 * r] * _x[0] + _m[4 * r + 1] * _x[1] + _m[4 * r + 2] * _x[2] + _m[4 * r + 3] * _x[3];
}

// The image of a Cartesian point; false when the matrix sends it to infinity.
bool map_point(const double* _matrix, const double* _p, double* _out)
{
    const double x[4] = {_p[0], _p[1], _p[2], 1.0};
    double y[4];
    apply(_matrix, x, y);
    if (y[3] == 0.0 || !finite(y, 4))
        return false;
    for (int i = 0; i < 3; ++i)
        _out[i] = y[i] / y[3];
    return finite(_out, 3);
}

void map_direction(const double* _matrix, const double* _d, double* _out)
{
    const double x[4] = {_d[0], _d[1], _d[2], 0.0};
    double y[4];
    apply(_matrix, x, y);
    std::copy(y, y + 3, _out);
}

} // namespace

extern "C" {

int kurvant_FnSymmetry_reflectAxial(kurvant_TopologyManip* _op, const kurvant_PlaneFrame* _frame, bool _flag,
                                    double _value)
{
    Plane p;
    if (!plain_edit(_op) || _flag || _value != 0.0 || !plane_of(_frame, p))
        return -1;
    if (!_op->lock->surface->mesh.compound.empty())
        return -1; // compound grips have no mirror image in the stand-in
    Mesh m = _op->lock->surface->mesh;
    TopoMap map;
    if (!reflect_mesh(m, p, map) || !symmetry_allowed())
        return -1;
    m.planes.push_back(frame_of(p, _frame));
    const int index = static_cast<int>(m.planes.size()) - 1;
    writable(_op->lock)->mesh = std::move(m);
    record_topology(_op->lock, map);
    ++_op->manips;
    return index;
}

int kurvant_FnSymmetry_discoverAxial_FaceFacePair(kurvant_TopologyManip* _op, uint32_t _face_a, uint32_t _face_b,
                                                  const kurvant_PlaneFrame* _frame)
{
    Plane p;
    if (!plain_edit(_op) || !plane_of(_frame, p))
        return -1;
    const Mesh& old = _op->lock->surface->mesh;
    if (!old.alive(_face_a, KIND_FACE) || !old.alive(_face_b, KIND_FACE))
        return -1;
    // Every grip has one image grip, the pairing is mutual, and faces go to faces, face a to face b.
    const std::vector<uint32_t> partner = mirror_partners(old, p, 1e-6);
    for (uint32_t v = 0; v < partner.size(); ++v)
        if (old.alive(v, KIND_VERT) && (partner[v] == NONE || partner[partner[v]] != v))
            return -1;
    std::set<std::vector<uint32_t>> faces;
    for (uint32_t f = 0; f < old.faces.size(); ++f)
        if (old.face_alive[f])
            faces.insert(sorted_corners(old, f, nullptr));
    for (uint32_t f = 0; f < old.faces.size(); ++f)
        if (old.face_alive[f] && !faces.count(sorted_corners(old, f, &partner)))
            return -1;
    if (sorted_corners(old, _face_a, &partner) != sorted_corners(old, _face_b, nullptr) || !symmetry_allowed())
        return -1;
    // Snap to exact symmetry: each pair to the mean of one grip and the other's image, a grip that is its
    // own image onto the plane.
    Mesh m = old;
    for (uint32_t v = 0; v < partner.size(); ++v) {
        const uint32_t u = partner[v];
        if (!old.alive(v, KIND_VERT) || u < v)
            continue;
        const Vec4 a = old.grips[v], b = reflect(old.grips[u], p);
        Vec4 mean;
        for (int i = 0; i < 4; ++i)
            mean[i] = 0.5 * (a[i] + b[i]);
        if (u == v) {
            // The mean of a grip and its image lies on the plane (directions: in it).
            m.grips[v] = mean;
            continue;
        }
        // Pair of grips: the weights may differ slightly; each keeps the mean weight.
        m.grips[v] = mean;
        m.grips[u] = reflect(mean, p);
    }
    m.planes.push_back(frame_of(p, _frame));
    const int index = static_cast<int>(m.planes.size()) - 1;
    writable(_op->lock)->mesh = std::move(m);
    record_topology(_op->lock, TopoMap());
    ++_op->manips;
    return index;
}

bool kurvant_CFnSymmetry_hasValidSymmetry(const kurvant_TSplineSurface* _s)
{
    if (!_s)
        return false;
    const Mesh& m = _s->mesh;
    for (const kurvant_PlaneFrame& f : m.planes) {
        Plane p;
        if (!plane_of(&f, p))
            return false;
        const std::vector<uint32_t> partner = mirror_partners(m, p, 1e-9);
        for (uint32_t v = 0; v < partner.size(); ++v)
            if (m.alive(v, KIND_VERT) && partner[v] == NONE)
                return false;
    }
    return true;
}

uint32_t kurvant_CFnSymmetry_reflectionCount(const kurvant_TSplineSurface* _s)
{
    return _s ? static_cast<uint32_t>(_s->mesh.planes.size()) : 0u;
}

bool kurvant_CFnSymmetry_getReflectionPlane(const kurvant_TSplineSurface* _s, uint32_t _index,
                                            kurvant_PlaneFrame* _frame)
{
    if (!_s || !_frame || _index >= _s->mesh.planes.size())
        return false;
    *_frame = _s->mesh.planes[_index];
    return true;
}

bool kurvant_FnGrip_transform(kurvant_TopologyManip* _op, const double* _matrix, bool _flag)
{
    if (!plain_edit(_op) || !_matrix || _flag || !finite(_matrix, 16))
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    std::vector<Vec4> grips = old.grips;
    bool changed = false;
    for (uint32_t v = 0; v < grips.size(); ++v) {
        if (!old.alive(v, KIND_VERT))
            continue;
        Vec4& x = grips[v];
        const double w = x[3];
        double c[3], moved[3];
        if (w == 0.0) {
            map_direction(_matrix, x.data(), moved);
            if (!finite(moved, 3))
                return false;
            std::copy(moved, moved + 3, x.begin());
        } else {
            cartesian(x, c);
            if (!map_point(_matrix, c, moved))
                return false;
            for (int i = 0; i < 3; ++i)
                x[i] = w * moved[i];
            if (!finite(x.data(), 3))
                return false;
        }
        changed = changed || x != old.grips[v];
    }
    if (!changed)
        return true;
    writable(_op->lock)->mesh.grips = std::move(grips);
    ++_op->manips;
    return true;
}

bool kurvant_FnSymmetry_transform(kurvant_TopologyManip* _op, const double* _matrix)
{
    if (!plain_edit(_op) || !_matrix || !finite(_matrix, 16))
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    if (old.planes.empty())
        return true;
    std::vector<kurvant_PlaneFrame> planes;
    for (const kurvant_PlaneFrame& f : old.planes) {
        // The plane through the image of the origin spanned by the images of the two axes.
        double o[3], moved[3], u[3], v[3], n[3];
        if (f.origin[3] == 0.0)
            return false;
        for (int i = 0; i < 3; ++i)
            o[i] = f.origin[i] / f.origin[3];
        if (!map_point(_matrix, o, moved))
            return false;
        map_direction(_matrix, f.axis_u, u);
        map_direction(_matrix, f.axis_v, v);
        cross3(u, v, n);
        if (!normalise3(n))
            return false;
        kurvant_PlaneFrame g{};
        std::copy(moved, moved + 3, g.origin);
        g.origin[3] = 1.0;
        std::copy(n, n + 3, g.normal);
        std::copy(u, u + 3, g.axis_u);
        g.offset = -dot3(n, moved);
        Plane p;
        if (!plane_of(&g, p))
            return false;
        planes.push_back(frame_of(p, &g));
    }
    bool changed = false;
    for (size_t i = 0; i < planes.size(); ++i)
        changed = changed || std::memcmp(&planes[i], &old.planes[i], sizeof(kurvant_PlaneFrame)) != 0;
    if (!changed)
        return true;
    writable(_op->lock)->mesh.planes = std::move(planes);
    ++_op->manips;
    return true;
}

void kurvant_test_failSymmetryAfter(int _successes) { symmetry_successes_left.store(_successes < 0 ? -1 : _successes); }

} // extern "C"
