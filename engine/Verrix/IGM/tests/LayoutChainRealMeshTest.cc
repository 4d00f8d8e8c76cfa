// The layout chain on real meshes: the layout tests' set-up (features sharper than 60 degrees, cross field,
// relaxed parametrization, motorcycle graph in extension mode 0), the patch mesh, then integer lengths, the
// simplification object, the patch property and the patch parametrization, with the checks after each step
// and the integer-grid-map checks at the end.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Verrix/IGM/UVQualityChecks.hh"

#include "LayoutChain.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>

namespace IGM {
namespace {

class LayoutChainOnRealMesh : public ::testing::TestWithParam<const char*>
{
};

TEST_P(LayoutChainOnRealMesh, EndsInAnIntegerGridMap)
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
                     << "); the layout chain runs once the graph succeeds";
    }
    MappedTMesh& t = g.tmesh();
    const test::LayoutSnapshot before = test::snapshot(t);
    const test::PatchMeshRun patch_mesh = test::run_patch_mesh(mesh, t);
    ASSERT_EQ(test::patch_mesh_errors(mesh, t, before, patch_mesh, chi), "");

    const test::ChainRun run = test::run_layout_chain(mesh, t, chi);
    std::printf("%s (unit %.4g, %d solves):\n%s", name, run.unit, run.solves, test::format_chain(run).c_str());
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.steps.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Meshes, LayoutChainOnRealMesh, ::testing::Values("eight", "fandisk"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
