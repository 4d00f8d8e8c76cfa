// remesh-eval: evaluates a remeshing engine of rtk-remesh over the closed manifold meshes of the test
// data. For every mesh and target it runs the driver (pure-quad, or with --mode quad-dominant without
// --pure-quad), then prints one row: faces, quad share,
// irregular vertices (and those of the reference engine's run, with --reference), non-manifold elements
// and boundary edges, components, Euler characteristic (output/input), faces flipped against the input
// surface (a face whose normal points against the sum of the input's normals at its corners: the normal
// of the input triangle nearest to the corner, or at a corner on an input edge or vertex the mean normal
// there; where those normals cancel, as across a rim or a crease, the sum of the normals nearest to a grid
// of points of the face when those agree), symmetric Hausdorff and mean distance relative to the input's bounding-box diagonal, and the
// engine's time.
//
//   remesh-eval [--engine NAME] [--reference NAME] [--targets 1000,5000,20000] [--meshes a,b,...]
//               [--max-input-faces N] [--threads T] [--mesh-dir DIR] [--work-dir DIR] [--driver PATH]
//               [--switches a,b,...] [--max-flipped P] [--max-hausdorff P] [--max-mean P]
//               [--face-tolerance P] [--keep-output yes] [--list-flipped yes] [--jobs J]
//               [--mode pure-quad|quad-dominant]
//
// With --reference, the reference engine's run of each counted mesh and target is measured too: its
// irregular vertices stand beside the engine's, and its Hausdorff and mean distance (ref_haus%,
// ref_mean%) close the row, so that a distance goal the reference misses as well shows as such.
//
// NAME is any engine of the driver (ostara, velund, verrix). --switches passes each listed driver switch
// on, for the Velund engine sat, adaptive, sharp and boundaries (--switches sat,sharp runs --sat --sharp);
// the reference engine runs with none. A switch of the form name=value passes the option with its value
// (--switches hard-edges=40 runs Verrix with --hard-edges 40).
// --keep-output yes leaves each run's output (MESH-TARGET.obj, and MESH-TARGET-REFERENCE.obj) in the work
// folder for inspection. --list-flipped yes follows each row with one line per flipped face of the
// engine's run, "  flipped face MESH TARGET FACE": the face's 0-based index in the output's face list
// (the order of the OBJ's f lines), and " undecided" after it for a face over a part thinner than
// itself; with --keep-output the face can be looked up in the kept OBJ. --jobs J runs up to J driver processes at once (default 1); the rows still come
// in mesh and target order. With --threads T each process uses at most T threads.
//
// Goals counted in the summary over the successful runs of one-piece meshes (P in percent): no
// non-manifold element or boundary edge, at most --max-flipped flipped faces (default 0.1), Hausdorff at
// most --max-hausdorff (default 1.5) and mean distance at most --max-mean (default 0.2) of the diagonal,
// faces within --face-tolerance of the target (default 10), and with --reference no more irregular
// vertices than the reference's run; then one piece, the input's Euler characteristic and quads only,
// with the runs whose Euler characteristic changed; averages of the Hausdorff, mean distance and flipped
// share over all runs compare configurations as a whole; per target, the runs without any flipped face,
// and the flipped faces whose side the input surface does not tell (over a part thinner than the face,
// where the normals at its corners and over its area both cancel) with the runs that have no other.
//
// Listed apart, outside the goals: runs that the engine's import refused (the adapter's set_input_mesh
// failing, for example Verrix's error 10 for several components), and the closed manifold meshes
// of several components, which are run but not held to one-piece goals. Exit code 0 when no counted run
// failed, 1 otherwise, 2 for bad options.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "surface_distance.hh"

#include "run_program.hh"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// A non-negative percentage, written in the "C" locale.
std::optional<double> parse_percent(const std::string& text)
{
    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value) || value < 0.0)
        return std::nullopt;
    return value;
}

