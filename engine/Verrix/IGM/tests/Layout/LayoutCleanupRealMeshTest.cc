// The layout clean-up of the map computation on real meshes: the layout tests' set-up and the patch mesh,
// coarse integer lengths (some zero), then new_collapse_zero_edges, trace_from_dead_ends,
// trace_from_singular_nodes, update_faces, shorten_edge_paths, the patch property and the patch
// parametrization, with the layout checks after every step and the integer-grid-map checks at the end; then
// node relocation on every candidate node and a second parametrization. Side refinement on the layout with
// integer lengths keeps it sound.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "LayoutCleanup.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace IGM {
namespace {

class LayoutCleanupOnRealMesh : public ::testing::TestWithParam<const char*>
{
protected:
    // The mesh's layout after the patch mesh; false (with the reason) when the motorcycle graph fails.
    bool layout_after_patch_mesh(std::string& _skip)
    {
        const char* name = GetParam();
        mesh = test::load_mesh(name);
        chi = test::euler_characteristic(mesh);
        param = test::relaxed_parametrization(mesh);
        uv = std::make_unique<UVAccessor>(mesh, "IGM:uv");
        generator = std::make_unique<MotorcycleGraphGenerator>(*uv);
        const std::string failure = test::trace_layout_graph(*generator);
        if (!failure.empty()) {
            _skip = std::string(name) + ": " + failure;
            return false;
        }
        const test::LayoutSnapshot before = test::snapshot(generator->tmesh());
        const test::PatchMeshRun patch_mesh = test::run_patch_mesh(mesh, generator->tmesh());
        EXPECT_EQ(test::patch_mesh_errors(mesh, generator->tmesh(), before, patch_mesh, chi), "");
        return true;
    }

