// Refinement along feature curves through the exported quad mesh on real meshes: fields, map for 1000
// faces, extraction at several curve density levels. A mesh whose only curve is its boundary is not
// refined; a cube whose edges are declared curves gains two quad strips along each per level.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>


#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <functional>
#include <array>
#include <algorithm>

namespace {

using Verrix::Outcome;

struct Input
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    std::vector<std::pair<unsigned, unsigned>> sharp; // edges marked as feature curves (input vertex indices)
};


struct Result
{
    int code = -1;
    double scale = 1.0; // input lengths to work-frame lengths
    OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble> mesh;
    std::vector<int> curve; // vertex pairs
    std::vector<int> quads; // four vertices per quad, as extracted
    std::vector<std::array<double, 3>> evaluated; // per quad corner
    std::vector<std::array<double, 3>> origins;   // per quad corner, from the corner origins
};

// Imports the soup (only its triangles' vertices) with stitching, marks the listed sharp edges as feature
// curves, computes fields and the map for 1000 faces, extracts at each level.
std::vector<Result> extract_levels(const Input& _in, std::size_t _vertices, const std::vector<int>& _levels, Verrix::Basic& _basic)
{
    std::vector<float> positions(_in.coords.begin(), _in.coords.begin() + 3 * std::ptrdiff_t(_vertices));
    std::vector<int> triangles(_in.triangles.begin(), _in.triangles.end());
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(true);
        EXPECT_TRUE(import.setup(int(positions.size() / 3), 3 * int(sizeof(float)), positions.data(), int(triangles.size() / 3),
                                 triangles.data())
                        .ok());
        _basic.reset(import.release());
    }
    if (!_in.sharp.empty()) {
        std::vector<int> pairs;
        for (auto [a, b] : _in.sharp) {
            pairs.push_back(int(a));
            pairs.push_back(int(b));
        }
        Verrix::Curve::Add::Batch batch(_basic.modify());
        EXPECT_TRUE(batch.prepare().ok() && batch.edges(int(_in.sharp.size()), pairs.data()).ok() && batch.commit().ok());
    }
    Verrix::DirectionField::Curvature::Setup setup(_basic.modify());
    EXPECT_TRUE(setup.prepare().ok() && setup.set_regularity(0.5).ok() && setup.commit().ok());
    EXPECT_TRUE(_basic.cross_field_compute(0.0).ok());
    Verrix::Map::Compute map(_basic.modify());
    EXPECT_TRUE(map.prepare().ok() && map.set_target_face_number(1000).ok() && map.set_target_face_number_tolerance(100).ok());
    const Outcome o = map.commit();
    EXPECT_TRUE(o.ok()) << o.error_index() << " " << o.error_message();
    std::vector<Result> results;
    for (int level : _levels) {
        Result r;
        Verrix::Export::QuadMesh quads(_basic.query());
        EXPECT_TRUE(quads.set_curve_density_level(level).ok());
        const Outcome e = quads.extract();
        r.code = e.ok() ? 0 : int(e.error_index());
        if (e.ok()) {
            Verrix::ArrayT<double> coords;
            Verrix::ArrayT<int> indices, curve;
            EXPECT_TRUE(quads.vertex_positions(coords).ok());
            EXPECT_TRUE(quads.quad_indices(indices).ok());
            EXPECT_TRUE(quads.curve_edge_indices(curve).ok());
            r.curve.assign(curve.begin(), curve.end());
            r.quads.assign(indices.begin(), indices.end());
            for (std::size_t v = 0; v < coords.size() / 3; ++v)
                r.mesh.add_vertex({coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]});
            const Verrix::WorkMesh& work = Verrix::work_mesh_of(_basic.query());
            r.scale = work.scale;
            Verrix::ArrayT<Verrix::Export::QuadMesh::QuadPointMapT<double>> origins;
            EXPECT_TRUE(quads.quad_corner_progenitors(origins).ok());
            const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (std::size_t q = 0; q < indices.size() / 4; ++q) {
                std::vector<decltype(r.mesh)::VertexHandle> c;
                for (int k = 0; k < 4; ++k) {
                    c.push_back(decltype(r.mesh)::VertexHandle(indices[4 * q + std::size_t(k)]));
                    Verrix::Vector3T<double> p {};
                    EXPECT_TRUE(quads.evaluate(int(q), unit[k][0], unit[k][1], p).ok());
                    const Verrix::Vector3T<double> in = work.to_input(Verrix::TriMesh::Point(p.x, p.y, p.z));
                    r.evaluated.push_back({in.x, in.y, in.z});
                    const auto& g = origins[4 * q + std::size_t(k)];
                    std::array<double, 3> x {0, 0, 0};
                    if (g.triangle_index() >= 0)
                        for (int j = 0; j < 3; ++j) {
                            const unsigned a = _in.triangles[3 * std::size_t(g.triangle_index())],
                                           b = _in.triangles[3 * std::size_t(g.triangle_index()) + 1],
                                           d = _in.triangles[3 * std::size_t(g.triangle_index()) + 2];
                            x[std::size_t(j)] = _in.coords[3 * a + unsigned(j)] + g.u() * (_in.coords[3 * b + unsigned(j)] - _in.coords[3 * a + unsigned(j)]) +
                                                g.v() * (_in.coords[3 * d + unsigned(j)] - _in.coords[3 * a + unsigned(j)]);
                        }
                    r.origins.push_back(x);
                }
                EXPECT_TRUE(r.mesh.add_face(c).is_valid()) << "quad " << q;
            }
        }
        results.push_back(std::move(r));
    }
    return results;
}

