// Benchmark of the toolkit's geodesics against peer libraries on one real mesh (bunny00 unless named):
// exact geodesic lengths from one source to 100 targets (RTK::GeodesicDistance against CGAL's
// Surface_mesh_shortest_path, whose sequence tree is built from the same source before its 100 queries),
// and 1000 vertex-to-vertex edge paths (RTK::dijkstra_edge_path against Boost Graph's Dijkstra stopped
// when the target is reached). Prints wall times, peak memory and the largest length differences.
#include "Foundation/Mesh/mesh_topology.hh"
#include "GeodesicDistance/dijsktra.hh"
#include "GeodesicDistance/geodesic_distance.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_shortest_path.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
using Traits = CGAL::Surface_mesh_shortest_path_traits<Kernel, Surface>;
using ShortestPath = CGAL::Surface_mesh_shortest_path<Traits>;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// This is the high-water mark of the whole process, converted from Linux kilobytes. The
// differences printed below therefore show growth beyond the earlier peak: a stage that fits into
// memory already reached once reports +0.0 MB.
double peak_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Carries no data; it is thrown to leave Boost's search early and caught in the edge-path loop.
struct TargetFound
{
};

// Stops Boost's Dijkstra when the target is taken off the queue.
struct StopAtTarget : boost::default_dijkstra_visitor
{
    // Must be set before the search starts, because Boost takes the visitor by value and works on
    // copies.
    int target;
    // Boost calls this when a vertex leaves the queue. With non-negative weights its distance is
    // final by then, so stopping here gives the true shortest length; stopping when the target is
    // first discovered could give a longer one.
    template <class Graph>
    void examine_vertex(int v, const Graph&) const
    {
        if (v == target)
            throw TargetFound{};
    }
};

