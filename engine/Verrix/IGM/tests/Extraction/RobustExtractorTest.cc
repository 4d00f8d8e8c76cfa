// The robust quad extractor on hand-made integer-grid maps: the same quads as the simple extractor where
// every triangle is counter-clockwise (grids, seams, cones, a closed cube), the darts at points inside,
// on edges and at vertices of counter-clockwise and clockwise triangles, folds and degenerate triangles
// cancelled into the unfolded quad mesh, octagons and needles, feature vertices, and the factory's choice.
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"
#include "Verrix/IGM/Extraction/QuadMeshRobustExtractorImpl.hh"
#include "Verrix/Test/Options.hh"

#include "HandMap.hh"
#include "QuadMeshCompare.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

namespace IGM {
namespace {

using QuadMesh::Extractor;
using QuadMesh::RobustExtractor;
using QuadMesh::SimpleExtractor;
using test::Corners;
using test::corners_of;
using test::HandMap;

struct Quads
{
    PolyMesh mesh;
    OpenMesh::VPropHandleT<Extractor::Parameter> params;
};

template <typename X> std::unique_ptr<Quads> run(const Map& _map)
{
    auto q = std::make_unique<Quads>();
    q->mesh.add_property(q->params, "params");
    X extractor(_map);
    extractor.extract(q->mesh, q->params.idx());
    if constexpr (std::is_same_v<X, RobustExtractor>) {
        EXPECT_TRUE(extractor.errors().empty());
    }
    return q;
}

Corners planar(const TriMesh& _mesh, double _su, double _sv, double _off = 0.0)
{
    return corners_of(_mesh, [&](VH _v, FH) {
        const Vec3 p = _mesh.point(_v);
        return Vec2(_off + _su * p[0], _off + _sv * p[1]);
    });
}

// The cube [0, n]^3 with one chart per side: the side's two in-plane coordinates times `_s`, ordered so
// that the side's triangles are counter-clockwise. Its corners are cones of three quarter turns.
Corners cube_corners(const TriMesh& _mesh, double _s)
{
    Corners c(_mesh.n_halfedges(), Vec2(0, 0));
    for (FH f : _mesh.faces()) {
        std::array<Vec3, 3> p;
        std::array<HH, 3> h;
        int k = 0;
        for (HH g : _mesh.fh_range(f)) {
            h[std::size_t(k)] = g;
            p[std::size_t(k++)] = _mesh.point(_mesh.to_vertex_handle(g));
        }
        int axis = 0;
        for (int a = 0; a < 3; ++a)
            if (p[0][a] == p[1][a] && p[1][a] == p[2][a])
                axis = a;
        int a = (axis + 1) % 3, b = (axis + 2) % 3;
        auto uv = [&](const Vec3& _p) { return Vec2(_s * _p[a], _s * _p[b]); };
        if (uv_orientation(uv(p[0]), uv(p[1]), uv(p[2])) < 0)
            std::swap(a, b);
        for (std::size_t j = 0; j < 3; ++j)
            c[std::size_t(h[j].idx())] = uv(p[j]);
    }
    return c;
}

// A cone fan as in the simple extractor's tests: `_sectors` quarter-turn squares of side L around an apex.
struct Cone
{
    TriMesh mesh;
    Corners corners;
};

Cone make_cone(int _sectors, double _L)
{
    Cone c;
    make_status(c.mesh);
    const VH apex = c.mesh.add_vertex(Vec3(0, 0, 1));
    std::vector<VH> A, D;
    for (int i = 0; i < _sectors; ++i) {
        const double a = 2.0 * M_PI * i / _sectors, d = 2.0 * M_PI * (i + 0.5) / _sectors;
        A.push_back(c.mesh.add_vertex(Vec3(std::cos(a), std::sin(a), 0.0)));
        D.push_back(c.mesh.add_vertex(Vec3(1.4 * std::cos(d), 1.4 * std::sin(d), 0.0)));
    }
    c.corners.assign(c.mesh.n_halfedges() + 8 * std::size_t(_sectors), Vec2(0, 0));
    std::vector<std::pair<FH, std::array<Vec2, 3>>> uvs;
    for (int i = 0; i < _sectors; ++i) {
        const VH next = A[std::size_t((i + 1) % _sectors)];
        uvs.push_back({c.mesh.add_face(apex, A[std::size_t(i)], D[std::size_t(i)]), {Vec2(0, 0), Vec2(_L, 0), Vec2(_L, _L)}});
        uvs.push_back({c.mesh.add_face(apex, D[std::size_t(i)], next), {Vec2(0, 0), Vec2(_L, _L), Vec2(0, _L)}});
    }
    c.corners.assign(c.mesh.n_halfedges(), Vec2(0, 0));
    for (const auto& [f, uv] : uvs) {
        HH h = c.mesh.halfedge_handle(f);
        while (c.mesh.to_vertex_handle(h) != apex)
            h = c.mesh.next_halfedge_handle(h);
        for (int k = 0; k < 3; ++k, h = c.mesh.next_halfedge_handle(h))
            c.corners[std::size_t(h.idx())] = uv[std::size_t(k)];
    }
    return c;
}

// Two columns of cells whose right column has its own chart, mapped by an integer transition.
Corners seam_corners(const TriMesh& _mesh, const IntegerTransition& _t)
{
    return corners_of(_mesh, [&](VH _v, FH _f) {
        const Vec3 p = _mesh.point(_v);
        Vec2 q(3.0 * p[0], 3.0 * p[1]);
        Vec3 centre(0, 0, 0);
        for (VH w : _mesh.fv_range(_f))
            centre += _mesh.point(w) / 3.0;
        return centre[0] > 1.0 ? test::apply_transition(_t, q) : q;
    });
}

TEST(RobustExtractor, SameQuadsAsTheSimpleExtractorOnCounterClockwiseMaps)
{
    struct Case
    {
        std::string name;
        TriMesh mesh;
        Corners corners;
        bool features = false;
    };
    std::vector<Case> cases;
    for (auto [n, m, su, sv] : {std::array<double, 4> {3, 2, 1, 1}, {3, 2, 2, 3}, {1, 1, 4, 3}, {4, 4, 3, 2}}) {
        TriMesh mesh = test::make_grid(int(n), int(m));
        cases.push_back({"grid " + std::to_string(int(n)) + "x" + std::to_string(int(m)) + " scaled " + std::to_string(su) + "," +
                             std::to_string(sv),
                         mesh, planar(mesh, su, sv)});
    }
    {
        TriMesh mesh = test::make_grid(6, 4, 0.5);
        for (EH e : mesh.edges())
            if (mesh.is_boundary(e))
                mesh.status(e).set_feature(true);
        cases.push_back({"finer mesh, boundary features", mesh, planar(mesh, 1, 1), true});
    }
    for (const IntegerTransition& t : {IntegerTransition {0, 7, -3}, IntegerTransition {1, 2, 5}, IntegerTransition {2, -1, 4},
                                       IntegerTransition {3, 0, -6}}) {
        TriMesh mesh = test::make_grid(2, 1);
        cases.push_back({"seam of " + std::to_string(t.rotation) + " quarter turns", mesh, seam_corners(mesh, t)});
    }
    for (int sectors : {3, 5})
        for (double L : {2.0, 3.0}) {
            Cone cone = make_cone(sectors, L);
            cases.push_back({"cone of " + std::to_string(sectors), cone.mesh, cone.corners});
        }
    for (double s : {1.0, 2.0, 3.0}) {
        TriMesh cube = test::make_cube(2);
        cases.push_back({"cube at " + std::to_string(s), cube, cube_corners(cube, s)});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandMap map(c.mesh, c.corners);
        ASSERT_TRUE(map.is_positively_oriented());
        const auto simple = run<SimpleExtractor>(map);
        const auto robust = run<RobustExtractor>(map);
        ASSERT_GT(robust->mesh.n_faces(), 0u);
        EXPECT_EQ(test::quad_mesh_difference(robust->mesh, simple->mesh, 1e-9), "");
        EXPECT_EQ(test::quad_mesh_defect(robust->mesh, false), "");
        for (auto v : robust->mesh.vertices()) {
            const Extractor::Parameter& p = robust->mesh.property(robust->params, v);
            ASSERT_GE(p.halfedge, 0);
            EXPECT_TRUE(p.u == std::round(p.u) && p.v == std::round(p.v));
            const FH f = c.mesh.face_handle(HH(p.halfedge));
            EXPECT_NEAR((map.map_point(f, p.u, p.v) - robust->mesh.point(v)).norm(), 0.0, 1e-12);
        }
        std::size_t features = 0;
        for (auto e : robust->mesh.edges())
            if (robust->mesh.status(e).feature()) {
                ++features;
                EXPECT_TRUE(robust->mesh.is_boundary(e));
            }
        EXPECT_EQ(features > 0, c.features);
        if (c.name.rfind("cube", 0) == 0) {
            EXPECT_EQ(test::quad_mesh_defect(robust->mesh, true), "");
            EXPECT_EQ(test::euler_characteristic(robust->mesh), 2);
        }
    }
}

// Darts of one run: per point (u, v) of the chart of the first face, the darts and their faces.
struct DartCensus
{
    int total = 0, flipped = 0;
    std::map<std::pair<int, int>, std::vector<int>> by_point; // point in a common chart -> dart indices
};

TEST(RobustExtractor, DartsAtPointsInsideOnEdgesAndAtVertices)
{
    // One square of two triangles holding a 4 x 4 grid: (1, 1) lies inside a triangle, (2, 2) on the
    // diagonal, (0, 0) at a boundary corner, (0, 2) on a boundary edge, (4, 4) at a corner of both faces.
    const TriMesh mesh = test::make_grid(1, 1);
    for (double mirror : {1.0, -1.0}) {
        SCOPED_TRACE(mirror > 0 ? "counter-clockwise" : "clockwise");
        const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                              const Vec3 p = mesh.point(_v);
                              return Vec2(mirror * 4.0 * p[0], 4.0 * p[1]);
                          }));
        RobustExtractor extractor(map);
        PolyMesh quads;
        extractor.extract(quads, -1);
        EXPECT_TRUE(extractor.errors().empty());
        const auto& darts = extractor.implementation().darts;
        std::map<std::pair<int, int>, std::vector<std::size_t>> at;
        for (std::size_t d = 0; d < darts.size(); ++d) {
            EXPECT_EQ(darts[d].flipped, mirror < 0);
            at[{int(mirror * darts[d].u), int(darts[d].v)}].push_back(d);
        }
        // Interior points (strictly inside a face or on the diagonal) carry eight darts, one per direction
        // and side; boundary corners two, boundary edge points four.
        for (int u = 0; u <= 4; ++u)
            for (int v = 0; v <= 4; ++v) {
                const auto& list = at[{u, v}];
                const bool rim_u = u == 0 || u == 4, rim_v = v == 0 || v == 4;
                const std::size_t expected = rim_u && rim_v ? 2 : rim_u || rim_v ? 4 : 8;
                EXPECT_EQ(list.size(), expected) << u << "," << v;
                std::set<std::pair<int, int>> wedges;
                std::set<int> faces;
                for (std::size_t d : list) {
                    wedges.insert({darts[d].direction, darts[d].side});
                    faces.insert(darts[d].face);
                }
                EXPECT_EQ(wedges.size(), list.size()) << u << "," << v;
                // Points on the diagonal and at the shared corners take darts from both faces.
                if (u == v && u > 0 && u < 4) {
                    EXPECT_EQ(faces.size(), 2u) << u << "," << v;
                }
                if (u != v && !rim_u && !rim_v) {
                    EXPECT_EQ(faces.size(), 1u) << u << "," << v;
                }
            }
        // The whole square comes out in both orientations: a mirrored chart turns every dart flipped, and
        // there is no unflipped dart to cancel them against.
        EXPECT_EQ(quads.n_faces(), 16u);
        EXPECT_EQ(quads.n_vertices(), 25u);
        EXPECT_EQ(test::quad_mesh_defect(quads, false), "");
    }
}