// mushroom: its only feature curve is the boundary, which is not refined.
TEST(QuadMeshDensify, BoundaryCurveIsNotRefined)
{
    Input in;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("mushroom").c_str(), in.coords, in.triangles);
    Verrix::Basic basic;
    const std::vector<Result> r = extract_levels(in, in.coords.size() / 3, {0, 1}, basic);
    ASSERT_EQ(r[0].code, 0);
    ASSERT_EQ(r[1].code, 0);
    ASSERT_FALSE(r[0].curve.empty()); // the boundary is a curve
    ASSERT_EQ(r[1].mesh.n_faces(), r[0].mesh.n_faces());
    ASSERT_EQ(r[1].mesh.n_vertices(), r[0].mesh.n_vertices());
    for (auto v : r[0].mesh.vertices())
        EXPECT_EQ(r[1].mesh.point(v), r[0].mesh.point(v));
}

// The cube of cube-meshed (edges of 16 segments, [-1, 1]^3) with its 12 edges declared as feature curves:
// every cube face's a x b grid of quads becomes (a + 2L) x (b + 2L) at level L. The sum over the faces of
// a + b is the level-0 curve edge count (each curve edge bounds two faces), so the quads grow by
// 2 L curves_0 + 24 L^2 and the curve edges by 2L on each of the 12 curves.
TEST(QuadMeshDensify, CubeEdgeCurvesGainTwoStripsPerLevel)
{
    Input in;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("cube-meshed").c_str(), in.coords, in.triangles);
    const auto p = [&in](unsigned _v) { return std::array<double, 3> {in.coords[3 * _v], in.coords[3 * _v + 1], in.coords[3 * _v + 2]}; };
    // Two points on one cube edge: two coordinates at the same +-1.
    const auto on_one_cube_edge = [](const std::array<double, 3>& _a, const std::array<double, 3>& _b, double _tol) {
        int shared = 0;
        for (int j = 0; j < 3; ++j)
            shared += std::fabs(std::fabs(_a[j]) - 1.0) <= _tol && std::fabs(_a[j] - _b[j]) <= _tol;
        return shared >= 2;
    };
    std::set<std::pair<unsigned, unsigned>> sharp;
    for (std::size_t t = 0; t < in.triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const unsigned a = in.triangles[t + std::size_t(k)], b = in.triangles[t + std::size_t(k + 1) % 3];
            if (on_one_cube_edge(p(a), p(b), 0.0))
                sharp.insert({std::min(a, b), std::max(a, b)});
        }
    ASSERT_EQ(sharp.size(), 12u * 16u);
    in.sharp.assign(sharp.begin(), sharp.end());

    Verrix::Basic basic;
    const std::vector<Result> r = extract_levels(in, in.coords.size() / 3, {0, 1, 2, 3}, basic);
    const std::size_t quads0 = r[0].mesh.n_faces(), curve0 = r[0].curve.size() / 2;
    ASSERT_GT(curve0, 12u);
    for (std::size_t L = 0; L < r.size(); ++L) {
        SCOPED_TRACE("level " + std::to_string(L));
        ASSERT_EQ(r[L].code, 0);
        const auto& m = r[L].mesh;
        // 1e-8 of the work frame, in input lengths (the extracted vertices stand up to 1e-8 off the flat cube
        // faces at every level, level 0 included).
        const double tol = 1e-8 / r[L].scale;
        EXPECT_EQ(m.n_faces(), quads0 + 2 * L * curve0 + 24 * L * L);
        EXPECT_EQ(r[L].curve.size() / 2, curve0 + 24 * L);
        // Closed, manifold quads (every face was added, so each edge is used once each way) of a sphere.
        for (auto h : m.halfedges())
            EXPECT_FALSE(m.is_boundary(h));
        EXPECT_EQ(int(m.n_vertices()) - int(m.n_edges()) + int(m.n_faces()), 2);
        int corners = 0;
        for (auto v : m.vertices()) {
            const auto q = m.point(v);
            const std::array<double, 3> x {q[0], q[1], q[2]};
            double out = 0.0;
            int at_extreme = 0;
            for (int j = 0; j < 3; ++j) {
                out = std::max(out, std::fabs(x[j]) - 1.0);
                at_extreme += std::fabs(std::fabs(x[j]) - 1.0) <= tol;
            }
            EXPECT_LE(std::fabs(out), tol) << "vertex off the cube";
            // Only the 8 corners are irregular.
            if (at_extreme == 3) {
                ++corners;
                EXPECT_EQ(m.valence(v), 3u);
            } else
                EXPECT_EQ(m.valence(v), 4u) << "vertex " << v.idx();
        }
        EXPECT_EQ(corners, 8);
        for (std::size_t k = 0; k + 1 < r[L].curve.size(); k += 2) {
            const auto a = m.point(decltype(m.vertex_handle(0))(r[L].curve[k]));
            const auto b = m.point(decltype(m.vertex_handle(0))(r[L].curve[k + 1]));
            EXPECT_TRUE(on_one_cube_edge({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, tol)) << "curve edge " << k / 2;
        }
        // evaluate at the quads' corners gives the vertices; so do the corners' origins on the input
        // triangles, the new corners along the curves included.
        for (std::size_t c = 0; c < r[L].quads.size(); ++c) {
            const auto q = m.point(decltype(m.vertex_handle(0))(r[L].quads[c]));
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(r[L].evaluated[c][std::size_t(j)], q[j], tol) << "evaluate, corner " << c;
                EXPECT_NEAR(r[L].origins[c][std::size_t(j)], q[j], 10 * tol) << "origin, corner " << c;
            }
        }
    }
}

