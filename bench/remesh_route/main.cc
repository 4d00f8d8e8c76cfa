// The mesh-repair route's path with attributes against CGAL's isotropic_remeshing alone. Each side runs in a
// child process of its own (so each peak is its own), three alternating rounds; the fastest round of each
// side is shown.
//
// Then the whole preprocessing route (RemeshInterface::ComputeVerrixPreprocessRemesh to 5,000 faces, no
// relaxation) on bunny00 and armadillo against CGAL's isotropic_remeshing at sqrt(area / 5000) followed by
// self_intersections: seconds, peak memory, shells, triangles and the symmetric Hausdorff distance to the
// input in % of its diagonal, each side in a child of its own (goal: within 3x).
#include "Platform/Process.hh"
#include "RemeshHelpers.h"
#include "RemeshInterface.h"
#include "RemeshRouteAccess.h"
#include "Foundation/message.hh"
#include "RouteCgalSurface.h"
#include "RouteMeshSummary.h"
#include "cgal_baseline.hh"
#include "child_process.hh"


#include "ZendaSDK/MeshFiles.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/selection.h"

#include <chrono>
#include <cstdio>

namespace {

using namespace pfsdk_test;

// The target-length probe in main and run_route both set up their interface with these flags. The
// length handed to CGAL and the one the route asks its own interface for therefore come from the
// same input settings.
constexpr DWORD kFlags = remesh_fixtures::kFixtureEdgeFlags;
const bool kAll[7] = {true, true, true, true, true, true, true};

// Results go through run_in_child as an address and a size, so the fields are plain numbers. A
// string, vector or pointer added here would not be carried over by its bytes.
struct Result
{
    double stage[4] = {0, 0, 0, 0}; // hand-over, remesh, rebuild, relaxation
    // Each entry is the process's high-water mark read after that stage, so the values never fall
    // and the last one is the peak of the whole route.
    long peak_kb[4] = {0, 0, 0, 0};
    double total = 0.0;
    int faces = 0;
    int map_vertices = 0;
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Converts MiB to whole KiB, cutting off any fraction: 12.5 MiB becomes 12800.
long peak_kb() { return long(Platform::peak_resident_mib() * 1024.0); }

// bunny00 as a host mesh with the fixture's kinds of data: patches are the octants of the face centres
// (about the box centre), flagged edges the edges between patches.
MNMesh Decorated(const std::string& path)
{
    MNMesh mesh;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(path, mesh, &error))
        throw std::runtime_error(error);
    // The edge list has to exist before the border search below can walk e[x] and its two faces.
    mesh.FillInMesh();
    mesh.OrderVerts();
    Box3 box;
    for (int v = 0; v < mesh.VNum(); ++v)
        box += mesh.P(v);
    const Point3 centre = box.Center();
    std::vector<int> patch;
    for (int j = 0; j < mesh.FNum(); ++j) {
        const Point3 c = remesh_fixtures::FaceCentre(mesh, j);
        // Each axis adds its own bit, so the patch number runs from 0 to 7. A face centre above
        // the middle in x and z but not in y gives 1 + 0 + 4 = 5; a centre exactly on a middle
        // plane counts as the low side.
        patch.push_back((c.x > centre.x ? 1 : 0) + (c.y > centre.y ? 2 : 0) + (c.z > centre.z ? 4 : 0));
    }
    std::set<int> borders;
    // An open edge has a negative f2. Testing that first leaves it unflagged and also keeps the
    // negative value from being used as an index into patch.
    for (int x = 0; x < mesh.ENum(); ++x)
        if (mesh.e[x].f2 >= 0 && patch[static_cast<std::size_t>(mesh.e[x].f1)] != patch[static_cast<std::size_t>(mesh.e[x].f2)])
            borders.insert(x);
    remesh_fixtures::Decorate(mesh, patch, borders);
    return mesh;
}

// Runs the four stages in order, each on the result of the one before, and returns 1 at the first
// that fails, leaving the later entries at zero. The clock is stopped before each memory reading,
// so the readings are not part of a stage's time.
int run_route(MNMesh& input, Result& r)
{
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, kFlags, 0, false, true);
    PFG::CONTEXT context;
    double t = now();
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    if (!mesh)
        return 1;
    r.stage[0] = now() - t;
    r.peak_kb[0] = peak_kb();