TEST(RobustExtractor, LinksAreSymmetricAndInteriorPointsLinkedLocally)
{
    const TriMesh mesh = test::make_grid(2, 2);
    const HandMap map(mesh, planar(mesh, 3.0, 3.0));
    RobustExtractor extractor(map);
    PolyMesh quads;
    extractor.extract(quads, -1);
    const auto& darts = extractor.implementation().darts;
    int unlinked[3] = {0, 0, 0};
    for (std::size_t d = 0; d < darts.size(); ++d)
        for (int k = 0; k < 3; ++k) {
            const int e = darts[d].link(k);
            if (e < 0) {
                ++unlinked[k];
                continue;
            }
            EXPECT_EQ(darts[std::size_t(e)].link(k), int(d));
            // alpha1 and alpha2 stay at the point; alpha0 goes one unit along the direction.
            const Vec2 step = k == 0 ? QuadMesh::robust::unit_direction(darts[d].direction) : Vec2(0, 0);
            // Every face of the grid has the same chart.
            EXPECT_EQ(darts[std::size_t(e)].point(), darts[d].point() + step);
        }
    // No dart leaves the square; only the darts along its sides miss their other face: two at each of
    // the 4 * 6 points of the rim.
    EXPECT_EQ(unlinked[0], 0);
    EXPECT_EQ(unlinked[1], 0);
    EXPECT_EQ(unlinked[2], 2 * 4 * 6);
    EXPECT_EQ(quads.n_faces(), 36u);
}

