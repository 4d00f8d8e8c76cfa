// Runs the Velund engine end to end on real meshes (optionally subdivided 1-to-4) and prints, per case,
// the wall time, the peak memory of the process that ran it, and the size and quality of the output.
// Every case runs in a child process of its own so that its peak memory is its own.
//
//   velund_bench                      the default cases
//   velund_bench <mesh> <target> [subdivisions] [--sat]
#include "test_data.hh"
#include "test_meshes.hh"

#include "Velund/retopologizer.hh"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One benchmark run: the mesh is read by name, split `subdivisions` times and handed to the engine
// with `target` as the wanted number of faces.
struct Case
{
    std::string mesh;
    int target = 0;
    // Each step multiplies the triangle count by four, so 2 gives 16 times the triangles of the
    // file.
    int subdivisions = 0;
    bool sat = false;
};

// Filled by measure() from the quad indices alone; vertex positions play no part in it.
struct Quality
{
    int bad_quads = 0;          // quads with a repeated vertex
    int non_manifold_edges = 0; // edges used more than once in one direction or by more than two quads
    int boundary_edges = 0;
    int irregular_vertices = 0; // interior vertices of valence other than 4
};

// `quads` holds four vertex indices per quad, one quad after another. Each index must lie in
// 0..vertex_count-1, because it addresses `valence` without a check.
Quality measure(const std::vector<int>& quads, std::size_t vertex_count)
{
    Quality q;
    // Counts the uses of each edge by direction: quad 0 1 2 3 adds (0,1), (1,2), (2,3) and (3,0).
    // Where two consistently oriented quads meet, one supplies (a,b) and the other (b,a).
    std::map<std::pair<int, int>, int> directed;
    std::vector<int> valence(vertex_count, 0);
    for (std::size_t f = 0; f + 3 < quads.size(); f += 4) {
        std::set<int> corners(quads.begin() + f, quads.begin() + f + 4);
        if (corners.size() != 4)
            ++q.bad_quads;
        // A repeated corner still adds its edges. Quad 5 5 6 7 adds (5,5), which is its own
        // reverse and so counts neither as a boundary nor towards a valence.
        for (int j = 0; j < 4; ++j)
            ++directed[{quads[f + j], quads[f + (j + 1) % 4]}];
    }
    std::set<std::pair<int, int>> boundary_vertices;
    for (const auto& [edge, count] : directed) {
        // Three quads on one edge have only two directions to share, so one direction must repeat;
        // this single test therefore covers both cases named in Quality. The count is per
        // direction.
        if (count > 1)
            ++q.non_manifold_edges;
        // Counts each undirected edge once for valence. With both (3,7) and (7,3) present only
        // (3,7) passes; a lone (7,3) passes through the second condition.
        if (edge.first < edge.second || !directed.count({edge.second, edge.first})) {
            ++valence[edge.first];
            ++valence[edge.second];
        }
        if (!directed.count({edge.second, edge.first})) {
            ++q.boundary_edges;
            // The second member is always 0, so the set of pairs works as a set of vertices.
            boundary_vertices.insert({edge.first, 0});
            boundary_vertices.insert({edge.second, 0});
        }
    }
    // Valence 0 means that no quad edge counted the vertex, and boundary vertices are left out
    // because 4 is the regular valence only in the interior.
    for (std::size_t v = 0; v < vertex_count; ++v)
        if (valence[v] != 0 && valence[v] != 4 && !boundary_vertices.count({static_cast<int>(v), 0}))
            ++q.irregular_vertices;
    return q;
}

// Largest distance from a quad vertex to the nearest vertex of the mesh the engine worked on, relative
// to the diagonal of that mesh's bounding box (a voxel grid keeps the search local).
double surface_deviation(const std::vector<Velund::Retopologizer::Vertex>& mesh,
                         const std::vector<Velund::Retopologizer::Vertex>& points)
{
    // The box starts inside out, so the first vertex sets both corners.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = -lo;
    for (const auto& v : mesh) {
        lo = lo.cwiseMin(Eigen::Vector3d(v.x, v.y, v.z));
        hi = hi.cwiseMax(Eigen::Vector3d(v.x, v.y, v.z));
    }
    const double diagonal = (hi - lo).norm();
    // No side of the box is longer than its diagonal, so mesh vertices fall in cells 0 to 64 along
    // each axis.
    const double cell = diagonal / 64.0;
    std::map<std::array<long, 3>, std::vector<int>> grid;
    auto key = [&](const Eigen::Vector3d& p) {
        return std::array<long, 3>{static_cast<long>((p.x() - lo.x()) / cell), static_cast<long>((p.y() - lo.y()) / cell),
                                   static_cast<long>((p.z() - lo.z()) / cell)};
    };
    for (int i = 0; i < static_cast<int>(mesh.size()); ++i)
        grid[key(Eigen::Vector3d(mesh[i].x, mesh[i].y, mesh[i].z))].push_back(i);
    double worst = 0.0;
    for (const auto& v : points) {
        const Eigen::Vector3d p(v.x, v.y, v.z);
        double best = 1e30;
        // Searches cubic shells of cells outward from the point. Anything in shell r or beyond is
        // at least (r - 1) cells away, so the search stops once the best distance is no larger;
        // `best` is squared, hence the squared limit. A hit at half a cell in shell 0 still lets
        // shell 1 be searched (limit 0) but not shell 2 (0.25 against 1).
        for (int r = 0; r < 64 && best > (r - 1) * cell * (r - 1) * cell; ++r) {
            const auto k = key(p);
            for (long dx = -r; dx <= r; ++dx)
                for (long dy = -r; dy <= r; ++dy)
                    for (long dz = -r; dz <= r; ++dz) {
                        // Keeps only the cells on the surface of the cube, since the inner ones
                        // were searched at smaller r.
                        if (std::max({std::labs(dx), std::labs(dy), std::labs(dz)}) != r)
                            continue;
                        const auto it = grid.find({k[0] + dx, k[1] + dy, k[2] + dz});
                        if (it == grid.end())
                            continue;
                        for (int i : it->second)
                            best = std::min(best, (p - Eigen::Vector3d(mesh[i].x, mesh[i].y, mesh[i].z)).squaredNorm());
                    }
        }
        worst = std::max(worst, std::sqrt(best));
    }
    return diagonal > 0.0 ? worst / diagonal : 0.0;
}