    TriMesh mesh;
    int chi = 0;
    std::unique_ptr<Parametrization> param;
    std::unique_ptr<UVAccessor> uv;
    std::unique_ptr<MotorcycleGraphGenerator> generator;
};

TEST_P(LayoutCleanupOnRealMesh, CollapsesZeroEdgesIntoAnIntegerGridMap)
{
    std::string skip;
    if (!layout_after_patch_mesh(skip))
        GTEST_SKIP() << skip << "; the clean-up runs once the graph succeeds";
    ASSERT_FALSE(HasFailure());
    MappedTMesh& t = generator->tmesh();
    const double unit = test::coarse_unit(t);
    ASSERT_GT(unit, 0.0) << "no coarse unit up to 16x gives zero-length edges and patches with a zero side";
    const test::CleanupRun run = test::run_layout_cleanup(mesh, t, chi, unit, true);
    std::printf("%s (unit %.4g): %d zero-length edges, %d patches with a zero side before the collapse; relocation: "
                "%d nodes moved, %d refused\n%s",
                GetParam(), run.unit, run.zero_edges, run.zero_side_patches, run.moved_nodes, run.refused_nodes,
                test::format_chain(run.chain).c_str());
    EXPECT_GT(run.zero_edges, 0);
    EXPECT_GT(run.zero_side_patches, 0);
    EXPECT_EQ(run.chain.failure, "");
    EXPECT_EQ(run.chain.steps.size(), 10u);
    EXPECT_GT(run.moved_nodes, 0);
}

TEST_P(LayoutCleanupOnRealMesh, SideRefinementKeepsTheLayoutSound)
{
    std::string skip;
    if (!layout_after_patch_mesh(skip))
        GTEST_SKIP() << skip << "; side refinement runs once the graph succeeds";
    ASSERT_FALSE(HasFailure());
    MappedTMesh& t = generator->tmesh();
    test::quantize_for_tests(t, test::chain_unit(t), 1);
    double diagonal = 0.0;
    {
        Vec3 lo = mesh.point(*mesh.vertices_begin()), hi = lo;
        for (VH v : mesh.vertices()) {
            lo.minimize(mesh.point(v));
            hi.maximize(mesh.point(v));
        }
        diagonal = (hi - lo).norm();
    }
    const int nodes = t.n_nodes();
    UVAccessor igm_uv(mesh, "IGM:uv");
    BasicSplitter basic(mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    TMeshSimplification s(mesh, t, splitter, true, true);
    ASSERT_NO_THROW(s.refine_sides(0.02 * diagonal));
    std::printf("%s: side refinement at tolerance %.4g added %d nodes\n", GetParam(), 0.02 * diagonal, t.n_nodes() - nodes);
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_TRUE(t.check_paths(mesh, false));
    EXPECT_EQ(test::layout_euler(t), chi);
}

TEST_P(LayoutCleanupOnRealMesh, PatchSimplificationMakesEveryPatchARectangle)
{
    std::string skip;
    if (!layout_after_patch_mesh(skip))
        GTEST_SKIP() << skip << "; the patch simplification runs once the graph succeeds";
    ASSERT_FALSE(HasFailure());
    MappedTMesh& t = generator->tmesh();
    const test::SimplifyRun run = test::run_patch_simplification(mesh, t, chi, test::chain_unit(t), true);
    std::printf("%s: %s\n", GetParam(), test::format_simplify_run(run).c_str());
    // Afterwards every patch is a rectangle, the layout is sound and takes the integer-grid map.
    EXPECT_EQ(run.failure, "");
    EXPECT_GT(run.one_pair + run.two_equal + run.two_unequal, 0) << "per-edge lengths left nothing to simplify";
    EXPECT_TRUE(run.changed);
    EXPECT_GT(run.after[0], run.before[0]);
}

// Boundary patches on a disk: the cut keeps the layout sound, and the cut layout still takes integer lengths and
// parametrizes without inverted triangles.
using BoundaryPatchesOnRealMesh = LayoutCleanupOnRealMesh;

TEST_P(BoundaryPatchesOnRealMesh, CutsKeepTheLayoutSoundAndParametrizable)
{
    std::string skip;
    if (!layout_after_patch_mesh(skip))
        GTEST_SKIP() << skip << "; boundary patches are cut once the graph succeeds";
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(chi, 1) << GetParam() << " is not a disk";
    MappedTMesh& t = generator->tmesh();
    const int edges = t.n_edges();
    int auxiliary = 0;
    for (int e = 0; e < t.n_edges(); ++e)
        auxiliary += !t.deleted(e) && t.auxiliary(e);
    UVAccessor igm_uv(mesh, "IGM:uv");
    BasicSplitter basic(mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    {
        TMeshSimplification s(mesh, t, splitter, true, true);
        ASSERT_NO_THROW(s.simplify_boundary_patches());
    }
    std::printf("%s (%d auxiliary edges): simplify_boundary_patches added %d edges\n", GetParam(), auxiliary,
                t.n_edges() - edges);
    ASSERT_TRUE(t.check_links());
    ASSERT_TRUE(t.check_out_halfedges());
    ASSERT_TRUE(t.check_faces(false));
    ASSERT_TRUE(t.check_paths(mesh, false));
    EXPECT_EQ(test::layout_euler(t), 1);

    ASSERT_NO_THROW(test::quantize_for_tests(t, test::chain_unit(t), 1));
    t.update_faces();
    t.build_patch_property(mesh);
    TMeshPatchParametrizer p(mesh, t, splitter);
    ASSERT_NO_THROW(p.parametrize());
    const UVStatistics st = uv_statistics(mesh, igm_uv);
    EXPECT_EQ(st.n_flipped, 0);
    EXPECT_EQ(st.n_degenerate, 0);
}

INSTANTIATE_TEST_SUITE_P(Disks, BoundaryPatchesOnRealMesh, ::testing::Values("mushroom"),
                         [](const auto& _info) { return std::string(_info.param); });

INSTANTIATE_TEST_SUITE_P(Meshes, LayoutCleanupOnRealMesh, ::testing::Values("eight", "fandisk"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
