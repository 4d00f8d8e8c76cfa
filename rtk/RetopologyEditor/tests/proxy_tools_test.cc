#include "RetopologyEditor/proxy_tools.hh"

#include "Decimation/decimate_mesh.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "MeshMapping/map_mesh.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <memory>

namespace {

using RTK::GePoint3;
using RTK::MeshDecimationMapping;
using RTK::MeshTopology;

double bounding_diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return (hi - lo).length();
}

double distance_to_surface(const MeshTopology& mesh, const GePoint3<float>& p)
{
    int face = -1, sub = -1;
    GePoint3<float> q, n;
    float uv[2];
    return mesh.find_closest_point(p, 0.0, face, sub, q, n, uv);
}

// fandisk decimated to 2,000 triangles once for the whole suite.
class ProxyTools : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        input = new MeshTopology(rtk_test::load_off(testdata::mesh_path("fandisk").string()));
        mapping = new MeshDecimationMapping();
        decimated = new MeshTopology();
        mapping->attach(input);
        *decimated = input->triangulated();
        RTK::decimate(*input, *decimated, true, 2000, 0, 2.0, nullptr, *mapping);
        input->build_bvh(5);
    }
    static void TearDownTestSuite()
    {
        delete mapping;
        delete decimated;
        delete input;
    }
    static MeshTopology* input;
    static MeshTopology* decimated;
    static MeshDecimationMapping* mapping;
};
MeshTopology* ProxyTools::input = nullptr;
MeshTopology* ProxyTools::decimated = nullptr;
MeshDecimationMapping* ProxyTools::mapping = nullptr;

TEST_F(ProxyTools, VerticesOnTheProxyMoveOntoTheFullMesh)
{
    // A finer mesh lying on the proxy: the proxy subdivided, its new vertices on the proxy's faces.
    MeshTopology on_proxy = decimated->subdivide(2);
    const int n = on_proxy.num_vertices();
    int counter = 0;
    RTK::ConsoleProgress progress("Mapping quads to original full resolution mesh", n, 79);
    RTK::map_vertices_to_full_resolution(on_proxy, *mapping, *decimated, counter, progress);
    EXPECT_EQ(counter, n);
    const double diagonal = bounding_diagonal(*input);
    double worst = 0;
    for (int v = 0; v < n; ++v)
        worst = std::max(worst, distance_to_surface(*input, on_proxy.vertex(v)));
    EXPECT_LE(worst, 1e-5 * diagonal);
    for (int v = 0; v < decimated->num_vertices(); ++v)
        EXPECT_EQ(on_proxy.vertex(v), mapping->map_point(*decimated, decimated->vertex(v)));
}

TEST_F(ProxyTools, MovedVerticesGiveFreshClosestPointAnswers)
{
    // A mesh whose tree was built far away from the input: every vertex comes back onto the full mesh, so
    // a tree kept from before would answer for the old boxes.
    MeshTopology on_proxy = decimated->subdivide(2);
    const float shift = float(10 * bounding_diagonal(*input));
    for (int v = 0; v < on_proxy.num_vertices(); ++v)
        on_proxy.vertex(v).x += shift;
    on_proxy.build_bvh(5);
    int counter = 0;
    RTK::ConsoleProgress progress("Mapping quads to original full resolution mesh", on_proxy.num_vertices(), 79);
    RTK::map_vertices_to_full_resolution(on_proxy, *mapping, *decimated, counter, progress);
    EXPECT_FALSE(on_proxy.has_bvh());
    // Each vertex lies on its own mesh: the closest point is at distance 0, with a rebuilt tree too.
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v < on_proxy.num_vertices(); v += 97)
            EXPECT_EQ(distance_to_surface(on_proxy, on_proxy.vertex(v)), 0.0) << "pass " << pass << " vertex " << v;
        on_proxy.ensure_bvh(5);
    }
}

TEST_F(ProxyTools, EmptyMeshLeavesTheProgressAlone)
{
    MeshTopology empty;
    int counter = 0;
    rtk_test::MessageRecorder recorder;
    RTK::ConsoleProgress progress("bar", 10, 79);
    const std::size_t before = recorder.messages.size();
    RTK::map_vertices_to_full_resolution(empty, *mapping, *decimated, counter, progress);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(recorder.messages.size(), before);
}

TEST_F(ProxyTools, InterruptedMappingLeavesTheOutputAlone)
{
    RTK::Interrupter interrupter;
    interrupter.interrupt();
    MeshTopology output = rtk_test::make_grid(2, 2, true);
    const MeshTopology before = output;
    EXPECT_FALSE(RTK::run_mesh_mapper(*input, *decimated, decimated->num_vertices(), 10, 10, 0.0, &interrupter, output));
    EXPECT_EQ(output.num_vertices(), before.num_vertices());
    for (int v = 0; v < output.num_vertices(); ++v)
        EXPECT_EQ(output.vertex(v), before.vertex(v));
    EXPECT_EQ(output.num_faces(), before.num_faces());
}

TEST_F(ProxyTools, MapperPutsTheSubdividedProxyOnTheFullMesh)
{
    // The editor's use: the proxy subdivided twice, its original vertices constrained, the new ones free,
    // 50 flattening and 200 surface iterations. The stages run one by one, in the constructor's order, so
    // that the energy can be read after each.
    const MeshTopology src = decimated->subdivide(2);
    const int num_constrained = decimated->num_vertices();
    RTK::MeshMapper mapper(src, *input, false, 0, 0, num_constrained, 0.0, nullptr, false);
    const std::vector<GePoint3<float>> projected_points = mapper.mapped_points();
    const auto weights = RTK::compute_vertex_weights(src);
    const double projected_energy = RTK::weighted_laplacian_energy(weights, projected_points);
    mapper.optimize_using_flattening(50);
    EXPECT_LT(RTK::weighted_laplacian_energy(weights, mapper.mapped_points()), projected_energy);
    mapper.optimize_using_3d(false, 200, 0.0);

    MeshTopology output;
    ASSERT_TRUE(mapper.apply(output));
    ASSERT_EQ(output.num_vertices(), src.num_vertices());
    ASSERT_EQ(output.num_faces(), src.num_faces());
    const double diagonal = bounding_diagonal(*input);
    for (int v = 0; v < output.num_vertices(); ++v)
        EXPECT_LT(distance_to_surface(*input, output.vertex(v)), 1e-5 * diagonal) << v;
    for (int v = 0; v < num_constrained; ++v)
        EXPECT_EQ(output.vertex(v), projected_points[std::size_t(v)]) << v; // constrained vertices stay
}

TEST_F(ProxyTools, RunMeshMapperGivesTheMappersResult)
{
    // Without the (costly) flattening stage: the helper's output is the mapper's with the same settings.
    const MeshTopology src = decimated->subdivide(2);
    const int num_constrained = decimated->num_vertices();
    MeshTopology output;
    ASSERT_TRUE(RTK::run_mesh_mapper(*input, src, num_constrained, 0, 20, 0.0, nullptr, output));
    const RTK::MeshMapper mapper(src, *input, false, 0, 20, num_constrained, 0.0, nullptr, false);
    MeshTopology expected;
    ASSERT_TRUE(mapper.apply(expected));
    ASSERT_EQ(output.num_vertices(), expected.num_vertices());
    ASSERT_EQ(output.num_faces(), expected.num_faces());
    for (int v = 0; v < output.num_vertices(); ++v)
        EXPECT_EQ(output.vertex(v), expected.vertex(v)) << v;
    for (int f = 0; f < output.num_faces(); ++f)
        EXPECT_EQ(output.face(f), src.face(f));
}

} // namespace