// Folds and degenerate triangles: a vertex moved in all its charts across the opposite edge of one of its
// triangles, or onto that edge's line, on a planar grid and on the closed cube. The robust extractor
// cancels the fold: the same quads as for the unfolded map wherever no corner lies in a triangle around
// the moved vertex, and the same counts, valences and topology everywhere.
TEST(RobustExtractor, FoldsAreCancelledIntoTheUnfoldedQuadMesh)
{
    struct Case
    {
        std::string name;
        TriMesh mesh;
        Corners corners;
        VH vertex;
        bool closed;
    };
    std::vector<Case> cases;
    {
        TriMesh grid = test::make_grid(6, 6);
        const Corners c = planar(grid, 2.0, 2.0);
        cases.push_back({"grid", grid, c, VH(3 * 7 + 3), false});
        cases.push_back({"grid, other vertex", grid, c, VH(2 * 7 + 3), false});
    }
    {
        TriMesh cube = test::make_cube(4);
        const Corners c = cube_corners(cube, 2.0);
        // A vertex in the middle of a side.
        VH middle;
        for (VH v : cube.vertices()) {
            const Vec3 p = cube.point(v);
            if (p[0] == 2.0 && p[1] == 2.0 && p[2] == 4.0)
                middle = v;
        }
        cases.push_back({"cube", cube, c, middle, true});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.vertex.is_valid());
        const HandMap map(c.mesh, c.corners);
        const auto unfolded = run<RobustExtractor>(map);
        EXPECT_EQ(test::quad_mesh_difference(unfolded->mesh, run<SimpleExtractor>(map)->mesh, 1e-9), "");
        const auto [across, onto] = test::find_folds(map, c.vertex);
        ASSERT_TRUE(across.has_value());
        ASSERT_TRUE(onto.has_value());
        for (const test::Fold& fold : {*across, *onto}) {
            SCOPED_TRACE(fold.to == across->to ? "across the edge" : "onto the edge's line");
            const HandMap folded(c.mesh, test::folded_corners(map, fold));
            ASSERT_FALSE(folded.is_positively_oriented());
            // The factory takes the robust extractor.
            const auto chosen = create_quad_extractor(folded);
            ASSERT_NE(dynamic_cast<RobustExtractor*>(chosen.get()), nullptr);
            const auto result = run<RobustExtractor>(folded);
            EXPECT_EQ(test::quad_mesh_defect(result->mesh, c.closed), "");
            EXPECT_EQ(result->mesh.n_faces(), unfolded->mesh.n_faces());
            EXPECT_EQ(test::euler_characteristic(result->mesh), test::euler_characteristic(unfolded->mesh));
            EXPECT_EQ(test::valences(result->mesh), test::valences(unfolded->mesh));
            // Quads away from the moved vertex's triangles are unchanged: a corner is near when its chart
            // point lies in the closed UV triangle of a face around the vertex, before or after the move
            // (the faces around the vertex share one chart in these maps).
            auto in_triangles = [&](const Map& _map, const Vec2& _p) {
                for (FH g : c.mesh.vf_range(c.vertex)) {
                    Vec2 t[3];
                    int k = 0;
                    for (HH h : c.mesh.fh_range(g))
                        _map.uv(t[k++], h);
                    const int o = uv_orientation(t[0], t[1], t[2]);
                    const int s0 = uv_orientation(t[0], t[1], _p), s1 = uv_orientation(t[1], t[2], _p),
                              s2 = uv_orientation(t[2], t[0], _p);
                    if (o != 0 && s0 != -o && s1 != -o && s2 != -o)
                        return true;
                    if (o == 0 && (s0 == 0 || s1 == 0 || s2 == 0))
                        return true; // on the degenerate triangle's line: counted as near
                }
                return false;
            };
            auto far_quads = [&](const Quads& _q) {
                PolyMesh out;
                std::map<int, VH> copy;
                for (auto f : _q.mesh.faces()) {
                    bool far = true;
                    for (auto w : _q.mesh.fv_range(f)) {
                        const Extractor::Parameter& p = _q.mesh.property(_q.params, w);
                        far = far && !in_triangles(map, Vec2(p.u, p.v)) && !in_triangles(folded, Vec2(p.u, p.v));
                    }
                    if (!far)
                        continue;
                    std::vector<VH> corners;
                    for (auto w : _q.mesh.fv_range(f)) {
                        auto it = copy.find(w.idx());
                        if (it == copy.end())
                            it = copy.emplace(w.idx(), out.add_vertex(_q.mesh.point(w))).first;
                        corners.push_back(it->second);
                    }
                    out.add_face(corners);
                }
                return out;
            };
            const PolyMesh a = far_quads(*result), b = far_quads(*unfolded);
            EXPECT_GT(a.n_faces(), 0u);
            EXPECT_EQ(test::quad_mesh_difference(a, b, 1e-9), "");
        }
    }
}

