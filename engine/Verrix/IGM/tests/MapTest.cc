// The integer-grid maps: the finishing step on small fixtures (integer transitions, their inverses,
// boundary snapping, vertex consolidation, orientation), both map families' ways back to the surface, and
// exact corner agreement on integer-grid starts of real meshes and a flat torus whose faces are
// re-charted by random integer transitions and perturbed.
#include "Verrix/IGM/CrossFieldMap.hh"
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/RoundingMap.hh"

#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace IGM {
namespace {

// A map over given corner UVs (the finishing step runs on them); the ways back are not used.
class FixtureMap : public Map
{
public:
    FixtureMap(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv) : Map(_mesh)
    {
        for (HH h : _mesh.halfedges())
            if (_mesh.face_handle(h).is_valid())
                set_corner(h, _mesh.property(_uv, h));
        snap_to_integer_lines();
    }
    Map* clone() const override { return nullptr; }
    Vec3 map_point(FH, double, double) const override { throw Error(1); }
    FH reference_face(FH, double, double) const override { throw Error(1); }
    std::pair<FH, Vec2> reference_location(FH, double, double) const override { throw Error(1); }
    Vec3 evaluate(FH, const Vec2&) const override { throw Error(1); }
    void trace(HH, const Vec2&, const Vec2&, std::vector<int>&) const override { throw Error(1); }
    const TriMesh& source_mesh() const override { return mesh(); }
};

Vec2 transformed(const IntegerTransition& _t, const Vec2& _p)
{
    TransitionFunction t;
    t.rotation = _t.rotation;
    t.tu = _t.tu;
    t.tv = _t.tv;
    double u = _p[0], v = _p[1];
    t.apply(u, v);
    return Vec2(u, v);
}

// Two triangles (0, 1, 2) and (0, 2, 3) of the unit square; the second face's chart is the first's
// mapped by `_t`, so the stored transition of the shared edge is `_t` seen from its first halfedge.
struct TwoFaces
{
    TriMesh mesh;
    OpenMesh::HPropHandleT<Vec2> uv;
    EH shared;
};

TwoFaces two_faces(const IntegerTransition& _t)
{
    TwoFaces f;
    f.mesh = test::make_grid(1, 1);
    f.mesh.add_property(f.uv);
    f.shared = f.mesh.edge_handle(f.mesh.find_halfedge(VH(0), VH(3)));
    const FH first = f.mesh.face_handle(f.mesh.halfedge_handle(f.shared, 0));
    for (FH face : f.mesh.faces())
        for (HH h : f.mesh.fh_range(face)) {
            const Vec3 p = f.mesh.point(f.mesh.to_vertex_handle(h));
            const Vec2 q(p[0], p[1]);
            f.mesh.property(f.uv, h) = face == first ? q : transformed(_t, q);
        }
    return f;
}

TEST(IntegerGridMap, TransitionsAndTheirInverses)
{
    struct Case
    {
        IntegerTransition stored, odd;
    };
    const Case cases[] = {
        {{1, 3, 5}, {3, -5, 3}}, {{2, 3, 5}, {2, 3, 5}}, {{0, 3, 5}, {0, -3, -5}},
        {{1, 2, 3}, {3, -3, 2}}, {{0, 2, 3}, {0, -2, -3}}, {{3, -4, 7}, {1, 7, 4}},
    };
    for (const Case& c : cases) {
        const TwoFaces f = two_faces(c.stored);
        const FixtureMap map(f.mesh, f.uv);
        IntegerTransition even, odd;
        map.int_transition(even, f.mesh.halfedge_handle(f.shared, 0));
        map.int_transition(odd, f.mesh.halfedge_handle(f.shared, 1));
        EXPECT_EQ(even.rotation, c.stored.rotation);
        EXPECT_EQ(even.tu, c.stored.tu);
        EXPECT_EQ(even.tv, c.stored.tv);
        EXPECT_EQ(odd.rotation, c.odd.rotation) << c.stored.rotation << " " << c.stored.tu << " " << c.stored.tv;
        EXPECT_EQ(odd.tu, c.odd.tu);
        EXPECT_EQ(odd.tv, c.odd.tv);
        TransitionFunction as_double;
        map.transition(as_double, f.mesh.halfedge_handle(f.shared, 1));
        EXPECT_EQ(as_double.tu, double(c.odd.tu));
    }
    // Both faces agree on the shared edge's ends: identity.
    const TwoFaces same = two_faces({0, 0, 0});
    const FixtureMap map(same.mesh, same.uv);
    IntegerTransition t;
    map.int_transition(t, same.mesh.halfedge_handle(same.shared, 0));
    EXPECT_TRUE(t.is_identity());
    EXPECT_TRUE(map.is_positively_oriented());
    // A non-finite corner gives no map.
    TwoFaces broken = two_faces({1, 3, 5});
    const HH far = broken.mesh.prev_halfedge_handle(broken.mesh.halfedge_handle(broken.shared, 1));
    broken.mesh.property(broken.uv, far) = Vec2(std::nan(""), 0.0);
    EXPECT_THROW(FixtureMap(broken.mesh, broken.uv), Error);
}

TEST(IntegerGridMap, BoundaryFeatureEdgesSnapOntoIntegerLines)
{
    TriMesh mesh = test::make_grid(1, 1);
    OpenMesh::HPropHandleT<Vec2> uv;
    mesh.add_property(uv);
    for (HH h : mesh.halfedges())
        if (mesh.face_handle(h).is_valid()) {
            const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
            mesh.property(uv, h) = Vec2(2.0 + 0.5 * p[0], 0.3 + 0.4 * p[1]);
        }
    // The boundary edge from vertex 2 (1, 1) to vertex 0... the left edge x = 0: vertices 0 and 2.
    const HH left = mesh.find_halfedge(VH(2), VH(0));
    const HH inner = mesh.face_handle(left).is_valid() ? left : mesh.opposite_halfedge_handle(left);
    mesh.property(uv, mesh.prev_halfedge_handle(inner)) = Vec2(2.00005, 0.3);
    mesh.property(uv, inner) = Vec2(1.99996, 0.7);
    mesh.status(mesh.edge_handle(inner)).set_feature(true);
    const FixtureMap map(mesh, uv);
    const Vec2 p = map.uv_value(mesh.prev_halfedge_handle(inner)), q = map.uv_value(inner);
    EXPECT_EQ(p[0], 2.0);
    EXPECT_EQ(q[0], 2.0);
    EXPECT_NEAR(p[1], 0.3, 1e-12);
    EXPECT_NEAR(q[1], 0.7, 1e-12);
    // Without the feature bit nothing snaps.
    mesh.status(mesh.edge_handle(inner)).set_feature(false);
    const FixtureMap plain(mesh, uv);
    EXPECT_NE(plain.uv_value(inner)[0], 2.0);
}

// A valence-5 cone: five right-angled corners at the centre, every chart holding the centre at (1, 2):
// the holonomy is a quarter turn with translation (3, 1), whose fixed point (1, 2) the centre's corners
// take exactly after they were perturbed.
TEST(IntegerGridMap, ConeVertexTakesTheFixedPointOfItsHolonomy)
{
    TriMesh mesh;
    make_status(mesh);
    const VH c = mesh.add_vertex(Vec3(0, 0, 1));
    VH p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = mesh.add_vertex(Vec3(std::cos(2 * M_PI * i / 5), std::sin(2 * M_PI * i / 5), 0));
    for (int i = 0; i < 5; ++i)
        mesh.add_face(c, p[i], p[(i + 1) % 5]);
    OpenMesh::HPropHandleT<Vec2> uv;
    mesh.add_property(uv);
    std::mt19937 rng(7);
    for (FH f : mesh.faces())
        for (HH h : mesh.fh_range(f)) {
            const VH v = mesh.to_vertex_handle(h);
            Vec2 q(1.0, 2.0);
            if (v != c) // the first outer corner at +u, the second at +v
                q += mesh.to_vertex_handle(mesh.next_halfedge_handle(h)) == c ? Vec2(0, 1) : Vec2(1, 0);
            else
                q += Vec2(1e-6 * (int(rng() % 3) - 1), 1e-6 * (int(rng() % 3) - 1));
            mesh.property(uv, h) = q;
        }
    const FixtureMap map(mesh, uv);
    const IntegerTransition hol = map.vertex_holonomy(c);
    EXPECT_EQ(hol.rotation, 1);
    EXPECT_EQ(hol.tu, 3);
    EXPECT_EQ(hol.tv, 1);
    for (HH h : mesh.vih_range(c))
        EXPECT_EQ(map.uv_value(h), Vec2(1.0, 2.0));
    EXPECT_TRUE(map.is_positively_oriented());
}

TEST(IntegerGridMap, TwoBoundaryGapsAndCollinearTriangles)
{
    TriMesh bowtie;
    make_status(bowtie);
    VH v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = bowtie.add_vertex(Vec3(i == 0 ? 0 : (i < 3 ? 1 : -1), i % 2 ? 1 : -1, 0));
    bowtie.add_face(v[0], v[1], v[2]);
    bowtie.add_face(v[0], v[3], v[4]);
    OpenMesh::HPropHandleT<Vec2> uv;
    bowtie.add_property(uv);
    for (HH h : bowtie.halfedges())
        if (bowtie.face_handle(h).is_valid()) {
            const Vec3 q = bowtie.point(bowtie.to_vertex_handle(h));
            bowtie.property(uv, h) = Vec2(q[0], q[1]);
        }
    EXPECT_THROW(FixtureMap(bowtie, uv), Error);

    TwoFaces f = two_faces({0, 0, 0});
    const FH face = f.mesh.face_handle(f.mesh.halfedge_handle(f.shared, 0));
    const HH h = f.mesh.halfedge_handle(face);
    // The face's third corner on the line through its first two.
    const Vec2 a = f.mesh.property(f.uv, h), b = f.mesh.property(f.uv, f.mesh.next_halfedge_handle(h));
    f.mesh.property(f.uv, f.mesh.prev_halfedge_handle(h)) = a + 3.0 * (b - a);
    EXPECT_FALSE(FixtureMap(f.mesh, f.uv).is_positively_oriented());
}

// ---------------------------------------------------------------------------------------------------------
// Real meshes and a flat torus

// An exact orientation test independent of the map's: the doubled area in GMP rationals.
bool exactly_positive(const Map& _map)
{
    const TriMesh& m = _map.mesh();
    for (FH f : m.faces()) {
        const HH h0 = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
        const Vec2 a = _map.uv_value(h0), b = _map.uv_value(h1), c = _map.uv_value(h2);
        const mpq_class det = (mpq_class(b[0]) - mpq_class(a[0])) * (mpq_class(c[1]) - mpq_class(a[1])) -
                              (mpq_class(b[1]) - mpq_class(a[1])) * (mpq_class(c[0]) - mpq_class(a[0]));
        if (!(det > 0))
            return false;
    }
    return true;
}

// Every interior edge's two corners in one face map exactly onto those in the other by the integer
// transition; every interior vertex's holonomy fixes the corner it starts from. Returns the failures.
int corner_disagreements(const Map& _map)
{
    const TriMesh& m = _map.mesh();
    int bad = 0;
    for (EH e : m.edges()) {
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        if (!m.face_handle(h0).is_valid() || !m.face_handle(h1).is_valid())
            continue;
        IntegerTransition t;
        _map.int_transition(t, h0);
        bad += transformed(t, _map.uv_value(h0)) != _map.uv_value(m.prev_halfedge_handle(h1));
        bad += transformed(t, _map.uv_value(m.prev_halfedge_handle(h0))) != _map.uv_value(h1);
    }
    for (VH v : m.vertices()) {
        const HH h0 = m.halfedge_handle(v);
        if (!m.face_handle(h0).is_valid())
            continue;
        const HH g = m.opposite_halfedge_handle(h0);
        bad += transformed(_map.vertex_holonomy(v), _map.uv_value(g)) != _map.uv_value(g);
    }
    return bad;
}

// Re-charts every face by a random integer rotation and translation and moves every corner by up to 1e-6.
void rechart_and_perturb(TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, unsigned _seed)
{
    std::mt19937 rng(_seed);
    std::uniform_real_distribution<double> jitter(-1e-6, 1e-6);
    for (FH f : _mesh.faces()) {
        const IntegerTransition t {int(rng() % 4), int(rng() % 11) - 5, int(rng() % 11) - 5};
        for (HH h : _mesh.fh_range(f))
            _mesh.property(_uv, h) = transformed(t, _mesh.property(_uv, h)) + Vec2(jitter(rng), jitter(rng));
    }
}

// A flat torus: an n x n periodic grid of unit squares (charts (i, j)), embedded as a ring torus; the
// seams carry integer translations.
TriMesh flat_torus(int _n, OpenMesh::HPropHandleT<Vec2>& _uv)
{
    TriMesh mesh;
    make_status(mesh);
    for (int j = 0; j < _n; ++j)
        for (int i = 0; i < _n; ++i) {
            const double a = 2 * M_PI * i / _n, b = 2 * M_PI * j / _n;
            mesh.add_vertex(Vec3((3 + std::cos(b)) * std::cos(a), (3 + std::cos(b)) * std::sin(a), std::sin(b)));
        }
    auto v = [&](int i, int j) { return VH((j % _n) * _n + (i % _n)); };
    get_or_add_property(mesh, _uv, "IGM:uv");
    for (int j = 0; j < _n; ++j)
        for (int i = 0; i < _n; ++i) {
            const Vec2 corner[4] = {Vec2(i, j), Vec2(i + 1, j), Vec2(i + 1, j + 1), Vec2(i, j + 1)};
            const VH q[4] = {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)};
            for (const auto& tri : {std::array<int, 3> {0, 1, 2}, std::array<int, 3> {0, 2, 3}}) {
                const FH f = mesh.add_face(q[tri[0]], q[tri[1]], q[tri[2]]);
                for (HH h : mesh.fh_range(f))
                    for (int k = 0; k < 3; ++k)
                        if (mesh.to_vertex_handle(h) == q[tri[k]])
                            mesh.property(_uv, h) = corner[tri[k]];
            }
        }
    return mesh;
}

