// The simple quad extractor on hand-made integer-grid maps: planar grids whose charts are finer, equal to
// or coarser than the mesh, seams with integer transitions, cones of three and five quarter turns, free
// boundaries off the integer lines, repeated runs, vertex origins and the factory's choice.
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Layout/MappedProgenitor.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

#include "HandMap.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace IGM {
namespace {

using QuadMesh::Extractor;
using test::Corners;
using test::corners_of;
using test::HandMap;

void mark_boundary_features(TriMesh& _mesh)
{
    for (EH e : _mesh.edges())
        if (_mesh.is_boundary(e))
            _mesh.status(e).set_feature(true);
}

struct Extraction
{
    PolyMesh quads;
    OpenMesh::VPropHandleT<Extractor::Parameter> params;
    std::vector<int> error_codes;
};

// Runs a fresh simple extractor over `_map` into a new quad mesh with a "params" property.
std::unique_ptr<Extraction> extract(const Map& _map, std::unique_ptr<Extractor>* _keep = nullptr)
{
    auto x = std::make_unique<Extraction>();
    x->quads.add_property(x->params, "params");
    std::unique_ptr<Extractor> extractor = create_quad_extractor(_map);
    extractor->extract(x->quads, x->params.idx());
    for (const Error& e : extractor->errors())
        x->error_codes.push_back(e.code);
    if (_keep)
        *_keep = std::move(extractor);
    return x;
}

int face_valence(const PolyMesh& _m, OpenMesh::FaceHandle _f)
{
    int n = 0;
    for (auto h : _m.fh_range(_f)) {
        (void)h;
        ++n;
    }
    return n;
}

// Every face is a quad whose normal points to +z (planar maps in the xy plane).
void expect_upward_quads(const PolyMesh& _m)
{
    for (auto f : _m.faces()) {
        EXPECT_EQ(face_valence(_m, f), 4);
        Vec3 n(0, 0, 0);
        for (auto h : _m.fh_range(f)) {
            const Vec3 a = _m.point(_m.from_vertex_handle(h)), b = _m.point(_m.to_vertex_handle(h));
            n += OpenMesh::cross(a, b);
        }
        EXPECT_GT(n[2], 0.0);
    }
}

bool single_component(const PolyMesh& _m)
{
    if (_m.n_faces() == 0)
        return true;
    std::vector<bool> seen(_m.n_faces(), false);
    std::vector<OpenMesh::FaceHandle> stack {OpenMesh::FaceHandle(0)};
    seen[0] = true;
    std::size_t count = 1;
    while (!stack.empty()) {
        const auto f = stack.back();
        stack.pop_back();
        for (auto g : _m.ff_range(f))
            if (!seen[std::size_t(g.idx())]) {
                seen[std::size_t(g.idx())] = true;
                ++count;
                stack.push_back(g);
            }
    }
    return count == _m.n_faces();
}

TEST(SimpleExtractor, CounterClockwiseGridGivesOneQuadPerCell)
{
    struct Case
    {
        const char* name;
        int mesh_n, mesh_m;
        double h;      // mesh cell size
        double su, sv; // UV = (su x, sv y)
        bool boundary_features;
        int k, m;           // cells
        int border_cells;   // cells that take a mesh vertex between two grid points into their outline
    };
    const Case cases[] = {
        {"mesh vertices at the grid points", 3, 2, 1.0, 1.0, 1.0, false, 3, 2, 0},
        {"mesh finer than the grid, boundary features", 6, 4, 0.5, 1.0, 1.0, true, 3, 2, 0},
        {"mesh finer than the grid, free boundary", 6, 4, 0.5, 1.0, 1.0, false, 3, 2, 6},
        {"one square holding a 4 x 3 grid", 1, 1, 1.0, 4.0, 3.0, false, 4, 3, 0},
        {"one square, boundary features", 1, 1, 1.0, 4.0, 3.0, true, 4, 3, 0},
        {"anisotropic 3 x 2 mesh", 3, 2, 1.0, 2.0, 3.0, false, 6, 6, 0},
        {"anisotropic, boundary features", 3, 2, 1.0, 2.0, 3.0, true, 6, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh mesh = test::make_grid(c.mesh_n, c.mesh_m, c.h);
        if (c.boundary_features)
            mark_boundary_features(mesh);
        const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                              const Vec3 p = mesh.point(_v);
                              return Vec2(c.su * p[0], c.sv * p[1]);
                          }));
        const auto x = extract(map);
        // A cell whose outline would have more than four corners is recorded (37) and left out.
        EXPECT_EQ(x->error_codes, std::vector<int>(std::size_t(c.border_cells), 37));
        EXPECT_EQ(int(x->quads.n_faces()), c.k * c.m - c.border_cells);
        expect_upward_quads(x->quads);
        if (c.border_cells > 0)
            continue;
        EXPECT_EQ(int(x->quads.n_vertices()), (c.k + 1) * (c.m + 1));
        for (auto v : x->quads.vertices()) {
            const Extractor::Parameter& p = x->quads.property(x->params, v);
            ASSERT_GE(p.halfedge, 0);
            EXPECT_TRUE(p.u == std::round(p.u) && p.v == std::round(p.v));
            // The planar map's inverse gives the vertex back.
            EXPECT_NEAR((x->quads.point(v) - Vec3(p.u / c.su, p.v / c.sv, 0.0)).norm(), 0.0, 1e-12);
            const bool on_rim = p.u == 0 || p.v == 0 || p.u == c.k || p.v == c.m;
            EXPECT_EQ(x->quads.is_boundary(v), on_rim);
            EXPECT_EQ(x->quads.status(v).tagged(), on_rim);
            if (!on_rim) {
                EXPECT_EQ(x->quads.valence(v), 4u);
            }
        }
        // Feature marks follow the map's boundary features.
        std::size_t feature_edges = 0;
        if (x->quads.has_edge_status())
            for (auto e : x->quads.edges())
                if (x->quads.status(e).feature()) {
                    ++feature_edges;
                    EXPECT_TRUE(x->quads.is_boundary(e));
                }
        EXPECT_EQ(feature_edges, c.boundary_features ? std::size_t(2 * (c.k + c.m)) : 0u);
        EXPECT_EQ(x->quads.has_edge_status(), c.boundary_features);
    }
}