// A band of folded triangles: the middle column of vertices of a planar grid moved beyond the next
// column, so that the triangles between them turn clockwise and the chart covers a strip three times.
TEST(RobustExtractor, FoldBandIsCancelled)
{
    const TriMesh mesh = test::make_grid(4, 3);
    const HandMap flat(mesh, planar(mesh, 2.0, 2.0));
    // Column 2 (u = 4) moved to u = 6.5 or 7.5, beyond column 3 (u = 6).
    for (double x : {3.25, 3.75}) {
        SCOPED_TRACE(x);
        const HandMap folded(mesh, corners_of(mesh, [&](VH _v, FH) {
                                 const Vec3 p = mesh.point(_v);
                                 return Vec2(p[0] == 2.0 ? 2.0 * x : 2.0 * p[0], 2.0 * p[1]);
                             }));
        ASSERT_FALSE(folded.is_positively_oriented());
        RobustExtractor extractor(folded);
        PolyMesh quads;
        extractor.extract(quads, -1);
        int flipped = 0, removed = 0;
        for (const auto& d : extractor.implementation().darts) {
            flipped += d.flipped;
            removed += d.removed;
        }
        EXPECT_GT(flipped, 0);
        EXPECT_GT(removed, 0);
        const auto unfolded = run<RobustExtractor>(flat);
        EXPECT_EQ(test::quad_mesh_defect(quads, false), "");
        EXPECT_EQ(quads.n_faces(), unfolded->mesh.n_faces());
        EXPECT_EQ(test::euler_characteristic(quads), 1);
        EXPECT_EQ(test::valences(quads), test::valences(unfolded->mesh));
    }
}

