// Benchmark of the T-spline approximation against the quad extraction in the same run. For each mesh and
// target quad count the engine computes the map once; then, repeated, the quad extraction at sample level 4
// (QuadMesh::Impl::extract), and on that quad mesh the approximation at the defaults (tolerances not set,
// two iterations) and with both tolerances 0.001 and 12 iterations, split into the surface build and the
// fitting loops. Prints the median seconds per stage, the ratios to the extraction and the added peak MiB.
// Usage: bench_tspline [repetitions] [--mesh NAME ...] [--quads N ...]
//   (default: 3 --mesh bunny00 --mesh fandisk --quads 1000 --quads 5000)
#include "Verrix/Base/Basic.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"
#include "test_data.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/TSplineConverter.hh"
#include "Platform/Process.hh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Verrix::Export::QuadMesh;
using namespace Verrix::Export::TSplineUtils;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _t) { return std::chrono::duration<double>(Clock::now() - _t).count(); }

// The vector is taken by value, so sorting leaves the caller's samples in run order. An even count
// gives the upper of the two middle values: {1, 2, 3, 4} reads index 2 and returns 3. An empty
// list gives 0.0.
double median(std::vector<double> _v)
{
    std::sort(_v.begin(), _v.end());
    return _v.empty() ? 0.0 : _v[_v.size() / 2];
}

// Results for one mesh and target count. The vectors gain one entry per repetition and are reduced
// by median, the peaks keep the largest repetition, and the counts hold the value of the last one.
struct Stages
{
    std::vector<double> extract, build_default, fit_default, build_tol, fit_tol;
    double peak_extract = 0, peak_default = 0, peak_tol = 0;
    int quads = 0;
    unsigned faces_default = 0, faces_tol = 0;
};

unsigned face_count(const kurvant::Surface& _s)
{
    // The raw surface pointer comes from the lock, so the lock has to stay in scope until the
    // query has returned.
    const kurvant::ChainLock lock(_s);
    return kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE);
}

// Appends one sample to _build and one to _fit, so both lists stay in step with the repetitions.
// _peak only grows, and it spans both stages because the counter is not reset between them.
void approximate_timed(const QuadMesh::Impl& _quads, double _tolerance, int _iterations, std::vector<double>& _build,
                       std::vector<double>& _fit, double& _peak, unsigned& _faces)
{
    kurvant::VersionTag version{};
    kurvant_currentBehaviorVersion(&version);
    Platform::reset_peak_resident();
    // Read right after the reset, this is the level already resident, with the quad mesh loaded;
    // subtracting it leaves what the approximation adds.
    const double before = Platform::peak_resident_mib();
    auto t = Clock::now();
    QuadMeshToTSpline converter(_quads, 3, version);
    _build.push_back(seconds_since(t));
    t = Clock::now();
    // The same tolerance and iteration limit are passed twice, so both fitting loops run under
    // equal settings. The converter must still be alive here, since the fit works on its impl.
    const kurvant::Surface s = fit_loops(converter.impl(), _tolerance, _iterations, _tolerance, _iterations);
    _fit.push_back(seconds_since(t));
    _peak = std::max(_peak, Platform::peak_resident_mib() - before);
    _faces = face_count(s);
}

// Import without stitching, curvature directions (regularity 0.5), cross field, map for the target (10%).
bool run_to_map(const std::string& _mesh, int _faces, Verrix::Basic& _basic)
{
    std::vector<double> coords;
    std::vector<unsigned> indices;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path(_mesh).c_str(), coords, indices);
    // Positions are narrowed to float, which is why the stride passed to setup is 3 *
    // sizeof(float), 12 bytes per vertex.
    std::vector<float> positions(coords.begin(), coords.end());
    std::vector<int> triangles(indices.begin(), indices.end());
    Verrix::Import::TriangleMesh import;
    import.set_stitch_boundary_on(false);
    if (!import.setup(int(positions.size() / 3), 3 * int(sizeof(float)), positions.data(), int(triangles.size() / 3),
                      triangles.data())
             .ok())
        return false;
    // Reached only after a successful setup; the imported mesh passes to _basic, and the later
    // steps modify it there.
    _basic.reset(import.release());
    Verrix::DirectionField::Curvature::Setup setup(_basic.modify());
    // The chain stops at the first failure, so commit runs only once prepare and the regularity
    // have succeeded.
    if (!setup.prepare().ok() || !setup.set_regularity(0.5).ok() || !setup.commit().ok())
        return false;
    if (!_basic.cross_field_compute(0.0).ok())
        return false;
    Verrix::Map::Compute map(_basic.modify());
    // The tolerance is an integer division: a target of 5000 allows 500 faces, and a target below
    // 10 allows 0.
    return map.prepare().ok() && map.set_target_face_number(_faces).ok() &&
           map.set_target_face_number_tolerance(_faces / 10).ok() && map.commit().ok();
}

} // namespace