// The grid vertices' map points are evaluated together, in parallel: a map that refuses the point asked
// for first and the one asked for last reports the first one, with one thread and with several. (The
// first refusal waits a little for the last one, so that with several threads the last one comes first
// in time.)
TEST(SimpleExtractor, RefusedMapPointOfTheEarliestGridVertexIsReported)
{
    struct Shared
    {
        std::vector<Vec2> asked; // the order of evaluation, with one thread
        Vec2 first {-1, -1}, last {-1, -1};
        std::atomic<bool> last_refused {false};
    };
    class RefusingMap : public HandMap
    {
    public:
        RefusingMap(const TriMesh& _mesh, const Corners& _corners, Shared& _shared)
            : HandMap(_mesh, _corners), mesh_(&_mesh), corners_(_corners), shared_(&_shared)
        {
        }
        Map* clone() const override { return new RefusingMap(*mesh_, corners_, *shared_); }
        Vec3 map_point(FH _f, double _u, double _v) const override
        {
            const Vec2 p(_u, _v);
            if (p == shared_->first) {
                for (int k = 0; k < 200 && !shared_->last_refused; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                throw Error(8);
            }
            if (p == shared_->last) {
                shared_->last_refused = true;
                throw Error(7);
            }
            if (shared_->first[0] < 0)
                shared_->asked.push_back(p);
            return HandMap::map_point(_f, _u, _v);
        }

    private:
        const TriMesh* mesh_;
        Corners corners_;
        Shared* shared_;
    };
    TriMesh mesh = test::make_grid(1, 1, 1.0);
    Shared shared;
    const RefusingMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                              const Vec3 p = mesh.point(_v);
                              return Vec2(12.0 * p[0], 10.0 * p[1]);
                          }), shared);
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        extract(map);
    }
    ASSERT_GT(shared.asked.size(), 100u);
    shared.first = shared.asked.front();
    shared.last = shared.asked.back();
    for (const int threads : {1, 4}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        shared.last_refused = false;
        int code = -1;
        try {
            extract(map);
        } catch (const Error& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 8) << threads;
    }
}

