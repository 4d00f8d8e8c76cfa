// The runner's patch mesh stage: after a graph that passed its checks, the patch mesh (caller's splitter a
// simplification splitter on "IGM:uv" over the basic splitter, "FaceProgenitor" (3, own index)) is made and
// initialized on the same mesh and T-mesh, and the stage's acceptance checks run. Prints one row under the
// mesh's graph row: triangles before and after, overlay vertices, split passes, seconds, and the checks.
// Arcs whose mesh path runs out to an end of a mesh edge and back along it (a fault of the layout handed in,
// which the patch mesh cannot conform) are listed first.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "PMeshChecks.hh"

#include <chrono>
#include <cstdio>
#include <string>

void run_patch_mesh_stage(IGM::TriMesh& _mesh, IGM::MappedTMesh& _t, int _chi)
{
    using namespace IGM;
    const std::string doubled = test::doubled_back_paths(_t);
    for (size_t at = 0, end; (end = doubled.find('\n', at)) != std::string::npos; at = end + 1)
        std::printf("  layout: %s\n", doubled.substr(at, end - at).c_str());
    const test::LayoutSnapshot before = test::snapshot(_t);
    const auto t0 = std::chrono::steady_clock::now();
    const test::PatchMeshRun run = test::run_patch_mesh(_mesh, _t);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string errors = test::patch_mesh_errors(_mesh, _t, before, run, _chi);
    std::printf("  patch mesh: triangles %d -> %d, overlay vertices %d, split passes %d, %.3f s  %s\n",
                run.triangles_before, run.triangles_after, run.overlay_vertices, run.split_passes, seconds,
                errors.empty() ? "ok" : ("FAILED:" + errors).c_str());
    std::fflush(stdout);
}