TEST(IntegerGridMap, CornersAgreeExactlyOnRechartedIntegerGrids)
{
    struct Start
    {
        const char* name;
        std::unique_ptr<TriMesh> mesh;
        std::unique_ptr<Parametrization> p;
    };
    std::vector<Start> starts;
    for (const char* name : {"fandisk", "knot1"}) {
        auto mesh = std::make_unique<TriMesh>(test::load_mesh(name));
        test::prepare_cross_field(*mesh, 60.0);
        auto p = std::make_unique<Parametrization>(*mesh);
        test::configure_as_map_computation(*p, *mesh);
        test::quadratic_solve(*mesh, *p, true);
        starts.push_back({name, std::move(mesh), std::move(p)});
    }
    OpenMesh::HPropHandleT<Vec2> torus_uv;
    auto torus = std::make_unique<TriMesh>(flat_torus(12, torus_uv));
    starts.push_back({"flat torus", std::move(torus), nullptr});

    for (Start& s : starts) {
        SCOPED_TRACE(s.name);
        DifferentialRounding own(*s.mesh);
        DifferentialRounding& r = s.p ? s.p->rounding() : own;
        r.build_decimated_mesh();
        TriMesh& d = r.decimated_mesh();
        rechart_and_perturb(d, r.uv, 99);
        std::unique_ptr<Map> map(make_rounding_map(r, 1));
        EXPECT_EQ(corner_disagreements(*map), 0);
        EXPECT_EQ(map->is_positively_oriented(), exactly_positive(*map));
        // The flat torus has no cone: every holonomy is the identity, and no triangle flips.
        if (!s.p) {
            EXPECT_TRUE(map->is_positively_oriented());
            for (VH v : d.vertices())
                EXPECT_TRUE(map->vertex_holonomy(v).is_identity());
        }
        std::unique_ptr<Map> scaled(make_rounding_map(r, 4));
        EXPECT_EQ(corner_disagreements(*scaled), 0);
    }
}