// Two columns of cells; the right column's faces have their own chart, the left one's mapped by an
// integer transition, so every step between the columns crosses a seam.
TEST(SimpleExtractor, StepsCrossSeams)
{
    struct Case
    {
        const char* name;
        IntegerTransition t;
    };
    const Case cases[] = {
        {"translation", {0, 7, -3}},
        {"quarter turn", {1, 2, 5}},
        {"half turn", {2, -1, 4}},
        {"three quarter turns", {3, 0, -6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh mesh = test::make_grid(2, 1);
        const Corners corners = corners_of(mesh, [&](VH _v, FH _f) {
            const Vec3 p = mesh.point(_v);
            Vec2 q(3.0 * p[0], 3.0 * p[1]);
            // Faces of the right column: centroid beyond x = 1.
            Vec3 centre(0, 0, 0);
            for (VH w : mesh.fv_range(_f))
                centre += mesh.point(w) / 3.0;
            if (centre[0] > 1.0) {
                TransitionFunction t;
                t.rotation = c.t.rotation;
                t.tu = c.t.tu;
                t.tv = c.t.tv;
                double u = q[0], v = q[1];
                t.apply(u, v);
                q = Vec2(u, v);
            }
            return q;
        });
        const HandMap map(mesh, corners);
        bool seam = false;
        for (EH e : mesh.edges()) {
            IntegerTransition t;
            map.int_transition(t, mesh.halfedge_handle(e, 0));
            seam = seam || !t.is_identity();
        }
        ASSERT_TRUE(seam);
        const auto x = extract(map);
        EXPECT_TRUE(x->error_codes.empty());
        EXPECT_EQ(x->quads.n_faces(), 18u);
        EXPECT_EQ(x->quads.n_vertices(), 28u); // 7 x 4: no point of the seam twice
        EXPECT_TRUE(single_component(x->quads));
        expect_upward_quads(x->quads);
    }
}

// A fan of `_sectors` quarter-turn sectors around an apex: sector i is the square [0, L]^2 of its own chart
// made of the triangles (apex, A_i, D_i) and (apex, D_i, A_i+1), so neighbouring charts differ by a quarter
// turn and the apex is a cone of `_sectors` quarter turns. The surface is a pyramid-like cone in 3D.
struct Cone
{
    TriMesh mesh;
    Corners corners;
    VH apex;
};

Cone make_cone(int _sectors, double _L)
{
    Cone c;
    make_status(c.mesh);
    c.apex = c.mesh.add_vertex(Vec3(0, 0, 1));
    std::vector<VH> A, D;
    for (int i = 0; i < _sectors; ++i) {
        const double a = 2.0 * M_PI * i / _sectors, d = 2.0 * M_PI * (i + 0.5) / _sectors;
        A.push_back(c.mesh.add_vertex(Vec3(std::cos(a), std::sin(a), 0.0)));
        D.push_back(c.mesh.add_vertex(Vec3(1.4 * std::cos(d), 1.4 * std::sin(d), 0.0)));
    }
    std::vector<std::pair<FH, std::array<Vec2, 3>>> uvs;
    for (int i = 0; i < _sectors; ++i) {
        const VH next = A[std::size_t((i + 1) % _sectors)];
        const FH f0 = c.mesh.add_face(c.apex, A[std::size_t(i)], D[std::size_t(i)]);
        const FH f1 = c.mesh.add_face(c.apex, D[std::size_t(i)], next);
        uvs.push_back({f0, {Vec2(0, 0), Vec2(_L, 0), Vec2(_L, _L)}});
        uvs.push_back({f1, {Vec2(0, 0), Vec2(_L, _L), Vec2(0, _L)}});
    }
    c.corners.assign(c.mesh.n_halfedges(), Vec2(0, 0));
    for (const auto& [f, uv] : uvs) {
        // Corners in the order the face was added: apex first.
        HH h = c.mesh.halfedge_handle(f);
        while (c.mesh.to_vertex_handle(h) != c.apex)
            h = c.mesh.next_halfedge_handle(h);
        for (int k = 0; k < 3; ++k, h = c.mesh.next_halfedge_handle(h))
            c.corners[std::size_t(h.idx())] = uv[std::size_t(k)];
    }
    return c;
}

TEST(SimpleExtractor, ConeGivesVertexOfItsQuarterTurnCount)
{
    for (int sectors : {3, 4, 5}) {
        for (double L : {2.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << sectors << " sectors, side " << L);
            const Cone cone = make_cone(sectors, L);
            const HandMap map(cone.mesh, cone.corners);
            const auto x = extract(map);
            EXPECT_TRUE(x->error_codes.empty());
            EXPECT_EQ(int(x->quads.n_faces()), sectors * int(L * L));
            int irregular = 0;
            for (auto v : x->quads.vertices()) {
                if (x->quads.is_boundary(v))
                    continue;
                if (x->quads.valence(v) != 4) {
                    ++irregular;
                    EXPECT_EQ(int(x->quads.valence(v)), sectors);
                    EXPECT_NEAR((x->quads.point(v) - cone.mesh.point(cone.apex)).norm(), 0.0, 1e-12);
                }
            }
            EXPECT_EQ(irregular, sectors == 4 ? 0 : 1);
            EXPECT_TRUE(single_component(x->quads));
        }
    }
}

// One square whose chart puts the boundary off the integer lines: the boundary's crossings and corners
// become vertices, and the cells cut by the boundary close along it.
TEST(SimpleExtractor, FreeBoundaryPointsCloseTheBorderCells)
{
    const TriMesh mesh = test::make_grid(1, 1);
    const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                          const Vec3 p = mesh.point(_v);
                          return Vec2(0.25 + 2.5 * p[0], 0.25 + 2.5 * p[1]);
                      }));
    const auto x = extract(map);
    EXPECT_TRUE(x->error_codes.empty());
    EXPECT_EQ(x->quads.n_faces(), 9u);
    EXPECT_EQ(x->quads.n_vertices(), 16u);
    expect_upward_quads(x->quads);
    int crossings = 0, corners = 0;
    for (auto v : x->quads.vertices()) {
        const Extractor::Parameter& p = x->quads.property(x->params, v);
        const bool iu = p.u == std::round(p.u), iv = p.v == std::round(p.v);
        if (p.halfedge < 0) {
            // A mesh corner taken into a face: no parameter.
            ++corners;
            EXPECT_TRUE(x->quads.is_boundary(v));
        } else if (iu != iv) {
            ++crossings;
            EXPECT_TRUE(x->quads.status(v).tagged());
            const Vec2 q(p.u, p.v);
            EXPECT_NEAR((x->quads.point(v) - Vec3((q[0] - 0.25) / 2.5, (q[1] - 0.25) / 2.5, 0.0)).norm(), 0.0, 1e-12);
        } else {
            EXPECT_TRUE(iu && iv);
        }
    }
    EXPECT_EQ(crossings, 8);
    EXPECT_EQ(corners, 4);
}

