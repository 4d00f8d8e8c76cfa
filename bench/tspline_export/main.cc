// Benchmark of the T-spline export through the exported interface: per mesh and target quad count, each case
// in a process of its own (the program starts itself), after the map is computed:
//   quads     Export::QuadMesh::extract + save to OBJ (the reference the goals compare with)
//   defaults  Export::TSpline::build + save at the defaults, then the file read back by the kernel's reader
//   tolerance the same with both tolerances 0.001 and 12 iterations
// Prints one line per case: wall seconds of the export (and of the read-back), the process CPU seconds of
// the export (all threads; on a loaded machine the steadier figure), the peak resident MiB added over the
// map, and the file's size; then the ratios to "quads" of the wall and of the CPU seconds (goals: 2x at
// the defaults, 10x with the tolerance).
//
//   bench_tspline_export [--mesh NAME ...] [--quads N ...]    (default: bunny00 fandisk sphere966; 1000 5000)
//   bench_tspline_export --case MODE MESH QUADS FOLDER         (one case; what the driver starts)
#include "Platform/Process.hh"
#include "test_data.hh"

#include "Verrix/Base/Basic.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"
#include "kurvant/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _t) { return std::chrono::duration<double>(Clock::now() - _t).count(); }

// CPU seconds of the whole process so far (every thread).
double cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

bool ok(const char* _what, const Verrix::Outcome& _o)
{
    if (!_o.ok())
        std::fprintf(stderr, "%s: %d %s\n", _what, int(_o.error_index()), _o.error_message());
    return _o.ok();
}

// One case: prints "MODE MESH QUADS seconds read_seconds cpu_seconds peak_mib bytes faces" or fails with 1.
int run_case(const std::string& _mode, const std::string& _mesh, int _quads, const fs::path& _folder)
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path(_mesh).c_str(), coords, triangles);
    Verrix::Basic basic;
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        if (!ok("import", import.setup(int(coords.size() / 3), 3 * int(sizeof(double)), coords.data(),
                                       int(triangles.size() / 3), triangles.data())))
            return 1;
        basic.reset(import.release());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        if (!ok("curvature", setup.prepare()) || !ok("regularity", setup.set_regularity(0.5)) ||
            !ok("curvature", setup.commit()))
            return 1;
    }
    if (!ok("cross field", basic.cross_field_compute(0.0)))
        return 1;
    {
        Verrix::Map::Compute map(basic.modify());
        if (!ok("map", map.prepare()) || !ok("faces", map.set_target_face_number(_quads)) ||
            !ok("tolerance", map.set_target_face_number_tolerance(_quads / 10)) || !ok("map", map.commit()))
            return 1;
    }
    Platform::reset_peak_resident();
    const double base = Platform::peak_resident_mib();
    fs::path file;
    double seconds = 0.0, read_seconds = 0.0, cpu = 0.0;
    int faces = 0;
    const double cpu_start = cpu_seconds();
    const Clock::time_point start = Clock::now();
    if (_mode == "quads") {
        Verrix::Export::QuadMesh quads(basic.query());
        if (!ok("extract", quads.extract()))
            return 1;
        file = _folder / (_mesh + "_" + std::to_string(_quads) + ".obj");
        if (!ok("save", quads.save(file.c_str(), false)))
            return 1;
        seconds = seconds_since(start);
        cpu = cpu_seconds() - cpu_start;
        faces = quads.quad_number();
    } else {
        Verrix::Export::TSpline tspline(basic.query());
        if (_mode == "tolerance") {
            if (!ok("tolerance", tspline.set_interior_tolerance(0.001)) ||
                !ok("tolerance", tspline.set_boundary_tolerance(0.001)) ||
                !ok("iterations", tspline.set_interior_max_iteration_number(12)) ||
                !ok("iterations", tspline.set_boundary_max_iteration_number(12)))
                return 1;
        }
        file = _folder / (_mesh + "_" + std::to_string(_quads) + "_" + _mode + ".kvf");
        if (!ok("build", tspline.build()) || !ok("save", tspline.save(file.c_str())))
            return 1;
        seconds = seconds_since(start);
        cpu = cpu_seconds() - cpu_start;
        const Clock::time_point read_start = Clock::now();
        kurvant_Stream* stream = kurvant_createFileStream(file.c_str(), 0);
        const char* reason = nullptr;
        kurvant_TSplineSurface* surface = kurvant_test_loadTSplineSurface(stream, &reason);
        kurvant_destroyStream(stream);
        read_seconds = seconds_since(read_start);
        if (surface == nullptr) {
            std::fprintf(stderr, "read back: %s\n", reason ? reason : "refused");
            return 1;
        }
        const uint32_t end = kurvant_TSplineSurface_topoEnd(surface, 1);
        for (uint32_t f = 0; f < end; ++f)
            faces += kurvant_TSplineSurface_exists(surface, f, 1) ? 1 : 0;
        kurvant_destroyTSplineSurface(surface);
    }
    const double peak = Platform::peak_resident_mib() - base;
    std::printf("%s %s %d %.4f %.4f %.4f %.1f %llu %d\n", _mode.c_str(), _mesh.c_str(), _quads, seconds, read_seconds, cpu, peak,
                static_cast<unsigned long long>(fs::file_size(file)), faces);
    return 0;
}

