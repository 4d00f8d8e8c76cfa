// Remeshing through the mesh-repair library against CGAL's isotropic_remeshing, one case per child process
// so that each peak memory is the case's own (taken when the remeshing ends, before the distance is measured);
// each case runs five times, alternating, and the fastest run of each side is shown.
#include "cgal_baseline.hh"
#include "child_process.hh"
#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/selection.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace pfsdk_test;

constexpr std::size_t hausdorff_samples = 100000;

// The parent gets this back from a child process as raw bytes, by address and size, so it must
// stay trivially copyable: no strings, vectors or pointers into the child's memory.
struct Result
{
    double seconds = 0.0;
    double make_seconds = 0.0; // library only: building its mesh from the view
    long peak_kb = 0;
    std::size_t faces = 0;
    double hausdorff = 0.0;
};

// The steady clock has an arbitrary starting point, so only differences between two calls mean
// anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linux gives ru_maxrss in KiB, as a high-water mark that never falls during the life of the
// process.
long peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

SurfaceMesh input_surface(const Soup& s)
{
    SurfaceMesh sm;
    if (!surface(points_of(s), s.triangles, {}, sm))
        throw std::runtime_error("the input is no oriented 2-manifold");
    return sm;
}

// Returns 0 on success and 1 on failure. Making the mesh and remeshing it are timed apart.
int run_library(const Soup& s, float target, Result& r)
{
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    const double t0 = now();
    if (!PFG::MODIFY::make_mesh(&context, SoupView(s), mesh).ok())
        return 1;
    r.make_seconds = now() - t0;
    PFG::PROGRESS_MONITOR monitor;
    const double t1 = now();
    if (!remesh_all(context, mesh, target, &monitor).ok())
        return 1;
    r.seconds = now() - t1;
    r.peak_kb = peak_kb();
    r.faces = mesh->get_triangle_count();

    SurfaceMesh result;
    if (!library_surface(*mesh, result))
        return 1;
    r.hausdorff = hausdorff(result, input_surface(s), hausdorff_samples);
    return 0;
}

// The remeshing changes the copy in place, so the distance is measured against a surface built
// afresh from the soup. make_seconds stays 0 and the table leaves it blank.
int run_cgal(const Soup& s, float target, Result& r)
{
    SurfaceMesh copy;
    r.seconds = cgal_isotropic_remeshing(s, double(target), copy);
    r.peak_kb = peak_kb();
    r.faces = copy.number_of_faces();
    r.hausdorff = hausdorff(copy, input_surface(s), hausdorff_samples);
    return 0;
}

} // namespace

int main()
{
    std::printf("%-10s %6s %-8s %9s %9s %10s %8s %11s %7s\n", "mesh", "length", "run", "time s", "make s",
                "peak MiB", "faces", "Hausdorff", "x CGAL");
    bool all = true;
    for (const char* name : {"bunny00", "armadillo"}) {
        const Soup soup = read_off(name);
        const double mean = mean_edge_length(soup);
        for (const double factor : {1.0, 2.0}) {
            // Triangle area grows with the square of the edge length, so factor 2 should leave
            // about a quarter of the faces that factor 1 does.
            const float target = float(mean * factor);
            // The best of five alternating runs each, as the machine may be shared.
            Result cgal, library;
            bool ok_cgal = true, ok_library = true;
            for (int round = 0; round < 5; ++round) {
                Result c, l;
                // Once a side has failed, the short-circuit skips its remaining rounds, while the
                // other side goes on.
                ok_cgal = ok_cgal && bench_child::run_in_child([&] { return run_cgal(soup, target, c); }, &c, sizeof c);
                ok_library =
                    ok_library && bench_child::run_in_child([&] { return run_library(soup, target, l); }, &l, sizeof l);
                // Round 0 is taken unconditionally, because the initial 0.0 seconds would beat
                // every real time. The whole result is copied, so peak and faces belong to the
                // fastest run.
                if (round == 0 || c.seconds < cgal.seconds)
                    cgal = c;
                if (round == 0 || l.seconds < library.seconds)
                    library = l;
            }
            all = all && ok_cgal && ok_library;
            if (!ok_cgal || !ok_library) {
                std::printf("%-10s %5.0fx failed (CGAL %d, library %d)\n", name, factor, ok_cgal, ok_library);
                continue;
            }
            std::printf("%-10s %5.0fx %-8s %9.3f %9s %10.1f %8zu %11.6f\n", name, factor, "CGAL", cgal.seconds, "",
                        double(cgal.peak_kb) / 1024.0, cgal.faces, cgal.hausdorff);
            // The last column divides remeshing times only, without make_seconds: 3.0 s against
            // 2.0 s prints 1.50, and below 1 the library is faster.
            std::printf("%-10s %5.0fx %-8s %9.3f %9.3f %10.1f %8zu %11.6f %7.2f\n", name, factor, "library",
                        library.seconds, library.make_seconds, double(library.peak_kb) / 1024.0, library.faces,
                        library.hausdorff, library.seconds / cgal.seconds);
        }
    }
    return all ? 0 : 1;
}