// Eight-corner faces: distinct corners are split into three quads (the best of the sixteen splits by the
// smallest scaled Jacobian, the smaller start and variant 0 first on equal quality); a needle (a corner
// between two equal ones) gives two pentagons whose shared edge is collapsed, removing the tip, or with
// rqme_reverse_collapse_directions off the corner opposite to it, whose place the tip takes.
TEST(RobustExtractor, OctagonsAndNeedles)
{
    const TriMesh mesh = test::make_grid(1, 1);
    const HandMap map(mesh, planar(mesh, 1.0, 1.0));
    RobustExtractor extractor(map);
    const RobustExtractor::Impl& impl = extractor.implementation();
    auto quad_sets = [](const PolyMesh& _m) {
        std::multiset<std::vector<int>> faces;
        for (auto f : _m.faces()) {
            std::vector<int> c;
            for (auto v : _m.fv_range(f))
                c.push_back(v.idx());
            faces.insert(test::canonical_face(c));
        }
        return faces;
    };
    {
        // A regular octagon: every start gives the same quality, so the split starts at the first corner;
        // the list started one corner later gives the split turned by one corner.
        for (int shift : {0, 1}) {
            PolyMesh m;
            for (int k = 0; k < 8; ++k)
                m.add_vertex(Vec3(std::cos(M_PI * (k + 0.5) / 4.0), std::sin(M_PI * (k + 0.5) / 4.0), 0.0));
            std::vector<int> corners;
            for (int k = 0; k < 8; ++k)
                corners.push_back((k + shift) % 8);
            EXPECT_EQ(impl.add_orbit_face(m, corners), -1);
            ASSERT_EQ(m.n_faces(), 3u);
            const auto faces = quad_sets(m);
            EXPECT_EQ(faces.count(test::canonical_face({corners[0], corners[1], corners[2], corners[3]})), 1u);
            double worst = 2.0;
            for (auto f : m.faces())
                worst = std::min(worst, quad_min_scaled_jacobian(m, f.idx()));
            EXPECT_GE(worst, std::sin(M_PI / 4.0) - 1e-12);
        }
    }
    // A hexagon P A B C D E with a slit from P to the tip T inside: the orbit's corners T P A B C D E P,
    // given starting at B so that the tip must be found.
    for (bool reverse : {true, false}) {
        SCOPED_TRACE(reverse ? "tip removed" : "tip kept");
        const bool saved = Options::rqme_reverse_collapse_directions;
        Options::rqme_reverse_collapse_directions = reverse;
        PolyMesh m;
        m.request_vertex_status();
        m.request_edge_status();
        m.request_halfedge_status();
        m.request_face_status();
        const Vec3 points[7] = {Vec3(0.3, 0.1, 0), Vec3(-1, 0, 0), Vec3(-0.5, -0.9, 0), Vec3(0.5, -0.9, 0), Vec3(1, 0, 0),
                                Vec3(0.5, 0.9, 0), Vec3(-0.5, 0.9, 0)};
        for (const Vec3& p : points)
            m.add_vertex(p);
        enum { T, P, A, B, C, D, E };
        const std::vector<int> corners = {A, B, C, D, E, P, T, P};
        const int h = impl.add_orbit_face(m, corners);
        ASSERT_GE(h, 0);
        EXPECT_EQ(m.n_faces(), 2u);
        impl.collapse_needles(m, {h});
        m.garbage_collection();
        ASSERT_EQ(m.n_vertices(), 6u);
        std::vector<Vec3> left;
        for (auto v : m.vertices())
            left.push_back(m.point(v));
        const Vec3 gone = reverse ? points[T] : points[C];
        for (const Vec3& p : left)
            EXPECT_GT((p - gone).norm(), 0.0);
        EXPECT_EQ(test::quad_mesh_defect(m, false), "");
        EXPECT_EQ(m.n_faces(), 2u);
        Options::rqme_reverse_collapse_directions = saved;
    }
}

