// Refinement along feature curves through the exported quad mesh on a real mesh: fields, map for 1000
// faces, extraction at curve density levels 0 and 1. A mesh whose only curve is its boundary is not
// refined.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>


#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cmath>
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
    std::vector<std::pair<unsigned, unsigned>> sharp; // sharp edges (original vertex indices)
};


struct Result
{
    int code = -1;
    OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble> mesh;
    std::vector<int> curve; // vertex pairs
    std::vector<std::array<double, 3>> evaluated; // per quad corner
    std::vector<std::array<double, 3>> origins;   // per quad corner, from the corner origins
};

// Imports the soup (only its triangles' vertices) with stitching, computes fields and the map for 1000
// faces, extracts at each level.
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
            for (std::size_t v = 0; v < coords.size() / 3; ++v)
                r.mesh.add_vertex({coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]});
            const Verrix::WorkMesh& work = Verrix::work_mesh_of(_basic.query());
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

} // namespace
