// Times the coarse-to-fine parametrization optimisation and its collapser chain, each case in a child
// process of its own so that its peak memory is its own:
//  - cube-meshed.off subdivided 1-to-4 `levels` times (default 2) with integer charts per cube face (UV =
//    4 x face coordinates, interior UVs jittered): plain `optimize`, `optimize_with_decimation`, and the
//    same chain's decimation and undecimation alone (all levels down, all undone, no solve);
//  - the chain (map collapser over frame-field collapser over basic collapser) on the relaxed map of real
//    meshes: all levels of decimate_level, then every undo.
// Prints wall time, peak memory, levels, vertices left, and the time per collapse and per undo.
// Usage: bench_igm_hierarchy [--cube-levels N] [mesh ...] (default meshes: fandisk bunny00).
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "../cross_field/child_process.hh"
#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace IGM;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _t) { return std::chrono::duration<double>(Clock::now() - _t).count(); }

// cube-meshed with its integer charts and interior UVs jittered by up to 12% of an edge's UV length.
void cube_map(TriMesh& _mesh, int _levels, Parametrization*& _p)
{
    _mesh = test::load_mesh("cube-meshed");
    for (int i = 0; i < _levels; ++i)
        _mesh = test::subdivide(_mesh);
    _p = new Parametrization(_mesh);
    test::cube_charts(_mesh, *_p);
    const double step = 0.5 / double(1 << _levels);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.12 * step, 0.12 * step);
    for (VH v : _mesh.vertices()) {
        bool fixed = is_feature(_mesh, v);
        for (HH h : _mesh.voh_range(v))
            fixed = fixed || is_feature(_mesh, _mesh.edge_handle(h));
        const Vec2 w = _mesh.property(_p->uv, _mesh.opposite_halfedge_handle(_mesh.halfedge_handle(v)));
        for (HH h : _mesh.vih_range(v))
            fixed = fixed || !_mesh.face_handle(h).is_valid() || _mesh.property(_p->uv, h) != w;
        if (fixed)
            continue;
        const Vec2 d(jitter(rng), jitter(rng));
        for (HH h : _mesh.vih_range(v))
            _mesh.property(_p->uv, h) = w + d;
    }
}

struct Result
{
    double seconds = 0.0, decimate_seconds = 0.0, undo_seconds = 0.0;
    int vertices = 0, left = 0, levels = 0;
    long collapses = 0;
    int flipped = 0;
};

// All levels of the chain down, then every undo; times both.
void chain_down_and_up(TriMesh& _mesh, bool _integer, Result& _r)
{
    ParametrizationOptimizer opt(_mesh);
    UVAccessor uv(_mesh, "IGM:uv");
    uv.round_translations = _integer;
    FrameField ff(_mesh);
    BasicCollapser basic(_mesh);
    FrameField::Collapser field(ff, basic);
    MapCollapser map(uv, field);
    map.refuse_feature_vertices = true;
    Clock::time_point t = Clock::now();
    for (int n; (n = opt.decimate_level(uv, map)) > 0;) {
        ++_r.levels;
        _r.collapses += n;
    }
    _r.decimate_seconds = seconds_since(t);
    _r.left = 0;
    for (VH v : _mesh.vertices())
        _r.left += !skipped(_mesh, v);
    t = Clock::now();
    for (long i = 0; i < _r.collapses; ++i)
        if (!map.undo())
            throw std::runtime_error("undo failed");
    _r.undo_seconds = seconds_since(t);
    _r.flipped = int(uv_statistics(_mesh, uv).n_flipped);
}

void print(const char* _what, const std::string& _mesh, bool _ok, const Result& _r, long _peak_kb)
{
    std::printf("%-22s %-14s %-4s %7d %9.3f %9ld %6d %8ld %8d %10.2f %10.2f %7d\n", _what, _mesh.c_str(),
                _ok ? "ok" : "FAIL", _r.vertices, _r.seconds, _peak_kb / 1024, _r.levels, _r.collapses, _r.left,
                _r.collapses ? 1e6 * _r.decimate_seconds / double(_r.collapses) : 0.0,
                _r.collapses ? 1e6 * _r.undo_seconds / double(_r.collapses) : 0.0, _r.flipped);
    std::fflush(stdout);
}

} // namespace

int main(int _argc, char** _argv)
{
    int cube_levels = 2;
    std::vector<std::string> meshes;
    for (int i = 1; i < _argc; ++i) {
        if (!std::strcmp(_argv[i], "--cube-levels") && i + 1 < _argc)
            cube_levels = std::atoi(_argv[++i]);
        else
            meshes.push_back(_argv[i]);
    }
    if (meshes.empty())
        meshes = {"fandisk", "bunny00"};
    std::printf("%-22s %-14s %-4s %7s %9s %9s %6s %8s %8s %10s %10s %7s\n", "case", "mesh", "", "verts", "seconds",
                "peak MiB", "levels", "collapse", "left", "us/collapse", "us/undo", "flipped");
    const std::string cube = "cube-meshed/" + std::to_string(cube_levels);
    double plain_s = 0.0, hier_s = 0.0, chain_s = 0.0;
    for (int which = 0; which < 3; ++which) {
        Result r;
        long peak = 0;
        const bool ok = bench_child::run_in_child(
            [&] {
                TriMesh mesh;
                Parametrization* p = nullptr;
                cube_map(mesh, cube_levels, p);
                r.vertices = int(mesh.n_vertices());
                const Clock::time_point t = Clock::now();
                ParametrizationOptimizer opt(mesh);
                if (which == 0)
                    opt.optimize();
                else if (which == 1) {
                    opt.optimize_with_decimation();
                    r.levels = opt.decimation_levels;
                }
                else
                    chain_down_and_up(mesh, true, r);
                r.seconds = seconds_since(t);
                r.flipped = int(uv_statistics(mesh, ConstUVAccessor(mesh, "IGM:uv")).n_flipped);
                delete p;
                return 0;
            },
            &r, sizeof(r), &peak);
        const char* names[3] = {"optimize", "optimize_with_decim.", "decimate+undo only"};
        print(names[which], cube, ok, r, peak);
        (which == 0 ? plain_s : which == 1 ? hier_s : chain_s) = r.seconds;
    }
    if (hier_s > 0.0)
        std::printf("decimation and undecimation: %.1f%% of optimize_with_decimation (goal: at most 10%%); "
                    "plain optimize %.3f s\n",
                    100.0 * chain_s / hier_s, plain_s);
    for (const std::string& name : meshes) {
        Result r;
        long peak = 0;
        const bool ok = bench_child::run_in_child(
            [&] {
                TriMesh mesh = test::load_mesh(name);
                test::prepare_cross_field(mesh, 60.0);
                Parametrization p(mesh);
                test::relaxed_parametrization(mesh, p);
                r.vertices = int(mesh.n_vertices());
                const Clock::time_point t = Clock::now();
                chain_down_and_up(mesh, false, r);
                r.seconds = seconds_since(t);
                return 0;
            },
            &r, sizeof(r), &peak);
        print("chain decimate+undo", name, ok, r, peak);
    }
    return 0;
}