// A chart that shears the square: the cells at its slanted sides take a boundary corner or two crossings
// more into their outline; such a cell cannot be a quad and is recorded (37), not built.
TEST(SimpleExtractor, BorderCellsWithMoreCornersAreRecorded)
{
    TriMesh slanted = test::make_grid(1, 1);
    const HandMap map(slanted, corners_of(slanted, [&](VH _v, FH) {
                           const Vec3 p = slanted.point(_v);
                           return Vec2(0.5 + 2.0 * p[0] + 0.6 * p[1], 0.5 + 2.0 * p[1]);
                       }));
    const auto y = extract(map);
    EXPECT_FALSE(y->error_codes.empty());
    for (int code : y->error_codes)
        EXPECT_EQ(code, 37);
    EXPECT_GT(y->quads.n_faces(), 0u);
    for (auto f : y->quads.faces())
        EXPECT_EQ(face_valence(y->quads, f), 4);
}

TEST(SimpleExtractor, TwoRunsAgree)
{
    const Cone cone = make_cone(5, 3.0);
    const HandMap map(cone.mesh, cone.corners);
    std::unique_ptr<Extractor> extractor = create_quad_extractor(map);
    PolyMesh a, b;
    extractor->extract(a, -1);
    const std::size_t errors = extractor->errors().size();
    extractor->extract(a, -1); // the same quad mesh again
    EXPECT_EQ(extractor->errors().size(), errors);
    const auto fresh = extract(map);
    for (const PolyMesh* m : {&a, &fresh->quads}) {
        ASSERT_EQ(m->n_vertices(), fresh->quads.n_vertices());
        ASSERT_EQ(m->n_faces(), fresh->quads.n_faces());
    }
    for (auto v : a.vertices())
        EXPECT_EQ(a.point(v), fresh->quads.point(v));
    for (auto f : a.faces()) {
        std::vector<int> fa, fb;
        for (auto w : a.fv_range(f))
            fa.push_back(w.idx());
        for (auto w : fresh->quads.fv_range(OpenMesh::FaceHandle(f.idx())))
            fb.push_back(w.idx());
        EXPECT_EQ(fa, fb);
    }
    EXPECT_TRUE(a.has_vertex_status());
    EXPECT_FALSE(a.has_face_status());
}