int main(int _argc, char** _argv)
{
    int repetitions = 3;
    std::vector<std::string> meshes;
    std::vector<int> counts;
    // An option consumes the argument after it. Anything else is read as the repetition count,
    // where text or 0 becomes 1.
    for (int i = 1; i < _argc; ++i) {
        if (!std::strcmp(_argv[i], "--mesh") && i + 1 < _argc)
            meshes.push_back(_argv[++i]);
        else if (!std::strcmp(_argv[i], "--quads") && i + 1 < _argc)
            counts.push_back(std::atoi(_argv[++i]));
        else
            repetitions = std::max(1, std::atoi(_argv[i]));
    }
    if (meshes.empty())
        meshes = {"bunny00", "fandisk"};
    if (counts.empty())
        counts = {1000, 5000};
    std::printf("%-10s %6s %6s | %9s | %9s %9s %7s | %9s %9s %7s %7s\n", "mesh", "target", "quads", "extract s",
                "build s", "fit s", "x extr", "build s", "fit s", "x extr", "faces");
    std::printf("%-10s %6s %6s | %9s | %27s | %35s\n", "", "", "", "", "defaults", "tolerance 0.001, 12 iterations");
    for (const std::string& mesh : meshes)
        for (int count : counts) {
            // Each mesh and target pair starts from an empty state; its repetitions then share the
            // one computed map, whose cost is not in the timings.
            Verrix::Basic basic;
            if (!run_to_map(mesh, count, basic)) {
                std::printf("%-10s %6d: no map\n", mesh.c_str(), count);
                continue;
            }
            Stages st;
            for (int r = 0; r < repetitions; ++r) {
                // A new quad mesh per repetition makes each extraction start from scratch.
                auto quads = QuadMesh::Impl::create(Verrix::work_mesh_of(basic.query()));
                quads->set_sample_level(4);
                Platform::reset_peak_resident();
                const double before = Platform::peak_resident_mib();
                const auto t = Clock::now();
                quads->extract();
                st.extract.push_back(seconds_since(t));
                st.peak_extract = std::max(st.peak_extract, Platform::peak_resident_mib() - before);
                st.quads = quads->quad_number();
                approximate_timed(*quads, -1, 2, st.build_default, st.fit_default, st.peak_default, st.faces_default);
                approximate_timed(*quads, 0.001, 12, st.build_tol, st.fit_tol, st.peak_tol, st.faces_tol);
            }
            const double e = median(st.extract);
            // Medians are taken per stage and then added, which can differ from the median of the
            // totals: builds {1, 2, 9} with fits {5, 1, 1} give 2 + 1 = 3, while the totals 6, 3,
            // 10 have median 6.
            const double d = median(st.build_default) + median(st.fit_default);
            const double k = median(st.build_tol) + median(st.fit_tol);
            std::printf("%-10s %6d %6d | %9.3f | %9.3f %9.3f %7.2f | %9.3f %9.3f %7.2f %7u\n", mesh.c_str(), count,
                        st.quads, e, median(st.build_default), median(st.fit_default), d / e, median(st.build_tol),
                        median(st.fit_tol), k / e, st.faces_tol);
            std::printf("%-10s %6s %6s | peak MiB: extraction %.1f, defaults %.1f, tolerance %.1f\n", "", "", "",
                        st.peak_extract, st.peak_default, st.peak_tol);
            // Shows finished rows at once when output goes to a file or pipe, as the next pair may
            // run for long.
            std::fflush(stdout);
        }
    return 0;
}