// fandisk with the edges whose faces turn by more than 90 degrees, or by more than 60 degrees, declared as
// feature curves (the map of a layout crossing such curves used to fail in the rounding's coarsening; at 60
// degrees the layout lost its curves, curve corners landed on neighbouring curves and the extraction failed):
// every level keeps a closed, manifold quad mesh of the input's topology with the same irregular vertices,
// grows along the curves and keeps its curve vertices on the declared edges.
class FandiskCurves : public ::testing::TestWithParam<std::pair<int, double>>
{
};

TEST_P(FandiskCurves, StayOnTheSharpEdges)
{
    const double cosine = GetParam().second; // of the turn above which an edge is sharp
    Input in;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("fandisk").c_str(), in.coords, in.triangles);
    const auto point = [&in](unsigned _v) {
        return std::array<double, 3> {in.coords[3 * _v], in.coords[3 * _v + 1], in.coords[3 * _v + 2]};
    };
    std::map<std::pair<unsigned, unsigned>, std::vector<std::array<double, 3>>> normals;
    for (std::size_t t = 0; t < in.triangles.size(); t += 3) {
        const auto a = point(in.triangles[t]), b = point(in.triangles[t + 1]), c = point(in.triangles[t + 2]);
        const std::array<double, 3> u {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const std::array<double, 3> n {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k) {
            const unsigned x = in.triangles[t + std::size_t(k)], y = in.triangles[t + std::size_t(k + 1) % 3];
            normals[{std::min(x, y), std::max(x, y)}].push_back(n);
        }
    }
    for (const auto& [e, n] : normals)
        if (n.size() == 2 && n[0][0] * n[1][0] + n[0][1] * n[1][1] + n[0][2] * n[1][2] <
                                 cosine * std::sqrt((n[0][0] * n[0][0] + n[0][1] * n[0][1] + n[0][2] * n[0][2]) *
                                                    (n[1][0] * n[1][0] + n[1][1] * n[1][1] + n[1][2] * n[1][2])))
            in.sharp.push_back(e);
    ASSERT_GT(in.sharp.size(), 100u);

    Verrix::Basic basic;
    const std::vector<Result> r = extract_levels(in, in.coords.size() / 3, {0, 1, 2}, basic);
    const double tolerance = Verrix::work_mesh_of(basic.query()).tolerance;
    const auto distance_to_segment = [](const std::array<double, 3>& _p, const std::array<double, 3>& _a, const std::array<double, 3>& _b) {
        std::array<double, 3> ab, ap;
        double l2 = 0.0, t = 0.0;
        for (int j = 0; j < 3; ++j) {
            ab[j] = _b[j] - _a[j];
            ap[j] = _p[j] - _a[j];
            l2 += ab[j] * ab[j];
            t += ab[j] * ap[j];
        }
        t = l2 > 0.0 ? std::clamp(t / l2, 0.0, 1.0) : 0.0;
        double d = 0.0;
        for (int j = 0; j < 3; ++j)
            d += (ap[j] - t * ab[j]) * (ap[j] - t * ab[j]);
        return std::sqrt(d);
    };
    std::map<unsigned, int> irregular0;
    for (std::size_t L = 0; L < r.size(); ++L) {
        SCOPED_TRACE("level " + std::to_string(L));
        ASSERT_EQ(r[L].code, 0);
        const auto& m = r[L].mesh;
        const double tol = tolerance / r[L].scale; // the work tolerance in input lengths
        ASSERT_EQ(r[L].quads.size(), 4 * m.n_faces()); // every quad was added: only quads, manifold
        for (auto h : m.halfedges())
            EXPECT_FALSE(m.is_boundary(h));
        EXPECT_EQ(int(m.n_vertices()) - int(m.n_edges()) + int(m.n_faces()), 2);
        std::map<unsigned, int> irregular;
        for (auto v : m.vertices())
            if (m.valence(v) != 4)
                ++irregular[m.valence(v)];
        if (L == 0)
            irregular0 = irregular;
        else {
            EXPECT_EQ(irregular, irregular0);
            EXPECT_GT(m.n_faces(), r[L - 1].mesh.n_faces());
            EXPECT_GT(r[L].curve.size(), r[L - 1].curve.size());
        }
        // Curve vertices lie on the declared edges.
        double off_curve = 0.0;
        for (int v : r[L].curve) {
            const auto q = m.point(decltype(m.vertex_handle(0))(v));
            double best = std::numeric_limits<double>::infinity();
            for (auto [a, b] : in.sharp)
                best = std::min(best, distance_to_segment({q[0], q[1], q[2]}, point(a), point(b)));
            off_curve = std::max(off_curve, best);
        }
        EXPECT_LE(off_curve, tol);
    }
}

INSTANTIATE_TEST_SUITE_P(QuadMeshDensify, FandiskCurves, ::testing::Values(std::make_pair(90, 0.0), std::make_pair(60, 0.5)),
                         [](const auto& _info) { return "Above" + std::to_string(_info.param.first) + "Degrees"; });

} // namespace
