// Times the rounding's decimation stages on real meshes after an untimed relaxed stage: the decimation
// towards 10% of the vertices through the full collapser chain (IGM::DifferentialRounding::decimate_through
// with the rounding's chain) against IGM::decimate with the same cost (squared "IGM:uv2" edge length)
// through a bare IGM::BasicCollapser on a copy of the same decimated mesh, per collapse (goal: the chain
// within 15x the bare one); then flip_pass on the decimated result. Last, on knot1's integer-grid start:
// decimate_and_flip to the singular-vertex count and final_optimize_adaptive_barrier.
// Usage: bench_rounding_decimation [mesh ...] (default: fandisk elephant bunny00).
#include "run_meshes.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "RoundingChecks.hh"

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace IGM;

double seconds_since(std::chrono::steady_clock::time_point _t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _t).count();
}

int live_vertices(const TriMesh& _m)
{
    int n = 0;
    for (VH v : _m.vertices())
        n += v.is_valid();
    return n;
}

void run(const std::string& _name)
{
    TriMesh mesh = test::load_mesh(_name);
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();
    r.build_decimated_mesh();
    TriMesh& d = r.decimated_mesh();
    TriMesh plain = d; // the same mesh with the same "IGM:uv" and "IGM:uv2"
    const int n = live_vertices(d), target = n / 10;

    auto t = std::chrono::steady_clock::now();
    {
        RoundingCollapserChain chain(r);
        r.decimate_through(chain.rounding, target);
    }
    const double chain_s = seconds_since(t);
    const int chain_collapses = n - live_vertices(d);

    OpenMesh::HPropHandleT<Vec2> plain_uv2;
    plain.get_property_handle(plain_uv2, "IGM:uv2");
    BasicCollapser basic(plain);
    ConstUVAccessor acc(plain, "IGM:uv");
    t = std::chrono::steady_clock::now();
    IGM::decimate(
        target, acc,
        [&](HH _h) {
            const HH k = plain.face_handle(_h).is_valid() ? _h : plain.opposite_halfedge_handle(_h);
            return (plain.property(plain_uv2, k) - plain.property(plain_uv2, plain.prev_halfedge_handle(k))).sqrnorm();
        },
        [&](HH _h, std::set<int>& _v) {
            if (!basic.is_collapse_ok(_h))
                return false;
            for (VH w : plain.vv_range(plain.from_vertex_handle(_h)))
                _v.insert(w.idx());
            basic.collapse(_h);
            return true;
        });
    const double basic_s = seconds_since(t);
    const int basic_collapses = n - live_vertices(plain);

    d.garbage_collection();
    t = std::chrono::steady_clock::now();
    const int flips = r.flip_pass();
    const double flip_s = seconds_since(t);

    const double chain_us = 1e6 * chain_s / std::max(1, chain_collapses), basic_us = 1e6 * basic_s / std::max(1, basic_collapses);
    std::printf("%-9s %6d vertices -> target %5d | chain %5d collapses %7.3f s (%7.1f us each) | basic %5d collapses "
                "%7.3f s (%6.2f us each) | ratio %5.1fx (goal 15x) | flip_pass %4d flips %7.3f s\n",
                _name.c_str(), n, target, chain_collapses, chain_s, chain_us, basic_collapses, basic_s, basic_us,
                chain_us / basic_us, flips, flip_s);
    std::fflush(stdout);
}

void run_final()
{
    TriMesh mesh;
    auto p = test::knot1_integer_start(mesh);
    DifferentialRounding r(mesh);
    r.build_decimated_mesh();
    r.integer_transitions = true;
    int singular = 0;
    for (VH v : r.decimated_mesh().vertices())
        singular += r.is_singular_vertex(v);
    auto t = std::chrono::steady_clock::now();
    r.decimate_and_flip(singular);
    const double decimate_s = seconds_since(t);
    const std::size_t vertices = r.decimated_mesh().n_vertices();
    t = std::chrono::steady_clock::now();
    r.final_optimize_adaptive_barrier();
    const double final_s = seconds_since(t);
    const std::unique_ptr<Map> map(make_rounding_map(r, 1));
    std::printf("knot1 integer start: %zu vertices, %d singular | decimate_and_flip %7.3f s -> %zu vertices | "
                "final_optimize_adaptive_barrier %7.3f s -> %zu vertices, positive %d\n",
                mesh.n_vertices(), singular, decimate_s, vertices, final_s, r.decimated_mesh().n_vertices(),
                int(map->is_positively_oriented()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bench_rounding::run_meshes(argc, argv, run);
    try {
        run_final();
    } catch (const std::exception& e) {
        std::printf("knot1 final optimisation failed: %s\n", e.what());
    }
    return 0;
}
