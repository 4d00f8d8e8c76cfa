// The quad mesh of real meshes end to end, as the remesh driver runs the engine (import of arrays without
// stitching, curvature directions, cross field, map with 1000 faces, extraction at refinement level 1):
// a closed manifold quad mesh of one piece with the input's Euler characteristic and 1000 faces within
// 10%, irregular vertices exactly at the map's cones (a cone of q quarter turns gives a vertex of valence
// q), corner origins that give back their vertex, and `evaluate` at the unit square's corners giving the
// quad's corners; and the smoothing keeping the quads over every part of the input.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"

#include "EngineRun.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/squared_distance_3.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using Verrix::Outcome;
using Verrix::test::EngineRun;
using Verrix::test::run_to_map;
using OutputMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

struct Case
{
    const char* mesh;
    int euler;
};

class QuadMeshEndToEnd : public ::testing::TestWithParam<Case>
{
};

TEST_P(QuadMeshEndToEnd, ClosedQuadMeshWithIrregularVerticesAtTheConesAndCornersOnTheInput)
{
    const Case c = GetParam();
    EngineRun run;
    ASSERT_NO_FATAL_FAILURE(run_to_map(c.mesh, 1000, run));
    Verrix::Basic& basic = run.basic;
    Verrix::Export::QuadMesh quads(basic.query());
    ASSERT_TRUE(quads.set_refinement_level(1).ok());
    const Outcome extracted = quads.extract();
    ASSERT_TRUE(extracted.ok()) << "extract: " << extracted.error_index() << " " << extracted.error_message();
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<int> indices;
    ASSERT_TRUE(quads.vertex_positions(coords).ok());
    ASSERT_TRUE(quads.quad_indices(indices).ok());
    const std::size_t vertices = coords.size() / 3, faces = indices.size() / 4;

    // One closed manifold piece of quads: every quad goes in, no edge is left on a border.
    OutputMesh out;
    for (std::size_t v = 0; v < vertices; ++v)
        out.add_vertex(OutputMesh::Point(coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]));
    for (std::size_t q = 0; q < faces; ++q) {
        std::vector<OutputMesh::VertexHandle> corners;
        for (int j = 0; j < 4; ++j)
            corners.push_back(OutputMesh::VertexHandle(indices[4 * q + j]));
        ASSERT_TRUE(out.add_face(corners).is_valid()) << c.mesh << ": quad " << q << " is not manifold";
    }
    for (auto e : out.edges())
        ASSERT_FALSE(out.is_boundary(e)) << c.mesh;
    for (auto v : out.vertices())
        ASSERT_FALSE(out.is_isolated(v)) << c.mesh;
    std::vector<int> piece(vertices, -1);
    int pieces = 0;
    for (auto s : out.vertices()) {
        if (piece[std::size_t(s.idx())] >= 0)
            continue;
        std::vector<OutputMesh::VertexHandle> front = {s};
        piece[std::size_t(s.idx())] = pieces;
        while (!front.empty()) {
            const auto v = front.back();
            front.pop_back();
            for (auto w : out.vv_range(v))
                if (piece[std::size_t(w.idx())] < 0) {
                    piece[std::size_t(w.idx())] = pieces;
                    front.push_back(w);
                }
        }
        ++pieces;
    }
    EXPECT_EQ(pieces, 1) << c.mesh;
    EXPECT_EQ(int(out.n_vertices()) - int(out.n_edges()) + int(out.n_faces()), c.euler) << c.mesh;
    EXPECT_NEAR(double(faces), 1000.0, 100.0) << c.mesh;

    // Irregular valences are the map's cone quarter-turn counts, cone by cone.
    const Verrix::WorkMesh& work = Verrix::work_mesh_of(basic.query());
    ASSERT_NE(work.map_data, nullptr);
    const std::unique_ptr<IGM::Map> map(work.map_data->make_map(1));
    std::map<int, int> cones, irregular;
    for (auto v : map->mesh().vertices()) {
        const int quarters = int(std::lround(map->uv_angle_sum(v) / (M_PI / 2.0)));
        if (quarters != 4)
            ++cones[quarters];
    }
    for (auto v : out.vertices())
        if (out.valence(v) != 4)
            ++irregular[int(out.valence(v))];
    EXPECT_EQ(irregular, cones) << c.mesh;

    // Each corner origin gives back its vertex, and evaluate at the unit square's corners the quad's
    // corners, within the work mesh's tolerance (work frame).
    Verrix::ArrayT<Verrix::Export::QuadMesh::QuadPointMapT<double>> origins;
    ASSERT_TRUE(quads.quad_corner_progenitors(origins).ok());
    ASSERT_EQ(origins.size(), indices.size());
    auto internal = [&](const Verrix::Vector3T<double>& _p) { return work.to_internal(_p); };
    auto vertex = [&](int _v) {
        return internal(Verrix::Vector3T<double> {coords[3 * std::size_t(_v)], coords[3 * std::size_t(_v) + 1],
                                                  coords[3 * std::size_t(_v) + 2]});
    };
    const double unit_corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double worst_origin = 0.0, worst_evaluate = 0.0;
    for (std::size_t q = 0; q < faces; ++q)
        for (int j = 0; j < 4; ++j) {
            const Verrix::TriMesh::Point p = vertex(indices[4 * q + j]);
            const auto& r = origins[4 * q + j];
            ASSERT_GE(r.triangle_index(), 0) << c.mesh << ": quad " << q << " corner " << j;
            ASSERT_LT(r.triangle_index(), run.input_triangles());
            const Verrix::TriMesh::Point p0 = internal(run.corner(r.triangle_index(), 0)),
                                         p1 = internal(run.corner(r.triangle_index(), 1)),
                                         p2 = internal(run.corner(r.triangle_index(), 2));
            worst_origin = std::max(worst_origin, (p0 + r.u() * (p1 - p0) + r.v() * (p2 - p0) - p).norm());
            Verrix::Vector3T<double> e {};
            ASSERT_TRUE(quads.evaluate(int(q), unit_corners[j][0], unit_corners[j][1], e).ok());
            worst_evaluate = std::max(worst_evaluate, (Verrix::TriMesh::Point(e.x, e.y, e.z) - p).norm());
        }
    EXPECT_LE(worst_origin, work.tolerance) << c.mesh;
    EXPECT_LE(worst_evaluate, work.tolerance) << c.mesh;
}