remesh::QuadMesh as_faces(const remesh::TriangleMesh& mesh)
{
    remesh::QuadMesh faces;
    faces.vertices.resize(mesh.vertices.size());
    for (const auto& t : mesh.triangles)
        faces.faces.push_back({t[0], t[1], t[2], t[2]});
    return faces;
}

bool closed_manifold(const remesh::MeshStructure& s)
{
    return s.boundary_edges == 0 && s.non_manifold_elements() == 0 && s.degenerate_faces == 0 &&
           s.unused_vertices == 0 && s.faces > 0;
}

struct Goals
{
    double max_flipped_percent = 0.1;
    double max_hausdorff_percent = 1.5;
    double max_mean_percent = 0.2;
    double face_tolerance_percent = 10.0;
};

// One run of the driver and what came out of it.
struct Run
{
    int exit_code = -1;
    std::string message;      // the driver's failure line of standard error (an engine may print around it)
    bool read = false;        // the output mesh was written and read back
    std::string reread_error; // why the driver's own reader refuses the output (empty when it reads it)
    remesh::QuadMesh output;
    double seconds = 0.0;
};

Run run_driver(const std::string& driver, const std::string& engine, const std::string& target, bool pure_quad,
               const std::vector<std::string>& switches, const std::string& threads, const fs::path& input,
               const fs::path& out, const fs::path& capture_stem, bool keep_output)
{
    std::vector<std::string> args = {"--engine", engine, "--faces", target};
    if (pure_quad)
        args.push_back("--pure-quad");
    if (!threads.empty()) {
        args.push_back("--threads");
        args.push_back(threads);
    }
    for (const std::string& name : switches) {
        // "name=value" passes an option with its value (hard-edges=40: --hard-edges 40).
        const std::size_t equals = name.find('=');
        args.push_back("--" + name.substr(0, equals));
        if (equals != std::string::npos)
            args.push_back(name.substr(equals + 1));
    }
    args.push_back(input.string());
    args.push_back(out.string());
    const remesh::ProgramResult r = remesh::run_program(driver, args, capture_stem.string());
    Run run;
    run.exit_code = r.exit_code;
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n')
        err.pop_back();
    // The driver's failure line starts with "<engine>: "; an engine message may run over more lines after it
    // (Verrix adds a remeshing hint), so the last such line is the message, else the last line.
    run.message = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = std::min(err.find('\n', start), err.size());
        if (err.compare(start, engine.size() + 2, engine + ": ") == 0)
            run.message = err.substr(start, end - start);
        start = end + 1;
    }
    std::string error;
    run.read = r.exit_code == 0 && remesh::read_quad_obj(out.string(), run.output, error);
    if (r.exit_code == 0 && !run.read)
        run.message = error;
    // The output must also be a valid input of the driver: its reader refuses repeated triangles.
    remesh::TriangleMesh reread;
    if (run.read && !remesh::read_triangle_mesh(out.string(), reread, run.reread_error) && run.reread_error.empty())
        run.reread_error = "refused";
    run.seconds = remesh::json_number(r.out, "seconds");
    if (!keep_output)
        fs::remove(out);
    return run;
}

