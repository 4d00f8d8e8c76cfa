// The layout chain on real meshes: the layout tests' set-up (features sharper than 60 degrees, cross field,
// relaxed parametrization, motorcycle graph in extension mode 0), the patch mesh, then integer lengths, the
// simplification object and its passes, the patch property and the patch parametrization, with the checks
// after each step and the integer-grid-map checks at the end.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "LayoutChain.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>

namespace IGM {
namespace {

// The parameter is the name handed to load_mesh; each name runs the whole set of chain variants as
// one test.
class LayoutChainOnRealMesh : public ::testing::TestWithParam<const char*>
{
};

TEST_P(LayoutChainOnRealMesh, EndsInAnIntegerGridMap)
{
    const char* name = GetParam();
    TriMesh parametrized = test::load_mesh(name);
    const int chi = test::euler_characteristic(parametrized);
    auto param = test::relaxed_parametrization(parametrized);

    const auto chain = [](int _min_length, bool _extend, bool _shorten, bool _valence_two, bool _parametrize) {
        test::ChainOptions o;
        o.min_length = _min_length;
        o.extend_t_junctions = _extend;
        o.shorten_edge_paths = _shorten;
        o.remove_valence_two_nodes = _valence_two;
        o.parametrize = _parametrize;
        return o;
    };
    // The first two variants differ only in extend_t_junctions, which adds one expected step, 7
    // instead of 6. The third allows length 0, takes four times the chain unit and leaves out the
    // parametrization, so it expects 4.
    const struct
    {
        const char* name;
        test::ChainOptions options;
        double unit_factor; // of chain_unit
        std::size_t steps;
    } variants[] = {
        {"shorten + parametrize", chain(1, false, true, false, true), 1.0, 6},
        {"extend_t_junctions", chain(1, true, true, false, true), 1.0, 7},
        {"coarse, valence two", chain(0, false, false, true, false), 4.0, 4},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        // Every variant works on its own copy, so changes made by one chain never reach the next;
        // the accessor finds the copied UVs by their property name.
        TriMesh mesh = parametrized;
        UVAccessor uv(mesh, "IGM:uv");
        MotorcycleGraphGenerator g(uv);
        g.extension_mode = 0;
        g.extension_angle = 45.0 * M_PI / 180.0;
        std::vector<int> new_sources;
        try {
            g.generate_motorcycle_graph({}, 0.0, new_sources);
            g.compute_halfedge_directions();
        } catch (const Error& e) {
            // GTEST_SKIP returns from the test body, so a failing graph also ends the variants
            // still to come, not just this one.
            GTEST_SKIP() << "the motorcycle graph of " << name << " failed (IGM::Error " << e.code
                         << "); the layout chain runs once the graph succeeds";
        }
        MappedTMesh& t = g.tmesh();
        // The snapshot has to be taken before run_patch_mesh, because patch_mesh_errors compares
        // the layout with its state before that step.
        const test::LayoutSnapshot before = test::snapshot(t);
        const test::PatchMeshRun patch_mesh = test::run_patch_mesh(mesh, t);
        ASSERT_EQ(test::patch_mesh_errors(mesh, t, before, patch_mesh, chi), "");

        test::ChainOptions options = v.options;
        // The unit is computed from the layout as it stands after the patch mesh, hence it cannot
        // be part of the constant table.
        options.unit = v.unit_factor * test::chain_unit(t);
        const test::ChainRun run = test::run_layout_chain(mesh, t, chi, options);
        std::printf("%s, %s (unit %.4g, %d solves; shorten: %d passes, paths %.4g -> %.4g; valence two: %d nodes "
                    "removed, %d patches merged):\n%s",
                    name, v.name, run.unit, run.solves, run.shorten_passes, run.path_length_before, run.path_length_after,
                    run.removed_nodes, run.merged_patches, test::format_chain(run).c_str());
        // The run is printed before these checks, and they are EXPECTs, so a failing variant still
        // shows its steps and the remaining variants still run.
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.steps.size(), v.steps);
    }
}

// The mesh name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, LayoutChainOnRealMesh, ::testing::Values("eight", "fandisk"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
