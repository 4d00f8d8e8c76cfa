// decimation-bench [--threads T] [MESH[xK] TARGET]...: decimates each mesh (subdivided K times, every
// triangle split into four; once when no K is given) to each target with decimate_mesh and with CGAL's
// edge-collapse simplification (default policies), and prints time, time per input triangle, peak memory
// (per input triangle too) and the largest and mean distance of the input's vertices from each output;
// then times a read of the cache the first run wrote. Each row runs in a process of its own, so that its
// peak is its own. --threads limits the threads of our decimation (CGAL's is single-threaded). Without
// rows: bunny00 as it is, subdivided once and twice (1.2M triangles), and armadillo subdivided once, each
// to 5,000 and 20,000.
#include "Platform/Process.hh"
#include "Decimation/decimate_mesh.hh"
#include "Foundation/message.hh"
#include "cgal_ref.hh"

#include <tbb/global_control.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// One row: prints its line; false when the mesh cannot be read.
bool run_row(const std::string& name, int levels, int target, const std::filesystem::path& dir)
{
    Platform::reset_peak_resident();
    SurfaceMesh sm;
    if (!sm.read_polygon_mesh(std::string(DECIMATION_BENCH_MESH_DIR) + "/" + name + ".off")) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        return false;
    }
    RTK::MeshTopology input = to_topology(sm);
    sm = SurfaceMesh();
    for (int level = 0; level < levels; ++level)
        input = input.subdivide(2);
    input = input.triangulated();
    const double input_memory = Platform::peak_resident_mib();
    // Ours.
    const std::string base = (dir / RTK::decimation_cache_base_name(input, target)).string();
    RTK::MeshDecimationMapping mapping;
    RTK::MeshTopology ours;
    double t0 = now();
    RTK::decimate_mesh(mapping, input, target, 0, 2.0, base + ".cache", base + ".obj", true, nullptr, ours);
    const double ours_seconds = now() - t0;
    const double ours_memory = Platform::peak_resident_mib();
    t0 = now();
    {
        RTK::MeshDecimationMapping again;
        RTK::MeshTopology cached;
        bool from_cache = false;
        RTK::decimate_mesh(again, input, target, 0, 2.0, base + ".cache", base + ".obj", true, nullptr, cached,
                           &from_cache);
        if (!from_cache)
            std::fprintf(stderr, "%s: the cache was not read back\n", name.c_str());
    }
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
    const double faces = input.num_faces();
    std::printf("%s x%d (%d faces) -> %d: ours %d faces %.2f s (%.1f us/triangle, peak %.0f MB, %.0f B/triangle "
                "above the input's %.0f MB) max %.6g mean %.6g | cache read %.3f s | CGAL %d faces %.2f s max %.6g "
                "mean %.6g | ours/CGAL time %.2f\n",
                name.c_str(), levels, input.num_faces(), target, ours.num_faces(), ours_seconds,
                1e6 * ours_seconds / faces, ours_memory, (ours_memory - input_memory) * 1048576.0 / faces,
                input_memory, ours_max, ours_mean, cache_seconds, theirs.num_faces(), cgal_seconds, cgal_max,
                cgal_mean, ours_seconds / cgal_seconds);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    RTK::Message::set_print_callback([](int level, const char* text) {
        if (level & (RTK::Message::Error | RTK::Message::Assert))
            std::fputs(text, stderr);
    });
    int threads = 0;
    struct Row
    {
        std::string name;
        int levels;
        int target;
    };
    std::vector<Row> rows;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--threads") {
            threads = std::atoi(argv[i + 1]);
            continue;
        }
        Row row{a, 1, std::atoi(argv[i + 1])};
        const std::size_t x = a.rfind('x');
        if (x != std::string::npos && x + 1 < a.size() && a.find_first_not_of("0123456789", x + 1) == std::string::npos) {
            row.name = a.substr(0, x);
            row.levels = std::atoi(a.c_str() + x + 1);
        }
        rows.push_back(row);
    }
    if (rows.empty())
        for (const auto& [name, levels] : std::vector<std::pair<std::string, int>>{
                 {"bunny00", 0}, {"bunny00", 1}, {"bunny00", 2}, {"armadillo", 1}})
            for (int target : {5000, 20000})
                rows.push_back({name, levels, target});
    const auto dir = std::filesystem::temp_directory_path() / ("decimation_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int failures = 0;
    for (const Row& row : rows) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            std::unique_ptr<tbb::global_control> limit;
            if (threads > 0)
                limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
            std::_Exit(run_row(row.name, row.levels, row.target, dir) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
