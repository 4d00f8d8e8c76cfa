#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/PatchParametrizer.hh"

#include "ParametrizerFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace IGM {
namespace {

// Grid vertex (i, j) of test::make_grid(n, .).
VH grid_vertex(int _n, int _i, int _j) { return VH(_j * (_n + 1) + _i); }

// The halfedge from `_a` to `_b`, which must exist.
int halfedge(const TriMesh& _mesh, VH _a, VH _b)
{
    const HH h = _mesh.find_halfedge(_a, _b);
    EXPECT_TRUE(h.is_valid());
    return h.idx();
}

// Records for the loop of vertices `_loop` (closed: the last vertex leads back to the first), the k-th
// record (pointing to _loop[k + 1]) on the unit circle at angle 2 pi (k + 1) / N, counter-clockwise.
std::vector<BoundaryUV> circle_records(const TriMesh& _mesh, const std::vector<VH>& _loop)
{
    std::vector<BoundaryUV> records;
    const int n = int(_loop.size());
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * (k + 1) / n;
        records.push_back({halfedge(_mesh, _loop[k], _loop[(k + 1) % n]), std::cos(a), std::sin(a)});
    }
    return records;
}

// The uniform-weight harmonic map by Gauss-Seidel sweeps: every inner vertex at the mean of its neighbours,
// a boundary neighbour y seen from inner vertex x at `_boundary`(x, y).
template <typename BoundaryValue>
std::map<int, Vec2> gauss_seidel(const TriMesh& _mesh, const std::vector<int>& _inner, BoundaryValue _boundary)
{
    std::map<int, Vec2> uv;
    for (int v : _inner)
        uv[v] = Vec2(0.0, 0.0);
    for (int sweep = 0; sweep < 2000; ++sweep)
        for (int v : _inner) {
            Vec2 sum(0.0, 0.0);
            int k = 0;
            for (VH y : _mesh.vv_range(VH(v))) {
                sum += uv.count(y.idx()) ? uv[y.idx()] : _boundary(VH(v), y);
                ++k;
            }
            uv[v] = sum / double(k);
        }
    return uv;
}

bool any_flipped(const TriMesh& _mesh, const std::vector<int>& _inner, const std::vector<BoundaryUV>& _records,
                 const std::vector<Vec2>& _uv)
{
    PatchParametrizer p(_mesh);
    std::vector<int> face_map;
    FoldTestMesh fold = p.build_fold_test_mesh(_inner, _records, _uv, face_map);
    OpenMesh::FPropHandleT<bool> flipped;
    EXPECT_TRUE(fold.get_property_handle(flipped, "flipped"));
    EXPECT_GT(fold.n_faces(), 0u);
    for (auto f : fold.faces())
        if (fold.property(flipped, f))
            return true;
    return false;
}

// A 4 x 4 grid whose interior vertices are moved off the lattice (the positions stay a valid planar
// triangulation) and the records of its outer loop.
struct PerturbedGrid
{
    TriMesh mesh = test::make_grid(4, 4);
    std::vector<int> inner;
    std::vector<VH> loop;

    PerturbedGrid()
    {
        for (int j = 1; j < 4; ++j)
            for (int i = 1; i < 4; ++i) {
                const VH v = grid_vertex(4, i, j);
                mesh.point(v) += Vec3(0.27 * std::sin(3.1 * i + 1.7 * j), 0.23 * std::cos(2.3 * i - 1.1 * j), 0.0);
                inner.push_back(v.idx());
            }
        for (int i = 0; i < 4; ++i)
            loop.push_back(grid_vertex(4, i, 0));
        for (int j = 0; j < 4; ++j)
            loop.push_back(grid_vertex(4, 4, j));
        for (int i = 4; i > 0; --i)
            loop.push_back(grid_vertex(4, i, 4));
        for (int j = 4; j > 0; --j)
            loop.push_back(grid_vertex(4, 0, j));
    }
};

TEST(PatchParametrizer, UniformWeightsOnConvexBoundaryGiveTutteEmbedding)
{
    PerturbedGrid g;
    const std::vector<BoundaryUV> records = circle_records(g.mesh, g.loop);
    std::map<int, Vec2> by_vertex;
    for (std::size_t k = 0; k < records.size(); ++k)
        by_vertex[g.mesh.to_vertex_handle(HH(records[k].halfedge)).idx()] = Vec2(records[k].u, records[k].v);

    PatchParametrizer p(g.mesh);
    std::vector<Vec2> uv;
    ASSERT_TRUE(p.parametrize(g.inner, records, uv, false));
    ASSERT_EQ(uv.size(), g.inner.size());
    const auto reference = gauss_seidel(g.mesh, g.inner, [&](VH, VH y) { return by_vertex.at(y.idx()); });
    for (std::size_t i = 0; i < g.inner.size(); ++i) {
        EXPECT_NEAR(uv[i][0], reference.at(g.inner[i])[0], 1e-9);
        EXPECT_NEAR(uv[i][1], reference.at(g.inner[i])[1], 1e-9);
    }
    EXPECT_FALSE(any_flipped(g.mesh, g.inner, records, uv));
}