// A vertex orbit whose darts lie at different chart points: with a dart at a FEATURE mesh vertex the quad
// vertex is that vertex's point, else the candidate nearest to the mean of all.
TEST(RobustExtractor, VertexRepresentativePrefersFeatureVertices)
{
    for (bool feature : {true, false}) {
        SCOPED_TRACE(feature ? "feature vertex" : "no feature");
        TriMesh mesh = test::make_grid(2, 2);
        const VH centre(1 * 3 + 1);
        mesh.status(centre).set_feature(feature);
        const HandMap map(mesh, planar(mesh, 2.0, 2.0));
        RobustExtractor extractor(map);
        RobustExtractor::Impl& impl = extractor.implementation();
        impl.mesh = &mesh;
        impl.darts.clear();
        // d0 at the centre vertex (2, 2); d1, d2, d3 at (3, 3) inside a face of the upper right cell.
        FH at_centre, inner;
        for (FH f : mesh.faces()) {
            bool has = false;
            Vec3 c(0, 0, 0);
            for (VH w : mesh.fv_range(f)) {
                has = has || w == centre;
                c += mesh.point(w) / 3.0;
            }
            if (has && !at_centre.is_valid())
                at_centre = f;
            if (c[0] > 1.0 && c[1] > 1.0 && c[0] > c[1])
                inner = f;
        }
        RobustExtractor::Impl::Dart d;
        d.face = at_centre.idx();
        d.u = d.v = 2.0;
        d.point_origin = {1, centre.idx()};
        d.alpha1 = 1;
        d.alpha2 = 3;
        impl.darts.push_back(d);
        for (int k = 1; k <= 3; ++k) {
            d.face = inner.idx();
            d.u = 3.0;
            d.v = 3.0;
            d.point_origin = {3, inner.idx()};
            d.alpha1 = k == 1 ? 0 : k == 2 ? 3 : 2;
            d.alpha2 = k == 1 ? 2 : k == 2 ? 1 : 0;
            impl.darts.push_back(d);
        }
        PolyMesh quads;
        OpenMesh::VPropHandleT<Extractor::Parameter> params;
        quads.add_property(params, "params");
        impl.add_orbit_vertices(quads, params.idx());
        ASSERT_EQ(quads.n_vertices(), 1u);
        EXPECT_EQ(impl.dart_vertex, std::vector<int>(4, 0));
        const Vec3 p = quads.point(VH(0));
        const Extractor::Parameter& q = quads.property(params, VH(0));
        if (feature) {
            EXPECT_EQ(p, mesh.point(centre));
            EXPECT_EQ(Vec2(q.u, q.v), Vec2(2.0, 2.0));
        } else {
            EXPECT_EQ(p, map.map_point(inner, 3.0, 3.0));
            EXPECT_EQ(Vec2(q.u, q.v), Vec2(3.0, 3.0));
        }
    }
}

TEST(RobustExtractor, FactoryTakesTheRobustExtractorForOneClockwiseOrDegenerateTriangle)
{
    const TriMesh mesh = test::make_grid(3, 3);
    const HandMap good(mesh, planar(mesh, 1.0, 1.0));
    EXPECT_NE(dynamic_cast<SimpleExtractor*>(create_quad_extractor(good).get()), nullptr);
    // Vertex (1, 1) moved across the line of the opposite edge (1, 0)-(2, 1) of one of its triangles (that
    // one turns clockwise), or onto that line (that one becomes degenerate); the others stay as they were.
    const VH v(1 * 4 + 1);
    for (const Vec2 to : {Vec2(1.75, 0.5), Vec2(1.5, 0.5)}) {
        const HandMap bad(mesh, corners_of(mesh, [&](VH _w, FH) {
                              const Vec3 p = mesh.point(_w);
                              return _w == v ? to : Vec2(p[0], p[1]);
                          }));
        ASSERT_FALSE(bad.is_positively_oriented());
        EXPECT_NE(dynamic_cast<RobustExtractor*>(create_quad_extractor(bad).get()), nullptr);
    }
}

} // namespace
} // namespace IGM
