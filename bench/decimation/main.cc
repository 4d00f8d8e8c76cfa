// decimation-bench [MESH TARGET]...: decimates each mesh (subdivided once) to each target with
// decimate_mesh and with CGAL's edge-collapse simplification (default policies), and prints time, peak
// memory and the largest and mean distance of the input's vertices from each output; then times a read
// of the cache the first run wrote. Without arguments: bunny00 and armadillo to 5,000 and 20,000.
#include "Platform/Process.hh"
#include "Decimation/decimate_mesh.hh"
#include "Foundation/message.hh"
#include "cgal_ref.hh"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using SurfaceMesh = cgal_ref::Surface;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RTK::MeshTopology to_topology(const SurfaceMesh& sm)
{
    RTK::MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    // The surfaces given here hold no removed elements (read, or garbage collected).
    const std::vector<cgal_ref::Point> points = sm.points();
    std::vector<int> index(points.size(), -1);
    for (std::size_t v = 0; v < points.size(); ++v) {
        const auto& p = points[v];
        index[v] = mesh.add_vertex({float(p[0]), float(p[1]), float(p[2])});
    }
    for (const cgal_ref::Polygon& f : sm.faces()) {
        std::vector<int> corners;
        for (std::size_t v : f)
            corners.push_back(index[v]);
        mesh.add_face(int(corners.size()), corners.data());
    }
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

// Largest and mean distance of the input's vertices from `output`.
void distances(const RTK::MeshTopology& input, RTK::MeshTopology& output, double& largest, double& mean)
{
    output.build_bvh(5);
    largest = mean = 0;
    for (int v = 0; v < input.num_vertices(); ++v) {
        int f, s;
        RTK::GePoint3<float> p, n;
        float uv[2];
        const double d = output.find_closest_point(input.vertex(v), 0, f, s, p, n, uv);
        largest = std::max(largest, d);
        mean += d;
    }
    mean /= std::max(1, input.num_vertices());
}

} // namespace

int main(int argc, char** argv)
{
    RTK::Message::set_print_callback([](int level, const char* text) {
        if (level & (RTK::Message::Error | RTK::Message::Assert))
            std::fputs(text, stderr);
    });
    std::vector<std::pair<std::string, int>> runs;
    for (int i = 1; i + 1 < argc; i += 2)
        runs.emplace_back(argv[i], std::atoi(argv[i + 1]));
    if (runs.empty())
        runs = {{"bunny00", 5000}, {"bunny00", 20000}, {"armadillo", 5000}, {"armadillo", 20000}};
    const auto dir = std::filesystem::temp_directory_path() / ("decimation_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& [name, target] : runs) {
        SurfaceMesh sm;
        if (!sm.read_polygon_mesh(std::string(DECIMATION_BENCH_MESH_DIR) + "/" + name + ".off")) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        const RTK::MeshTopology input = to_topology(sm).subdivide(2).triangulated();
        // Ours.
        const std::string base = (dir / RTK::decimation_cache_base_name(input, target)).string();
        RTK::MeshDecimationMapping mapping;
        RTK::MeshTopology ours;
        double t0 = now();
        RTK::decimate_mesh(mapping, input, target, 0, 2.0, base + ".cache", base + ".obj", true, nullptr, ours);
        const double ours_seconds = now() - t0;
        const double ours_memory = Platform::peak_resident_mib();
        t0 = now();
        RTK::MeshDecimationMapping again;
        RTK::MeshTopology cached;
        bool from_cache = false;
        RTK::decimate_mesh(again, input, target, 0, 2.0, base + ".cache", base + ".obj", true, nullptr, cached,
                           &from_cache);
        const double cache_seconds = now() - t0;
        double ours_max, ours_mean;
        distances(input, ours, ours_max, ours_mean);
        // CGAL on the same triangles.
        SurfaceMesh cm;
        std::vector<cgal_ref::Point> points;
        for (int v = 0; v < input.num_vertices(); ++v)
            points.push_back({input.vertex(v).x, input.vertex(v).y, input.vertex(v).z});
        std::vector<cgal_ref::Triangle> triangles;
        for (int f = 0; f < input.num_faces(); ++f)
            triangles.push_back({std::size_t(input.face(f)[0]), std::size_t(input.face(f)[1]), std::size_t(input.face(f)[2])});
        cm.assign_face_by_face(points, triangles);
        const double cgal_seconds = cm.edge_collapse(std::size_t(target) * 3 / 2);
        cm.collect_garbage();
        RTK::MeshTopology theirs = to_topology(cm);
        double cgal_max, cgal_mean;
        distances(input, theirs, cgal_max, cgal_mean);
        std::printf("%s x2 (%d faces) -> %d: ours %d faces %.2f s (peak %.0f MB) max %.6g mean %.6g | cache read %.3f s "
                    "(%s) | CGAL %d faces %.2f s max %.6g mean %.6g\n",
                    name.c_str(), input.num_faces(), target, ours.num_faces(), ours_seconds, ours_memory, ours_max,
                    ours_mean, cache_seconds, from_cache ? "hit" : "miss", theirs.num_faces(), cgal_seconds, cgal_max,
                    cgal_mean);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
