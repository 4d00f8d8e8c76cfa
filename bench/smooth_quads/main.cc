// Smoothing benchmark: for each named test mesh, in a child process of its own, the engine imports the file,
// marks edges sharper than 40 degrees as features, builds the feature graph, splits every triangle into three
// quads (face centroids and crease middles moved at random inside their face or crease) and smooths that quad
// mesh onto the surface. Prints the time of the graph and of the smoothing, the passes run, the peak resident
// memory, and the mean and smallest scaled Jacobian of the quads before and after.
//
// usage: bench_smooth_quads [--threads T] [mesh names, default fandisk rotor_small]
// (T limits the worker threads of the smoothing passes; default: all cores)
#include "../cross_field/child_process.hh"
#include "../../engine/Verrix/Curve/tests/FeatureFixtures.hh"
#include "../../engine/Verrix/Smooth/tests/SmoothFixtures.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Curve/FeatureGraph.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Smooth/SmoothMap.hh"

#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point _start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
}

int bench(const std::string& _name)
{
    auto w = feature_fixtures::import(_name.c_str());
    if (!w)
        return 1;
    const int creases = feature_fixtures::mark_sharp_edges(*w, 40.0);
    w->lock();
    w->initialize_geometry();
    w->unlock();
    w->map_data = new Verrix::Map::Data(*w);

    auto start = std::chrono::steady_clock::now();
    const Verrix::Curve::FeatureGraph graph(*w);
    const double graph_seconds = seconds_since(start);

    smooth_fixtures::PolyMesh quads;
    std::vector<smooth_fixtures::ChartPoint> charts;
    smooth_fixtures::split_into_quads(w->mesh, quads, charts, 11);
    const smooth_fixtures::SurfaceMap map(w->mesh);
    const smooth_fixtures::Quality before = smooth_fixtures::quality(quads);

    start = std::chrono::steady_clock::now();
    Verrix::Smooth::Map smoother(*w, graph, quads, charts, map, 1, false);
    smoother.compute();
    const double smooth_seconds = seconds_since(start);
    const smooth_fixtures::Quality after = smooth_fixtures::quality(quads);

    std::printf("%-12s faces %7zu  creases %5d  arcs %4d  quads %7zu  graph %7.3f s  smoothing %7.3f s  passes %3d\n"
                "             scaled Jacobian mean %.3f -> %.3f   min %.3f -> %.3f\n",
                _name.c_str(), std::size_t(w->mesh.n_faces()), creases, graph.arc_number(), std::size_t(quads.n_faces()),
                graph_seconds, smooth_seconds, smoother.pass_number(), before.mean, after.mean, before.min, after.min);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    std::unique_ptr<tbb::global_control> threads;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            const int t = std::atoi(argv[++i]);
            if (t < 1) {
                std::fprintf(stderr, "bench_smooth_quads: --threads needs a positive count\n");
                return 2;
            }
            threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(t));
        } else {
            names.push_back(a);
        }
    }
    if (names.empty())
        names = {"fandisk", "rotor_small"};
    int status = 0;
    for (const std::string& name : names) {
        long peak_kb = 0;
        if (!bench_child::run_in_child([&] { return bench(name); }, nullptr, 0, &peak_kb))
            status = 1;
        std::printf("             peak memory %.1f MB\n", double(peak_kb) / 1024.0);
    }
    return status;
}