TEST(PatchParametrizer, MeanValueWeightsReproduceAPlanarEmbedding)
{
    // Mean-value weights have linear precision: with the boundary at the vertices' own positions the
    // interior comes back at its positions, which uniform weights do not give off the lattice.
    PerturbedGrid g;
    std::vector<BoundaryUV> records;
    for (std::size_t k = 0; k < g.loop.size(); ++k) {
        const VH b = g.loop[(k + 1) % g.loop.size()];
        records.push_back({halfedge(g.mesh, g.loop[k], b), g.mesh.point(b)[0], g.mesh.point(b)[1]});
    }
    for (bool mean_value : {true, false}) {
        PatchParametrizer p(g.mesh);
        std::vector<Vec2> uv;
        ASSERT_TRUE(p.parametrize(g.inner, records, uv, mean_value));
        double worst = 0.0;
        for (std::size_t i = 0; i < g.inner.size(); ++i) {
            const Vec3 x = g.mesh.point(VH(g.inner[i]));
            worst = std::max({worst, std::abs(uv[i][0] - x[0]), std::abs(uv[i][1] - x[1])});
        }
        if (mean_value)
            EXPECT_LT(worst, 1e-9);
        else
            EXPECT_GT(worst, 1e-3);
    }
}

TEST(PatchParametrizer, DegenerateTriangleCountsAsFoldAndReweights)
{
    // One inner vertex x joined to p1..p4; uniform weights put x onto p3, so the two triangles at p3 are
    // degenerate. The spokes of those triangles are halved, the one of the good triangles doubled, and the
    // second solve lands at (2 p1 + (p2 + p3 + p4) / 2) / 3.5 = (4/7, 4/7) without a fold.
    TriMesh mesh;
    make_status(mesh);
    const VH x = mesh.add_vertex(Vec3(0.8, 1.2, 0.0));
    const VH p1 = mesh.add_vertex(Vec3(0, 0, 0)), p2 = mesh.add_vertex(Vec3(2, 0, 0));
    const VH p3 = mesh.add_vertex(Vec3(1, 1, 0)), p4 = mesh.add_vertex(Vec3(1, 3, 0));
    mesh.add_face(x, p1, p2);
    mesh.add_face(x, p2, p3);
    mesh.add_face(x, p3, p4);
    mesh.add_face(x, p4, p1);
    const std::vector<BoundaryUV> records = {{halfedge(mesh, p1, p2), 2, 0}, {halfedge(mesh, p2, p3), 1, 1},
                                             {halfedge(mesh, p3, p4), 1, 3}, {halfedge(mesh, p4, p1), 0, 0}};
    const std::vector<int> inner = {x.idx()};

    PatchParametrizer p(mesh);
    std::vector<int> face_map;
    FoldTestMesh first = p.build_fold_test_mesh(inner, records, {Vec2(1, 1)}, face_map);
    OpenMesh::FPropHandleT<bool> flipped;
    ASSERT_TRUE(first.get_property_handle(flipped, "flipped"));
    std::vector<bool> flags;
    for (FH f : mesh.faces())
        flags.push_back(first.property(flipped, FoldTestMesh::FaceHandle(face_map[f.idx()])));
    EXPECT_EQ(flags, (std::vector<bool> {false, true, true, false}));

    std::vector<Vec2> uv;
    ASSERT_TRUE(p.parametrize(inner, records, uv, false));
    ASSERT_EQ(uv.size(), 1u);
    EXPECT_NEAR(uv[0][0], 4.0 / 7.0, 1e-9);
    EXPECT_NEAR(uv[0][1], 4.0 / 7.0, 1e-9);
    EXPECT_FALSE(any_flipped(mesh, inner, records, uv));
}

TEST(PatchParametrizer, NoInnerVerticesSucceedsWithEmptyResult)
{
    TriMesh mesh = test::make_grid(1, 1);
    std::vector<Vec2> uv(3, Vec2(7, 7));
    PatchParametrizer p(mesh);
    EXPECT_TRUE(p.parametrize({}, {{halfedge(mesh, VH(0), VH(1)), 1, 0}}, uv, false));
    EXPECT_TRUE(uv.empty());
}

