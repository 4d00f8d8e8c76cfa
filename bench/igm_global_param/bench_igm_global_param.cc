// Times the global parametrization on real meshes, each stage in a child process of its own so that its
// peak memory is its own: the cross-field solve as bench_cross_field runs it (baseline), the relaxed stage
// after that solve, and the default parametrization optimizer from an integer start made of the relaxed
// problem's mixed-integer quadratic solve (made flip-free first by the interior-point solver with lazy
// anti-flip rows). Prints time and peak memory per 1k triangles and the frame energy of the relaxed
// stage's terms for the plain continuous solve (equalities only), the relaxed result and the integer result.
// Usage: bench_igm_global_param [--uv DIR] [mesh[:levels] ...] (default: fandisk bunny00 bunny00:1).
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Test/Options.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/LoopT.hh>

#include "../cross_field/child_process.hh"
#include "ParamFixtures.hh"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace IGM;

// The child's copy goes back to the parent as raw bytes (an address and a size), so this must stay
// plain data. Text is kept in fixed arrays because a std::string would carry a pointer into the
// child's memory.
struct Result
{
    double seconds = 0.0;
    int faces = 0;
    // The table's flips column is the sum of these two.
    int flipped = 0, degenerate = 0;
    int ok = 0;
    double energy_plain = 0.0, energy_relaxed = 0.0, energy_integer = 0.0;
    int plain_flipped = 0;
    // When not empty, this text replaces the timing row of its stage.
    char note[160] = {};
    // Printed as an extra row; it does not suppress the timing row.
    char collision[200] = {};
};

// Set while main reads the options, before a child is started; empty turns the export off.
std::string uv_dir;

// Each Loop level splits a triangle into four, so 1,000 faces become 16,000 after two levels. An
// unreadable mesh throws std::runtime_error, which the handlers for Base::Error in run do not
// catch.
TriMesh load(const std::string& _name, int _levels)
{
    TriMesh mesh;
    make_status(mesh);
    if (!OpenMesh::IO::read_mesh(mesh, testdata::mesh_path(_name).string()))
        throw std::runtime_error("cannot read " + _name);
    if (_levels > 0) {
        OpenMesh::Subdivider::Uniform::LoopT<TriMesh> loop;
        loop.attach(mesh);
        loop(std::size_t(_levels));
        loop.detach();
        mesh.garbage_collection();
    }
    return mesh;
}

double seconds_since(std::chrono::steady_clock::time_point _t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _t).count();
}

// Coordinates are stored per halfedge and may differ on the two sides of a cut, so each triangle
// gets three vertices of its own instead of shared ones. OBJ indices start at 1: the first face is
// 1 2 3, the second 4 5 6.
void write_uv(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, const std::string& _file)
{
    std::ofstream out(_file);
    int n = 0;
    for (FH f : _mesh.faces()) {
        for (HH h : _mesh.fh_range(f))
            out << "v " << _mesh.property(_uv, h)[0] << " " << _mesh.property(_uv, h)[1] << " 0\n";
        out << "f " << n + 1 << " " << n + 2 << " " << n + 3 << "\n";
        n += 3;
    }
}

// Checks the coordinates that _p holds at the moment of the call, so it has to run before another
// solve replaces them.
void defects(TriMesh& _mesh, Parametrization& _p, int& _flipped, int& _degenerate)
{
    const test::RelaxedReport r = test::check_relaxed(_mesh, _p.uv, _p.field(), _p.cutpaths);
    _flipped = r.flipped;
    _degenerate = r.degenerate;
}

