// remesh-eval: evaluates a remeshing engine of rtk-remesh over the closed manifold meshes of the test
// data (one component each). For every mesh and target it runs the driver (pure-quad), then prints one
// row: faces, quad share, irregular vertices, non-manifold elements and boundary edges, components,
// Euler characteristic (output/input), faces flipped against the input surface, symmetric Hausdorff and
// mean distance relative to the input's bounding-box diagonal, and the engine's time.
//
//   remesh-eval [--engine NAME] [--targets 1000,5000,20000] [--meshes a,b,...] [--max-input-faces N]
//               [--threads T] [--mesh-dir DIR] [--work-dir DIR] [--driver PATH] [--switches a,b,...]
//               [--keep-output yes]
//
// NAME is any engine of the driver (ostara, velund). --switches passes each listed driver switch on, for
// the Velund engine sat, adaptive, sharp and boundaries (--switches sat,sharp runs --sat --sharp).
// --keep-output yes leaves each run's output (MESH-TARGET.obj) in the work folder for inspection.
//
// Goals checked in the summary: no non-manifold element or boundary edge, at most 0.1% flipped faces,
// Hausdorff at most 1.5% and mean distance at most 0.2% of the diagonal; then one piece, the input's
// Euler characteristic and quads only, with the runs whose Euler characteristic changed; averages of the
// Hausdorff, mean distance and flipped share over all runs compare configurations as a whole.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "surface_distance.hh"

#include "run_program.hh"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

bool closed_manifold(const remesh::TriangleMesh& mesh)
{
    remesh::QuadMesh as_quads;
    as_quads.vertices.resize(mesh.vertices.size());
    for (const auto& t : mesh.triangles)
        as_quads.faces.push_back({t[0], t[1], t[2], t[2]});
    const remesh::MeshStructure s = remesh::measure_structure(as_quads);
    return s.boundary_edges == 0 && s.non_manifold_elements() == 0 && s.degenerate_faces == 0 &&
           s.unused_vertices == 0 && !mesh.triangles.empty();
}

} // namespace

