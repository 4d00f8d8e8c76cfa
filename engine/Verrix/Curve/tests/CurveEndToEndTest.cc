// A half great circle on sphere966 through the exported interface alone (the shared library): the curve
// file after the import, curvature directions, cross field, a map of 1000 faces and the quad extraction.
// The quads' curve edges form one chain along the arc.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include "SphereArc.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>

namespace {

TEST(CurveEndToEnd, QuadEdgesFollowTheArc)
{
    std::vector<sphere_arc::P3> vertices;
    std::vector<std::array<int, 3>> triangles;
    const std::string mesh = testdata::mesh_path("sphere966").string();
    ASSERT_TRUE(sphere_arc::read_off(mesh, vertices, triangles));
    const sphere_arc::Arc arc = sphere_arc::arc_on(vertices);
    const sphere_arc::Chain chain = sphere_arc::nearest_chain(arc, vertices, triangles);
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "verrix_curve_end_to_end";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "arc.d") << arc.d_text();
    std::ofstream(dir / "arc.cdm") << chain.cdm_text();

    Verrix::Basic basic;
    ASSERT_TRUE(basic.import_triangle_mesh(mesh.c_str(), 1.0).ok());
    {
        Verrix::Curve::Add::Batch batch(basic.modify());
        ASSERT_TRUE(batch.prepare().ok());
        ASSERT_TRUE(batch.set_assign_tolerance(0.05).ok());
        ASSERT_TRUE(batch.file((dir / "arc.d").string().c_str()).ok());
        ASSERT_TRUE(batch.commit().ok());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        ASSERT_TRUE(setup.prepare().ok());
        ASSERT_TRUE(setup.set_regularity(0.5).ok());
        ASSERT_TRUE(setup.commit().ok());
    }
    ASSERT_TRUE(basic.cross_field_compute(0.0).ok());
    {
        Verrix::Map::Compute map(basic.modify());
        ASSERT_TRUE(map.prepare().ok());
        ASSERT_TRUE(map.set_target_face_number(1000).ok());
        ASSERT_TRUE(map.set_target_face_number_tolerance(100).ok());
        ASSERT_TRUE(map.commit().ok());
    }
    Verrix::Export::QuadMesh quads(basic.query());
    ASSERT_TRUE(quads.set_refinement_level(1).ok());
    ASSERT_TRUE(quads.extract().ok());
    Verrix::ArrayT<double> xyz;
    Verrix::ArrayT<int> faces, curve;
    ASSERT_TRUE(quads.vertex_positions(xyz).ok());
    ASSERT_TRUE(quads.quad_indices(faces).ok());
    ASSERT_TRUE(quads.curve_edge_indices(curve).ok());

    // Pure quads: four different corners each.
    ASSERT_GT(faces.size(), 0u);
    for (std::size_t f = 0; f < faces.size(); f += 4)
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                ASSERT_NE(faces[f + a], faces[f + b]) << f / 4;

    // The curve edges make one open chain whose vertices lie on the arc.
    ASSERT_GT(curve.size(), 0u);
    std::map<int, int> degree;
    for (std::size_t i = 0; i < curve.size(); ++i)
        ++degree[curve[i]];
    int ends = 0;
    for (const auto& [v, d] : degree) {
        EXPECT_LE(d, 2) << v;
        ends += d == 1;
    }
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(degree.size(), curve.size() / 2 + 1); // a tree with one more vertex than edges: one chain
    auto point = [&](int _v) { return sphere_arc::P3 {xyz[3 * _v], xyz[3 * _v + 1], xyz[3 * _v + 2]}; };
    double low = M_PI, high = 0;
    for (const auto& [v, d] : degree) {
        EXPECT_LT(arc.distance(point(v)), 0.005 * 2 * arc.radius) << v;
        const sphere_arc::P3 r = sphere_arc::sub(point(v), arc.center);
        double angle = std::atan2(sphere_arc::dot(r, arc.v), sphere_arc::dot(r, arc.u));
        if (angle < -M_PI / 2)
            angle += 2 * M_PI; // just past the far end

        low = std::min(low, angle);
        high = std::max(high, angle);
    }
    // The arc's length is proportional to its angle, 0 to pi.
    EXPECT_GE(high - low, 0.95 * M_PI) << low << " " << high << " curve edges " << curve.size() / 2 << " quads "
                                       << faces.size() / 4;
}

} // namespace
