// The preprocessing run against a CGAL baseline on real meshes (bunny00 and armadillo unless named on the
// command line), each mesh in a child process of its own so that the peak memory is that mesh's:
//   preprocessing: run_verrix_preprocess to 5,000 quads (components, remeshing, repair, singularity
//                  reduction, retries), then the output shells;
//   baseline:      CGAL isotropic_remeshing of the whole mesh at sqrt(area / 5000), then self_intersections.
// Printed: seconds, peak resident memory, shells and triangles, symmetric Hausdorff distance to the input in
// % of its diagonal, and the time ratio (goal: within 3x).
#include "Foundation/message.hh"
#include "pfsdk_cgal_support.hh"
#include "preprocess_runner.hh"
#include "sdk/pf_base/query.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace pfsdk_test;

constexpr int QUADS = 5000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void preprocessing(const std::string& name)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    const Soup s = read_off(name);
    SurfaceMesh input;
    surface(points_of(s), s.triangles, {}, input);
    const long before = peak_kb();
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    PFG::MODIFY::make_mesh(&context, SoupView(s), mesh);
    std::vector<PFG::MESH*> meshes;
    std::vector<std::uint64_t> targets;
    const double t0 = now();
    const RTK::Outcome outcome = RTK::run_verrix_preprocess(&context, QUADS, meshes, targets, nullptr);
    const double seconds = now() - t0;
    const long peak = peak_kb();
    // The shells side by side in one surface.
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> polygons;
    std::size_t triangles = 0;
    for (PFG::MESH* m : meshes) {
        SurfaceMesh shell;
        library_surface(*m, shell);
        const std::size_t offset = points.size();
        for (const cgal_ref::Point& p : shell.points())
            points.push_back(p);
        for (cgal_ref::Polygon f : shell.faces()) {
            for (std::size_t& v : f)
                v += offset;
            polygons.push_back(std::move(f));
        }
        triangles += m->get_triangle_count();
    }
    SurfaceMesh output;
    output.assign_soup(points, polygons);
    const double diag = input.diagonal();
    std::printf("%-10s preprocessing %8.3f s  peak %7ld -> %7ld KiB  outcome %d/%d  %zu shell(s) %7zu triangles  "
                "Hausdorff %.3f%%\n",
                name.c_str(), seconds, before, peak, outcome.code, outcome.error, meshes.size(), triangles,
                meshes.empty() ? -1.0 : 100.0 * hausdorff(output, input, 100000) / diag);
    std::fflush(stdout);
}

void baseline(const std::string& name)
{
    const Soup s = read_off(name);
    SurfaceMesh input;
    surface(points_of(s), s.triangles, {}, input);
    const long before = peak_kb();
    SurfaceMesh sm;
    surface(points_of(s), s.triangles, {}, sm);
    const double t0 = now();
    const double length = std::sqrt(sm.area() / QUADS);
    sm.isotropic_remeshing(length, SurfaceMesh::RemeshOptions{});
    const auto pairs = sm.self_intersections();
    const double seconds = now() - t0;
    const long peak = peak_kb();
    std::printf("%-10s CGAL          %8.3f s  peak %7ld -> %7ld KiB  %zu self-intersecting pairs  %7zu triangles  "
                "Hausdorff %.3f%%\n",
                name.c_str(), seconds, before, peak, pairs.size(), std::size_t(sm.number_of_faces()),
                100.0 * hausdorff(sm, input, 100000) / input.diagonal());
    std::fflush(stdout);
}

// Runs `body` in a child process (its own peak memory).
template <typename BodyT> void in_child(BodyT body)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
    if (names.empty())
        names = {"bunny00", "armadillo"};
    for (const std::string& name : names) {
        in_child([&] { preprocessing(name); });
        in_child([&] { baseline(name); });
    }
    return 0;
}