TEST(SimpleExtractor, VertexOriginsGiveBackTheVertices)
{
    TriMesh mesh = test::make_grid(1, 1);
    const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                          const Vec3 p = mesh.point(_v);
                          return Vec2(4.0 * p[0], 4.0 * p[1]);
                      }));
    std::unique_ptr<Extractor> keep;
    const auto x = extract(map, &keep);
    OpenMesh::VPropHandleT<MappedProgenitor> origin;
    ASSERT_TRUE(x->quads.get_property_handle(origin, "Progenitor"));
    int kinds[4] = {0, 0, 0, 0};
    for (auto v : x->quads.vertices()) {
        const MappedProgenitor& p = x->quads.property(origin, v);
        ASSERT_GE(p.kind, 1);
        ++kinds[p.kind];
        EXPECT_NEAR((p.position() - x->quads.point(v)).norm(), 0.0, 1e-12);
        const Extractor::Parameter& q = x->quads.property(x->params, v);
        if (p.kind == 2 && q.v == 0.0 && q.u == 1.0) {
            // The point (1, 0) of the bottom edge, whose halfedge runs from (0, 0) to (4, 0).
            const BarycentricEdgeCoordinate& e = p.edge_coordinate();
            EXPECT_EQ(e.parameter(q.halfedge).value, CGAL::Gmpq(1, 4));
        }
    }
    EXPECT_EQ(kinds[1], 4);     // the square's corners
    EXPECT_EQ(kinds[2], 3 * 4 + 3); // the sides and the diagonal
    EXPECT_EQ(kinds[3], 6);     // strictly inside the two triangles
}

TEST(SimpleExtractor, FactoryTakesItForCounterClockwiseFacesOnly)
{
    const TriMesh mesh = test::make_grid(2, 2);
    const HandMap good(mesh, corners_of(mesh, [&](VH _v, FH) {
                           const Vec3 p = mesh.point(_v);
                           return Vec2(p[0], p[1]);
                       }));
    EXPECT_NE(dynamic_cast<QuadMesh::SimpleExtractor*>(create_quad_extractor(good).get()), nullptr);
    // Mirrored charts: every triangle clockwise; collapsed charts: every triangle degenerate. Both go to
    // the robust extractor.
    for (double mirror : {-1.0, 0.0}) {
        const HandMap bad(mesh, corners_of(mesh, [&](VH _v, FH) {
                              const Vec3 p = mesh.point(_v);
                              return Vec2(mirror * p[0], p[1]);
                          }));
        EXPECT_NE(dynamic_cast<QuadMesh::RobustExtractor*>(create_quad_extractor(bad).get()), nullptr) << mirror;
    }
}

TEST(SimpleExtractor, EmptyDomainGivesEmptyMesh)
{
    const TriMesh mesh = test::make_grid(1, 1);
    const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                          const Vec3 p = mesh.point(_v);
                          return Vec2(0.2 + 0.5 * p[0], 0.2 + 0.5 * p[1]);
                      }));
    const auto x = extract(map);
    EXPECT_EQ(x->quads.n_vertices(), 0u);
    EXPECT_EQ(x->quads.n_faces(), 0u);
    EXPECT_TRUE(x->error_codes.empty());
}

} // namespace
} // namespace IGM

namespace IGM {
namespace {

// A simple extractor made directly (not through the factory) on a map with folded triangles: steps that
// meet them stop and the faces they would close are recorded as 37; where the fold covers a point twice,
// a second link to one port is recorded as 39. The rest is built.
TEST(SimpleExtractor, FoldedTrianglesLeaveRecordedHoles)
{
    const TriMesh mesh = test::make_grid(4, 4);
    const VH moved(2 * 5 + 2); // vertex (2, 2)
    const HandMap map(mesh, corners_of(mesh, [&](VH _v, FH) {
                          const Vec3 p = mesh.point(_v);
                          return _v == moved ? Vec2(3.5, 3.25) : Vec2(p[0], p[1]);
                      }));
    ASSERT_FALSE(map.is_positively_oriented());
    QuadMesh::SimpleExtractor extractor(map);
    PolyMesh quads;
    extractor.extract(quads, -1);
    std::multiset<int> codes;
    for (const Error& e : extractor.errors())
        codes.insert(e.code);
    EXPECT_GT(codes.count(37), 0u);
    EXPECT_EQ(codes.count(37) + codes.count(39), codes.size());
    EXPECT_GT(quads.n_faces(), 0u);
    EXPECT_LT(quads.n_faces(), 16u);
    for (auto f : quads.faces())
        EXPECT_EQ(face_valence(quads, f), 4);
    // No vertex is left without edges.
    for (auto v : quads.vertices())
        EXPECT_TRUE(quads.halfedge_handle(v).is_valid());
}

} // namespace
} // namespace IGM