// Returns the triangle count after subdivision, which the parent process needs for its memory
// figure per triangle.
int run_case(const Case& c)
{
    velund_test::Mesh mesh = velund_test::read_off(testdata::mesh_path(c.mesh));
    for (int s = 0; s < c.subdivisions; ++s)
        mesh = velund_test::subdivided(mesh);
    // The clock starts after reading and subdividing, so the time covers filling the engine and
    // its three stages.
    const auto start = std::chrono::steady_clock::now();
    Velund::Retopologizer engine;
    engine.set_vertex_count(static_cast<int>(mesh.V.cols()));
    for (int i = 0; i < mesh.V.cols(); ++i)
        engine.set_vertex(i, mesh.V(0, i), mesh.V(1, i), mesh.V(2, i));
    engine.set_face_count(static_cast<int>(mesh.F.cols()));
    for (int f = 0; f < mesh.F.cols(); ++f)
        engine.set_face(f, mesh.F(0, f), mesh.F(1, f), mesh.F(2, f));
    std::vector<Velund::Retopologizer::Vertex> used_vertices, positions;
    std::vector<int> used_triangles, quads;
    // `used_vertices` receives the mesh that the deviation is measured against, in place of the
    // input mesh.
    engine.preprocess(c.target, false, false, false, false, c.sat, nullptr, used_vertices, used_triangles);
    engine.compute_cross_field({});
    engine.compute_quads(nullptr, positions, quads);
    // Taken before the quality measures, so that their cost stays out of the time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Quality q = measure(quads, positions.size());
    const double deviation = surface_deviation(used_vertices, positions);
    // The figure in parentheses is quads over target: 4500 quads for a target of 5000 print as
    // 0.90.
    std::printf("%-10s x%d %6ld tris  target %6d  quads %6zu (%.2f)  %7.2f s  bad %d  non-manifold %d  "
                "boundary %d  irregular %d  deviation %.4f%s\n",
                c.mesh.c_str(), c.subdivisions, static_cast<long>(mesh.F.cols()), c.target, quads.size() / 4,
                static_cast<double>(quads.size() / 4) / c.target, seconds, q.bad_quads, q.non_manifold_edges,
                q.boundary_edges, q.irregular_vertices, deviation, c.sat ? "  (sat)" : "");
    // The child ends with _exit, which does not flush stdio, so without this the line could be
    // lost when the output is not a terminal.
    std::fflush(stdout);
    return static_cast<int>(mesh.F.cols());
}

// Runs the case in a child process and prints its peak resident memory.
void run_isolated(const Case& c)
{
    // The child has its own copy of memory, so its triangle count has to come back through a pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        // Stays 0 when the case throws; the parent then prints 0.0 KB per triangle.
        int triangles = 0;
        try {
            triangles = run_case(c);
        } catch (const std::exception& e) {
            std::printf("%-10s failed: %s\n", c.mesh.c_str(), e.what());
            std::fflush(stdout);
        }
        (void)!::write(channel[1], &triangles, sizeof triangles);
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has closed its own write end by now, so the read returns even if the child dies
    // without writing, and the count stays 0.
    int triangles = 0;
    (void)!::read(channel[0], &triangles, sizeof triangles);
    ::close(channel[0]);
    int status = 0;
    // wait4 fills this with the usage of that one child, so an earlier, larger case does not show
    // in the figure.
    struct rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Linux gives ru_maxrss in kilobytes.
    const double peak_kb = static_cast<double>(usage.ru_maxrss);
    std::printf("%-10s    peak memory %.1f MB, %.2f KB per input triangle\n", "", peak_kb / 1024.0,
                triangles > 0 ? peak_kb / triangles : 0.0);
    // The next fork copies any text still in the buffer, and that child would print it a second
    // time.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Case> cases;
    if (argc >= 3) {
        // A third argument starting with '-' is not a number of subdivisions, so `bunny00 5000
        // --sat` means none, with sat switched on by the loop below.
        Case c{argv[1], std::atoi(argv[2]), argc >= 4 && argv[3][0] != '-' ? std::atoi(argv[3]) : 0, false};
        for (int i = 3; i < argc; ++i)
            c.sat = c.sat || std::strcmp(argv[i], "--sat") == 0;
        cases.push_back(c);
    } else {
        cases = {{"bunny00", 5000, 0}, {"bunny00", 5000, 2}, {"bunny00", 20000, 2},
                 {"armadillo", 5000, 2}, {"armadillo", 20000, 2}};
    }
    for (const Case& c : cases)
        run_isolated(c);
    return 0;
}