TEST(IntegerGridMap, RoundingMapsLeadBackToTheSurface)
{
    TriMesh mesh = test::load_mesh("fandisk");
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();
    r.build_decimated_mesh();
    std::unique_ptr<Map> one(make_rounding_map(r, 1)), two(make_rounding_map(r, 2));
    EXPECT_EQ(&one->source_mesh(), &mesh);
    EXPECT_EQ(&one->mesh(), &r.decimated_mesh());
    EXPECT_EQ(two->uv_value(HH(0)) == 2.0 * one->uv_value(HH(0)), r.decimated_mesh().face_handle(HH(0)).is_valid());
    const TriMesh& d = r.decimated_mesh();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.05, 0.9);
    double worst = 0.0;
    int checked = 0;
    for (FH f : d.faces()) {
        if (f.idx() % 7 != 0)
            continue;
        const HH h0 = d.halfedge_handle(f), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
        const double a = unit(rng), b = unit(rng) * (1.0 - a);
        const Vec2 q = (1.0 - a - b) * one->uv_value(h0) + a * one->uv_value(h1) + b * one->uv_value(h2);
        const Vec3 x = one->map_point(f, q[0], q[1]);
        // Bit for bit: the factor-2 map at twice the parameters.
        ASSERT_EQ(two->map_point(f, 2.0 * q[0], 2.0 * q[1]), x);
        const auto [g, location] = one->reference_location(f, q[0], q[1]);
        EXPECT_EQ(g, one->reference_face(f, q[0], q[1]));
        worst = std::max(worst, (one->evaluate(g, location) - x).norm());
        const auto [g2, location2] = two->reference_location(f, 2.0 * q[0], 2.0 * q[1]);
        EXPECT_EQ(g2, g);
        ++checked;
    }
    EXPECT_LE(worst, 1e-9);
    EXPECT_GT(checked, 1000);

    // A trace along a face's median crosses nothing in the face's own reference face; a long one crosses.
    std::vector<int> crossings;
    one->trace(d.halfedge_handle(FH(0)), Vec2(0.2, 0.2), Vec2(0.4, 0.3), crossings);
    EXPECT_TRUE(crossings.empty());

    // A clone reads the source again: after the rounding's UVs move, the clone holds the new ones.
    for (HH h : r.decimated_mesh().halfedges())
        r.decimated_mesh().property(r.uv, h) *= 3.0;
    std::unique_ptr<Map> again(two->clone());
    const HH h = d.halfedge_handle(FH(5));
    EXPECT_NEAR((again->uv_value(h) - 3.0 * two->uv_value(h)).norm(), 0.0, 1e-3);
    EXPECT_THROW(make_rounding_map(r, 0), Error);
}

