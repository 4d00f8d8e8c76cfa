// The layout clean-up of the map computation on real meshes: the layout tests' set-up and the patch mesh,
// coarse integer lengths (some zero), then new_collapse_zero_edges, trace_from_dead_ends,
// trace_from_singular_nodes, update_faces, shorten_edge_paths, the patch property and the patch
// parametrization, with the layout checks after every step and the integer-grid-map checks at the end; then
// node relocation on every candidate node and a second parametrization. Side refinement on the layout with
// integer lengths keeps it sound.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

#include "LayoutCleanup.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace IGM {
namespace {

// Each test and mesh name gets a fresh fixture, so a test may change the mesh and layout freely.
// The layout is built by a call in the test body, not in SetUp, because the test needs the failure
// reason for its skip message.
class LayoutCleanupOnRealMesh : public ::testing::TestWithParam<const char*>
{
protected:
    // The mesh's layout after the patch mesh; false (with the reason) when the motorcycle graph fails.
    bool layout_after_patch_mesh(std::string& _skip)
    {
        // The order matters: chi is taken from the loaded mesh before later steps can split
        // triangles, and the parametrization comes before the accessor and the generator that read
        // its UVs.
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
        // The snapshot has to precede run_patch_mesh, since patch_mesh_errors compares the layout
        // with its state before that step.
        const test::LayoutSnapshot before = test::snapshot(generator->tmesh());
        const test::PatchMeshRun patch_mesh = test::run_patch_mesh(mesh, generator->tmesh());
        // ASSERT macros return void and cannot be used in this bool method. A failed check is
        // therefore only recorded and true is still returned, so callers test HasFailure() before
        // going on.
        EXPECT_EQ(test::patch_mesh_errors(mesh, generator->tmesh(), before, patch_mesh, chi), "");
        return true;
    }

