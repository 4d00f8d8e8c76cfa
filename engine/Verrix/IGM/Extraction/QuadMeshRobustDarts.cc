// The robust extractor object, its run and the creation of darts at the integer points of every triangle.
#include "Verrix/IGM/Extraction/QuadMeshRobustExtractorImpl.hh"

#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>

namespace IGM::QuadMesh {

namespace robust {

// Builds the darts from which a quad mesh is extracted and drives the stages that link, cancel and
// assemble them. A run resets the shared state, stores an orientation code per face, then scans
// the UV box of each usable triangle for integer points. Strictly interior points receive eight
// darts at once; for border points wedge_origins decides which direction and side pairs the
// triangle holds. The finished darts are indexed by face, point, direction and side, and the later
// partner searches query that index, so it must be complete before linking starts.
int orientation_code(const Vec2& _a, const Vec2& _b, const Vec2& _c) { return 1 - uv_orientation(_a, _b, _c); }

Vec2 unit_direction(int _direction)
{
    static const Vec2 TABLE[5] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(-1, 0), Vec2(0, -1)};
    // The table is shifted by one: direction 2 reads TABLE[3], (-1, 0). Values outside -1..3 also
    // give the zero vector.
    return _direction >= -1 && _direction <= 3 ? TABLE[_direction + 1] : TABLE[0];
}

void Record::transform(const IntegerTransition& _t)
{
    double u = point[0], v = point[1];
    TransitionFunction t;
    t.rotation = _t.rotation;
    t.tu = double(_t.tu);
    t.tv = double(_t.tv);
    t.apply(u, v);
    point = Vec2(u, v);
    // Translation does not affect directions, only the rotation does. With rotation 1, direction 3
    // and side 0 become 0 and 1, so they stay neighbours.
    direction = mod4(direction + _t.rotation);
    side = mod4(side + _t.rotation);
}

namespace {

// Whether `_p` lies on the closed segment from `_a` to `_b` (exact).
bool on_segment(const Vec2& _p, const Vec2& _a, const Vec2& _b)
{
    if (uv_orientation(_a, _b, _p) != 0)
        return false;
    // A collinear point may still lie beyond an end, so both coordinates are bounded. If `_a`
    // equals `_b`, only that point passes.
    for (int k = 0; k < 2; ++k)
        if (_p[k] < std::min(_a[k], _b[k]) || _p[k] > std::max(_a[k], _b[k]))
            return false;
    return true;
}

} // namespace

} // namespace robust

using namespace robust;

// Impl keeps the address of `_map`, so the map must outlive the extractor.
RobustExtractor::RobustExtractor(const Map& _map) : Extractor(_map), impl_(std::make_unique<Impl>(_map)) {}

RobustExtractor::~RobustExtractor() = default;

void RobustExtractor::extract(PolyMesh& _quad_mesh, int _parameter_property) { impl_->run(_quad_mesh, _parameter_property); }

// The list is static and stays empty, so the reference remains valid after the extractor is gone.
const std::vector<Error>& RobustExtractor::errors() const
{
    static const std::vector<Error> none;
    return none;
}

std::size_t RobustExtractor::Impl::KeyHash::operator()(const Key& _k) const
{
    std::uint64_t h = std::uint64_t(std::uint32_t(_k.face));
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint64_t(_k.u);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint64_t(_k.v);
    // With both values in 0..3 each pair gets its own number: direction 2, side 3 gives 11.
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint64_t(4 * _k.direction + _k.side);
    // Multiplication carries differences only towards higher bits; the shift brings them back into
    // the low ones.
    return std::size_t(h ^ (h >> 29));
}

void RobustExtractor::Impl::run(PolyMesh& _quad_mesh, int _parameter_property)
{
    Progress::checkpoint();
    Progress::checkpoint();
    mesh = &map->mesh();
    darts.clear();
    dart_index.clear();
    // Also resets face_darts, face_code and dart_vertex, which are not cleared above.
    create_darts();
    Progress::checkpoint();
    link_darts();
    Progress::checkpoint();
    collapse_flipped_darts();
    assemble_quad_mesh(_quad_mesh, _parameter_property);
}

