// Times IGM::ContinuousUVSanitizer::sanitize (and its verification pass) on the decimated copies of real
// meshes after an untimed relaxed stage and the core's preceding steps (anchors, feature-edge splits,
// feature paths, cut flags), and prints the size of its exact system: branch points, unknowns (corner pairs,
// translation pairs, scalar columns), rows and the grid magnitude M.
// Usage: bench_uv_sanitizer [mesh ...] (default: fandisk elephant bunny00).
#include "run_meshes.hh"
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"

#include "ParamFixtures.hh"
#include "SanitizerFixtures.hh"
#include "Shapes.hh"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace IGM;

double seconds_since(std::chrono::steady_clock::time_point _t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _t).count();
}

void run(const std::string& _name)
{
    TriMesh mesh = test::load_mesh(_name);
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();
    r.build_decimated_mesh();
    const int singularities = int(r.collect_singularities().size());
    auto t = std::chrono::steady_clock::now();
    test::SanitizerRun run = test::prepare_sanitizer(r, singularities);
    const double prepare_s = seconds_since(t);

    ContinuousUVSanitizer& s = *run.sanitizer;
    t = std::chrono::steady_clock::now();
    s.sanitize(run.paths);
    const double sanitize_s = seconds_since(t);
    t = std::chrono::steady_clock::now();
    const SanitizerReport report = s.verify();
    const double verify_s = seconds_since(t);

    const int corner_pairs = s.first_translation_column() / 2;
    const int translation_pairs = (s.columns() - s.first_translation_column()) / 2;
    std::size_t entries = 0;
    for (const auto& row : s.rows())
        entries += row.size();
    std::printf("%-10s %7zu vertices %7zu faces | %4zu paths, %4d branch points | unknowns: %5d corner pairs, %4d "
                "translation pairs, %5d columns | %5zu rows, %6zu entries | M %g | prepare %7.3f s | sanitize %7.3f s | "
                "verify %7.3f s (%zu corners, %zu interior edges, %zu mismatches)\n",
                _name.c_str(), r.decimated_mesh().n_vertices(), r.decimated_mesh().n_faces(), run.paths.size(),
                s.branch_point_count(), corner_pairs, translation_pairs, s.columns(), s.rows().size(), entries, s.grid(),
                prepare_s, sanitize_s, verify_s, report.corners, report.interior_edges, report.mismatches);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bench_rounding::run_meshes(argc, argv, run);
    return 0;
}