// Whether a failed run is the engine's import refusing the mesh: "<engine>: set_input_mesh failed with ...".
bool import_refused(const Run& run)
{
    const std::size_t colon = run.message.find(": ");
    return run.exit_code == 1 && colon != std::string::npos &&
           run.message.compare(colon, 35, ": set_input_mesh failed with error ") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string engine = "ostara", reference, threads, driver = RTK_REMESH_PROGRAM;
    std::vector<std::string> targets = {"1000", "5000", "20000"}, only, switches;
    std::size_t max_input_faces = 0, jobs = 1;
    bool keep_output = false, list_flipped = false, pure_quad = true;
    Goals goals;
    fs::path mesh_dir = REMESH_EVAL_MESH_DIR, work = fs::temp_directory_path() / ("remesh-eval-" + std::to_string(getpid()));
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "remesh-eval: " << a << " needs a value" << std::endl;
            return 2;
        }
        const std::string v = argv[i + 1];
        auto percent = [&](double& goal) {
            const auto p = parse_percent(v);
            if (p)
                goal = *p;
            return p.has_value();
        };
        bool ok = true;
        const char* wanted = "a percentage of 0 or more";
        if (a == "--engine")
            engine = v;
        else if (a == "--reference")
            reference = v;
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
        else if (a == "--mode") {
            ok = v == "pure-quad" || v == "quad-dominant";
            pure_quad = v == "pure-quad";
            wanted = "pure-quad or quad-dominant";
        }
        else if (a == "--jobs") {
            const auto r = std::from_chars(v.data(), v.data() + v.size(), jobs);
            ok = r.ec == std::errc() && r.ptr == v.data() + v.size() && jobs >= 1;
            wanted = "a whole number of 1 or more";
        } else if (a == "--keep-output")
            keep_output = v == "yes";
        else if (a == "--list-flipped")
            list_flipped = v == "yes";
        else if (a == "--max-flipped")
            ok = percent(goals.max_flipped_percent);
        else if (a == "--max-hausdorff")
            ok = percent(goals.max_hausdorff_percent);
        else if (a == "--max-mean")
            ok = percent(goals.max_mean_percent);
        else if (a == "--face-tolerance")
            ok = percent(goals.face_tolerance_percent);
        else {
            std::cerr << "remesh-eval: unknown option " << a << std::endl;
            return 2;
        }
        if (!ok) {
            std::cerr << "remesh-eval: " << a << " needs " << wanted << ", not '" << v << "'" << std::endl;
            return 2;
        }
    }
    fs::create_directories(work);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(mesh_dir))
        if (entry.path().extension() == ".off")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    // The meshes taken, then one task per mesh and target, run by up to `jobs` workers.
    struct Input
    {
        std::string name;
        fs::path file;
        remesh::TriangleMesh mesh;
        remesh::MeshStructure structure;
    };
    std::vector<Input> inputs;
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end())
            continue;
        Input in{name, file, {}, {}};
        std::string error;
        if (!remesh::read_triangle_mesh(file.string(), in.mesh, error))
            continue;
        in.structure = remesh::measure_structure(as_faces(in.mesh));
        if (!closed_manifold(in.structure))
            continue;
        if (max_input_faces && in.mesh.triangles.size() > max_input_faces)
            continue;
        inputs.push_back(std::move(in));
    }
    const bool compare = !reference.empty();
    struct Task
    {
        const Input* input = nullptr;
        std::string target;
        Run run;
        std::optional<Run> reference; // run when the engine's run is counted and succeeded
        remesh::MeshStructure structure;
        remesh_eval::SurfaceComparison comparison, reference_comparison;
        bool done = false;
    };
    std::vector<Task> tasks;
    for (const Input& in : inputs)
        for (const std::string& target : targets)
            tasks.push_back(Task{&in, target, {}, std::nullopt, {}, {}, {}, false});
    auto perform = [&](std::size_t index) {
        Task& task = tasks[index];
        const Input& in = *task.input;
        const std::string stem = in.name + "-" + task.target;
        const fs::path capture = work / ("driver-" + std::to_string(index));
        task.run = run_driver(driver, engine, task.target, pure_quad, switches, threads, in.file, work / (stem + ".obj"),
                              capture, keep_output);
        if (!task.run.read || import_refused(task.run))
            return;
        task.structure = remesh::measure_structure(task.run.output);
        if (in.structure.components != 1)
            return;
        if (compare) {
            task.reference = run_driver(driver, reference, task.target, pure_quad, {}, threads, in.file,
                                        work / (stem + "-" + reference + ".obj"), capture, keep_output);
            if (task.reference->read)
                task.reference_comparison = remesh_eval::compare_surfaces(in.mesh, task.reference->output);
        }
        task.comparison = remesh_eval::compare_surfaces(in.mesh, task.run.output);
    };

    std::printf("%-24s %7s %7s %7s %6s %7s %6s %8s %5s %9s %7s %8s %8s %8s%s\n", "mesh", "target", "faces", "quads%",
                "irreg", compare ? "ref_irr" : "", "nonman", "rep/deg/v2", "parts", "euler", "flip%", "haus%", "mean%",
                "seconds", compare ? " ref_haus% ref_mean%" : "");
    std::fflush(stdout);
    std::size_t runs = 0, failures = 0, goal_nonmanifold = 0, goal_flip = 0, goal_haus = 0, goal_mean = 0;
    std::size_t goal_faces = 0, goal_irregular = 0, compared = 0, reference_failures = 0;
    std::size_t reference_haus = 0, reference_mean = 0; // runs where the reference met the distance goals
    std::size_t goal_one_piece = 0, goal_euler = 0, goal_all_quads = 0;
    std::vector<std::string> euler_changed, refused, several_components, not_read_back;
    std::size_t goal_valid_faces = 0, goal_topology = 0;
    std::vector<double> hausdorffs;
    double worst_haus = 0, worst_mean = 0, worst_flip = 0, total_seconds = 0;
    double sum_haus = 0, sum_mean = 0, sum_flip = 0;
    // Per target: successful runs and those without any flipped face.
    std::vector<std::pair<std::size_t, std::size_t>> unflipped(targets.size());
    // Per target: flipped faces whose side the surface does not tell, and the runs whose every flipped
    // face is such a face.
    std::vector<std::pair<std::size_t, std::size_t>> undecided(targets.size());
    // Prints and counts one finished task; called in task order.
    auto report = [&](const Task& task) {
        const std::string& name = task.input->name;
        const std::string& target = task.target;
        const remesh::MeshStructure& in = task.input->structure;
        const Run& run = task.run;
        const std::string label = name + "@" + target;
        if (import_refused(run)) {
            refused.push_back(label + ": " + run.message);
            std::printf("%-24s %7s  refused by the import: %s\n", name.c_str(), target.c_str(), run.message.c_str());
            return;
        }
        if (in.components != 1) { // one closed surface in, one expected out: others are listed apart
            several_components.push_back(
                label + " (" + std::to_string(in.components) + " pieces in): " +
                (run.read ? std::to_string(task.structure.components) + " pieces out"
                          : "failed (exit " + std::to_string(run.exit_code) + "): " + run.message));
            return;
        }
        ++runs;
        if (!run.read) {
            ++failures;
            std::printf("%-24s %7s  failed (exit %d): %s\n", name.c_str(), target.c_str(), run.exit_code,
                        run.message.c_str());
            return;
        }
        const remesh::MeshStructure& s = task.structure;
        std::string reference_irregular, reference_distances;
        if (task.reference) {
            if (task.reference->read) {
                const std::size_t r = remesh::measure_structure(task.reference->output).irregular_vertices;
                reference_irregular = std::to_string(r);
                ++compared;
                goal_irregular += s.irregular_vertices <= r ? 1 : 0;
                const remesh_eval::SurfaceComparison& rc = task.reference_comparison;
                char text[64];
                std::snprintf(text, sizeof(text), " %9.3f %9.4f", 100.0 * rc.hausdorff, 100.0 * rc.mean);
                reference_distances = text;
                reference_haus += 100.0 * rc.hausdorff <= goals.max_hausdorff_percent ? 1 : 0;
                reference_mean += 100.0 * rc.mean <= goals.max_mean_percent ? 1 : 0;
            } else {
                reference_irregular = "failed";
                ++reference_failures;
            }
        }
        const remesh_eval::SurfaceComparison& c = task.comparison;
        const double flip = s.faces ? 100.0 * double(c.flipped_faces) / double(s.faces) : 0.0;
        const std::string euler =
            std::to_string(s.euler_characteristic()) + "/" + std::to_string(in.euler_characteristic());
        const std::string defects = std::to_string(s.repeated_faces) + "/" + std::to_string(s.degenerate_faces) +
                                    "/" + std::to_string(s.valence_two_vertices);
        std::printf("%-24s %7s %7zu %7.2f %6zu %7s %6zu %10s %5zu %9s %7.3f %8.3f %8.4f %8.2f%s\n", name.c_str(),
                    target.c_str(), s.faces, s.faces ? 100.0 * double(s.quads) / double(s.faces) : 0.0,
                    s.irregular_vertices, reference_irregular.c_str(), s.non_manifold_elements() + s.boundary_edges,
                    defects.c_str(), s.components, euler.c_str(), flip, 100.0 * c.hausdorff, 100.0 * c.mean,
                    run.seconds, reference_distances.c_str());
        if (!run.reread_error.empty()) {
            std::printf("  not read back by the driver: %s\n", run.reread_error.c_str());
            not_read_back.push_back(label + ": " + run.reread_error);
        }
        if (list_flipped)
            for (const auto& f : c.flipped)
                std::printf("  flipped face %s %s %zu%s\n", name.c_str(), target.c_str(), f.face,
                            f.undecided ? " undecided" : "");
        goal_valid_faces += s.repeated_faces + s.degenerate_faces + s.valence_two_vertices == 0 ? 1 : 0;
        goal_topology += s.non_manifold_elements() == 0 && s.components == in.components &&
                                 s.euler_characteristic() == in.euler_characteristic() &&
                                 s.boundary_loops == in.boundary_loops
                             ? 1
                             : 0;
        hausdorffs.push_back(c.hausdorff);
        goal_one_piece += s.components == 1 ? 1 : 0;
        goal_all_quads += s.quads == s.faces ? 1 : 0;
        if (s.euler_characteristic() == in.euler_characteristic())
            ++goal_euler;
        else
            euler_changed.push_back(label);
        const double wanted = std::strtod(target.c_str(), nullptr);
        goal_faces += std::abs(double(s.faces) - wanted) <= goals.face_tolerance_percent / 100.0 * wanted ? 1 : 0;
        goal_nonmanifold += s.non_manifold_elements() + s.boundary_edges == 0 ? 1 : 0;
        goal_flip += flip <= goals.max_flipped_percent ? 1 : 0;
        for (std::size_t t = 0; t < targets.size(); ++t)
            if (targets[t] == target) {
                ++unflipped[t].second;
                unflipped[t].first += c.flipped_faces == 0 ? 1 : 0;
                undecided[t].first += c.undecided_flipped;
                undecided[t].second += c.flipped_faces > 0 && c.undecided_flipped == c.flipped_faces ? 1 : 0;
            }
        goal_haus += 100.0 * c.hausdorff <= goals.max_hausdorff_percent ? 1 : 0;
        goal_mean += 100.0 * c.mean <= goals.max_mean_percent ? 1 : 0;
        worst_haus = std::max(worst_haus, c.hausdorff);
        worst_mean = std::max(worst_mean, c.mean);
        worst_flip = std::max(worst_flip, flip);
        sum_haus += c.hausdorff;
        sum_mean += c.mean;
        sum_flip += flip;
        total_seconds += run.seconds;
    };

    // Workers take tasks in order; whoever finishes one prints every finished task not yet printed, in
    // order, and drops the meshes it no longer needs.
    std::mutex lock;
    std::size_t next_task = 0, next_report = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next_task == tasks.size())
                    return;
                index = next_task++;
            }
            perform(index);
            const std::lock_guard<std::mutex> guard(lock);
            tasks[index].done = true;
            for (; next_report < tasks.size() && tasks[next_report].done; ++next_report) {
                report(tasks[next_report]);
                tasks[next_report].run.output = {};
                if (tasks[next_report].reference)
                    tasks[next_report].reference->output = {};
            }
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t j = 1; j < std::min<std::size_t>(jobs, tasks.size()); ++j)
        workers.emplace_back(worker);
    worker();
    for (std::thread& t : workers)
        t.join();
    const std::size_t ok = runs - failures;
    std::printf("\nsummary: %zu runs, %zu failed; goals met: manifold %zu/%zu, flipped<=%g%% %zu/%zu, "
                "Hausdorff<=%g%% %zu/%zu, mean<=%g%% %zu/%zu, faces within %g%% %zu/%zu",
                runs, failures, goal_nonmanifold, ok, goals.max_flipped_percent, goal_flip, ok,
                goals.max_hausdorff_percent, goal_haus, ok, goals.max_mean_percent, goal_mean, ok,
                goals.face_tolerance_percent, goal_faces, ok);
    if (compare)
        std::printf(", irregular<=%s %zu/%zu (%s failed %zu; %s's own Hausdorff<=%g%% %zu/%zu, mean<=%g%% %zu/%zu)",
                    reference.c_str(), goal_irregular, compared, reference.c_str(), reference_failures,
                    reference.c_str(), goals.max_hausdorff_percent, reference_haus, compared, goals.max_mean_percent,
                    reference_mean, compared);
    std::printf("; worst Hausdorff %.3f%%, worst mean %.4f%%, worst flipped %.3f%%; engine time %.1f s\n",
                100 * worst_haus, 100 * worst_mean, worst_flip, total_seconds);
    const double measured = ok ? double(ok) : 1.0;
    std::printf("averages: Hausdorff %.3f%%, mean %.4f%%, flipped %.3f%%\n", 100 * sum_haus / measured,
                100 * sum_mean / measured, sum_flip / measured);
    double median_haus = 0.0;
    if (!hausdorffs.empty()) {
        std::sort(hausdorffs.begin(), hausdorffs.end());
        const std::size_t h = hausdorffs.size();
        median_haus = h % 2 ? hausdorffs[h / 2] : 0.5 * (hausdorffs[h / 2 - 1] + hausdorffs[h / 2]);
    }
    std::printf("median Hausdorff %.3f%%\n", 100 * median_haus);
    std::printf("valid polygons: no repeated or degenerate face and no interior vertex of valence 2 %zu/%zu; "
                "read back by the driver %zu/%zu; manifold with the input's pieces, Euler characteristic and "
                "boundary loops %zu/%zu\n",
                goal_valid_faces, ok, ok - not_read_back.size(), ok, goal_topology, ok);
    for (const std::string& run : not_read_back)
        std::printf("  not read back: %s\n", run.c_str());
    std::printf("without a flipped face:");
    for (std::size_t t = 0; t < targets.size(); ++t)
        std::printf("%s %s %zu/%zu", t ? "," : "", targets[t].c_str(), unflipped[t].first, unflipped[t].second);
    std::printf("\n");
    std::printf("flipped faces over parts thinner than themselves (counted above; normals cancel at the corners and over the area):");
    for (std::size_t t = 0; t < targets.size(); ++t)
        std::printf("%s %s %zu (the only flipped faces of %zu runs)", t ? "," : "", targets[t].c_str(),
                    undecided[t].first, undecided[t].second);
    std::printf("\n");
    std::printf("topology: one piece %zu/%zu, input's Euler characteristic %zu/%zu, all quads %zu/%zu\n",
                goal_one_piece, ok, goal_euler, ok, goal_all_quads, ok);
    for (const std::string& run : euler_changed)
        std::printf("  Euler characteristic changed: %s\n", run.c_str());
    std::printf("refused by the import (not counted): %zu\n", refused.size());
    for (const std::string& run : refused)
        std::printf("  %s\n", run.c_str());
    std::printf("meshes of several pieces (not counted): %zu\n", several_components.size());
    for (const std::string& run : several_components)
        std::printf("  %s\n", run.c_str());
    if (!keep_output)
        fs::remove(work);
    return failures == 0 ? 0 : 1;
}
