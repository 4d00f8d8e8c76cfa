// The map computation end to end, as a new user runs it through the exported operations: import, curvature
// estimate, cross field, then the map with a target face number (tolerance 100). One row per run with the
// outcome, the cross field's singularities, the singular vertices of the committed map (make_map(1)), its
// parametric area over the target, the UV triangles that are not strictly counter-clockwise, whether the
// index sum matches the Euler characteristic, the largest distance of a transition translation from an
// integer, the times of the relaxed and the rounding stages and the child's peak memory. Every run happens
// in a child process. The last columns read the layout the rounding quantized: its patches, the quad count
// its kept target probe asked, the quads it got, and, when those miss the target by more than 10%, the
// fewest quads the layout takes (real lengths at a thousandth of the kept scale: every edge at one unit or
// so), with a second line of the quads that probes asking 1/15 to 5/4 of the target get. Those extra
// quantizations run inside the rounding stage and count in its time. A line "probes" lists the target
// matching's probes in order (quads asked -> quads got).
//
// With --editor the run uses the settings the remesh tool's Verrix adapter sends (curvature directions
// through the one-value setup at regularity 0.5, adaptivity 1, anisotropy 0.75, target edge deviation 0.3,
// tolerance 10% of the target) instead of the curvature estimate and the map's defaults.
//
// With --stage-peaks every timing scope of the run (level 3) is printed as it ends, with the peak resident
// memory of the process since the previous scope ended (where the peak of a run lies), the resident memory
// and the bytes the allocator has handed out and not got back at that moment (what is held). The child's
// peak column then holds the last stretch's peak only.
//
// With --quantization-type N the rounding quantizes its layout with type N (set inside the engine; the map
// operation itself always asks for type 0); the layout columns then leave out the type-0 sweeps.
//
// Usage: bench_map_runner [--targets 1000,5000] [--max-faces 80000] [--ffr] [--editor] [--stage-peaks]
//                         [--quantization-type N] [--list] [mesh names...]
// Without names: every closed, manifold, single-component mesh of the test data with at most max-faces
// triangles (--list prints them with their face counts and runs nothing).
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Core/TriMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Test/Options.hh"

#include "Platform/Process.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include "child_process.hh"
#include "test_data.hh"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

struct Row
{
    int outcome = -1;
    int cf_singularities = 0;
    int map_singular = 0;
    double area_ratio = 0.0;
    int non_ccw = 0;
    int index_sum_ok = 0;
    double translation_error = 0.0;
    double relaxed_s = 0.0, rounding_s = 0.0, total_s = 0.0;
    int faces = 0;
    // The layout the rounding quantized: patches, quads of its integer lengths, the quad count its kept
    // probe asked (the real area of the scaled layout) and, when the quads miss the target by more than
    // 10%, the quads at a thousandth of that scale: the fewest the layout takes (every edge at least one
    // unit).
    int patches = 0, layout_quads = 0, asked_quads = 0, fewest_quads = 0;
    // FNV-1a hash of every T-mesh edge's integer length, in edge order: equal hashes, equal layouts.
    unsigned long long layout_hash = 0;
    // Also on a miss: the quads when the probes ask kSweep[i] x target.
    int sweep[7] = {0, 0, 0, 0, 0, 0, 0};
    // The target matching's probes in order: quads asked, quads got.
    static constexpr int kMaxProbes = 16;
    int probes = 0;
    int probe[kMaxProbes][2] = {};
};

constexpr double kSweep[7] = {1.0 / 15.0, 0.1, 0.25, 0.5, 0.75, 1.0, 1.25};

// The rounding's quantization type (--quantization-type).
int quantization_type = 0;

