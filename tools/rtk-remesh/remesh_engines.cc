// The driver's engines, each through its toolkit adapter: the parameter record filled from the driver's
// switches, then set_input_mesh, compute_cross_field and compute_quads, the calls the editor makes.
#include "hard_edges.hh"
#include "mesh_refine.hh"
#include "remesh_engine.hh"
#include "sliver_cleanup.hh"

#include "Foundation/interrupter.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Map/MapCompute.hh"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace remesh {

namespace {

// Hands the adapter's progress to RemeshOptions::progress under the current stage's name, rising only
// within a stage (a lower value reports the highest so far); never interrupted (the driver has no cancel).
class StageProgress : public RTK::Interrupter
{
public:
    explicit StageProgress(const RemeshOptions& options) : _report(options.progress) {}
    void stage(const char* name)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stage = name;
            _highest = 0.0;
        }
        set_progress(0.0);
    }
    void set_progress(double value) override
    {
        const char* stage = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (value >= _highest)
                _highest = value;
            else
                value = _highest;
            stage = _stage;
        }
        Interrupter::set_progress(value);
        if (_report)
            _report(stage, value);
    }

private:
    const std::function<void(const char*, double)>& _report;
    std::mutex _mutex;
    const char* _stage = "";
    double _highest = 0.0;
};