// The smoothing relaxes the fine mesh on the surface without leaving parts of it bare: every input vertex
// stays within 3% of the bounding-box diagonal of the output quads (on elephant the unbounded passes
// drew the quads off a leg, 9.6%; on star off its tips, 5%; the fine mesh before smoothing is within 1%).
class SmoothedQuadMeshCover : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SmoothedQuadMeshCover, EveryInputVertexStaysNearTheQuads)
{
    EngineRun run;
    ASSERT_NO_FATAL_FAILURE(run_to_map(GetParam(), 1000, run));
    Verrix::Export::QuadMesh quads(run.basic.query());
    ASSERT_TRUE(quads.set_refinement_level(1).ok());
    ASSERT_TRUE(quads.extract().ok());
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<int> indices;
    ASSERT_TRUE(quads.vertex_positions(coords).ok());
    ASSERT_TRUE(quads.quad_indices(indices).ok());

    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    auto output_point = [&](int _v) {
        const std::size_t i = 3 * std::size_t(_v);
        return Kernel::Point_3(coords[i], coords[i + 1], coords[i + 2]);
    };
    std::vector<Kernel::Triangle_3> triangles;
    for (std::size_t q = 0; q < indices.size(); q += 4) {
        const Kernel::Point_3 a = output_point(indices[q]), b = output_point(indices[q + 1]),
                              c = output_point(indices[q + 2]), d = output_point(indices[q + 3]);
        triangles.emplace_back(a, b, c);
        triangles.emplace_back(a, c, d);
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < run.positions.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], double(run.positions[i]));
        hi[i % 3] = std::max(hi[i % 3], double(run.positions[i]));
    }
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
    double farthest = 0.0;
    for (std::size_t i = 0; i < run.positions.size(); i += 3) {
        const Kernel::Point_3 p(run.positions[i], run.positions[i + 1], run.positions[i + 2]);
        double nearest = 1e300;
        for (const auto& t : triangles)
            nearest = std::min(nearest, CGAL::to_double(CGAL::squared_distance(p, t)));
        farthest = std::max(farthest, std::sqrt(nearest));
    }
    EXPECT_LE(farthest, 0.03 * diagonal) << GetParam() << ": " << 100.0 * farthest / diagonal << "% of the diagonal";
}

INSTANTIATE_TEST_SUITE_P(Meshes, SmoothedQuadMeshCover, ::testing::Values("elephant", "star"),
                         [](const auto& _info) { return std::string(_info.param); });

INSTANTIATE_TEST_SUITE_P(Meshes, QuadMeshEndToEnd, ::testing::Values(Case {"sphere966", 2}, Case {"eight", -2}, Case {"pipe", 0}),
                         [](const auto& _info) { return std::string(_info.param.mesh); });

} // namespace