    t = now();
    if (!remesh_all(context, mesh, ri.GetInputLengthScale()).ok())
        return 1;
    r.stage[1] = now() - t;
    r.peak_kb[1] = peak_kb();

    t = now();
    MNMesh out;
    if (!RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, input.VDNum()))
        return 1;
    r.stage[2] = now() - t;
    r.peak_kb[2] = peak_kb();

    t = now();
    RemeshInterfaceAccess::RelaxOutput(ri, out, kAll, 0.5f, 3, 1);
    r.stage[3] = now() - t;
    r.peak_kb[3] = peak_kb();
    // The total is the sum of the stages, so setting up the interface and reading the memory
    // between stages stay out of the comparison with CGAL.
    r.total = r.stage[0] + r.stage[1] + r.stage[2] + r.stage[3];
    r.faces = out.FNum();
    // The result may have no map channel 1, in which case the count is reported as 0.
    r.map_vertices = out.M(1) ? out.M(1)->numv : 0;
    return 0;
}

// The time is the one cgal_isotropic_remeshing returns, not one taken here. It goes into slot 1,
// the remeshing stage, and main reads the CGAL peak from the same slot.
int run_cgal(const Soup& s, float target, Result& r)
{
    SurfaceMesh copy;
    r.total = r.stage[1] = cgal_isotropic_remeshing(s, double(target), copy);
    r.peak_kb[1] = peak_kb();
    r.faces = int(copy.number_of_faces());
    return 0;
}

// One constant sets both goals: the route gets it as a face count, CGAL as an edge length. A
// surface of area 2 gives sqrt(2 / 5000) = 0.02.
constexpr int kPreprocessFaces = 5000;

// Like Result, this is passed to run_in_child by address and size and has to stay plain data.
struct PreprocessResult
{
    double seconds = 0.0;
    long peak_kb = 0;
    int shells = 0;
    int triangles = 0;
    long long extra = 0; // the route's status; CGAL's self-intersecting pairs
    double hausdorff_percent = 0.0;
};

int run_preprocess_route(const std::string& name, PreprocessResult& r)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    MNMesh input;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), input, &error))
        return 1;
    input.FillInMesh();
    input.OrderVerts();
    // The clock starts after the file is read but before the interface is built, so SetInputMesh
    // counts here, unlike in run_route.
    const double t = now();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh out;
    r.extra = ri.ComputeVerrixPreprocessRemesh(
        out, VerrixPreprocessInputParameters(true, 1, 0.0f, 0, false, kAll, false, kPreprocessFaces), true);
    r.seconds = now() - t;
    // Read before the summary and the distance are computed, because their own memory would
    // otherwise raise the route's peak.
    r.peak_kb = peak_kb();
    const route_summary::Summary summary = route_summary::Summarise(out);
    r.shells = summary.shells;
    r.triangles = summary.faces;
    const SurfaceMesh in = route_cgal::ToSurface(input);
    r.hausdorff_percent = 100.0 * hausdorff(route_cgal::ToSurface(out), in, 100000) / in.diagonal();
    return r.extra == RemeshInterface::Success ? 0 : 1;
}

// Builds the surface twice because remeshing changes sm in place, while the distance at the end
// needs the untouched input. Both are built before the clock starts, but both count towards the
// peak.
int run_preprocess_baseline(const std::string& name, PreprocessResult& r)
{
    const Soup s = read_off(name);
    SurfaceMesh input, sm;
    surface(points_of(s), s.triangles, {}, input);
    surface(points_of(s), s.triangles, {}, sm);
    const double t = now();
    sm.isotropic_remeshing(std::sqrt(sm.area() / kPreprocessFaces), SurfaceMesh::RemeshOptions{});
    const auto pairs = sm.self_intersections();
    r.seconds = now() - t;
    r.peak_kb = peak_kb();
    // Set, not counted; the CGAL row does not print it.
    r.shells = 1;
    r.triangles = int(sm.number_of_faces());
    r.extra = (long long)pairs.size();
    r.hausdorff_percent = 100.0 * hausdorff(sm, input, 100000) / input.diagonal();
    return 0;
}