// Expresses a vertex as a corner of a face: the first neighbour entry with a real face (index >=
// 0) supplies it, which passes over border entries. A vertex without such a face gives a
// default-constructed result.
RTK::PolygonInterpolant at_vertex(const RTK::MeshTopology& mesh, int v)
{
    for (const auto& e : mesh.vertex_neighbours(v))
        if (e.face >= 0)
            return {e.face, mesh.lookup_face_vertex_index(e.face, v), -1, -1, 0, 0};
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "bunny00";
    // The grid step of segment ends (mesh units); the path conversion uses 0.001.
    const double resolution = argc > 2 ? std::stod(argv[2]) : 0.001;
    RTK::MeshTopology mesh = rtk_test::load_off(testdata::mesh_path(name).string());
    mesh.ensure_bvh(5);
    const int nv = mesh.num_vertices();
    std::printf("mesh %s: %d vertices, %d faces, mean edge %.5g\n", name.c_str(), nv, mesh.num_faces(),
                mesh.average_edge_length());

    // The fixed seed repeats the same source, targets and pairs from run to run with the same
    // standard library. The draws share one generator, so adding a draw here changes all the later
    // ones.
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> pick(0, nv - 1);
    const int source = pick(random);
    std::vector<int> targets;
    // Targets may repeat, but the source is left out because its reference length would be zero.
    // The loop needs a mesh with at least two vertices to end.
    while (targets.size() < 100) {
        const int t = pick(random);
        if (t != source)
            targets.push_back(t);
    }

    // ---- exact geodesics
    const double mb0 = peak_mb();
    // The clock starts before the constructor, so the time covers building the structure, the 100
    // paths and measuring their lengths.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<double> rtk_lengths;
    {
        RTK::GeodesicDistance geodesic(mesh, resolution);
        geodesic.set_start_point(mesh.vertex(source));
        for (int t : targets)
            rtk_lengths.push_back(RTK::path_length(mesh, geodesic.path_to_position(RTK::TriangleInterpolant::make_vertex(t))));
        std::printf("RTK::GeodesicDistance (resolution %g): %.3f s for 1 source and 100 targets, %zu segments, peak "
                    "memory %.1f MB (+%.1f MB)\n",
                    resolution, seconds_since(t0), geodesic.num_segments(), peak_mb(), peak_mb() - mb0);
    }

    // The copy into CGAL's mesh is made before the clock and the memory baseline are taken, so the
    // conversion is not charged to CGAL.
    Surface surface;
    std::vector<Surface::Vertex_index> handles(nv);
    for (int v = 0; v < nv; ++v) {
        const auto& p = mesh.vertex(v);
        handles[v] = surface.add_vertex(Kernel::Point_3(p.x, p.y, p.z));
    }
    for (int f = 0; f < mesh.num_faces(); ++f)
        surface.add_face(handles[mesh.face_vertex_index(f, 0)], handles[mesh.face_vertex_index(f, 1)],
                         handles[mesh.face_vertex_index(f, 2)]);
    const double mb1 = peak_mb();
    t0 = std::chrono::steady_clock::now();
    std::vector<double> cgal_lengths;
    {
        ShortestPath shortest(surface);
        shortest.add_source_point(handles[source]);
        // CGAL would otherwise build the tree at the first query; the explicit call lets its cost
        // be printed apart from the queries.
        shortest.build_sequence_tree();
        const double tree = seconds_since(t0);
        for (int t : targets)
            cgal_lengths.push_back(CGAL::to_double(shortest.shortest_distance_to_source_points(handles[t]).first));
        std::printf("CGAL Surface_mesh_shortest_path: %.3f s (sequence tree %.3f s), peak memory %.1f MB (+%.1f MB)\n",
                    seconds_since(t0), tree, peak_mb(), peak_mb() - mb1);
    }
    double worst = 0, sum = 0;
    int worst_target = -1;
    for (size_t i = 0; i < targets.size(); ++i) {
        // The difference is relative to CGAL's length: 2.002 against 2.0 gives 0.001, which is the
        // limit of the warning below. The floor of 1e-30 avoids a division by zero.
        const double d = std::abs(rtk_lengths[i] - cgal_lengths[i]) / std::max(cgal_lengths[i], 1e-30);
        sum += d;
        if (d > worst) {
            worst = d;
            worst_target = targets[i];
        }
    }
    // The signed mean shows bias. Differences of +0.002 and -0.002 average to 0.002 in absolute
    // value but to 0 here, while lengths that are too long throughout give the same number twice.
    double signed_sum = 0;
    for (size_t i = 0; i < targets.size(); ++i)
        signed_sum += (rtk_lengths[i] - cgal_lengths[i]) / std::max(cgal_lengths[i], 1e-30);
    std::printf("lengths: mean relative difference %.3g (signed %.3g), largest %.3g (target %d)%s\n",
                sum / targets.size(), signed_sum / targets.size(), worst, worst_target,
                worst <= 1e-3 ? "" : "  ** above 1e-3 **");

    // ---- edge paths
    std::vector<std::pair<int, int>> pairs;
    while (pairs.size() < 1000) {
        const int a = pick(random), b = pick(random);
        if (a != b)
            pairs.emplace_back(a, b);
    }
    // Finding a face for both ends of a pair falls inside the timed loop as well.
    t0 = std::chrono::steady_clock::now();
    double rtk_total = 0;
    for (const auto& [a, b] : pairs) {
        const auto [end, path] = RTK::dijkstra_edge_path(mesh, {}, false, at_vertex(mesh, a), at_vertex(mesh, b), {});
        rtk_total += double(path.size());
    }
    const double rtk_edge_time = seconds_since(t0);

    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    // With vecS storage the graph's vertex descriptors are plain indices equal to the mesh's, so
    // pairs can be used unchanged. The graph is built outside the timed part.
    Graph graph(nv);
    for (const auto& [a, b] : mesh.edge_set()) {
        const auto d = mesh.vertex(a) - mesh.vertex(b);
        boost::add_edge(a, b, std::sqrt(double(d.length2())), graph);
    }
    // Both buffers are reused for all pairs. Boost resets them at the start of each search, so
    // nothing carries over from the pair before, and that reset over all vertices is part of the
    // measured time.
    std::vector<double> distance(nv);
    std::vector<int> predecessor(nv);
    t0 = std::chrono::steady_clock::now();
    double boost_total = 0;
    for (const auto& [a, b] : pairs) {
        StopAtTarget visitor;
        visitor.target = b;
        // The exception is the normal way out. A search that returns without it has not reached b,
        // which happens when the two vertices lie in separate components.
        try {
            boost::dijkstra_shortest_paths(graph, a,
                                           boost::distance_map(distance.data()).predecessor_map(predecessor.data()).visitor(visitor));
        } catch (const TargetFound&) {
        }
        boost_total += distance[b];
    }
    const double boost_edge_time = seconds_since(t0);
    std::printf("edge paths: RTK::dijkstra_edge_path %.3f s, Boost Dijkstra (stopped at the target) %.3f s for %zu "
                "pairs (mean path %.1f vertices)\n",
                rtk_edge_time, boost_edge_time, pairs.size(), rtk_total / pairs.size());
    std::printf("peak memory of the run: %.1f MB\n", peak_mb());
    return 0;
}
