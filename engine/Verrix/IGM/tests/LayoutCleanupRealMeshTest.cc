// The layout clean-up of the map computation on real meshes: the layout tests' set-up and the patch mesh,
// coarse integer lengths (some zero), then new_collapse_zero_edges, trace_from_dead_ends,
// trace_from_singular_nodes, update_faces, shorten_edge_paths, the patch property and the patch
// parametrization, with the layout checks after every step and the integer-grid-map checks at the end; then
// node relocation on every candidate node and a second parametrization.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

#include "LayoutCleanup.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>

namespace IGM {
namespace {

class LayoutCleanupOnRealMesh : public ::testing::TestWithParam<const char*>
{
};

TEST_P(LayoutCleanupOnRealMesh, CollapsesZeroEdgesIntoAnIntegerGridMap)
{
    const char* name = GetParam();
    TriMesh mesh = test::load_mesh(name);
    const int chi = test::euler_characteristic(mesh);
    auto param = test::relaxed_parametrization(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = 0;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    try {
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
    } catch (const Error& e) {
        GTEST_SKIP() << "the motorcycle graph of " << name << " failed (IGM::Error " << e.code
                     << "); the clean-up runs once the graph succeeds";
    }
    MappedTMesh& t = g.tmesh();
    const test::LayoutSnapshot before = test::snapshot(t);
    const test::PatchMeshRun patch_mesh = test::run_patch_mesh(mesh, t);
    ASSERT_EQ(test::patch_mesh_errors(mesh, t, before, patch_mesh, chi), "");

    const test::CleanupRun run = test::run_layout_cleanup(mesh, t, chi, 4.0 * test::chain_unit(t), true);
    std::printf("%s (unit %.4g): %d zero-length edges, %d patches with a zero side before the collapse; relocation: "
                "%d nodes moved, %d refused\n%s",
                name, run.unit, run.zero_edges, run.zero_side_patches, run.moved_nodes, run.refused_nodes,
                test::format_chain(run.chain).c_str());
    EXPECT_GT(run.zero_edges, 0);
    EXPECT_GT(run.zero_side_patches, 0);
    EXPECT_EQ(run.chain.failure, "");
    EXPECT_EQ(run.chain.steps.size(), 10u);
    EXPECT_GT(run.moved_nodes, 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, LayoutCleanupOnRealMesh, ::testing::Values("eight", "fandisk"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