// The CPU time of the whole process so far, user and system, of every thread (ended ones included).
double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Tells RemeshOptions::stage_time the wall time and RemeshOptions::stage_cpu_time the process's CPU time
// of each stage as the next one starts; a stage that ends in a failure is told its times up to the failure.
class StageClock
{
public:
    explicit StageClock(const RemeshOptions& options) : _told(options.stage_time), _told_cpu(options.stage_cpu_time)
    {
    }
    ~StageClock()
    {
        try {
            finish();
        } catch (...) {
            // A failing report of the time must not replace the failure being reported.
        }
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;
    void start(const char* stage)
    {
        finish();
        _stage = stage;
        _start = std::chrono::steady_clock::now();
        _start_cpu = _told_cpu ? process_cpu_seconds() : 0.0;
    }
    void finish()
    {
        if (!_stage)
            return;
        const char* stage = _stage;
        _stage = nullptr;
        if (_told)
            _told(stage, std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count());
        if (_told_cpu)
            _told_cpu(stage, std::max(0.0, process_cpu_seconds() - _start_cpu));
    }

private:
    const std::function<void(const char*, double)>& _told;
    const std::function<void(const char*, double)>& _told_cpu;
    const char* _stage = nullptr;
    std::chrono::steady_clock::time_point _start;
    double _start_cpu = 0.0;
};

RTK::MeshTopology toolkit_mesh(const TriangleMesh& input)
{
    if (input.vertices.size() > std::size_t(INT_MAX) || input.triangles.size() > std::size_t(INT_MAX / 4))
        throw std::runtime_error("the mesh is too large for the engine adapters");
    RTK::MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    mesh.resize_vertices(int(input.vertices.size()));
    for (std::size_t i = 0; i < input.vertices.size(); ++i)
        mesh.vertex(int(i)) = RTK::GePoint3<float>(float(input.vertices[i][0]), float(input.vertices[i][1]),
                                                   float(input.vertices[i][2]));
    for (const auto& t : input.triangles)
        mesh.add_face(3, t.data(), nullptr, nullptr, -1, -1, -1);
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

QuadMesh driver_mesh(const RTK::MeshTopology& quads)
{
    QuadMesh out;
    out.vertices.reserve(std::size_t(quads.num_vertices()));
    for (int v = 0; v < quads.num_vertices(); ++v)
        out.vertices.push_back({quads.vertex(v).x, quads.vertex(v).y, quads.vertex(v).z});
    out.faces.reserve(std::size_t(quads.num_faces()));
    for (int f = 0; f < quads.num_faces(); ++f) {
        const std::vector<int>& c = quads.face(f);
        if (c.size() == 4)
            out.faces.push_back({c[0], c[1], c[2], c[3]});
        else if (c.size() == 3)
            out.faces.push_back({c[0], c[1], c[2], c[2]});
        else
            throw std::runtime_error("the engine returned a face with " + std::to_string(c.size()) + " corners");
    }
    return out;
}

void check(const char* engine, const char* call, const RTK::Outcome& outcome)
{
    if (outcome.code != 0)
        throw EngineCallFailure(engine, call, outcome.error, outcome.message);
}

// What the engine-specific runs add to the common sequence: operations on the adapter after the input is
// set (Verrix-only driver options live here).
using AfterInput = std::function<void(RTK::RetopologyEngineBase&)>;

QuadMesh run_adapter(const char* name, int type, const RTK::RetopologyEngineBase::Parameters& parameters,
                     TriangleMesh input, const RemeshOptions& options, const AfterInput& after_input = {},
                     const AfterInput& after_quads = {})
{
    StageClock clock(options);
    StageProgress progress(options);
    clock.start("import");
    progress.stage("import");
    const std::unique_ptr<RTK::RetopologyEngineBase> engine = RTK::RetopologyEngineBase::create_retopology_engine(type);
    engine->set_interrupter(&progress);
    {
        // The adapter keeps its own copy of the input (set_input_mesh copies what it reads), so the driver's
        // meshes go as soon as it is handed over instead of living through the engine's stages (bunny00's
        // driver mesh alone is 1.8 MB).
        const RTK::MeshTopology mesh = toolkit_mesh(input);
        input = TriangleMesh();
        check(name, "set_input_mesh", engine->set_input_mesh(mesh));
    }
    if (after_input)
        after_input(*engine);

    clock.start("fields");
    progress.stage("fields");
    check(name, "compute_cross_field", engine->compute_cross_field(parameters));

    clock.start("quads");
    progress.stage("quads");
    RTK::MeshTopology quads;
    check(name, "compute_quads", engine->compute_quads(parameters, {}, quads));
    if (after_quads) {
        clock.start("tspline");
        progress.stage("tspline");
        after_quads(*engine);
    }
    clock.finish();
    if (options.progress)
        options.progress("quads", 1.0);
    return driver_mesh(quads);
}

} // namespace

const std::vector<RemeshEngine>& remesh_engines()
{
    static const std::vector<RemeshEngine> engines = {
        {"ostara", &run_ostara},
        {"velund", &run_velund},
        {"verrix", &run_verrix},
    };
    return engines;
}

QuadMesh run_ostara(TriangleMesh input, const RemeshOptions& options)
{
    // The editor's defaults otherwise: scale from the face target, no vertex target, no creases,
    // extrinsic smoothing, free boundaries, two smoothing iterations.
    RTK::OstaraEngine::Parameters parameters;
    parameters.target_face_number = options.target_faces;
    parameters.pure_quad = options.pure_quad;
    parameters.deterministic = options.deterministic;
    return run_adapter("ostara", RTK::RetopologyEngineBase::Ostara, parameters, std::move(input), options);
}

QuadMesh run_velund(TriangleMesh input, const RemeshOptions& options)
{
    RTK::VelundEngine::Parameters parameters;
    parameters.target_face_number = options.target_faces;
    parameters.preserve_sharp_edges = options.sharp;
    parameters.align_to_boundaries = options.boundaries;
    parameters.adaptive_scale = options.adaptive;
    parameters.sat_flip_removal = options.sat;
    return run_adapter("velund", RTK::RetopologyEngineBase::Velund, parameters, std::move(input), options);
}

// A hard-edge input of which at least NEEDLE_SHARE of the triangles have an angle under NEEDLE_DEGREES
// is remeshed before Verrix maps it. cad-candlestand has 30% (its relaxed map runs out of iterations); the
// CAD-like meshes of the test data, which Verrix maps as they are, at most 6% (anchor).
constexpr double NEEDLE_DEGREES = 1.0;
constexpr double NEEDLE_SHARE = 0.1;

QuadMesh run_verrix(TriangleMesh input, const RemeshOptions& options)
{
    // The editor's initial settings with the face target and its tolerance switched on.
    RTK::VerrixEngine::Parameters parameters;
    parameters.use_target_face_number = true;
    parameters.target_face_number = options.target_faces;
    parameters.use_target_face_number_tolerance = true;

    // The engine puts the field's singularities on the vertices it is given: an input with fewer vertices
    // than its topology's singularities (a tetrahedron) is split first, as the adapter's users remesh their
    // input before retopology.
    if (std::optional<TriangleMesh> refined = refined_for_quads(input, std::size_t(INT_MAX / 4)))
        input = std::move(*refined);

    // --hard-edges: the hard edges of the mesh the adapter gets, each a curve of two vertices, handed over
    // with the adapter's set_curves after the import, as the editor hands its hard edges (and as
    // rtk-retopo --hard-edges finds them). An input made largely of needles is remeshed first at half the
    // target's quad edge (sliver_cleanup.hh) with all of its hard edges kept, the short features and the
    // lines through slivers of collinear corners too, so that the surface keeps its shape; the hard edges
    // handed over are then found again on the remeshed surface.
    RTK::RetopologyEngineBase::Polylines hard_edges;
    if (options.hard_edges >= 0.0) {
        const RTK::MeshTopology topology = toolkit_mesh(input);
        std::vector<std::pair<int, int>> hard = hard_edges_above(topology, options.hard_edges, options.target_faces);
        if (!hard.empty() && options.target_faces > 0 && needle_share(input, NEEDLE_DEGREES) >= NEEDLE_SHARE) {
            const double edge = target_quad_edge(topology, options.target_faces);
            const std::vector<std::pair<int, int>> all = hard_edges_above(topology, options.hard_edges, 0, true);
            if (std::optional<TriangleMesh> remeshed = remeshed_along_hard_edges(input, all, 0.5 * edge, 0.2 * edge)) {
                input = std::move(*remeshed);
                hard = hard_edges_above(toolkit_mesh(input), options.hard_edges, options.target_faces);
            }
        }
        for (const auto& [a, b] : hard)
            hard_edges.push_back({a, b});
    }

    // --curve: the feature curve files (each with its companion) added to the adapter's work mesh in one
    // transaction, as one more adapter operation after the import. The assign tolerance covers chains that
    // lie within 5% of the model's size of their curve.
    AfterInput add_curves;
    if (!options.curves.empty() || !hard_edges.empty())
        add_curves = [&options, &hard_edges](RTK::RetopologyEngineBase& engine) {
            if (!hard_edges.empty())
                check("verrix", "set_curves", engine.set_curves(hard_edges));
            if (options.curves.empty())
                return;
            const char* failed = "Curve::Add::Batch";
            const RTK::Outcome outcome = dynamic_cast<RTK::VerrixEngine&>(engine).run_work_mesh_operation(
                [&](Verrix::IWorkMesh& mesh) {
                    Verrix::Curve::Add::Batch batch(mesh);
                    Verrix::Outcome o = batch.prepare();
                    failed = "Curve::Add::Batch::prepare";
                    if (o.ok()) {
                        o = batch.set_assign_tolerance(0.05);
                        failed = "Curve::Add::Batch::set_assign_tolerance";
                    }
                    for (std::size_t i = 0; o.ok() && i < options.curves.size(); ++i) {
                        o = batch.file(options.curves[i].c_str());
                        failed = "Curve::Add::Batch::file";
                    }
                    if (o.ok()) {
                        o = batch.commit();
                        failed = "Curve::Add::Batch::commit";
                    }
                    return o;
                });
            check("verrix", failed, outcome);
        };

    // --tspline: the T-spline export on the adapter's work mesh after the quads, as one more adapter
    // operation; the export's own code and message on failure.
    AfterInput export_tspline;
    if (!options.tspline.output.empty())
        export_tspline = [&options](RTK::RetopologyEngineBase& engine) {
            const RemeshOptions::TSpline& request = options.tspline;
            const char* failed = "Export::TSpline::build";
            Verrix::Outcome failure(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED);
            dynamic_cast<RTK::VerrixEngine&>(engine).run_work_mesh_operation([&](Verrix::IWorkMesh& mesh) {
                Verrix::Export::TSpline tspline(mesh);
                Verrix::Outcome o;
                if (request.tolerance >= 0.0) {
                    failed = "Export::TSpline::set_interior_tolerance";
                    o = tspline.set_interior_tolerance(request.tolerance);
                    if (o.ok()) {
                        failed = "Export::TSpline::set_boundary_tolerance";
                        o = tspline.set_boundary_tolerance(request.tolerance);
                    }
                }
                if (o.ok() && request.iterations > 0) {
                    failed = "Export::TSpline::set_interior_max_iteration_number";
                    o = tspline.set_interior_max_iteration_number(request.iterations);
                    if (o.ok()) {
                        failed = "Export::TSpline::set_boundary_max_iteration_number";
                        o = tspline.set_boundary_max_iteration_number(request.iterations);
                    }
                }
                if (o.ok() && request.edge_samples >= 0) {
                    failed = "Export::TSpline::set_edge_sample_number";
                    o = tspline.set_edge_sample_number(request.edge_samples);
                }
                if (o.ok()) {
                    failed = "Export::TSpline::build";
                    if (request.reflect.empty()) {
                        o = tspline.build();
                    } else {
                        std::vector<Verrix::Plane> planes;
                        for (const auto& p : request.reflect)
                            planes.push_back(Verrix::Plane {{p[0], p[1], p[2]}, {p[3], p[4], p[5]}});
                        const std::vector<int> cuts(planes.size(), -1);
                        o = tspline.build_mirror_symmetry(int(planes.size()), cuts.data(), planes.data());
                    }
                }
                if (o.ok()) {
                    failed = "Export::TSpline::save";
                    o = tspline.save(request.output.c_str());
                }
                failure = o;
                return o;
            });
            if (!failure.ok())
                throw ExportFailure("verrix", failed, int(failure.error_index()), failure.error_message());
        };

    // --cross-field-route: the library's process-wide switch for the map's second route, set before the
    // adapter runs and reset on every way out.
    struct Route
    {
        explicit Route(bool on) { Verrix::Map::Test::set_frame_field_tracing(on); }
        ~Route() { Verrix::Map::Test::set_frame_field_tracing(false); }
        Route(const Route&) = delete;
        Route& operator=(const Route&) = delete;
    } route(options.cross_field_route);
    QuadMesh out = run_adapter("verrix", RTK::RetopologyEngineBase::Verrix, parameters, std::move(input), options,
                               add_curves, export_tspline);
    // The second route's steps, inside the quads stage, as stages of their own ("route-trace", ...).
    if (options.cross_field_route && options.stage_time)
        for (int i = 0; i < Verrix::Map::Test::route_step_count(); ++i)
            options.stage_time(("route-" + std::string(Verrix::Map::Test::route_step_name(i))).c_str(),
                               Verrix::Map::Test::route_step_seconds(i));
    return out;
}

} // namespace remesh