// Fills the layout fields of `_r` from the rounding's quantized T-mesh; the T-mesh leaves as it came.
void read_layout(IGM::MappedTMesh& _t, int _target, Row& _r)
{
    _r.layout_quads = int(_t.integer_area()); // recomputes the faces (not yet built before types other than 0)
    _r.patches = _t.n_faces();
    _r.asked_quads = int(std::lround(_t.area()));
    _r.layout_hash = 14695981039346656037ull;
    for (int e = 0; e < _t.n_edges(); ++e) {
        _r.layout_hash ^= static_cast<unsigned long long>(static_cast<unsigned int>(_t.integer_length(e)));
        _r.layout_hash *= 1099511628211ull;
    }
    if (quantization_type != 0 || std::abs(_r.layout_quads - _target) <= _target / 10)
        return;
    double unused = 1.0;
    const IGM::Quantization::LengthSnapshot held(_t, unused);
    const int mode = _t.check_mode();
    // Quads when a probe asks `_ask` quads: the real lengths scaled as that probe scales them (the layout's
    // real area is the kept probe's ask).
    const double area = _t.area();
    const auto quads_for = [&](double _ask) {
        held.restore();
        _t.set_check_mode(mode);
        const double f = std::sqrt(_ask / area);
        for (int e = 0; e < _t.n_edges(); ++e)
            _t.set_length(e, _t.length(e) * f);
        try {
            IGM::Quantization q(_t, false);
            q.quantize(0, 1.0, 1e30, nullptr);
            return int(_t.integer_area());
        } catch (const IGM::Error&) {
            return -1;
        }
    };
    _r.fewest_quads = quads_for(area * 1e-6);
    for (int i = 0; i < 7; ++i)
        _r.sweep[i] = quads_for(kSweep[i] * _target);
    held.restore();
    _t.set_check_mode(mode);
}

// Seconds of the last line "<scope> took <s> s." in the timing file.
double scope_seconds(const std::string& _file, const std::string& _scope)
{
    std::ifstream in(_file);
    std::string line;
    double s = 0.0;
    const std::string key = _scope + " took ";
    while (std::getline(in, line)) {
        const auto at = line.find(key);
        if (at != std::string::npos)
            s = std::atof(line.c_str() + at + key.size());
    }
    return s;
}

// Closed, two-manifold (as read), one component, at most `_max_faces` triangles.
bool eligible(const std::filesystem::path& _path, int _max_faces, int& _faces)
{
    IGM::TriMesh m;
    if (!OpenMesh::IO::read_mesh(m, _path.string()))
        return false;
    _faces = int(m.n_faces());
    if (_faces == 0 || _faces > _max_faces)
        return false;
    for (auto h : m.halfedges())
        if (m.is_boundary(h))
            return false;
    for (auto v : m.vertices())
        if (!m.is_manifold(v))
            return false;
    std::vector<char> seen(m.n_faces(), 0);
    std::vector<IGM::FH> stack {IGM::FH(0)};
    seen[0] = 1;
    std::size_t reached = 1;
    while (!stack.empty()) {
        const IGM::FH f = stack.back();
        stack.pop_back();
        for (auto g : m.ff_range(f))
            if (!seen[std::size_t(g.idx())]) {
                seen[std::size_t(g.idx())] = 1;
                ++reached;
                stack.push_back(g);
            }
    }
    return reached == m.n_faces();
}

// While it lives, the timing report goes to standard error, which is read back line by line: each scope
// line is copied to the timing file and printed with the peak resident memory since the previous line (the
// high-water mark is restarted at every line). The copy keeps scope_seconds working.
// The resident memory of this process in MiB (VmRSS).
double resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::strtoull(line.c_str() + 6, nullptr, 10)) / 1024.0;
    return 0.0;
}

class StagePeaks
{
public:
    explicit StagePeaks(const std::string& _timing) : copy_(_timing)
    {
        int fd[2];
        if (pipe(fd) != 0)
            return;
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fd[1], 2);
        close(fd[1]);
        read_fd_ = fd[0];
        Platform::reset_peak_resident();
        reader_ = std::thread([this] { read(); });
    }
    ~StagePeaks()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2); // closes the pipe's only write end: the reader sees its end
        close(saved_);
        reader_.join();
        close(read_fd_);
    }
    StagePeaks(const StagePeaks&) = delete;
    StagePeaks& operator=(const StagePeaks&) = delete;

private:
    void read()
    {
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                const double peak = Platform::peak_resident_mib();
                Platform::reset_peak_resident();
                const struct mallinfo2 heap = mallinfo2();
                const double held = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
                copy_ << line << '\n';
                std::printf("  peak %8.1f  now %8.1f  held %8.1f MiB  %s\n", peak, resident_mib(), held, line.c_str());
                line.clear();
            }
        }
        std::fflush(stdout);
    }

    std::ofstream copy_;
    int saved_ = -1, read_fd_ = -1;
    std::thread reader_;
};