struct Result
{
    double seconds = 0, read_seconds = 0, cpu = 0, peak = 0;
    unsigned long long bytes = 0;
    int faces = 0;
    bool ok = false;
};

Result spawn_case(const char* _self, const std::string& _mode, const std::string& _mesh, int _quads, const fs::path& _folder)
{
    const fs::path out = _folder / ("case_" + _mode + "_" + _mesh + "_" + std::to_string(_quads) + ".txt");
    std::string quads = std::to_string(_quads), folder = _folder.string();
    std::vector<char*> argv = {const_cast<char*>(_self), const_cast<char*>("--case"), const_cast<char*>(_mode.c_str()),
                               const_cast<char*>(_mesh.c_str()), quads.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, _self, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char mode[32], mesh[64];
        int q = 0;
        r.ok = r.ok && std::fscanf(f, "%31s %63s %d %lf %lf %lf %lf %llu %d", mode, mesh, &q, &r.seconds,
                                   &r.read_seconds, &r.cpu, &r.peak, &r.bytes, &r.faces) == 9;
        std::fclose(f);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--case") == 0)
        return run_case(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    std::vector<std::string> meshes;
    std::vector<int> quad_counts;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mesh") == 0)
            meshes.push_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "--quads") == 0)
            quad_counts.push_back(std::atoi(argv[i + 1]));
    }
    if (meshes.empty())
        meshes = {"bunny00", "fandisk", "sphere966"};
    if (quad_counts.empty())
        quad_counts = {1000, 5000};
    const fs::path folder = fs::temp_directory_path() / ("bench_tspline_export_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("%-10s %6s %-9s %9s %9s %9s %9s %10s %7s %8s %8s\n", "mesh", "quads", "case", "seconds", "read_s",
                "cpu_s", "peak_MiB", "bytes", "faces", "vs_quads", "cpu_vs");
    int failures = 0;
    for (const std::string& mesh : meshes)
        for (int q : quad_counts) {
            std::map<std::string, Result> results;
            for (const char* mode : {"quads", "defaults", "tolerance"}) {
                const Result r = spawn_case(self.c_str(), mode, mesh, q, folder);
                results[mode] = r;
                if (!r.ok) {
                    ++failures;
                    std::printf("%-10s %6d %-9s failed\n", mesh.c_str(), q, mode);
                    continue;
                }
                const double base = results["quads"].ok ? results["quads"].seconds : 0.0;
                const double cpu_base = results["quads"].ok ? results["quads"].cpu : 0.0;
                std::printf("%-10s %6d %-9s %9.3f %9.3f %9.3f %9.1f %10llu %7d %8.2f %8.2f\n", mesh.c_str(), q, mode,
                            r.seconds, r.read_seconds, r.cpu, r.peak, r.bytes, r.faces, base > 0 ? r.seconds / base : 0.0,
                            cpu_base > 0 ? r.cpu / cpu_base : 0.0);
                std::fflush(stdout);
            }
        }
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