int main(int argc, char** argv)
{
    std::string engine = "ostara", threads, driver = RTK_REMESH_PROGRAM;
    std::vector<std::string> targets = {"1000", "5000", "20000"}, only, switches;
    std::size_t max_input_faces = 0;
    bool keep_output = false;
    fs::path mesh_dir = REMESH_EVAL_MESH_DIR, work = fs::temp_directory_path() / ("remesh-eval-" + std::to_string(getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--engine")
            engine = v;
        else if (a == "--targets")
            targets = split(v);
        else if (a == "--meshes")
            only = split(v);
        else if (a == "--max-input-faces")
            max_input_faces = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--threads")
            threads = v;
        else if (a == "--mesh-dir")
            mesh_dir = v;
        else if (a == "--work-dir")
            work = v;
        else if (a == "--driver")
            driver = v;
        else if (a == "--switches")
            switches = split(v);
        else if (a == "--keep-output")
            keep_output = v == "yes";
        else {
            std::cerr << "remesh-eval: unknown option " << a << std::endl;
            return 2;
        }
    }
    fs::create_directories(work);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(mesh_dir))
        if (entry.path().extension() == ".off")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::printf("%-24s %7s %7s %7s %6s %6s %5s %9s %7s %8s %8s %8s\n", "mesh", "target", "faces", "quads%", "irreg",
                "nonman", "parts", "euler", "flip%", "haus%", "mean%", "seconds");
    std::size_t runs = 0, failures = 0, goal_nonmanifold = 0, goal_flip = 0, goal_haus = 0, goal_mean = 0;
    std::size_t goal_one_piece = 0, goal_euler = 0, goal_all_quads = 0;
    std::vector<std::string> euler_changed;
    double worst_haus = 0, worst_mean = 0, worst_flip = 0, total_seconds = 0;
    double sum_haus = 0, sum_mean = 0, sum_flip = 0;
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end())
            continue;
        remesh::TriangleMesh input;
        std::string error;
        if (!remesh::read_triangle_mesh(file.string(), input, error) || !closed_manifold(input))
            continue;
        if (max_input_faces && input.triangles.size() > max_input_faces)
            continue;
        remesh::QuadMesh input_faces;
        input_faces.vertices.resize(input.vertices.size());
        for (const auto& t : input.triangles)
            input_faces.faces.push_back({t[0], t[1], t[2], t[2]});
        const remesh::MeshStructure in = remesh::measure_structure(input_faces);
        if (in.components != 1)
            continue; // one closed surface in, one expected out
        for (const std::string& target : targets) {
            const fs::path out = work / (name + "-" + target + ".obj");
            std::vector<std::string> args = {"--engine", engine, "--faces", target, "--pure-quad"};
            if (!threads.empty()) {
                args.push_back("--threads");
                args.push_back(threads);
            }
            for (const std::string& name : switches)
                args.push_back("--" + name);
            args.push_back(file.string());
            args.push_back(out.string());
            const remesh::ProgramResult r = remesh::run_program(driver, args, (work / "driver").string());
            ++runs;
            remesh::QuadMesh output;
            if (r.exit_code != 0 || !remesh::read_quad_obj(out.string(), output, error)) {
                ++failures;
                std::printf("%-24s %7s  failed (exit %d): %s\n", name.c_str(), target.c_str(), r.exit_code,
                            r.err.substr(0, r.err.find('\n')).c_str());
                continue;
            }
            const remesh::MeshStructure s = remesh::measure_structure(output);
            const remesh_eval::SurfaceComparison c = remesh_eval::compare_surfaces(input, output);
            const double seconds = remesh::json_number(r.out, "seconds");
            const double flip = s.faces ? 100.0 * double(c.flipped_faces) / double(s.faces) : 0.0;
            const std::string euler = std::to_string(s.euler_characteristic()) + "/" +
                                      std::to_string(in.euler_characteristic());
            std::printf("%-24s %7s %7zu %7.2f %6zu %6zu %5zu %9s %7.3f %8.3f %8.4f %8.2f\n", name.c_str(),
                        target.c_str(), s.faces, s.faces ? 100.0 * double(s.quads) / double(s.faces) : 0.0,
                        s.irregular_vertices, s.non_manifold_elements() + s.boundary_edges, s.components,
                        euler.c_str(), flip, 100.0 * c.hausdorff, 100.0 * c.mean, seconds);
            goal_one_piece += s.components == 1 ? 1 : 0;
            goal_all_quads += s.quads == s.faces ? 1 : 0;
            if (s.euler_characteristic() == in.euler_characteristic())
                ++goal_euler;
            else
                euler_changed.push_back(name + "@" + target);
            std::fflush(stdout);
            goal_nonmanifold += s.non_manifold_elements() + s.boundary_edges == 0 ? 1 : 0;
            goal_flip += flip <= 0.1 ? 1 : 0;
            goal_haus += c.hausdorff <= 0.015 ? 1 : 0;
            goal_mean += c.mean <= 0.002 ? 1 : 0;
            worst_haus = std::max(worst_haus, c.hausdorff);
            worst_mean = std::max(worst_mean, c.mean);
            worst_flip = std::max(worst_flip, flip);
            sum_haus += c.hausdorff;
            sum_mean += c.mean;
            sum_flip += flip;
            total_seconds += seconds;
            if (!keep_output)
                fs::remove(out);
        }
    }
    const std::size_t ok = runs - failures;
    std::printf("\nsummary: %zu runs, %zu failed; goals met: manifold %zu/%zu, flipped<=0.1%% %zu/%zu, "
                "Hausdorff<=1.5%% %zu/%zu, mean<=0.2%% %zu/%zu; worst Hausdorff %.3f%%, worst mean %.4f%%, "
                "worst flipped %.3f%%; engine time %.1f s\n",
                runs, failures, goal_nonmanifold, ok, goal_flip, ok, goal_haus, ok, goal_mean, ok, 100 * worst_haus,
                100 * worst_mean, worst_flip, total_seconds);
    const double measured = ok ? double(ok) : 1.0;
    std::printf("averages: Hausdorff %.3f%%, mean %.4f%%, flipped %.3f%%\n", 100 * sum_haus / measured,
                100 * sum_mean / measured, sum_flip / measured);
    std::printf("topology: one piece %zu/%zu, input's Euler characteristic %zu/%zu, all quads %zu/%zu\n",
                goal_one_piece, ok, goal_euler, ok, goal_all_quads, ok);
    for (const std::string& run : euler_changed)
        std::printf("  Euler characteristic changed: %s\n", run.c_str());
    if (!keep_output)
        fs::remove(work);
    return failures == 0 ? 0 : 1;
}