bool preprocess_section()
{
    // Indexed by the route's status, so the order must follow the status values. The row prints
    // "?" for a value outside 0 to 3.
    static const char* const statuses[] = {"Success", "NothingToDo", "Failure", "Cancelled"};
    std::printf("\npreprocessing route to %d faces against CGAL isotropic_remeshing at sqrt(area / %d) + "
                "self_intersections\n",
                kPreprocessFaces, kPreprocessFaces);
    bool ok = true;
    for (const std::string name : {"bunny00", "armadillo"}) {
        PreprocessResult route, cgal;
        // Both sides run before ok is updated, so a failure of the route does not keep the
        // baseline from running and both rows are still printed.
        const bool routeRan = bench_child::run_in_child([&] { return run_preprocess_route(name, route); }, &route,
                                                        sizeof route);
        const bool cgalRan = bench_child::run_in_child([&] { return run_preprocess_baseline(name, cgal); }, &cgal,
                                                       sizeof cgal);
        ok = ok && routeRan && cgalRan;
        std::printf("%-10s route %8.3f s  peak %8.1f MiB  %-9s %d shell(s) %7d triangles  Hausdorff %.3f%%\n",
                    name.c_str(), route.seconds, double(route.peak_kb) / 1024.0,
                    route.extra >= 0 && route.extra < 4 ? statuses[route.extra] : "?", route.shells,
                    route.triangles, route.hausdorff_percent);
        std::printf("%-10s CGAL  %8.3f s  peak %8.1f MiB  %lld self-intersecting pairs  %7d triangles  "
                    "Hausdorff %.3f%%\n",
                    name.c_str(), cgal.seconds, double(cgal.peak_kb) / 1024.0, cgal.extra, cgal.triangles,
                    cgal.hausdorff_percent);
        // The goal is only printed: 6 s against 2.5 s shows 2.40x. The return value depends on
        // whether the runs succeeded, not on this ratio.
        std::printf("%-10s route / CGAL: %.2fx time (goal 3x)\n", name.c_str(), route.seconds / cgal.seconds);
        std::fflush(stdout);
    }
    return ok;
}

} // namespace

int main()
{
    const char* name = "bunny00";
    const std::string path = testdata::mesh_path(name).string();
    MNMesh input = Decorated(path);
    const Soup soup = read_off(name);
    float target = 0.0f;
    {
        // This interface exists only to obtain the edge length and is gone before the first timed
        // child starts.
        RemeshInterface ri;
        ri.SetInputMesh(&input, nullptr, kFlags, 0, false, true);
        target = ri.GetInputLengthScale();
    }
    Result route, cgal;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        Result a, b;
        // run_route takes a mesh it may change, so each round gets a fresh copy, made outside the
        // timed stages.
        MNMesh copy = input;
        // Once a run has failed, the && skips all later children; the rounds still finish, but
        // main then returns before printing figures.
        ok = ok && bench_child::run_in_child([&] { return run_cgal(soup, target, b); }, &b, sizeof b);
        ok = ok && bench_child::run_in_child([&] { return run_route(copy, a); }, &a, sizeof a);
        // Round 0 is taken unconditionally because the total starts at 0, which no measured time
        // could beat. The whole Result is replaced, so the stage times and peaks shown belong to
        // one run.
        if (round == 0 || a.total < route.total)
            route = a;
        if (round == 0 || b.total < cgal.total)
            cgal = b;
    }
    if (!ok) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("%s: %d faces in, target edge length %.6f (the mean)\n", name, input.FNum(), double(target));
    std::printf("%-28s %9s %12s\n", "stage", "time s", "peak MiB");
    const char* stages[4] = {"hand-over", "PFO_REMESH", "rebuild", "relaxation (0.5, 3)"};
    for (int i = 0; i < 4; ++i)
        std::printf("%-28s %9.3f %12.1f\n", stages[i], route.stage[i], double(route.peak_kb[i]) / 1024.0);
    std::printf("%-28s %9.3f %12.1f   %d faces, %d map vertices\n", "route total", route.total,
                double(route.peak_kb[3]) / 1024.0, route.faces, route.map_vertices);
    std::printf("%-28s %9.3f %12.1f   %d faces\n", "CGAL isotropic_remeshing", cgal.total,
                double(cgal.peak_kb[1]) / 1024.0, cgal.faces);
    std::printf("route / CGAL: %.2fx time (goal 1.6x)\n", route.total / cgal.total);
    if (!preprocess_section()) {
        std::printf("a preprocessing run failed\n");
        return 1;
    }
    return 0;
}
