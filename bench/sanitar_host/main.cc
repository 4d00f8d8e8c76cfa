// Sanitar.so through the host program against the validator's drivers called directly, on bunny00
// subdivided twice (about 1.2M triangles): ValidateMesh with every check, RepairMesh (passes until the
// findings settle), and the Mesh Cleaner's per-node data saved and loaded against MNMesh::Save and Load.
// Each figure is the best of five runs; host and direct runs take turns.
#include "ScriptRunner.h"
#include "Sanitar/MeshCleanerData.h"
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/RepairPasses.h"
#include "sanitar_common/subdivide.hh"
#include "test_data.hh"

#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Util.h>

#include "cgal_ref.hh"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {
double BestOf(int runs, const std::function<void()>& setup, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The options ValidateMesh fills with every check on (floats widened), and RepairMesh's.
ValidationOptions ScriptOptions(bool validate)
{
    ValidationOptions o;
    o.checkCoincidentFaceVertices = o.checkIsolatedVertices = o.checkIfManifold = o.checkNonPlanarFaces = true;
    o.checkSmallFaces = true;
    o.checkSelfIntersections = validate;
    o.coincidentOverlapThreshold = 0.0001f;
    o.selfIntersectionRelTol = -0.005f;
    o.selfIntersectionCoplanarityRelTol = 0.001f;
    o.nonPlanarThreshold = 20.0f;
    o.smallFaceAreaThreshold = 0.001f;
    return o;
}

// Best times of two pieces of work measured in turns, so a busy machine weighs on both alike.
std::pair<double, double> BestOfInTurns(int runs, const std::function<void()>& setupA, const std::function<void()>& workA,
                                        const std::function<void()>& setupB, const std::function<void()>& workB)
{
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, BestOf(1, setupA, workA));
        b = std::min(b, BestOf(1, setupB, workB));
    }
    return {a, b};
}

void Line(const char* what, double host, double direct, double goal)
{
    std::printf("%-22s host %8.3f s | direct %8.3f s | x%.3f (goal %.2f)\n", what, host, direct, host / direct, goal);
}

} // namespace

int main()
{
    SetDebugSink([](const std::wstring&) {});
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> triangles;
    if (!cgal_ref::read_polygon_soup(testdata::mesh_path("bunny00"), points, triangles)) {
        std::fprintf(stderr, "cannot read bunny00\n");
        return 1;
    }
    while (triangles.size() < 1000000)
        sanitar_bench::Subdivide(points, triangles);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sanitar_host_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string meshFile = (dir / "bunny.off").string();
    {
        std::ofstream off(meshFile);
        off << "OFF\n" << points.size() << ' ' << triangles.size() << " 0\n";
        off.precision(9);
        for (const cgal_ref::Point& p : points)
            off << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
        for (const auto& t : triangles)
            off << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    }
    MNMesh mesh;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(meshFile, mesh, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("input: bunny00 subdivided, %d vertices, %d triangles\n", mesh.VNum(), mesh.FNum());

    std::ostringstream out, err;
    ZendaHost::ScriptRunner host(out, err);
    auto run = [&](const std::string& line) {
        if (!host.RunLine(line))
            std::fprintf(stderr, "host refused: %s\n%s", line.c_str(), err.str().c_str());
    };
    run(std::string("plugin ") + SANITAR_PLUGIN);
    const int runs = 5;
    const std::string every = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true "
                              "checkNonPlanarFaces:true checkSelfIntersections:true checkSmallFaces:true";

    // A fresh node per run: the evaluation of the node is part of the call, as it is for a user. The driver
    // alone is the baseline.
    auto freshNode = [&] { run("node a " + meshFile); };
    MNMesh work;
    MeshValidationResultList records;
    const auto [hostValidate, directValidate] = BestOfInTurns(
        runs, freshNode, [&] { run("call core SanitarUtility.ValidateMesh a" + every); }, [&] { work = mesh; },
        [&] { ValidatePolyMesh(ScriptOptions(true), work, records); });
    const std::size_t found = records.size();

    const std::string repairArgs = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true "
                                   "checkNonPlanarFaces:true";
    int passes = 0;
    const auto [hostRepair, directRepair] = BestOfInTurns(
        runs, freshNode, [&] { run("call core SanitarUtility.RepairMesh a" + repairArgs); }, [&] { work = mesh; },
        [&] {
            MeshValidationResultList all;
            passes = RunRepairPasses([&](MeshValidationResultList& l) { RepairPolyMesh(ScriptOptions(false), work, l); }, all);
        });
    // What ValidateMesh spends on evaluating the node beside the driver: a copy of the node's mesh.
    const double copy = BestOf(runs, [] {}, [&] { MNMesh evaluated(mesh); });
    std::printf("validation records: %zu; repair passes: %d; a copy of the mesh %.3f s\n", found, passes, copy);
    Line("ValidateMesh", hostValidate, directValidate, 1.10);
    Line("RepairMesh", hostRepair, directRepair, 1.10);

    // The Mesh Cleaner's per-node data (the polygon copy with its chunk 1) against the mesh alone.
    const std::string dataFile = (dir / "data.chunks").string(), rawFile = (dir / "mesh.chunks").string();
    MeshCleanerData data;
    data.CachePolyMesh(mesh);
    const double dataSave = BestOf(runs, [] {}, [&] {
        auto s = ISave::ToFile(dataFile);
        data.Save(s.get());
        s->Close();
    });
    const double rawSave = BestOf(runs, [] {}, [&] {
        auto s = ISave::ToFile(rawFile);
        mesh.Save(s.get());
        s->Close();
    });
    const double dataLoad = BestOf(runs, [] {}, [&] {
        auto l = ILoad::FromFile(dataFile);
        MeshCleanerData d;
        if (d.Load(l.get()) != IO_OK)
            std::fprintf(stderr, "cleaner data load failed\n");
    });
    const double rawLoad = BestOf(runs, [] {}, [&] {
        auto l = ILoad::FromFile(rawFile);
        MNMesh m;
        if (m.Load(l.get()) != IO_OK)
            std::fprintf(stderr, "mesh load failed\n");
    });
    Line("Cleaner data save", dataSave, rawSave, 1.5);
    Line("Cleaner data load", dataLoad, rawLoad, 1.5);

    // The whole scene with a Mesh Cleaner on the node (the node's own mesh and the cleaner's copy).
    run("node a " + meshFile);
    run("modifier a MeshCleaner");
    run("eval a");
    const std::string sceneFile = (dir / "scene.zscene").string();
    const double sceneSave = BestOf(runs, [] {}, [&] { run("save " + sceneFile); });
    const double sceneLoad = BestOf(runs, [] {}, [&] { run("load " + sceneFile); });
    std::printf("scene with the cleaner: save %.3f s, load %.3f s, %.1f MB (the mesh alone %.1f MB)\n", sceneSave,
                sceneLoad, double(std::filesystem::file_size(sceneFile)) / 1e6,
                double(std::filesystem::file_size(rawFile)) / 1e6);
    std::filesystem::remove_all(dir);
    return 0;
}
