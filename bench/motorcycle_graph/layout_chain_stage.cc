// The runner's layout chain stage: after the patch mesh stage, on the same refined mesh and T-mesh, integer
// lengths (quantize_for_tests at half the median real edge length, min_length 1), the simplification
// object, shorten_edge_paths, build_patch_property and the patch parametrization, with the chain's checks
// after each step and the integer-grid-map checks at the end. Prints one row per step under the mesh's rows.
#include "Verrix/IGM/Layout/MappedTMesh.hh"

#include "LayoutChain.hh"

#include <cstdio>

void run_layout_chain_stage(IGM::TriMesh& _mesh, IGM::MappedTMesh& _t, int _chi)
{
    using namespace IGM;
    // The chain needs the layout along mesh edges with every node at a mesh vertex, as the patch mesh leaves it.
    bool at_vertices = true;
    for (int n : _t.nodes())
        at_vertices = at_vertices && _t.vertex(n) >= 0;
    if (!at_vertices || !_t.check_paths(_mesh, false)) {
        std::printf("  layout chain: not run (the layout does not run along mesh edges)\n");
        std::fflush(stdout);
        return;
    }
    const test::ChainRun run = test::run_layout_chain(_mesh, _t, _chi);
    std::printf("  layout chain (unit %.4g, %d solves; shorten_edge_paths %d passes, 3D path length %.4g -> %.4g)  %s\n%s",
                run.unit, run.solves, run.shorten_passes, run.path_length_before, run.path_length_after,
                run.failure.empty() ? "ok" : ("FAILED: " + run.failure).c_str(), test::format_chain(run).c_str());
    std::fflush(stdout);
}