TEST(IntegerGridMap, CrossFieldMapsOverAFixture)
{
    TriMesh mesh = test::make_grid(4, 4, 0.5);
    OpenMesh::HPropHandleT<Vec2> uv;
    mesh.add_property(uv);
    for (HH h : mesh.halfedges())
        if (mesh.face_handle(h).is_valid()) {
            const Vec3 q = mesh.point(mesh.to_vertex_handle(h));
            mesh.property(uv, h) = Vec2(2.0 * q[0], 2.0 * q[1]);
        }
    CrossFieldBasedParametrization route(mesh);
    EXPECT_THROW(make_cross_field_map(route, 1), Error) << "no UVs yet";
    const ConstUVAccessor acc(mesh, uv);
    route.uv_accessor = &acc;
    mesh.add_property(route.face_progenitor);
    for (FH f : mesh.faces())
        mesh.property(route.face_progenitor, f) = Progenitor {3, f.idx()};

    std::unique_ptr<Map> one(make_cross_field_map(route, 1)), three(make_cross_field_map(route, 3));
    EXPECT_TRUE(one->is_positively_oriented());
    EXPECT_EQ(corner_disagreements(*one), 0);
    double worst = 0.0;
    for (FH f : mesh.faces()) {
        const HH h0 = mesh.halfedge_handle(f), h1 = mesh.next_halfedge_handle(h0), h2 = mesh.next_halfedge_handle(h1);
        const Vec2 q = 0.2 * one->uv_value(h0) + 0.3 * one->uv_value(h1) + 0.5 * one->uv_value(h2);
        const Vec3 x = one->map_point(f, q[0], q[1]);
        const auto [g, location] = one->reference_location(f, q[0], q[1]);
        EXPECT_EQ(g, f);
        worst = std::max(worst, (one->evaluate(g, location) - x).norm());
        EXPECT_LE((three->map_point(f, 3.0 * q[0], 3.0 * q[1]) - x).norm(), 1e-12);
    }
    EXPECT_LE(worst, 1e-9);
    std::vector<int> crossings;
    EXPECT_THROW(one->trace(HH(0), Vec2(0.1, 0.1), Vec2(0.2, 0.2), crossings), Error);
    mesh.property(route.face_progenitor, FH(2)) = Progenitor {1, 0};
    EXPECT_THROW(one->reference_face(FH(2), 0.0, 0.0), Error);
    EXPECT_THROW(one->reference_location(FH(2), 0.0, 0.0), Error);
    std::unique_ptr<Map> copy(three->clone());
    EXPECT_EQ(copy->uv_value(HH(0)), three->uv_value(HH(0)));
}

