// Three measurements, each against a CGAL baseline in the same run:
// 1. the per-vertex selection loop of the preprocessing's singularity reduction (set a vertex's triangles,
//    grow one ring, take them out again) on meshes of growing size: the time per vertex must not grow with
//    the mesh; baseline: the same ring gathered on a CGAL Surface_mesh;
// 2. inspection of all six defect types; baseline: CGAL's self_intersections alone;
// 3. closing the 106 holes of elephant-with-holes; baseline: CGAL's triangulate_refine_and_fair_hole on
//    every border cycle of a Surface_mesh. Time, peak memory and Hausdorff distance to elephant.off.
#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_inspect.h"
#include "sdk/pf_base/pfo_selector.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <numeric>

namespace {

using namespace pfsdk_test;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

PFG::MESH* load(PFG::CONTEXT& context, const Soup& s)
{
    PFG::MESH* mesh = nullptr;
    if (!PFG::MODIFY::make_mesh(&context, SoupView(s), mesh).ok())
        throw std::runtime_error("make_mesh failed");
    return mesh;
}

void selection_loop(const char* name)
{
    const Soup s = read_off(name);
    PFG::CONTEXT context;
    PFG::MESH* mesh = load(context, s);
    PFG::SELECTION* selection = nullptr;
    PFG::MODIFY::create_empty_selection(&context, mesh, selection);
    PFG::PFO_SELECTOR selector(&context);
    selector.initialize(mesh, selection);
    const auto vertices = mesh->get_vertex_ids();
    mesh->get_vertex_triangles(vertices.front()); // the adjacency is built once per mesh state
    double t0 = now();
    std::size_t reached = 0;
    for (PFG::VERTEX_ID v : vertices) {
        const auto own = mesh->get_vertex_triangles(v);
        PFG::MODIFY::modify_selection_set(selection, own, 4);
        selector.expand_rings(1);
        PFG::MODIFY::modify_selection_set(selection, own, 1);
        reached += selection->get_triangle_count();
    }
    const double library = now() - t0;

    SurfaceMesh sm;
    surface(points_of(s), s.triangles, {}, sm);
    t0 = now();
    const std::size_t cgal_reached = sm.ring_faces_of_every_vertex();
    const double cgal = now() - t0;
    std::printf("%-14s %8zu vertices %8u triangles  library %7.3f s (%6.2f us/vertex)  CGAL %7.3f s (%6.2f us/vertex)  "
                "ring triangles %zu / %zu\n",
                name, vertices.size(), mesh->get_triangle_count(), library, 1e6 * library / double(vertices.size()), cgal,
                1e6 * cgal / double(vertices.size()), reached, cgal_reached);
}

void inspection(const char* name)
{
    const Soup s = read_off(name);
    PFG::CONTEXT context;
    PFG::MESH* mesh = load(context, s);
    PFG::PFO_INSPECT inspect(&context);
    inspect.set_target(mesh);
    inspect.set_defect_types({1, 3, 4, 5, 2, 0});
    double t0 = now();
    inspect.compute();
    const double library = now() - t0;
    int count[6] = {0, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < inspect.get_defect_count(); ++i) {
        PFG::DEFECT_INFO info;
        inspect.get_defect_info(i, info);
        ++count[info.type];
    }
    SurfaceMesh sm;
    surface(points_of(s), s.triangles, {}, sm);
    t0 = now();
    const auto pairs = sm.self_intersections();
    const double cgal = now() - t0;
    std::printf("%-14s inspection of types 0-5 %7.3f s (defects %d %d %d %d %d %d)  CGAL self_intersections %7.3f s "
                "(%zu pairs)  x%.2f\n",
                name, library, count[0], count[1], count[2], count[3], count[4], count[5], cgal, pairs.size(),
                library / cgal);
}

double diagonal(const SurfaceMesh& sm) { return sm.diagonal(); }

void holes()
{
    const Soup s = read_off("elephant-with-holes");
    const Soup whole = read_off("elephant");
    SurfaceMesh reference;
    surface(points_of(whole), whole.triangles, {}, reference);
    const double diag = diagonal(reference);

    const long peak_before = peak_kb();
    PFG::CONTEXT context;
    PFG::MESH* mesh = load(context, s);
    double t0 = now();
    PFG::PFO_INSPECT inspect(&context);
    inspect.set_target(mesh);
    inspect.set_defect_types({0});
    inspect.compute();
    std::vector<unsigned> all(inspect.get_defect_count());
    std::iota(all.begin(), all.end(), 0u);
    const bool ok = inspect.repair_defects_by_id(all).ok();
    const double library = now() - t0;
    const long library_peak = peak_kb();
    SurfaceMesh filled;
    const bool manifold = library_surface(*mesh, filled);

    SurfaceMesh sm;
    surface(points_of(s), s.triangles, {}, sm);
    t0 = now();
    sm.fill_every_hole();
    const double cgal = now() - t0;
    std::printf("elephant-with-holes: %zu holes  library %7.3f s (ok %d, closed manifold %d, %zu faces, Hausdorff %.5f of "
                "the diagonal, peak %ld -> %ld KiB)  CGAL %7.3f s (%zu faces, Hausdorff %.5f)  x%.2f\n",
                all.size(), library, int(ok), int(manifold && filled.is_closed()), std::size_t(filled.number_of_faces()),
                manifold ? hausdorff(filled, reference, 100000) / diag : -1.0, peak_before, library_peak, cgal,
                std::size_t(sm.number_of_faces()), hausdorff(sm, reference, 100000) / diag, library / cgal);
}

} // namespace

int main()
{
    holes(); // first, so that its peak memory is its own
    for (const char* name : {"fandisk", "bunny00", "elephant", "armadillo"})
        selection_loop(name);
    for (const char* name : {"bunny00", "armadillo"})
        inspection(name);
    return 0;
}
