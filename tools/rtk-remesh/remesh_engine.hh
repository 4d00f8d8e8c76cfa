// What the remesh driver hands an engine and gets back, and the table of engines it knows. Every engine runs
// through its toolkit adapter (RTK::RetopologyEngineBase::create_retopology_engine with the engine's
// parameter record, then set_input_mesh, compute_cross_field and compute_quads), the path the editor takes.
// Another engine plugs in with one function of the RemeshEngine::run shape and one row of remesh_engines().
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace remesh {

struct TriangleMesh
{
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

struct RemeshOptions
{
    int target_faces = 1000; // the editor's face target; engines map it as their adapters do
    bool pure_quad = false;
    bool deterministic = false;
    // Velund switches: flip removal with a SAT solver, adaptive scale, sharp edges, boundary alignment.
    bool sat = false;
    bool adaptive = false;
    bool sharp = false;
    bool boundaries = false;
    // Verrix: feature curve files (".d" or ".kvs", each with its ".cdm" companion) added after the import.
    std::vector<std::string> curves;
    // Verrix: the edges whose faces meet at more than this many degrees (hard_edges_above, hard_edges.hh)
    // are handed to the adapter as two-vertex curves after the import, as the editor hands its hard
    // edges; negative: none.
    double hard_edges = -1.0;
    // Verrix: the second map route, which traces the cross field into the layout.
    bool cross_field_route = false;
    // Verrix: a T-spline surface fitted to the quads (Verrix::Export::TSpline), written to `tspline.output`
    // after the quad extraction; timed as the stage "tspline".
    struct TSpline
    {
        std::string output;      // empty: no T-spline
        double tolerance = -1.0; // interior and boundary tolerance, model units; negative: not set
        int iterations = 0;      // interior and boundary fitting rounds; 0: the export's default
        int edge_samples = -1;   // samples per quad edge; negative: the export's default
        // Planes (point x, y, z, normal x, y, z) the surface is reflected across (a mirror build, no cuts).
        std::vector<std::array<double, 6>> reflect;
    } tspline;
    // Told the engine's stage ("preparing", "fields", "quads") and its progress in it (0 .. 1) while the
    // engine runs, possibly from a worker thread; may be empty.
    std::function<void(const char* stage, double progress)> progress;
    // Told each stage's name and its wall time in seconds when the stage has finished, on the caller's
    // thread; may be empty. Every engine times the adapter calls: import, fields, quads.
    std::function<void(const char* stage, double seconds)> stage_time;
    // Told the same stages' CPU time in seconds when each has finished: the whole process's user and
    // system time over the stage, every thread's (the engine's worker threads and its solvers' included);
    // may be empty. On a loaded machine this, not the wall time, shows what a stage costs.
    std::function<void(const char* stage, double cpu_seconds)> stage_cpu_time;
};

// An adapter call that failed, with the toolkit's error number (RetopologyEditor/outcome.hh) and message.
// what() is the whole line the driver prints: "<engine>: <adapter call> failed with error E: <message>".
class EngineCallFailure : public std::runtime_error
{
public:
    EngineCallFailure(const std::string& engine, const std::string& call, int error, const std::string& message)
        : std::runtime_error(engine + ": " + call + " failed with error " + std::to_string(error) + ": " + message),
          call_(call), error_(error)
    {
    }
    const std::string& call() const { return call_; }
    int error() const { return error_; }

private:
    std::string call_;
    int error_;
};

// A failing export call after the quads, with the engine's own code: what() is the whole line the driver
// prints, "verrix: <call> failed with code C: <message>".
class ExportFailure : public std::runtime_error
{
public:
    ExportFailure(const std::string& engine, const std::string& call, int code, const std::string& message)
        : std::runtime_error(engine + ": " + call + " failed with code " + std::to_string(code) + ": " + message)
    {
    }
};

// Faces hold four vertex indices; a triangle repeats its last index (a, b, c, c).
struct QuadMesh
{
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<int, 4>> faces;
};

struct RemeshEngine
{
    const char* name;
    // Remeshes the input, which the run owns: it is released once the adapter has its copy, so that it does
    // not live through the engine's stages beside the adapter's. Throws std::exception with the engine's
    // message on failure; an engine that hands back no mesh counts as a failure too.
    QuadMesh (*run)(TriangleMesh input, const RemeshOptions& options);
};

// The engines the driver knows; the first one is the default.
const std::vector<RemeshEngine>& remesh_engines();

// Each throws EngineCallFailure for a failing adapter call, and std::exception for an input the adapters
// cannot take (sizes beyond int).
QuadMesh run_ostara(TriangleMesh input, const RemeshOptions& options);
QuadMesh run_velund(TriangleMesh input, const RemeshOptions& options);
// The Verrix adapter with the face target and its tolerance on. An input with too few vertices for a quad
// mesh of its topology is refined first (refined_for_quads, mesh_refine.hh): the adapter never refines.
QuadMesh run_verrix(TriangleMesh input, const RemeshOptions& options);

} // namespace remesh