// The corner points of a face from the target of the given halfedge on, read from any vertex property.
TEST(Map, CornerPointsStartAtTheTargetAndFollowNext)
{
    TriMesh mesh;
    const VH a = mesh.add_vertex({0, 0, 0}), b = mesh.add_vertex({1, 0, 0}), c = mesh.add_vertex({0, 1, 0});
    const FH f = mesh.add_face(a, b, c);
    OpenMesh::VPropHandleT<Vec3> lifted;
    mesh.add_property(lifted);
    for (VH v : mesh.vertices())
        mesh.property(lifted, v) = mesh.point(v) + Vec3(0, 0, 1.0 + v.idx());
    for (HH h : mesh.fh_range(f)) {
        const VH first = mesh.to_vertex_handle(h);
        const VH second = mesh.to_vertex_handle(mesh.next_halfedge_handle(h));
        const VH third = mesh.from_vertex_handle(h);
        EXPECT_EQ(Map::corner_points(mesh, h, mesh.points_pph()),
                  (std::array<Vec3, 3> {mesh.point(first), mesh.point(second), mesh.point(third)}));
        EXPECT_EQ(Map::corner_points(mesh, h, lifted),
                  (std::array<Vec3, 3> {mesh.property(lifted, first), mesh.property(lifted, second),
                                        mesh.property(lifted, third)}));
    }
}

} // namespace
} // namespace IGM
