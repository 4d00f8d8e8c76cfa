// What the remesh driver hands an engine and gets back, and the table of engines it knows. Another
// engine plugs in with one function of the RemeshEngine::run shape and one row of remesh_engines().
#pragma once

#include <array>
#include <cstdint>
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
    // Told the engine's stage ("preparing", "fields", "quads") and its progress in it (0 .. 1) while the
    // engine runs, possibly from a worker thread; may be empty.
    std::function<void(const char* stage, double progress)> progress;
    // Told each stage's name and its wall time in seconds when the stage has finished, on the caller's
    // thread; may be empty. Engines that time their stages (Verrix: import, fields, map, extraction) call it.
    std::function<void(const char* stage, double seconds)> stage_time;
};

// A call of an engine library that failed with the library's own code. what() is the whole line the
// driver prints: "<engine>: <call> failed with code C: <message>".
class EngineCallFailure : public std::runtime_error
{
public:
    EngineCallFailure(const std::string& engine, const std::string& call, int code, const std::string& message)
        : std::runtime_error(engine + ": " + call + " failed with code " + std::to_string(code) + ": " + message),
          call_(call), code_(code)
    {
    }
    const std::string& call() const { return call_; }
    int code() const { return code_; }

private:
    std::string call_;
    int code_;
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
    // Remeshes the input. Throws std::exception with the engine's message on failure; an engine that
    // hands back no mesh counts as a failure too.
    QuadMesh (*run)(const TriangleMesh& input, const RemeshOptions& options);
};

// Hands the input to an engine with the retopologizers' setter interface (counts first, then every
// element); false when the engine rejects any of it.
template <typename Engine>
bool set_engine_input(Engine& engine, const TriangleMesh& input)
{
    bool ok = engine.set_vertex_count(int(input.vertices.size()));
    for (std::size_t i = 0; ok && i < input.vertices.size(); ++i)
        ok = engine.set_vertex(int(i), input.vertices[i][0], input.vertices[i][1], input.vertices[i][2]);
    ok = ok && engine.set_face_count(int(input.triangles.size()));
    for (std::size_t j = 0; ok && j < input.triangles.size(); ++j)
        ok = engine.set_face(int(j), input.triangles[j][0], input.triangles[j][1], input.triangles[j][2]);
    return ok;
}

// An engine's progress callback (Ostara's and Velund's share one shape) that hands every report on to
// RemeshOptions::progress under the name of the current stage; never asks for an abort.
template <typename Callback>
class StageProgress : public Callback
{
public:
    explicit StageProgress(const RemeshOptions& options) : report_(options.progress) {}
    void stage(const char* name) { stage_ = name; update(0.0); }
    void update(double progress) override
    {
        if (report_)
            report_(stage_, progress);
    }
    bool is_aborted() override { return false; }

private:
    const std::function<void(const char*, double)>& report_;
    const char* stage_ = "";
};

// Builds the driver's mesh from what the retopologizers hand back: vertex records with x, y, z and a flat
// list of four indices per quad.
template <typename Vertex, typename Index>
QuadMesh quad_mesh_from_engine(const std::vector<Vertex>& positions, const std::vector<Index>& indices)
{
    QuadMesh out;
    out.vertices.reserve(positions.size());
    for (const auto& v : positions)
        out.vertices.push_back({float(v.x), float(v.y), float(v.z)});
    out.faces.reserve(indices.size() / 4);
    for (std::size_t f = 0; f + 3 < indices.size(); f += 4)
        out.faces.push_back({int(indices[f]), int(indices[f + 1]), int(indices[f + 2]), int(indices[f + 3])});
    return out;
}

// The engines the driver knows; the first one is the default.
const std::vector<RemeshEngine>& remesh_engines();

QuadMesh run_ostara(const TriangleMesh& input, const RemeshOptions& options);
QuadMesh run_velund(const TriangleMesh& input, const RemeshOptions& options);
// Refines an input with too few vertices for a quad mesh of its topology (refined_for_quads,
// mesh_refine.hh) before the import. Throws EngineCallFailure for a failing call of the engine library.
QuadMesh run_verrix(const TriangleMesh& input, const RemeshOptions& options);

} // namespace remesh
