// Processing an input for remeshing on real meshes: SetInputMesh with the plug-in's options, then the
// mesh-repair library's mesh from the input view. Prints wall times, peak memory and sizes.
#include "PFKInputMeshInterface.h"
#include "RemeshInterface.h"

#include "ZendaSDK/MeshFiles.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/outcome.h"
#include "test_data.hh"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

// Peak resident size of the whole process so far. It never falls, so each row's peak_MB also
// covers the meshes before it. Linux gives ru_maxrss in kilobytes: 204800 becomes 200.0.
double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    std::printf("%-20s %9s %9s %9s %10s %10s %10s %9s\n", "mesh", "faces", "edges", "triangles", "input_s",
                "library_s", "groups", "peak_MB");
    for (const char* name : {"fandisk", "bunny00", "elephant", "armadillo"}) {
        MNMesh mesh;
        std::string error;
        if (!ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), mesh, &error)) {
            std::printf("%s: %s\n", name, error.c_str());
            return 1;
        }
        // Runs before the clock starts, so preparing the mesh is not part of input_s.
        mesh.FillInMesh();
        mesh.OrderVerts();
        RemeshInterface ri;
        const auto start = std::chrono::steady_clock::now();
        ri.SetInputMesh(&mesh, nullptr, 0x10001, 0, true, true);
        const double inputSeconds = Seconds(start);

        // Seven lists with their lengths; both array sizes must match the 7 passed to
        // SetConstrainedEdges.
        const int* arrays[7];
        int counts[7];
        ri.GetConstrainedEdgeLists(arrays, counts, 0);
        // library_s covers building the view and setting its constrained edges as well as
        // make_mesh, but not fetching the lists.
        const auto libraryStart = std::chrono::steady_clock::now();
        PFKInputMeshInterface view(&ri.GetTriangleFaces(), &ri.GetTriangleCorners(), &mesh);
        view.SetConstrainedEdges(arrays, counts, 7);
        PFG::CONTEXT context;
        PFG::MESH* library = nullptr;
        const bool ok = PFG::MODIFY::make_mesh(&context, view, library).ok();
        const double librarySeconds = Seconds(libraryStart);
        // Highest group id plus one, not a count of distinct ids: ids 0, 0, 3 give 4, and no faces
        // give 0.
        int groups = 0;
        for (int g : view.GetFaceGroups())
            groups = std::max(groups, g + 1);
        // A failed make_mesh only marks its row and the loop goes on, whereas an unreadable mesh
        // file ends the run with 1.
        std::printf("%-20s %9d %9d %9d %10.4f %10.4f %10d %9.1f%s\n", name, mesh.FNum(), mesh.ENum(),
                    ri.GetInputTriangleCount(), inputSeconds, librarySeconds, groups, PeakMegabytes(),
                    ok ? "" : "  (make_mesh failed)");
    }
    return 0;
}