// stage 0: cross field; 1: relaxed stage; 2: default optimize from the integer start.
int run(const std::string& _name, int _levels, int _stage, Result& _r)
{
    TriMesh mesh = load(_name, _levels);
    _r.faces = int(mesh.n_faces());
    const std::string label = _name + (_levels ? "_s" + std::to_string(_levels) : "");
    // Loading and subdivision are left out of the time. For the cross field the clock runs on from
    // here and so includes marking the sharp edges; the other two stages restart it just before
    // their own solve.
    auto start = std::chrono::steady_clock::now();
    if (_stage == 0) {
        test::mark_sharp_edges(mesh, 60.0);
        CrossField cf(mesh, 4.0);
        cf.set_feature_constraints();
        cf.max_corrective_solves = 0;
        _r.ok = cf.compute_mixed_integer(CrossField::DIRECT);
        _r.seconds = seconds_since(start);
        return 0;
    }
    // The later stages need a cross field of their own, since each runs in a separate process and
    // cannot use the result of stage 0.
    test::prepare_cross_field(mesh, 60.0);
    Parametrization p(mesh);
    test::configure_as_map_computation(p, mesh);
    try {
        if (_stage == 1) {
            start = std::chrono::steady_clock::now();
            p.relaxed_global_parametrization();
            _r.seconds = seconds_since(start);
            // The relaxed map has to be measured and written out now, because the plain solve
            // below puts its own map in the same place.
            defects(mesh, p, _r.flipped, _r.degenerate);
            _r.energy_relaxed = test::frame_energy(mesh, p);
            if (!uv_dir.empty())
                write_uv(mesh, p.uv, uv_dir + "/" + label + "_relaxed.obj");
            // This solve is the reference for the energy ratio and is not timed. Its flips go to
            // plain_flipped, so the flips column keeps describing the relaxed map; its degenerate
            // count is dropped.
            test::quadratic_solve(mesh, p, false);
            int degenerate = 0;
            defects(mesh, p, _r.plain_flipped, degenerate);
            _r.energy_plain = test::frame_energy(mesh, p);
            _r.ok = 1;
            return 0;
        }
        // With true the solve is the mixed-integer one, which supplies the integer start that the
        // rest of this stage works on.
        test::quadratic_solve(mesh, p, true);
        {
            const auto collisions = test::rounding_collisions(mesh, p.uv, p.cutpaths, p.field());
            if (!collisions.empty()) {
                // Only the first collision is described, next to the total number; snprintf cuts
                // the text to fit the array.
                const test::RoundingCollision& c = collisions.front();
                std::snprintf(_r.collision, sizeof _r.collision,
                              "%zu rounding collision(s), e.g. vertices %d (index %g) and %d (index %g), %d edges "
                              "apart, both at (%g, %g)",
                              collisions.size(), c.a, p.field().stored_index(VH(c.a)), c.b,
                              p.field().stored_index(VH(c.b)), c.hops, c.uv[0], c.uv[1]);
            }
        }
        {
            // These options are global, so they are switched for the flip-free pass and must be
            // set back before the timed optimizer runs. Otherwise the measurement would be of the
            // interior-point solver again.
            Options::ffr_compute_with_ipopt = true;
            Options::ffr_compute_with_lazy_anti_flip_constraints = true;
            Options::ffr_compute_with_log_barrier = false;
            try {
                // The optimizer is given the mesh and not p: the start reaches it, and its result
                // reaches the checks below, as properties stored on the mesh.
                ParametrizationOptimizer flip_free(mesh);
                flip_free.optimize();
            } catch (const Base::Error& e) {
                // Returning 0 with a note makes main print the reason in place of a timing; ok
                // stays 0, which also leaves out the integer energy line.
                std::snprintf(_r.note, sizeof _r.note, "flip-free start failed: error %d %s", e.code, e.what());
                return 0;
            }
            Options::ffr_compute_with_ipopt = false;
            Options::ffr_compute_with_lazy_anti_flip_constraints = false;
            Options::ffr_compute_with_log_barrier = true;
        }
        ParametrizationOptimizer opt(mesh);
        // Neither the mixed-integer solve nor the flip-free pass counts towards the time of this
        // stage.
        start = std::chrono::steady_clock::now();
        opt.optimize();
        _r.seconds = seconds_since(start);
        defects(mesh, p, _r.flipped, _r.degenerate);
        _r.energy_integer = test::frame_energy(mesh, p);
        if (!uv_dir.empty())
            write_uv(mesh, p.uv, uv_dir + "/" + label + "_integer.obj");
        _r.ok = 1;
    } catch (const Base::Error& e) {
        // A solver error becomes a note and the child still ends normally, so main does not count
        // it as a failure.
        std::snprintf(_r.note, sizeof _r.note, "error %d %s", e.code, e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, int>> meshes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--uv") && i + 1 < argc) {
            uv_dir = argv[++i];
            continue;
        }
        std::string a = argv[i];
        // "bunny00:1" splits into the name bunny00 and level 1. Without a colon, find gives npos,
        // substr then keeps the whole text and the level is 0.
        const auto colon = a.find(':');
        meshes.emplace_back(a.substr(0, colon), colon == std::string::npos ? 0 : std::stoi(a.substr(colon + 1)));
    }
    if (meshes.empty())
        meshes = {{"fandisk", 0}, {"bunny00", 0}, {"bunny00", 1}};
    const char* stages[3] = {"cross field", "relaxed", "optimize"};
    std::printf("%-12s %-12s %8s %10s %12s %14s %14s %6s\n", "mesh", "stage", "faces", "time [s]", "peak [MB]",
                "ms / 1k tri", "KB peak / tri", "flips");
    int failures = 0;
    // Only the mesh just before is remembered, so the growth line appears when two runs of the
    // same name follow each other directly, as with bunny00 bunny00:1.
    std::string previous_name;
    double previous_ms_per_tri[3] = {0.0, 0.0, 0.0};
    int previous_faces = 0;
    for (const auto& [name, levels] : meshes) {
        const std::string label = name + (levels ? ":" + std::to_string(levels) : "");
        Result results[3];
        for (int stage = 0; stage < 3; ++stage) {
            Result& r = results[stage];
            long peak = 0;
            // The lambda fills r in the child; passing its address and size brings the contents
            // back to this process. The peak is in kilobytes.
            const bool ok = bench_child::run_in_child([&] { return run(name, levels, stage, r); }, &r, sizeof r, &peak);
            if (!ok) {
                std::printf("%-12s %-12s failed\n", label.c_str(), stages[stage]);
                ++failures;
                continue;
            }
            if (r.collision[0])
                std::printf("%-12s %-12s integer start: %s\n", label.c_str(), stages[stage], r.collision);
            if (r.note[0]) {
                std::printf("%-12s %-12s %8d  %s\n", label.c_str(), stages[stage], r.faces, r.note);
                continue;
            }
            // The factor 1e6 turns seconds per face into milliseconds per 1,000 triangles: 2 s for
            // 10,000 faces gives 200.
            std::printf("%-12s %-12s %8d %10.3f %12.1f %14.3f %14.3f %6d\n", label.c_str(), stages[stage], r.faces,
                        r.seconds, peak / 1024.0, 1e6 * r.seconds / r.faces, double(peak) / r.faces,
                        r.flipped + r.degenerate);
        }
        // The same mesh subdivided: growth of the time per triangle from the coarser run.
        if (name == previous_name && previous_faces > 0)
            for (int stage = 0; stage < 3; ++stage)
                if (previous_ms_per_tri[stage] > 0.0 && results[stage].seconds > 0.0)
                    std::printf("%-12s %-12s time per triangle %d -> %d triangles: x %.2f (goal: at most 1.5)\n",
                                label.c_str(), stages[stage], previous_faces, results[stage].faces,
                                (results[stage].seconds / results[stage].faces) / previous_ms_per_tri[stage]);
        // Saved after the comparison above, which still needs the former mesh's values. If the
        // cross-field stage gave no face count, the next comparison is skipped.
        previous_name = name;
        previous_faces = results[0].faces;
        // Zero marks a stage without a time, and the next comparison passes over it.
        for (int stage = 0; stage < 3; ++stage)
            previous_ms_per_tri[stage] = results[stage].seconds > 0.0 ? results[stage].seconds / results[stage].faces : 0.0;
        // Both times must be positive, which also keeps the division from having a zero below.
        if (results[0].seconds > 0.0 && results[1].seconds > 0.0)
            std::printf("%-12s relaxed / cross-field time: %.2f (goal: at most 10)\n", label.c_str(),
                        results[1].seconds / results[0].seconds);
        // The energies are filled in only when the relaxed stage ran to its end, so ok guards the
        // ratio. A relaxed energy of 5 against a plain one of 4 prints 1.250.
        if (results[1].ok)
            std::printf("%-12s frame energy: plain continuous %.6g (%d flipped), relaxed %.6g (ratio %.3f)\n",
                        label.c_str(), results[1].energy_plain, results[1].plain_flipped, results[1].energy_relaxed,
                        results[1].energy_relaxed / results[1].energy_plain);
        // The integer energy comes from stage 2 and the two it is compared with from stage 1, so
        // both stages must have finished.
        if (results[1].ok && results[2].ok)
            std::printf("%-12s frame energy: integer %.6g (ratio to relaxed %.3f, to plain %.3f)\n", label.c_str(),
                        results[2].energy_integer, results[2].energy_integer / results[1].energy_relaxed,
                        results[2].energy_integer / results[1].energy_plain);
    }
    // Counts the stages whose child failed; a stage that ended with a note leaves the exit code at
    // 0.
    return failures == 0 ? 0 : 1;
}