    // Members are destroyed in reverse order, so the generator goes before the accessor it was
    // built on, and the mesh goes last. Keep this order when adding fields.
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
    // The search quantizes the layout for each factor it tries and leaves the last lengths in
    // place. That does no harm, as the first clean-up step quantizes again at the chosen unit.
    const double unit = test::coarse_unit(t);
    ASSERT_GT(unit, 0.0) << "no coarse unit up to 16x gives zero-length edges and patches with a zero side";
    // The final true adds node relocation and a second parametrization to the eight basic steps,
    // which gives the ten steps expected below.
    const test::CleanupRun run = test::run_layout_cleanup(mesh, t, chi, unit, true);
    std::printf("%s (unit %.4g): %d zero-length edges, %d patches with a zero side before the collapse; relocation: "
                "%d nodes moved, %d refused\n%s",
                GetParam(), run.unit, run.zero_edges, run.zero_side_patches, run.moved_nodes, run.refused_nodes,
                test::format_chain(run.chain).c_str());
    EXPECT_GT(run.zero_edges, 0);
    EXPECT_GT(run.zero_side_patches, 0);
    // Both checks are needed: after a failure the remaining steps are not recorded, but a failure
    // in the tenth step would still leave ten entries.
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
    // A minimum length of 1 keeps zero-length edges out, unlike the coarse quantization of the
    // clean-up test.
    test::quantize_for_tests(t, test::chain_unit(t), 1);
    double diagonal = 0.0;
    {
        // Bounding box of the mesh, so that the tolerance scales with the model: a 3 x 4 x 0 box
        // has diagonal 5 and gives a tolerance of 0.1. Starting from the first vertex requires a
        // mesh that is not empty.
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
    // A node inserted on an edge adds one node and one edge, so nodes - edges + patches must still
    // equal the mesh's value.
    EXPECT_EQ(test::layout_euler(t), chi);
}

TEST_P(LayoutCleanupOnRealMesh, PatchSimplificationMakesEveryPatchARectangle)
{
    std::string skip;
    if (!layout_after_patch_mesh(skip))
        GTEST_SKIP() << skip << "; the patch simplification runs once the graph succeeds";
    ASSERT_FALSE(HasFailure());
    MappedTMesh& t = generator->tmesh();
    const double unit = test::chain_unit(t);
    // Per-edge lengths may differ on opposite sides of a patch, which is what gives simplify
    // something to do.
    const int parity_units = test::quantize_for_tests(t, unit, 1, test::QuantizeMode::per_edge);
    t.update_faces();
    // Patches by what simplify does with them: one unequal pair, two with equal or with unequal differences.
    int one_pair = 0, two_equal = 0, two_unequal = 0;
    for (int f = 0; f < t.n_faces(); ++f) {
        // Four next_side steps fill L in order around the patch, so L[0] faces L[2] and L[1] faces
        // L[3].
        int h = t.next_side(t.face_halfedge(f));
        int L[4];
        for (int& l : L) {
            l = t.side_integer_length(h);
            h = t.next_side(h);
        }
        // Sides 3, 2, 5, 2 give differences 2 and 0, one unequal pair; 3, 2, 5, 4 give 2 and 2,
        // two equal; 3, 2, 7, 4 give 4 and 2, two unequal. The cases exclude each other, so their
        // sum counts each patch that is not a rectangle once.
        const int d0 = std::abs(L[0] - L[2]), d1 = std::abs(L[1] - L[3]);
        one_pair += (d0 == 0) != (d1 == 0);
        two_equal += d0 != 0 && d0 == d1;
        two_unequal += d0 != 0 && d1 != 0 && d0 != d1;
    }
    const int unequal = one_pair + two_equal + two_unequal;
    const std::array<int, 3> before = test::layout_counts(t);
    // An id bound, unlike the live count in before[0]: ids from here on belong to nodes that
    // simplify creates.
    const int before_nodes = t.n_nodes();
    UVAccessor igm_uv(mesh, "IGM:uv");
    BasicSplitter basic(mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    bool changed = false;
    {
        TMeshSimplification s(mesh, t, splitter, true, true);
        // The unit must be the one the lengths were quantized with.
        ASSERT_NO_THROW(changed = s.simplify(unit));
    }
    // layout_counts also calls update_faces, so the patches are current for the checks and the
    // patch property below.
    const std::array<int, 3> after = test::layout_counts(t);
    int singular = 0;
    std::map<int, int> new_valences; // of the new singular nodes
    for (int n = 0; n < t.n_nodes(); ++n) {
        singular += !t.node_deleted(n) && t.singular(n);
        if (n >= before_nodes && t.singular(n))
            ++new_valences[t.node_valence(n)];
    }
    std::string valences;
    for (const auto& [v, count] : new_valences)
        valences += (valences.empty() ? "" : ",") + std::string(" valence ") + std::to_string(v) + ": " + std::to_string(count);
    std::printf("%s (unit %.4g, %d parity units): %d of %d patches not rectangles (%d one pair, %d two pairs with equal "
                "and %d with unequal differences); simplify: %d -> %d nodes, %d -> %d edges, %d -> %d patches, %d "
                "singular nodes (new ones by%s)\n",
                GetParam(), unit, parity_units, unequal, before[2], one_pair, two_equal, two_unequal, before[0], after[0],
                before[1], after[1], before[2], after[2], singular, valences.c_str());
    EXPECT_GT(unequal, 0) << "per-edge lengths left nothing to simplify";
    EXPECT_TRUE(changed);
    EXPECT_EQ(test::layout_errors(mesh, t, chi), "");
    EXPECT_TRUE(t.all_edges_have_length());
    EXPECT_EQ(test::orientation_errors(mesh, "simplification uvs"), "");
    // Live nodes are compared, so simplify must add more nodes than it removes.
    EXPECT_GT(after[0], before[0]);

    // The rectangles take the integer-grid map.
    ASSERT_NO_THROW(t.build_patch_property(mesh));
    TMeshPatchParametrizer p(mesh, t, splitter);
    ASSERT_NO_THROW(p.parametrize());
    EXPECT_EQ(test::integer_grid_errors(mesh, t), "");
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
    // A disk has Euler characteristic 1, and the check after the cuts relies on that value.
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
    // These are assertions because the quantization and parametrization below work on the same
    // links, faces and paths.
    ASSERT_TRUE(t.check_links());
    ASSERT_TRUE(t.check_out_halfedges());
    ASSERT_TRUE(t.check_faces(false));
    ASSERT_TRUE(t.check_paths(mesh, false));
    EXPECT_EQ(test::layout_euler(t), 1);

    // The layout has had no integer lengths so far. They are set after the cuts so that the new
    // edges get one too, and the parametrization needs them.
    ASSERT_NO_THROW(test::quantize_for_tests(t, test::chain_unit(t), 1));
    t.update_faces();
    t.build_patch_property(mesh);
    TMeshPatchParametrizer p(mesh, t, splitter);
    ASSERT_NO_THROW(p.parametrize());
    const UVStatistics st = uv_statistics(mesh, igm_uv);
    EXPECT_EQ(st.n_flipped, 0);
    EXPECT_EQ(st.n_degenerate, 0);
}

// The alias gives this test a suite name of its own, so the disk mesh runs only the boundary test
// and the meshes below never reach it.
INSTANTIATE_TEST_SUITE_P(Disks, BoundaryPatchesOnRealMesh, ::testing::Values("mushroom"),
                         [](const auto& _info) { return std::string(_info.param); });

INSTANTIATE_TEST_SUITE_P(Meshes, LayoutCleanupOnRealMesh, ::testing::Values("eight", "fandisk"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