// Returns an invalid handle when `_v` is no corner of `_f`; callers test for that.
HH RobustExtractor::Impl::halfedge_to(FH _f, VH _v) const
{
    for (HH h : mesh->fh_range(_f))
        if (mesh->to_vertex_handle(h) == _v)
            return h;
    return HH();
}

// `_e` must be an edge of `_f`: the second halfedge is returned without checking its face.
HH RobustExtractor::Impl::halfedge_in_face(EH _e, FH _f) const
{
    const HH h0 = mesh->halfedge_handle(_e, 0);
    return mesh->face_handle(h0) == _f ? h0 : mesh->halfedge_handle(_e, 1);
}

EH RobustExtractor::Impl::edge_between(FH _f, VH _a, VH _b) const
{
    for (HH h : mesh->fh_range(_f)) {
        const VH from = mesh->from_vertex_handle(h), to = mesh->to_vertex_handle(h);
        if ((from == _a && to == _b) || (from == _b && to == _a))
            return mesh->edge_handle(h);
    }
    return EH();
}

// Needs face_darts already sized to the mesh. Indices follow insertion order, which the
// precomputed links of interior points rely on.
int RobustExtractor::Impl::add_dart(const Dart& _dart)
{
    const int index = int(darts.size());
    darts.push_back(_dart);
    face_darts[std::size_t(_dart.face)].push_back(index);
    return index;
}

void RobustExtractor::Impl::create_darts()
{
    face_darts.assign(mesh->n_faces(), {});
    face_code.assign(mesh->n_faces(), COLLINEAR);
    for (FH f : mesh->faces()) {
        if (skipped(*mesh, f))
            continue;
        const HH h0 = mesh->halfedge_handle(f), h1 = mesh->next_halfedge_handle(h0), h2 = mesh->next_halfedge_handle(h1);
        const Vec2 a = uv(h0), b = uv(h1), c = uv(h2);
        face_code[std::size_t(f.idx())] = orientation_code(a, b, c);
    }
    for (FH f : mesh->faces()) {
        const int code = face_code[std::size_t(f.idx())];
        // A collinear triangle holds no dart: its points are held by its neighbours.
        if (skipped(*mesh, f) || code == COLLINEAR)
            continue;
        Progress::checkpoint();
        const HH h0 = mesh->halfedge_handle(f), h1 = mesh->next_halfedge_handle(h0), h2 = mesh->next_halfedge_handle(h1);
        const Vec2 t[3] = {uv(h0), uv(h1), uv(h2)};
        const double umin = std::min({t[0][0], t[1][0], t[2][0]}), umax = std::max({t[0][0], t[1][0], t[2][0]});
        const double vmin = std::min({t[0][1], t[1][1], t[2][1]}), vmax = std::max({t[0][1], t[1][1], t[2][1]});
        const int inside = code == CCW ? 1 : -1;
        const bool flipped = code == CW;
        // Only whole numbers are visited: a range 0.3 to 2.5 gives 1 and 2, and 0.2 to 0.8 gives
        // none.
        for (double u = std::ceil(umin); u <= std::floor(umax); u += 1.0)
            for (double v = std::ceil(vmin); v <= std::floor(vmax); v += 1.0) {
                const Vec2 p(u, v);
                const int s0 = uv_orientation(t[0], t[1], p), s1 = uv_orientation(t[1], t[2], p),
                          s2 = uv_orientation(t[2], t[0], p);
                // Zero signs pass, so a point on a shared edge gets darts in both triangles unless
                // one is collinear or skipped.
                if (s0 == -inside || s1 == -inside || s2 == -inside)
                    continue;
                Dart d;
                d.face = f.idx();
                d.u = u;
                d.v = v;
                d.flipped = flipped;
                if (s0 == inside && s1 == inside && s2 == inside) {
                    // Eight darts; (o, o + 1) at 2o, (o, o + 3) at 2o + 1.
                    d.point_origin = d.edge_origin = Origin {3, f.idx()};
                    // The eight darts are appended consecutively, so partners can be numbered
                    // before they exist. alpha0 stays -1 for link_darts.
                    const int base = int(darts.size());
                    for (int o = 0; o < 4; ++o)
                        for (int s : {o + 1, o + 3}) {
                            d.direction = o;
                            d.side = mod4(s);
                            d.alpha2 = base + 2 * o + (s == o + 1 ? 1 : 0);
                            // alpha1 swaps direction and side: for o = 3, s = 0 the dart at base +
                            // 6 joins (0, 3) at base + 1.
                            d.alpha1 = s == o + 1 ? base + 2 * mod4(o + 1) + 1 : base + 2 * mod4(o + 3);
                            add_dart(d);
                        }
                    continue;
                }
                for (int o = 0; o < 4; ++o)
                    for (int s : {o + 1, o + 3}) {
                        const auto origins = wedge_origins(f, p, o, mod4(s));
                        if (origins.first.kind == 0)
                            continue;
                        d.direction = o;
                        d.side = mod4(s);
                        d.point_origin = origins.first;
                        d.edge_origin = origins.second;
                        add_dart(d);
                    }
            }
    }
    dart_vertex.assign(darts.size(), -1);
    // The first dart per key, sized once.
    dart_index.reserve(darts.size());
    for (std::size_t d = 0; d < darts.size(); ++d) {
        const Dart& x = darts[d];
        // Key is filled by position, with direction and side before u and v. The integer casts
        // also make -0.0 and 0.0 the same key.
        dart_index.emplace(Key {x.face, x.direction, x.side, std::int64_t(x.u), std::int64_t(x.v)}, int(d));
    }
}