TEST(PatchParametrizer, BoundaryVertexMetTwiceGivesEachSectorItsRecord)
{
    // (3, 2) and (4, 2) are met twice by the slit grid's loop, with different UVs.
    TriMesh mesh = test::make_grid(4, 4);
    const auto v = [](int i, int j) { return grid_vertex(4, i, j); };
    const std::vector<VH> loop = test::slit_grid_loop();
    const std::vector<BoundaryUV> records = circle_records(mesh, loop);
    const auto record_uv = [&](VH _a, VH _b) {
        const int h = halfedge(mesh, _a, _b);
        for (const BoundaryUV& r : records)
            if (r.halfedge == h)
                return Vec2(r.u, r.v);
        ADD_FAILURE() << "no record";
        return Vec2(0, 0);
    };
    const Vec2 lower32 = record_uv(v(4, 2), v(3, 2)), upper32 = record_uv(v(2, 2), v(3, 2));
    const Vec2 lower42 = record_uv(v(4, 1), v(4, 2)), upper42 = record_uv(v(3, 2), v(4, 2));

    PatchParametrizer p(mesh);
    // Turning from the connecting halfedge meets the record of the sector it lies in.
    const struct
    {
        VH from, to;
        Vec2 expected;
    } cases[] = {{v(3, 1), v(3, 2), lower32}, {v(3, 3), v(3, 2), upper32}, {v(2, 1), v(3, 2), lower32},
                 {v(3, 1), v(4, 2), lower42}, {v(4, 3), v(4, 2), upper42}, {v(3, 3), v(2, 2), record_uv(v(3, 2), v(2, 2))}};
    for (const auto& c : cases)
        EXPECT_EQ(p.boundary_uv(halfedge(mesh, c.from, c.to), records), c.expected)
            << c.from.idx() << " -> " << c.to.idx();

    const std::vector<int> inner = test::slit_grid_inside();
    std::vector<Vec2> uv;
    ASSERT_TRUE(p.parametrize(inner, records, uv, false));
    const auto reference = gauss_seidel(mesh, inner, [&](VH _x, VH _y) {
        const bool upper = int(_x.idx()) / 5 > 2;
        if (_y == v(3, 2))
            return upper ? upper32 : lower32;
        if (_y == v(4, 2))
            return upper ? upper42 : lower42;
        return p.boundary_uv(mesh.find_halfedge(_x, _y).idx(), records);
    });
    for (std::size_t i = 0; i < inner.size(); ++i) {
        EXPECT_NEAR(uv[i][0], reference.at(inner[i])[0], 1e-9);
        EXPECT_NEAR(uv[i][1], reference.at(inner[i])[1], 1e-9);
    }
    EXPECT_FALSE(any_flipped(mesh, inner, records, uv));
}

TEST(PatchParametrizer, SnapsToTheGridAtMagnitudeSnap)
{
    PatchParametrizer p(TriMesh {});
    const double tiny = std::ldexp(1.0, -38), step = std::ldexp(1.0, -36);
    const struct
    {
        double in, out;
    } cases[] = {{tiny, 0.0}, {-tiny, 0.0}, {0.0, 0.0}, {3.0, 3.0}, {-2.5, -2.5},
                 {1.0 + 0.4 * step, 1.0}, {1.0 + 0.6 * step, 1.0 + step}, {-1.0 - 0.6 * step, -1.0 - step}};
    for (const auto& c : cases) {
        std::vector<Vec2> uv = {Vec2(c.in, -c.in)};
        p.snap_uvs(uv);
        EXPECT_EQ(uv[0][0], c.out) << c.in;
        EXPECT_EQ(uv[0][1], -c.out) << c.in;
    }
}

TEST(PatchParametrizer, FailuresRaiseError1)
{
    PerturbedGrid g;
    const std::vector<BoundaryUV> records = circle_records(g.mesh, g.loop);
    // The centre vertex listed twice leaves its first row empty: the factorization fails.
    std::vector<int> twice = g.inner;
    twice.insert(twice.begin(), grid_vertex(4, 2, 2).idx());
    // The inner vertices without the records of their boundary neighbours: no fold-test mesh.
    const struct
    {
        const char* name;
        std::vector<int> inner;
        std::vector<BoundaryUV> records;
    } cases[] = {{"listed twice", twice, records}, {"missing records", g.inner, {}}};
    for (const auto& c : cases)
        for (bool mean_value : {false, true}) {
            PatchParametrizer p(g.mesh);
            std::vector<Vec2> uv;
            try {
                p.parametrize(c.inner, c.records, uv, mean_value);
                ADD_FAILURE() << c.name << " did not throw";
            } catch (const Error& e) {
                EXPECT_EQ(e.code, 1) << c.name;
            }
        }
}

} // namespace
} // namespace IGM