Row run(const std::string& _name, int _target, const std::string& _timing, bool _stage_peaks, bool _editor)
{
    Row r;
    std::unique_ptr<StagePeaks> peaks;
    if (_stage_peaks) {
        peaks = std::make_unique<StagePeaks>(_timing);
        Options::time_level = 3;
        Options::time_report_file = "cerr";
    } else {
        Options::time_level = 2;
        Options::time_report_file = _timing;
    }
    Base::set_timing_output();
    const auto t0 = std::chrono::steady_clock::now();
    Verrix::Import::TriangleMesh imp;
    if (!imp.setup(testdata::mesh_path(_name).c_str()).ok())
        return r;
    Verrix::WorkMeshPtr owner(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(owner.modify());
    r.faces = int(w.mesh.n_faces());
    if (_editor) {
        Verrix::DirectionField::Curvature::Setup setup(owner.modify());
        if (!setup.prepare().ok() || !setup.set_regularity(0.5).ok() || !setup.commit().ok())
            return r;
    } else {
        Verrix::DirectionField::Curvature::Estimate estimate(owner.modify());
        if (!estimate.prepare().ok() || !estimate.commit().ok())
            return r;
    }
    {
        Verrix::CrossField::Compute cf(owner.modify());
        if (!cf.prepare().ok() || (_editor && !cf.set_curve_singularity_separation(0.0).ok()) || !cf.commit().ok())
            return r;
        r.cf_singularities = w.cross_field_data->singularity_number();
    }
    // The map data goes into the slot before the operation checks it out, so that the rounding reports
    // the layout it quantized.
    w.map_data = new Verrix::Map::Data(w);
    IGM::DifferentialRounding& rounding_hook = w.map_data->parametrization().rounding();
    rounding_hook.quantization_type = quantization_type;
    rounding_hook.layout_quantized = [&](IGM::MappedTMesh& _t) { read_layout(_t, _target, r); };
    rounding_hook.target_probed = [&](int _asked, int _got) {
        if (r.probes < Row::kMaxProbes) {
            r.probe[r.probes][0] = _asked;
            r.probe[r.probes][1] = _got;
            ++r.probes;
        }
    };
    Verrix::Map::Compute map(owner.modify());
    if (!map.prepare().ok())
        return r;
    if (_editor && (!map.set_adaptivity(1.0).ok() || !map.set_anisotropy(0.75).ok() || !map.set_target_edge_deviation(0.3).ok()))
        return r;
    const int tolerance = _editor ? std::max(1, int(std::lround(_target * 0.1))) : 100;
    if (!map.set_target_face_number(_target).ok() || !map.set_target_face_number_tolerance(tolerance).ok())
        return r;
    const Verrix::Outcome o = map.commit();
    rounding_hook.layout_quantized = nullptr;
    rounding_hook.target_probed = nullptr;
    r.total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.outcome = int(o.error_index());
    // Replacing the file output closes (and flushes) it; no scope reports after this.
    Options::time_report_file = "cerr";
    Base::set_timing_output();
    Options::time_level = -1;
    peaks.reset();
    r.relaxed_s = scope_seconds(_timing, "IGM::Parametrization::relaxed_global_parametrization");
    r.rounding_s = scope_seconds(_timing, "Verrix::Map::Data::quantize");
    if (!o.ok() || w.map_data == nullptr)
        return r;

    r.area_ratio = w.map_data->parametric_area() / double(_target);
    // Transitions of the rounded mesh from its corner UVs, before any snapping of the map.
    const IGM::DifferentialRounding& rounding = w.map_data->parametrization().rounding();
    const IGM::TriMesh& d = rounding.decimated_mesh();
    for (auto e : d.edges()) {
        const IGM::TransitionFunction t = IGM::edge_uv_transition(d, rounding.uv, e);
        r.translation_error = std::max({r.translation_error, std::abs(t.tu - std::round(t.tu)), std::abs(t.tv - std::round(t.tv))});
    }
    std::unique_ptr<IGM::Map> m(w.map_data->make_map(1));
    const IGM::TriMesh& mesh = m->mesh();
    for (auto f : mesh.faces()) {
        IGM::Vec2 p[3];
        m->face_uvs(p, mesh.halfedge_handle(f));
        const double a = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
        r.non_ccw += !(a > 0.0);
    }
    int defect_sum = 0;
    bool whole = true;
    for (auto v : mesh.vertices()) {
        const double quarters = m->uv_angle_sum(v) / (M_PI / 2.0);
        const double q = std::round(quarters);
        whole = whole && std::abs(quarters - q) <= 1e-6;
        defect_sum += 4 - int(q);
        r.map_singular += int(q) != 4;
    }
    const int chi = int(mesh.n_vertices()) - int(mesh.n_edges()) + int(mesh.n_faces());
    r.index_sum_ok = whole && defect_sum == 4 * chi;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> targets {1000, 5000};
    int max_faces = 80000;
    bool stage_peaks = false, editor = false, list = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--targets") && i + 1 < argc) {
            targets.clear();
            std::stringstream s(argv[++i]);
            for (std::string t; std::getline(s, t, ',');)
                targets.push_back(std::atoi(t.c_str()));
        } else if (!std::strcmp(argv[i], "--ffr")) {
            Options::map_ffr = true; // the frame-field route (rounding mode 2)
        } else if (!std::strcmp(argv[i], "--editor")) {
            editor = true;
        } else if (!std::strcmp(argv[i], "--stage-peaks")) {
            stage_peaks = true;
        } else if (!std::strcmp(argv[i], "--quantization-type") && i + 1 < argc) {
            quantization_type = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--max-faces") && i + 1 < argc) {
            max_faces = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--list")) {
            list = true;
        } else {
            names.emplace_back(argv[i]);
        }
    }
    if (names.empty()) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(testdata::data_dir() / "meshes"))
            if (entry.path().extension() == ".off" || entry.path().extension() == ".obj" || entry.path().extension() == ".ply")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            int faces = 0;
            if (eligible(f, max_faces, faces)) {
                names.push_back(f.filename().string());
                if (list)
                    std::printf("%s %d\n", f.filename().string().c_str(), faces);
            }
        }
    }
    if (list)
        return 0;
    const std::string timing = (std::filesystem::temp_directory_path() / ("map_runner_timing_" + std::to_string(getpid()))).string();
    std::printf("%-24s %6s %6s %7s %5s %6s %8s %6s %5s %8s %9s %9s %9s %8s %7s %7s %7s %7s %16s\n", "mesh", "faces", "target",
                "outcome", "cf.s", "map.s", "area/T", "nonCCW", "chi", "transl.", "relax[s]", "round[s]", "total[s]", "peak[MB]",
                "patches", "asked", "quads", "fewest", "layout");
    int runs = 0, ok = 0, clean = 0, within = 0;
    for (const std::string& name : names)
        for (int target : targets) {
            Row r;
            long peak = 0;
            const bool child = bench_child::run_in_child(
                [&] {
                    r = run(name, target, timing, stage_peaks, editor);
                    return 0;
                },
                &r, sizeof r, &peak);
            ++runs;
            if (!child) {
                std::printf("%-24s %6s %6d %7s\n", name.c_str(), "-", target, "crash");
                continue;
            }
            ok += r.outcome == 0;
            clean += r.outcome == 0 && r.non_ccw == 0 && r.index_sum_ok && r.translation_error <= 1e-4;
            within += r.outcome == 0 && std::abs(r.area_ratio - 1.0) <= 0.1;
            std::printf("%-24s %6d %6d %7d %5d %6d %8.3f %6d %5s %8.1e %9.2f %9.2f %9.2f %8.1f %7d %7d %7d %7d %016llx\n", name.c_str(),
                        r.faces, target, r.outcome, r.cf_singularities, r.map_singular, r.area_ratio, r.non_ccw,
                        r.index_sum_ok ? "ok" : "-", r.translation_error, r.relaxed_s, r.rounding_s, r.total_s, peak / 1024.0,
                        r.patches, r.asked_quads, r.layout_quads, r.fewest_quads, r.layout_hash);
            if (r.probes > 0) {
                std::printf("%-24s probes", "");
                for (int i = 0; i < r.probes; ++i)
                    std::printf(" %d->%d", r.probe[i][0], r.probe[i][1]);
                std::printf("\n");
            }
            if (r.fewest_quads != 0) {
                std::printf("%-24s quads when asking", "");
                for (int i = 0; i < 7; ++i)
                    std::printf(" %.0f: %d", kSweep[i] * target, r.sweep[i]);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    std::filesystem::remove(timing);
    std::printf("summary (quantization type %d): %d runs, %d committed, %d with every UV triangle counter-clockwise and "
                "the index sum of chi, %d with area within 10%% of the target\n",
                quantization_type, runs, ok, clean, within);
    return 0;
}
