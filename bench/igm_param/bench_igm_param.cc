// Times the cut-graph flood and pruning on bunny00 subdivided 0, 1 and 2 times, with a plain breadth-first
// dual spanning tree over the same mesh in the same run as the baseline, and the patch partition
// (build_patch_property) of fandisk's feature-curve layout on fandisk subdivided 0, 1 and 2 times. Each
// case runs in a child process so that its peak memory (maximum resident set) is its own.
// Usage: bench_igm_param
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"

#include "Layouts.hh"
#include "Shapes.hh"

#include "../cross_field/child_process.hh"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

namespace {

using namespace IGM;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _start) { return std::chrono::duration<double>(Clock::now() - _start).count(); }

TriMesh load_subdivided(const char* _name, int _levels, bool _sharp)
{
    TriMesh mesh = test::load_mesh(_name);
    if (_sharp)
        test::mark_sharp_edges(mesh, 60.0);
    for (int i = 0; i < _levels; ++i)
        mesh = test::subdivide(mesh);
    return mesh;
}

// The baseline: a breadth-first dual spanning tree from face 0, cut = interior edges it does not cross.
void bfs_dual_tree(const TriMesh& _mesh, std::vector<int>& _cut)
{
    _cut.assign(_mesh.n_edges(), 0);
    for (EH e : _mesh.edges())
        _cut[e.idx()] = has_two_faces(_mesh, e) ? 1 : 0;
    std::vector<char> seen(_mesh.n_faces(), 0);
    std::deque<FH> queue {FH(0)};
    seen[0] = 1;
    while (!queue.empty()) {
        const FH f = queue.front();
        queue.pop_front();
        for (HH h : _mesh.fh_range(f)) {
            const FH g = _mesh.face_handle(_mesh.opposite_halfedge_handle(h));
            if (!g.is_valid() || seen[g.idx()])
                continue;
            seen[g.idx()] = 1;
            _cut[_mesh.edge_handle(h).idx()] = 0;
            queue.push_back(g);
        }
    }
}

struct FloodResult
{
    int faces = 0;
    double baseline = 0.0;
    double flood = 0.0;
    double prune = 0.0;
    int cut_after_flood = 0;
    int cut_after_prune = 0;
};

struct PatchResult
{
    int faces = 0;
    int patches = 0;
    double build_layout = 0.0;
    double patch_property = 0.0;
};

// Runs `_case` (level, result) for the subdivision levels 0, 1 and 2, each in a child process; `_print`
// (level, result, peak KiB) prints a row and returns the measured time per triangle. Afterwards prints how
// that time grew from the smallest to the largest mesh. Returns the number of failed cases.
template <typename Result, typename Case, typename Print> int run_levels(const char* _what, Case _case, Print _print)
{
    int failures = 0;
    double first = 0.0, last = 0.0;
    for (int level = 0; level <= 2; ++level) {
        Result r;
        long peak = 0;
        const bool ok = bench_child::run_in_child(
            [&] {
                _case(level, r);
                return 0;
            },
            &r, sizeof r, &peak);
        if (!ok) {
            std::printf("%-6d failed\n", level);
            ++failures;
            continue;
        }
        const double per_triangle = _print(level, r, peak);
        if (level == 0)
            first = per_triangle;
        last = per_triangle;
    }
    if (first > 0.0)
        std::printf("%s time per triangle, largest / smallest: %.2f\n\n", _what, last / first);
    return failures;
}

void flood_case(int _level, FloodResult& _r)
{
    TriMesh mesh = load_subdivided("bunny00", _level, false);
    _r.faces = int(mesh.n_faces());
    std::vector<int> baseline;
    auto start = Clock::now();
    bfs_dual_tree(mesh, baseline);
    _r.baseline = seconds_since(start);
    CutFlags cut;
    OpenMesh::HPropHandleT<int> priority;
    mesh.add_property(cut);
    mesh.add_property(priority);
    for (HH h : mesh.halfedges())
        mesh.property(priority, h) = -1;
    start = Clock::now();
    spanning_tree_cut_graph(mesh, priority, cut, [](HH) {});
    _r.flood = seconds_since(start);
    for (EH e : mesh.edges())
        _r.cut_after_flood += mesh.property(cut, e) != 0;
    start = Clock::now();
    prune_cut_graph(mesh, cut, [](VH) { return false; });
    _r.prune = seconds_since(start);
    for (EH e : mesh.edges())
        _r.cut_after_prune += mesh.property(cut, e) != 0;
}

void patch_case(int _level, PatchResult& _r)
{
    TriMesh mesh = load_subdivided("fandisk", _level, true);
    _r.faces = int(mesh.n_faces());
    int dead_ends = 0;
    auto start = Clock::now();
    auto layout = test::feature_curve_layout(mesh, dead_ends);
    _r.build_layout = seconds_since(start);
    start = Clock::now();
    layout->build_patch_property(mesh);
    _r.patch_property = seconds_since(start);
    _r.patches = layout->n_faces();
}

} // namespace

int main()
{
    int failures = 0;
    std::printf("Cut-graph flood and pruning (bunny00), baseline: breadth-first dual spanning tree\n");
    std::printf("%-6s %10s %10s %10s %10s %8s %8s %12s %10s %8s\n", "level", "triangles", "bfs [s]", "flood [s]",
                "prune [s]", "flood/b", "both/b", "ns/triangle", "peak [MB]", "cuts");
    failures += run_levels<FloodResult>("flood + prune", flood_case, [](int _level, const FloodResult& _r, long _peak) {
        const double per_triangle = (_r.flood + _r.prune) / _r.faces * 1e9;
        std::printf("%-6d %10d %10.4f %10.4f %10.4f %8.2f %8.2f %12.1f %10.1f %4d/%d\n", _level, _r.faces, _r.baseline,
                    _r.flood, _r.prune, _r.flood / _r.baseline, (_r.flood + _r.prune) / _r.baseline, per_triangle,
                    _peak / 1024.0, _r.cut_after_flood, _r.cut_after_prune);
        return per_triangle;
    });

    std::printf("Patch partition of fandisk's feature-curve layout\n");
    std::printf("%-6s %10s %8s %12s %14s %12s %10s %12s\n", "level", "triangles", "patches", "layout [s]",
                "partition [s]", "ns/triangle", "peak [MB]", "bytes/tri");
    failures += run_levels<PatchResult>("partition", patch_case, [](int _level, const PatchResult& _r, long _peak) {
        const double per_triangle = _r.patch_property / _r.faces * 1e9;
        std::printf("%-6d %10d %8d %12.4f %14.4f %12.1f %10.1f %12.1f\n", _level, _r.faces, _r.patches,
                    _r.build_layout, _r.patch_property, per_triangle, _peak / 1024.0, _peak * 1024.0 / _r.faces);
        return per_triangle;
    });
    return failures == 0 ? 0 : 1;
}