// Returns the point and edge origins of a dart, or kind 0 when this triangle does not hold it.
// `_p` must lie in the closed triangle.
std::pair<Origin, Origin> RobustExtractor::Impl::wedge_origins(FH _f, const Vec2& _p, int _o, int _s) const
{
    const std::pair<Origin, Origin> none;
    const int code = face_code[std::size_t(_f.idx())];
    if (code == COLLINEAR)
        return none;
    HH h[3];
    h[0] = mesh->halfedge_handle(_f);
    h[1] = mesh->next_halfedge_handle(h[0]);
    h[2] = mesh->next_halfedge_handle(h[1]);
    // Reorders the corners counter-clockwise, so one set of tests serves both orientations. Edges
    // are then looked up by their vertices, since h no longer follows the face's order.
    if (code == CW)
        std::swap(h[1], h[2]);
    Vec2 c[3];
    VH w[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = uv(h[k]);
        w[k] = mesh->to_vertex_handle(h[k]);
    }
    const Vec2 q = _p + unit_direction(_o);
    for (int a = 0; a < 3; ++a) {
        if (_p != c[a])
            continue;
        const int b = (a + 1) % 3, e = (a + 2) % 3;
        // m tells whether the ray is left of the edge to the next corner, n whether the previous
        // corner is left of the ray.
        const int m = orientation_code(_p, c[b], q), n = orientation_code(_p, q, c[e]);
        const Origin vertex {1, w[a].idx()};
        if (m == CW || n == CW)
            return none;
        if (m == CCW && n == CCW)
            return {vertex, Origin {3, _f.idx()}};
        if (m == CCW && n == COLLINEAR)
            return _s == mod4(_o + 3) ? std::make_pair(vertex, Origin {2, edge_between(_f, w[a], w[e]).idx()}) : none;
        // Along an edge only the inner side counts. At (0, 0) of triangle (0, 0), (1, 0), (0, 1),
        // direction 0 keeps side 1 and direction 1 keeps side 0.
        if (m == COLLINEAR && n == CCW)
            return _s == mod4(_o + 1) ? std::make_pair(vertex, Origin {2, edge_between(_f, w[a], w[b]).idx()}) : none;
        return none;
    }
    for (int g = 0; g < 3; ++g) {
        const int g1 = (g + 1) % 3;
        // Corners were handled above, so the point is inside exactly one edge.
        if (!on_segment(_p, c[g], c[g1]))
            continue;
        const Origin edge {2, edge_between(_f, w[g], w[g1]).idx()};
        switch (orientation_code(c[g], c[g1], q)) {
        case CCW: return {edge, Origin {3, _f.idx()}};
        case COLLINEAR:
            // The ray runs along the edge, so the side must point into the triangle; the opposite
            // side belongs to the neighbour.
            return orientation_code(c[g], c[g1], _p + unit_direction(_s)) == CCW ? std::make_pair(edge, edge) : none;
        default: return none;
        }
    }
    return none;
}

} // namespace IGM::QuadMesh
