// The exact geodesic lengths against the engine's fast marching (triangle updates on) on real meshes.
#include "GeodesicDistance/geodesic_distance.hh"

#include "Verrix/IGM/Field/GeodesicsFM.hh"
#include "geodesic_test_helpers.hh"

#include <gtest/gtest.h>

#include <random>

namespace {

using RTK::MeshTopology;
using RTK::TriangleInterpolant;

IGM::TriMesh to_trimesh(const MeshTopology& mesh)
{
    IGM::TriMesh tri;
    IGM::make_status(tri);
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        const auto& p = mesh.vertex(v);
        tri.add_vertex(IGM::Vec3(p.x, p.y, p.z));
    }
    for (int f = 0; f < mesh.num_faces(); ++f)
        tri.add_face(IGM::VH(mesh.face_vertex_index(f, 0)), IGM::VH(mesh.face_vertex_index(f, 1)),
                     IGM::VH(mesh.face_vertex_index(f, 2)));
    return tri;
}

class FastMarchingComparison : public ::testing::TestWithParam<const char*>
{
};

TEST_P(FastMarchingComparison, ExactLengthsAgreeWithFastMarching)
{
    const MeshTopology mesh = rtk_test::load_test_mesh(GetParam());
    IGM::TriMesh tri = to_trimesh(mesh);
    std::mt19937 random(33);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    const int source = pick(random);
    IGM::GeodesicsFM fm(tri, 1);
    fm.seed_vertices = {source};
    fm.compute(1.0e30);

    RTK::GeodesicDistance geodesic(mesh, 0.001);
    geodesic.set_start_point(mesh.vertex(source));
    const double far = 10 * mesh.average_edge_length();
    double sum = 0, worst = 0;
    int count = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const int target = pick(random);
        const double exact = RTK::path_length(mesh, geodesic.path_to_position(TriangleInterpolant::make_vertex(target)));
        if (exact <= far || !fm.is_frozen(IGM::VH(target)))
            continue;
        const double difference = std::abs(fm.distance(IGM::VH(target)) - exact) / exact;
        sum += difference;
        worst = std::max(worst, difference);
        ++count;
    }
    ASSERT_GT(count, 30);
    EXPECT_LT(sum / count, 0.03);
    EXPECT_LT(worst, 0.08);
}

// On the coarse elephant the fast marching runs below the exact lengths by up to 9 % (CGAL's exact
// geodesics agree with ours there to 1e-6 on average at a fine grid), so the comparison uses fandisk.
INSTANTIATE_TEST_SUITE_P(Meshes, FastMarchingComparison, ::testing::Values("fandisk"));

} // namespace
