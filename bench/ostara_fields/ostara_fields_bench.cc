// Wall time of the Ostara engine's first half on real meshes: preparing level 0 and building the hierarchy,
// then solving the orientation and position fields coarse to fine. Console lines of the engine go to
// standard output; run with --benchmark_out to keep the figures apart.
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/mesh_preparation.hh"
#include "solve_fields.hh"
#include "test_meshes.hh"

#include <benchmark/benchmark.h>

#include <set>

namespace {

using namespace Ostara;

struct Input
{
    const char* mesh;
    int face_count;
};

// fandisk as it is, and with a target that makes the preparation subdivide it about four times over.
const Input inputs[] = {{"fandisk", 3000}, {"fandisk", 50000}, {"elephant", 5000}};

void prepare(const ostara_test::Mesh& mesh, int face_count, MultiResolutionHierarchy& h)
{
    MeshStats stats;
    std::set<std::uint32_t> creases;
    double scale = -1.0;
    compute_scale(mesh.V, mesh.F, true, scale, face_count, -1, stats);
    prepare_mesh(mesh.V, mesh.F, static_cast<float>(scale), 30.0f, true, {}, stats, h, creases);
}

void BM_PrepareAndBuild(benchmark::State& state)
{
    const Input& input = inputs[state.range(0)];
    const ostara_test::Mesh mesh = ostara_test::read_off(input.mesh);
    std::uint32_t vertices = 0;
    int levels = 0;
    for (auto _ : state) {
        MultiResolutionHierarchy h;
        prepare(mesh, input.face_count, h);
        vertices = h.size(0);
        levels = h.levels();
    }
    state.SetLabel(input.mesh);
    state.counters["vertices"] = vertices;
    state.counters["levels"] = levels;
}

void BM_SolveFields(benchmark::State& state)
{
    const Input& input = inputs[state.range(0)];
    const ostara_test::Mesh mesh = ostara_test::read_off(input.mesh);
    MultiResolutionHierarchy h;
    prepare(mesh, input.face_count, h);
    for (auto _ : state) {
        state.PauseTiming();
        h.randomize_fields();
        state.ResumeTiming();
        ostara_test::solve_orientations(h);
        h.coarsen_orientation_field(4);
        ostara_test::solve_positions(h);
    }
    state.SetLabel(input.mesh);
    state.counters["vertices"] = h.size(0);
}

BENCHMARK(BM_PrepareAndBuild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveFields)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
