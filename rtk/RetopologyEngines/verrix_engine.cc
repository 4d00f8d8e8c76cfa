/*
 * Drives the Verrix library as a retopology engine: it loads a triangle mesh into the library's
 * work mesh, solves a cross field on it, lays a map along the field and reads quads back, which
 * can then be mirrored across a symmetry cut. The order is input mesh, then curves and cuts, then
 * cross field, then quads, then mirroring; the State object carries the work mesh, the face and
 * vertex mapping and the facts of the last extraction between these steps. Library work on the
 * mesh happens under one process-wide mutex, mainly through EngineCall, which also connects
 * progress and abort polls to the interrupter. Library results pass through convert_outcome, which
 * turns error numbers into this program's codes and advice. The free functions at the end fit the
 * symmetry plane and mirror the quads on plain arrays, without the library.
 */
#include "RetopologyEngines/verrix_engine.hh"

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Version.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldQuery.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Export/ExportTriangleMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Singularity/SingularityMoveSingle.hh"
#include "Verrix/Singularity/SingularityQuery.hh"
#include "Verrix/Symmetry/SymmetryAddCut.hh"
#if __has_include("Verrix/Curve/CurveAddBatch.hh")
#include "Verrix/Curve/CurveAddBatch.hh"
// Decides which body engine_set_curves gets. Without the batch header an empty curve list still
// succeeds there, and a non-empty one is refused with an error.
#define RTK_VERRIX_HAS_CURVE_BATCH 1
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace RTK {

namespace {

// Each flag is read and written only under its own mutex, so that engines constructed on several
// threads apply each debug setting once per process.
std::mutex debug_console_mutex;
bool debug_console_done = false;
std::mutex debug_logfile_mutex;
bool debug_logfile_done = false;

std::int64_t now_ns()
{
    // The steady clock does not jump when the system time is changed, so differences between two
    // readings are true durations; a single value means nothing as a date.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The library's progress report for one operation: logs the library's stages, hands the pipeline
// fraction to the interrupter and answers the library's abort polls from it.
class ProgressReport final : public Progress::IReport
{
public:
    // The start time is taken here, and EngineCall builds this object only after it holds the
    // engine mutex, so time spent waiting for another engine is not counted as elapsed.
    explicit ProgressReport(Interrupter* interrupter) : _start_ns(now_ns()), _interrupter(interrupter)
    {
        if (_interrupter)
            _interrupter->set_progress(0.0);
    }
    // Runs while EngineCall still holds the mutex, because members are destroyed in reverse order
    // of declaration. The line is logged for failed and aborted operations too.
    ~ProgressReport() { Message::info("Done in %ds.\n", int(elapsed_seconds())); }
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    void report(const Status& status) override
    {
        const long long elapsed = elapsed_seconds();
        // A negative estimate means that no sensible figure exists; it is logged as "unknown"
        // rather than as a number of seconds.
        const int remaining =
            _remaining.estimate(status.stage_name, status.stage_fraction, status.pipeline_fraction, elapsed);
        const std::string elapsed_text = std::to_string(elapsed);
        const std::string remaining_text = remaining < 0 ? "unknown" : std::to_string(remaining) + "s";
        Message::info("%.2f%%, [Stages done/all: %d/%d. Elapsed time: %ss, remaining: %s. Node: %s]\n",
                      status.pipeline_fraction * 100.0, status.done_count, status.stage_count, elapsed_text.c_str(),
                      remaining_text.c_str(), status.stage_name ? status.stage_name : "");
        // The interrupter gets the fraction itself, while the log line above shows it times 100:
        // 0.25 is logged as 25.00%.
        if (_interrupter)
            _interrupter->set_progress(status.pipeline_fraction);
    }
    bool abort_requested() override
    {
        // Without an interrupter the answer is never an abort. The message below is logged again
        // at each poll that finds the interrupter set.
        if (!_interrupter || !_interrupter->is_interrupted())
            return false;
        Message::error("Aborting retopology\n");
        return true;
    }

private:
    // Integer division drops the part below a second, so 1,999,999,999 ns counts as 1 s.
    long long elapsed_seconds() const { return (now_ns() - _start_ns) / 1000000000LL; }

    const std::int64_t _start_ns;
    Interrupter* const _interrupter;
    VerrixRemainingTime _remaining; // only the worker thread reports
};

// One adapter operation that calls the library: holds the process-wide engine mutex and keeps the
// operation's progress report installed; both are released on every path, exceptions included.
class EngineCall
{
public:
    // The mutex is not recursive: code that runs while an EngineCall is alive must not create a
    // second one on the same thread, or it would wait for itself. This is why solve_cross_field
    // and map_and_extract create none and rely on their callers'.
    explicit EngineCall(Interrupter* interrupter) : _lock(VerrixEngine::engine_mutex()), _report(interrupter)
    {
        // Set in the body, when the lock is held and the report is fully built, so the library's
        // single report pointer is changed only by the holder of the mutex.
        Verrix::Progress::set_report(&_report);
    }
    // The pointer is cleared before the members go, so the library is not left with the address of
    // a destroyed report.
    ~EngineCall() { Verrix::Progress::set_report(nullptr); }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

private:
    // Must stay declared before the report: members are built in this order and destroyed in
    // reverse, which keeps the report's whole life inside the lock.
    std::lock_guard<std::mutex> _lock;
    ProgressReport _report;
};

// One library error number, the code this program reports for it, and advice the user can act on.
struct CodeRow
{
    int code;
    int error;
    const char* message;
};

// convert_outcome takes the first row whose number matches, so a number should appear once. 0 and
// 2 are handled before the search and a row for them would have no effect. Rows may share advice
// and still differ in error code, as 10 and 86 do.
const CodeRow code_rows[] = {
    {9, ErrorCode::EngineQpFailed,
     "The specified edge constraints are too close to each other.  Remesh the input to add more vertices between the "
     "edge constraints."},
    {10, ErrorCode::EngineQpIterationLimit,
     "The input mesh has long thin triangles.  Remesh the mesh to reshape the thin triangles."},
    {57, ErrorCode::EngineTooManyFaces,
     "The input mesh has too many faces and vertices.  Reducing the size of the mesh is required."},
    {58, ErrorCode::EngineMeshTooSmall,
     "The input mesh has no faces with 3 or more vertices.  Delete this portion of the mesh or add triangles to it."},
    {59, ErrorCode::EngineManyComponents,
     "The input mesh has multiple components.  Separate the individual components of the mesh and then apply "
     "retopology to each component separately."},
    {84, ErrorCode::EngineCurveParameterization,
     "Failed to apply edge constraints.  There may be degenerate edges in the mesh, which must be removed first."},
    {86, ErrorCode::EngineCrossFieldFailed,
     "The input mesh has long thin triangles.  Remesh the mesh to reshape the thin triangles."},
    {87, ErrorCode::EngineCrossFieldMissing,
     "The cross field was not computed properly.  To fix this, try redoing the retopology operation."},
    {89, ErrorCode::EngineMapWithoutCrossField,
     "The cross field was not computed properly.  To fix this, try redoing the retopology operation."},
    {105, ErrorCode::EngineQuadsManyComponents,
     "The input mesh has very small features.  To preserve these, try an increased number of output quads."},
    {106, ErrorCode::EngineQuadsTooDense,
     "Too many output quads requested.  Try again with a reduced number of output quads."},
    {113, ErrorCode::EngineNonManifold,
     "The input mesh is non-manifold.  Either separate into manifold pieces or fix the non-manifold portions."},
};

const char* const wrong_parameters = "VerrixEngine::compute_quads() called with parameters of wrong type";

// Chains edge pairs (a_k, b_k): each chain starts at the first unvisited edge's first vertex and follows
// unvisited edges by their first vertex; a closed chain ends with its first vertex again.
std::vector<std::vector<int>> chain_edges(const Verrix::ArrayT<int>& pairs)
{
    // Two entries make one edge, and an odd entry at the end is dropped by the division. For
    // example, the pairs 5-7, 7-9, 2-3 give the chains {5, 7, 9} and {2, 3}.
    const std::size_t edge_count = std::size_t(pairs.size() / 2);
    std::vector<char> visited(edge_count, 0);
    std::vector<std::vector<int>> chains;
    std::size_t visited_count = 0;
    while (visited_count < edge_count) {
        long current_edge = -1;
        // The scan takes the lowest unvisited edge, not the real beginning of a line, so the order
        // of the pairs matters: 7-9 listed before 5-7 gives {7, 9} and {5, 7} instead of one
        // chain.
        for (std::size_t k = 0; k < edge_count; ++k)
            if (!visited[k]) {
                current_edge = long(k);
                break;
            }
        RTK_ASSERT(current_edge >= 0);
        if (current_edge < 0)
            break;
        std::vector<int> chain;
        const int start = pairs[2 * current_edge];
        int current = start;
        chain.push_back(current);
        for (;;) {
            // Marking the edge before looking for the next one guarantees that each pass uses up
            // one edge, so both loops end after edge_count steps in all.
            visited[current_edge] = 1;
            ++visited_count;
            const int a = pairs[2 * current_edge], b = pairs[2 * current_edge + 1];
            const int next = current == a ? b : a;
            chain.push_back(next);
            current = next;
            // Back at the start the chain is closed: 1-2, 2-3, 3-1 gives {1, 2, 3, 1}. Without
            // this test the walk could run on into another loop that leaves from the same vertex.
            if (next == start)
                break;
            current_edge = -1;
            for (std::size_t k = 0; k < edge_count; ++k)
                if (!visited[k] && pairs[2 * k] == current) {
                    current_edge = long(k);
                    break;
                }
            if (current_edge < 0)
                break;
        }
        chains.push_back(std::move(chain));
    }
    return chains;
}

// Fills the output mesh with quads (four indices each) at float positions.
void fill_quad_mesh(MeshTopology& out, const std::vector<std::array<double, 3>>& positions, const int* quads,
                    std::size_t quad_count)
{
    // Neighbour upkeep is off while faces are added one by one and on again at the end, so the
    // mesh leaves with it on, whatever its setting was before. The quad indices are not checked
    // here; callers must pass ones that fit the positions.
    out.set_maintain_vertex_neighbours(false);
    out.clear();
    out.resize_vertices(int(positions.size()));
    for (std::size_t i = 0; i < positions.size(); ++i)
        out.vertex(int(i)) = GePoint3<float>(float(positions[i][0]), float(positions[i][1]), float(positions[i][2]));
    for (std::size_t q = 0; q < quad_count; ++q)
        out.add_face(4, quads + 4 * q, nullptr, nullptr, -1, -1, -1);
    out.set_maintain_vertex_neighbours(true);
}

// The surface position of a work vertex on the input mesh (Part of the mapping).
TriangleInterpolant locate_on_input(const MeshTopology& input, const GePoint3<float>& p)
{
    int face = -1, fan_triangle = -1;
    GePoint3<float> closest, normal;
    float barycentric[2] = {0.0f, 0.0f};
    // A negative distance or a missing face means that nothing was found, and the caller gets a
    // default interpolant instead of a position.
    if (input.find_closest_point(p, 1.0e30, face, fan_triangle, closest, normal, barycentric) < 0.0 || face < 0)
        return TriangleInterpolant();
    const std::vector<int>& corners = input.face(face);
    // A face is read as a fan around its first corner: fan triangle t has the corners 0, t+1 and
    // t+2. For a triangle t is 0 and the corners are 0, 1, 2; fan triangle 1 of a quad would be 0,
    // 2, 3.
    const int a = corners[0], b = corners[std::size_t(fan_triangle) + 1], c = corners[std::size_t(fan_triangle) + 2];
    return TriangleInterpolant::from_triangle_point(a, b, c, input.vertex(a), input.vertex(b), input.vertex(c), face,
                                                    double(barycentric[0]), double(barycentric[1]), p, 0.0001);
}

// The input face that contains a work triangle with corners at the three surface positions, or -1.
int find_containing_face(const MeshTopology& input, const TriangleInterpolant* positions)
{
    // A corner strictly inside an input face settles which face it must be. Two corners inside
    // different faces mean that the work triangle spans both, so no single face contains it.
    int face = -1;
    for (int k = 0; k < 3; ++k)
        if (positions[k].is_triangle()) {
            if (face >= 0 && face != positions[k].face())
                return -1;
            face = positions[k].face();
        }
    // Corners on vertices or edges do not name a face by themselves, so the distinct input
    // vertices they touch are gathered. More than three cannot belong to one triangle.
    std::vector<int> vertices;
    const auto collect = [&vertices](int v) {
        if (std::find(vertices.begin(), vertices.end(), v) == vertices.end())
            vertices.push_back(v);
    };
    for (int k = 0; k < 3; ++k) {
        if (positions[k].is_vertex())
            collect(positions[k].vertex());
        else if (positions[k].is_edge()) {
            collect(positions[k].edge_vertex_0());
            collect(positions[k].edge_vertex_1());
        } else if (!positions[k].is_triangle())
            return -1;
        if (vertices.size() > 3)
            return -1;
    }
    // With the face known, each gathered vertex must be one of its first three corners; otherwise
    // some corner of the work triangle lies outside that face.
    if (face >= 0) {
        const std::vector<int>& corners = input.face(face);
        for (int v : vertices)
            if (std::find(corners.begin(), corners.begin() + std::min<std::ptrdiff_t>(3, std::ptrdiff_t(corners.size())), v) ==
                corners.begin() + std::min<std::ptrdiff_t>(3, std::ptrdiff_t(corners.size())))
                return -1;
        return face;
    }
    // With no corner inside a face, exactly three vertices are needed to look the face up. Corners
    // at vertex 4, on edge 4-7 and on edge 7-9 gather {4, 7, 9}; only two distinct vertices would
    // leave the face undecided.
    if (vertices.size() != 3)
        return -1;
    return input.find_face(vertices[0], vertices[1], vertices[2]);
}

} // namespace

// What one engine keeps between calls. A new input mesh replaces the work mesh and resets the
// mapping and the extraction record, while the field parameters stay until the next
// engine_compute_cross_field.
struct VerrixEngine::State
{
    Verrix::Basic basic;
    // Left empty when work mesh and input mesh share their numbering; the conversions then use
    // work indices directly as input indices.
    InputMapping mapping;
    // Of the last extraction: its vertex count and, per vertex, whether it lies on the symmetry cut, and
    // the number of cuts.
    int extracted_vertices = -1;
    // Mirroring checks that this is exactly 1, because on_cut is filled from the first cut alone.
    int extracted_cuts = 0;
    // Indexed by the vertices of the last extraction, so it fits only a quad mesh with that
    // numbering.
    std::vector<char> on_cut;
    // The parameters the cross field was last computed with, and the quads it was weighed for (0: none).
    Parameters field_parameters;
    int field_target = 0;
};

std::mutex& VerrixEngine::engine_mutex()
{
    // A function-local static is built once, on first use and safely across threads, and every
    // engine in the process shares it.
    static std::mutex mutex;
    return mutex;
}

int VerrixRemainingTime::estimate(const char* stage, double stage_fraction, double pipeline_fraction,
                                  long long elapsed_seconds)
{
    const std::string name = stage ? stage : "";
    // A new stage starts with a clean slate: its first fraction is naturally lower than the last
    // one of the stage before and must not count as a step back. Once a stage is marked unknown,
    // it stays so until the name changes.
    if (name != _stage) {
        _stage = name;
        _unknown = false;
    } else if (stage_fraction < _fraction) {
        _unknown = true; // the stage outran its expected work
    }
    _fraction = stage_fraction;
    // The negated comparison also catches a NaN fraction and keeps the division below from
    // dividing by zero.
    if (_unknown || !(pipeline_fraction > 0.0))
        return -1;
    const double elapsed = double(elapsed_seconds);
    // Assumes that the rest runs at the average speed so far: 30 s at a fraction of 0.25 gives 30
    // / 0.25 - 30 = 90 s left.
    return int(elapsed / pipeline_fraction - elapsed);
}

Outcome convert_outcome(const Verrix::Outcome& outcome)
{
    const int code = int(outcome.error_index());
    if (code == 0)
        return Outcome();
    // An abort is the user's own wish, so it returns before the error log and gets no remeshing
    // advice.
    if (code == 2)
        return make_failure_outcome(ErrorCode::Aborted, "Aborted as requested");
    // The text goes into %s formats below, where a null pointer must not arrive.
    const char* text = outcome.error_message();
    if (!text)
        text = "";
    Message::error("Verrix failure (code=%d):\n     %s\n", code, text);
    // A row's advice for the user is followed by the engine's own code and text: one row may stand for
    // several causes (code 10, "long thin triangles", is any quadratic program that ran out of
    // iterations), and the job record must name the one that happened.
    for (const CodeRow& row : code_rows)
        if (row.code == code)
            return make_failure_outcome(row.error,
                                        string_printf("%s  (Verrix code %d: %s)", row.message, code, text));
    return make_failure_outcome(
        ErrorCode::EngineError,
        string_printf("Verrix returned an error code (%d) with the following message: %s\nThis may be fixed by remeshing "
                      "your input to make it more regular and remove self-intersections and long thin triangles.",
                      code, text));
}

void set_verrix_journal_on(bool on)
{
    Verrix::Journal::Config::set_on(on);
}

void set_verrix_journal_base_path(const char* path)
{
    // Copied into a string before the path is set, since the pointer the library returned may not
    // outlive the change. A null path counts as empty here and in the comparison.
    const std::string previous = Verrix::Journal::Config::base_path() ? Verrix::Journal::Config::base_path() : "";
    Verrix::Journal::Config::set_base_path(path);
    const char* now = Verrix::Journal::Config::base_path();
    // A running journal is switched off and on only when the path really changed, so that it
    // starts again under the new path; setting the same path again leaves it undisturbed.
    if (Verrix::Journal::Config::on() && previous != std::string(now ? now : "")) {
        Verrix::Journal::Config::set_on(false);
        Verrix::Journal::Config::set_on(true);
    }
}

VerrixEngine::VerrixEngine() : _state(std::make_unique<State>())
{
    {
        std::lock_guard<std::mutex> lock(debug_console_mutex);
        // The library's debug switches are global, so the first engine sets them and later ones
        // leave them alone, including any change made in between.
        if (!debug_console_done) {
            Verrix::Config::Debug::set_console(false);
            debug_console_done = true;
        }
    }
    std::lock_guard<std::mutex> lock(debug_logfile_mutex);
    if (!debug_logfile_done) {
        Verrix::Config::Debug::set_logfile(false);
        debug_logfile_done = true;
    }
}

VerrixEngine::~VerrixEngine()
{
    // Deleting the work mesh is a library call too.
    std::lock_guard<std::mutex> lock(engine_mutex());
    // Done by hand inside the body: left to the implicit member destruction, the work mesh would
    // be deleted after the lock had been released.
    _state.reset();
}

const VerrixEngine::InputMapping& VerrixEngine::input_mapping() const
{
    return _state->mapping;
}

Outcome VerrixEngine::engine_set_input_mesh(const MeshTopology& mesh)
{
    // The arrays are built and the faces checked before the engine mutex is taken, so a refused
    // mesh neither blocks other engines nor touches the current work mesh.
    std::vector<float> positions;
    positions.reserve(3 * std::size_t(mesh.num_vertices()));
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        const GePoint3<float>& p = mesh.vertex(v);
        positions.insert(positions.end(), {p.x, p.y, p.z});
    }
    std::vector<int> triangles;
    triangles.reserve(3 * std::size_t(mesh.num_faces()));
    for (int f = 0; f < mesh.num_faces(); ++f) {
        RTK_CHECK(mesh.face_size(f) == 3, "mesh.face_size(face) == 3");
        // Where the check does not throw, a face of another size is refused: the engine is never handed a
        // polygon's first three corners (nor a missing corner) as a triangle.
        if (mesh.face_size(f) != 3)
            return make_failure_outcome(
                ErrorCode::EngineError,
                string_printf("The Verrix engine takes triangles only: input face %d has %d corners.  Triangulate "
                              "the mesh first.",
                              f, mesh.face_size(f)));
        const std::vector<int>& corners = mesh.face(f);
        triangles.insert(triangles.end(), corners.begin(), corners.end());
    }
    EngineCall call(_interrupter);
    Verrix::Import::TriangleMesh import;
    import.set_stitch_boundary_on(false);
    const Verrix::Outcome outcome =
        import.setup(mesh.num_vertices(), 12, positions.data(), mesh.num_faces(), triangles.data());
    // The state changes only on success; after a failed import the earlier work mesh and its
    // mapping stay in use.
    if (outcome.ok()) {
        _state->basic.reset(import.release());
        _state->mapping = InputMapping();
        // Marks that no extraction belongs to the new mesh, so engine_mirror_quads refuses quads
        // made from the one before.
        _state->extracted_vertices = -1;
        _state->on_cut.clear();
    }
    return convert_outcome(outcome);
}

Outcome VerrixEngine::engine_set_curves(const Polylines& curves)
{
#ifdef RTK_VERRIX_HAS_CURVE_BATCH
    // Checked before the EngineCall, so a call without a mesh neither waits for the mutex nor
    // resets the progress.
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    EngineCall call(_interrupter);
    // The edges are collected by one operation and take effect with commit. Both loops test the
    // outcome, so the first refused edge ends them and commit is skipped. A polyline of four
    // vertices gives three edges, one of fewer than two gives none, and a closed one must repeat
    // its first vertex because no closing edge is added.
    Verrix::Curve::Add::Batch batch(_state->basic.modify());
    Verrix::Outcome outcome = batch.prepare();
    for (std::size_t c = 0; outcome.ok() && c < curves.size(); ++c)
        for (std::size_t k = 0; outcome.ok() && k + 1 < curves[c].size(); ++k)
            outcome = batch.edge(curves[c][k], curves[c][k + 1]);
    if (outcome.ok())
        outcome = batch.commit();
    return convert_outcome(outcome);
#else
    // This build of the engine library has no feature-curve transaction.
    if (curves.empty())
        return Outcome();
    return make_failure_outcome(ErrorCode::EngineError,
                                "VerrixEngine::engine_set_curves: the engine library has no feature-curve operation");
#endif
}

Outcome VerrixEngine::engine_set_symmetry_curves(const Polylines& curves)
{
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    EngineCall call(_interrupter);
    // Same pattern as for the curves: prepare, one call per pair of neighbouring vertices, then
    // commit only if all of them were accepted.
    Verrix::Symmetry::Add::Cut cut(_state->basic.modify());
    Verrix::Outcome outcome = cut.prepare();
    // The cut takes input vertex indices, as the library states.
    for (std::size_t c = 0; outcome.ok() && c < curves.size(); ++c)
        for (std::size_t k = 0; outcome.ok() && k + 1 < curves[c].size(); ++k)
            outcome = cut.edge(curves[c][k], curves[c][k + 1]);
    if (outcome.ok())
        outcome = cut.commit();
    return convert_outcome(outcome);
}

Outcome VerrixEngine::engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology&,
                                                         RetopologyEngineBase::Parameters& base_parameters)
{
    auto* parameters = dynamic_cast<Parameters*>(&base_parameters);
    if (!parameters)
        return make_failure_outcome(ErrorCode::EngineWrongParameters,
                                    "VerrixEngine::engine_convert_parameters_to_proxy() called with parameters of wrong type");
    // An empty list means that no scaling was asked for and stays empty.
    if (!parameters->face_scale_factors.empty()) {
        std::vector<std::array<float, 2>> values;
        values.reserve(parameters->face_scale_factors.size());
        for (const auto& pair : parameters->face_scale_factors)
            values.push_back({pair.first, pair.second});
        // The mapping works on arrays of two floats, so the pairs are repacked on the way in and
        // out. The result replaces the caller's list in place, and its length is the mapping's,
        // not necessarily the old one.
        const std::vector<std::array<float, 2>> converted = mapping.compute_face_scale_factors(input_mesh(), values);
        parameters->face_scale_factors.clear();
        for (const auto& pair : converted)
            parameters->face_scale_factors.emplace_back(pair[0], pair[1]);
    }
    return Outcome();
}

namespace {

// The share of the face target by which the output's faces may miss it before the field is weighed for
// the target.
constexpr double FACE_TARGET_BAND = 0.1;

// The quads the map is asked for (the output's faces over the refinement level squared), 0 without a
// target face number.
int map_target_face_number(const VerrixEngine::Parameters& parameters)
{
    if (!parameters.use_target_face_number)
        return 0;
    // A level below 1 counts as 1, which also prevents a division by zero. A target of 1000 gives
    // 250 quads at level 2; at level 3 it gives 111, as the division drops the remainder, and 111
    // * 9 makes 999 output faces.
    const int level = std::max(1, parameters.refinement_level);
    return parameters.target_face_number / (level * level);
}

} // namespace

Outcome VerrixEngine::engine_compute_cross_field(const RetopologyEngineBase::Parameters& base_parameters)
{
    const auto* given = dynamic_cast<const Parameters*>(&base_parameters);
    if (!given)
        return make_failure_outcome(ErrorCode::EngineWrongParameters, wrong_parameters);
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    EngineCall call(_interrupter);
    // The copy lets engine_compute_quads solve the field again later on. Those later solves use
    // these values, so curvature or regularity settings passed only to engine_compute_quads do not
    // reach the field.
    _state->field_parameters = *given;
    _state->field_parameters.face_scale_factors.clear(); // the map's, not the field's
    return solve_cross_field(0);
}

// Needs a work mesh and the caller's EngineCall. Runs the whole field step from the stored
// parameters: direction field, cross field, requested singularity moves and the mapping to the
// input, so a repeated solve repeats the moves as well.
Outcome VerrixEngine::solve_cross_field(int target)
{
    const Parameters& parameters = _state->field_parameters;
    Verrix::Basic& basic = _state->basic;
    // Recorded before the solve so that it holds even if the solve fails: a later
    // engine_compute_quads then sees a non-zero target and starts from a fresh field.
    _state->field_target = target;

    if (parameters.use_curvature_filter) {
        Verrix::Outcome outcome = basic.direction_field_curvature_estimate();
        if (outcome.ok())
            outcome = basic.direction_field_curvature_filter(parameters.curvature_anisotropy,
                                                             parameters.curvature_magnitude_min);
        if (!outcome.ok())
            return convert_outcome(outcome);
    } else {
        // Without the curvature filter the direction field is set up from the regularity value
        // alone, as an operation that must be committed to take effect.
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        Verrix::Outcome outcome = setup.prepare();
        if (outcome.ok())
            outcome = setup.set_regularity(parameters.regularity);
        if (outcome.ok())
            outcome = setup.commit();
        if (!outcome.ok())
            return convert_outcome(outcome);
    }
    // The separation belongs to the curvature filter; without the filter it is passed as 0,
    // whatever the parameters hold.
    const double separation = parameters.use_curvature_filter ? parameters.curve_singularity_separation : 0.0;
    if (const Verrix::Outcome outcome = basic.cross_field_compute(separation, target); !outcome.ok())
        return convert_outcome(outcome);

    if (!_src_vertices.empty()) {
        build_input_mapping();
        // One result per requested move, in the same order and at first in the default state, so a
        // skipped move can be told from one that was made. _dst_vertices must be at least as long
        // as _src_vertices.
        _singularity_move_results.assign(_src_vertices.size(), SingularityMoveResult());
        for (std::size_t i = 0; i < _src_vertices.size(); ++i) {
            // Each move is an operation of its own, committed before the next one is prepared, so
            // a later move starts from the singularities the earlier ones left.
            Verrix::Singularity::Move::Single move(basic.modify());
            if (const Verrix::Outcome outcome = move.prepare(); !outcome.ok())
                return convert_outcome(outcome);
            // The move takes input vertex indices, as the library states; no translation on top.
            if (const Verrix::Outcome outcome = move.set_from_vertex(_src_vertices[i]); !outcome.ok())
                return convert_outcome(outcome);
            Verrix::Singularity::Info info;
            // Only a refused target is tolerated. Failures to prepare, to pick the source vertex
            // or to commit end the whole solve with an error.
            if (move.set_to_vertex(_dst_vertices[i], info).ok())
                _singularity_move_results[i] = {true, info.valence};
            else
                continue; // a move that is not possible is skipped (destroying the operation cancels it)
            if (const Verrix::Outcome outcome = move.commit(); !outcome.ok())
                return convert_outcome(outcome);
        }
        // The cross field is computed once more so that it follows the moved singularities, with
        // the same separation and target as before.
        if (const Verrix::Outcome outcome = basic.cross_field_compute(separation, target); !outcome.ok())
            return convert_outcome(outcome);
    }
    // Rebuilt last, so that the mapping describes the work mesh as the final solve left it.
    build_input_mapping();
    return Outcome();
}

void VerrixEngine::build_input_mapping()
{
    InputMapping& mapping = _state->mapping;
    const Verrix::IWorkMesh& work = _state->basic.query();
    const int work_vertices = int(work.vertex_number());
    const int work_faces = int(work.face_number());
    mapping = InputMapping();
    // Equal vertex and face counts are taken to mean the same numbering, and the mapping stays
    // empty. Only a work mesh that differs in size pays for the geometric search below.
    if (work_vertices == input_vertex_count() && work_faces == input_face_count())
        return;

    std::vector<float> positions(3 * std::size_t(work_vertices));
    std::vector<int> triangles(3 * std::size_t(work_faces));
    Verrix::Export::TriangleMesh exporter(work);
    if (!exporter.vertex_positions(positions.data()).ok() || !exporter.triangle_indices(triangles.data()).ok()) {
        Message::error("VerrixEngine: the work mesh could not be read back; results stay in work-mesh numbering\n");
        return;
    }
    MeshTopology& input = input_mesh_to_update();
    // Prepared once ahead of the loop, which makes one closest-point query per work vertex. This
    // is why the input mesh is fetched in its modifiable form.
    input.ensure_bvh(5);
    mapping.work_to_input_vertex.assign(std::size_t(work_vertices), -1);
    mapping.input_to_work_vertex.assign(std::size_t(input.num_vertices()), -1);
    std::vector<TriangleInterpolant> located(static_cast<std::size_t>(work_vertices));
    const auto work_point = [&positions](int i) {
        return GePoint3<float>(positions[3 * std::size_t(i)], positions[3 * std::size_t(i) + 1], positions[3 * std::size_t(i) + 2]);
    };
    // Only work vertices that land on an input vertex get an entry; those on an edge or inside a
    // face keep -1. If two land on the same input vertex, both point to it and the reverse entry
    // keeps the later one.
    for (int i = 0; i < work_vertices; ++i) {
        located[std::size_t(i)] = locate_on_input(input, work_point(i));
        if (located[std::size_t(i)].is_vertex()) {
            const int v = located[std::size_t(i)].vertex();
            mapping.work_to_input_vertex[std::size_t(i)] = v;
            mapping.input_to_work_vertex[std::size_t(v)] = i;
        }
    }
    mapping.work_to_input_face.assign(std::size_t(work_faces), -1);
    mapping.work_face_area.assign(std::size_t(work_faces), 0.0f);
    for (int f = 0; f < work_faces; ++f) {
        const int* corners = triangles.data() + 3 * std::size_t(f);
        // A triangle with a corner out of range is skipped and keeps face -1 and area 0, so it has
        // no influence on later averages.
        bool valid = true;
        for (int k = 0; k < 3; ++k)
            valid = valid && corners[k] >= 0 && corners[k] < work_vertices;
        if (!valid)
            continue;
        const TriangleInterpolant at[3] = {located[std::size_t(corners[0])], located[std::size_t(corners[1])],
                                           located[std::size_t(corners[2])]};
        mapping.work_to_input_face[std::size_t(f)] = find_containing_face(input, at);
        // Kept as the weight with which crosses_on_input averages the work faces that lie in one
        // input face.
        mapping.work_face_area[std::size_t(f)] =
            float(GeomUtils::triangle_area(work_point(corners[0]), work_point(corners[1]), work_point(corners[2])));
    }
}

std::vector<RetopologyEngineBase::FaceCross> VerrixEngine::crosses_on_input(const InputMapping& mapping,
                                                                            const std::vector<WorkCross>& work,
                                                                            int input_faces)
{
    // The result has one entry per input face, a negative count giving none. Faces that receive no
    // data keep a default FaceCross.
    const std::size_t faces = std::size_t(std::max(input_faces, 0));
    std::vector<FaceCross> out(faces);
    // The six numbers are the x, y, z of the cross's first direction followed by those of its
    // second.
    const auto store = [](FaceCross& cross, const double* values) {
        for (std::size_t c = 0; c < 3; ++c) {
            cross.first[c] = float(values[c]);
            cross.second[c] = float(values[c + 3]);
        }
    };
    if (!mapping.present()) {
        for (std::size_t f = 0; f < faces && f < work.size(); ++f)
            store(out[f], work[f].data());
        return out;
    }
    // Several work faces may lie in one input face, so their crosses are averaged by area. With
    // areas 1 and 3 and a component of 0.2 and 0.6, the sum is 0.2 + 1.8 = 2.0 and the mean 2.0 /
    // 4 = 0.5.
    std::vector<double> sums(faces, 0.0);
    std::vector<WorkCross> accumulated(faces, WorkCross{});
    for (std::size_t k = 0; k < work.size() && k < mapping.work_to_input_face.size(); ++k) {
        const int t = mapping.work_to_input_face[k];
        if (t < 0 || std::size_t(t) >= faces)
            continue;
        const double w = double(mapping.work_face_area[k]);
        for (std::size_t i = 0; i < 6; ++i)
            accumulated[std::size_t(t)][i] += w * work[k][i];
        sums[std::size_t(t)] += w;
    }
    // Faces without any weight are left out, which avoids a division by zero. The mean is not
    // brought back to unit length.
    for (std::size_t t = 0; t < faces; ++t)
        if (sums[t] > 0.0) {
            WorkCross mean;
            for (std::size_t i = 0; i < 6; ++i)
                mean[i] = accumulated[t][i] / sums[t];
            store(out[t], mean.data());
        }
    return out;
}

std::vector<RetopologyEngineBase::Singularity> VerrixEngine::singularities_on_input(const InputMapping& mapping,
                                                                                   const std::vector<WorkSingularity>& work,
                                                                                   const MeshTopology& input)
{
    // May end up shorter than the work list, since entries without a valid input vertex are
    // dropped; the order of the others is kept.
    std::vector<Singularity> out;
    for (const WorkSingularity& found : work) {
        int v = found.vertex;
        if (mapping.present())
            v = v >= 0 && std::size_t(v) < mapping.work_to_input_vertex.size() ? mapping.work_to_input_vertex[std::size_t(v)] : -1;
        if (v < 0 || v >= input.num_vertices())
            continue; // a work vertex without an input vertex
        // The position comes from the input mesh, so it agrees with the reported vertex index.
        const GePoint3<float>& p = input.vertex(v);
        Singularity record;
        record.vertex = v;
        record.x = p.x;
        record.y = p.y;
        record.z = p.z;
        record.valence = found.valence;
        record.on_boundary = found.boundary;
        out.push_back(record);
    }
    return out;
}

Outcome VerrixEngine::engine_get_cross_field(std::vector<FaceCross>& out)
{
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    Verrix::ArrayT<Verrix::Cross> crosses;
    {
        // The inner scope releases the mutex as soon as the library has filled the array; the
        // conversion that follows works on the engine's own data.
        EngineCall call(_interrupter);
        const Verrix::Outcome outcome = Verrix::CrossField::Query(_state->basic.query()).all(crosses);
        if (!outcome.ok()) {
            // A failed query empties the result, so that an earlier field is not mistaken for the
            // current one.
            out.clear();
            return convert_outcome(outcome);
        }
    }
    std::vector<WorkCross> work;
    work.reserve(std::size_t(crosses.size()));
    for (const Verrix::Cross& c : crosses)
        work.push_back({c.first.x, c.first.y, c.first.z, c.second.x, c.second.y, c.second.z});
    out = crosses_on_input(_state->mapping, work, input_face_count());
    return Outcome();
}

Outcome VerrixEngine::engine_get_singularities(std::vector<Singularity>& out)
{
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    Verrix::ArrayT<Verrix::Singularity::Info> found;
    {
        EngineCall call(_interrupter);
        const Verrix::Outcome outcome = Verrix::Singularity::Query(_state->basic.query()).all(found);
        if (!outcome.ok())
            return convert_outcome(outcome);
    }
    std::vector<WorkSingularity> work;
    work.reserve(std::size_t(found.size()));
    for (const Verrix::Singularity::Info& info : found)
        work.push_back({info.vertex, info.valence, info.boundary});
    // Assigned only after the query has succeeded; on the failures above the caller's list stays
    // as it was.
    out = singularities_on_input(_state->mapping, work, input_mesh());
    return Outcome();
}

Outcome VerrixEngine::engine_compute_quads(const RetopologyEngineBase::Parameters& base_parameters,
                                           const std::vector<int>& subdivided_face_map, MeshTopology& out)
{
    const auto* given = dynamic_cast<const Parameters*>(&base_parameters);
    if (!given)
        return make_failure_outcome(ErrorCode::EngineWrongParameters, wrong_parameters);
    // A private copy, because the scale factors may be replaced by an expanded list below while
    // the caller's parameters are const.
    Parameters parameters = *given;
    // Refinement counts only together with a target face number; without one the quads are
    // extracted at level 1.
    const int level = parameters.use_target_face_number ? std::max(1, parameters.refinement_level) : 1;
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));

    // The retopology mesh may be a subdivided proxy, while the factors are given per proxy face.
    // The map names the proxy face of each subdivided face, so factors {p0, p1} and the map {0, 0,
    // 1, 1} give {p0, p0, p1, p1}.
    if (!parameters.face_scale_factors.empty() && !subdivided_face_map.empty()) {
        const std::size_t num_retopology_faces = subdivided_face_map.size();
        RTK_ASSERT(num_retopology_faces >= parameters.face_scale_factors.size());
        std::vector<std::pair<float, float>> expanded(subdivided_face_map.size(), std::pair<float, float>(1.0f, 1.0f));
        for (std::size_t i = 0; i < subdivided_face_map.size(); ++i) {
            const int proxy_face = subdivided_face_map[i];
            RTK_CHECK(proxy_face >= 0 && std::size_t(proxy_face) < parameters.face_scale_factors.size(),
                      "proxy_face < size(face_scale_factors)");
            // Where the check above does not throw, an entry out of range leaves the face at the
            // neutral scales 1 and 1.
            if (proxy_face >= 0 && std::size_t(proxy_face) < parameters.face_scale_factors.size())
                expanded[i] = parameters.face_scale_factors[std::size_t(proxy_face)];
        }
        parameters.face_scale_factors = std::move(expanded);
    }

    // One call covers the whole search, up to three map passes with the field solves between them,
    // so no other engine can get in between and the helpers need no lock of their own.
    EngineCall call(_interrupter);
    RTK_CHECK(cross_field_computed(), "cross_field_computed()");
    // A field weighed for an earlier call's target is solved again without one first, so that the quads
    // do not depend on the calls before.
    if (_state->field_target != 0)
        if (const Outcome field = solve_cross_field(0); field.code != 0)
            return field;
    Outcome outcome = map_and_extract(parameters, level, out);
    // Without a target the first result is final. A failure or an interruption also ends the
    // search here instead of starting another solve.
    if (outcome.code != 0 || interrupted() || !parameters.use_target_face_number)
        return outcome;
    // A count outside the band around the target: the field is solved again weighed for the target (its
    // curvature alignment counts in full on at most ten triangles per quad), where that weighing changes
    // anything. On scans the directions measured per triangle carry the scan's noise into the field, and
    // its cones then hold the map above the target (bunny00 at 1000 quads: 396 cones, 1,605 quads;
    // weighed, 156 cones and 1,057 quads). A count already in the band is kept as it is.
    const auto within_band = [&](int faces) {
        // Compares the finished mesh, refinement included, with the full target: for 1000 quads,
        // 900 to 1100 pass.
        const double target_faces = double(parameters.target_face_number);
        return std::abs(double(faces) - target_faces) <= FACE_TARGET_BAND * target_faces;
    };
    // The field is weighed for the map's quads before refinement, not for the output's faces: 250
    // for a target of 1000 at level 2.
    const int target = map_target_face_number(parameters);
    if (within_band(out.num_faces()) ||
        !Verrix::CrossField::Compute::target_changes_field(_state->basic.query(), target))
        return outcome;
    outcome = solve_cross_field(target);
    if (outcome.code == 0)
        outcome = map_and_extract(parameters, level, out);
    if (interrupted() || (outcome.code == 0 && within_band(out.num_faces())))
        return outcome;
    // The weighed field gave no quads, or a count outside the band as well (bull at 1000 quads: 2,086
    // instead of 2,183, at 3.61% Hausdorff instead of 2.41%): back to the first field and its quads.
    if (const Outcome field = solve_cross_field(0); field.code != 0)
        return field;
    // The third pass is returned whatever its count, so the search always ends. It overwrites the
    // mesh, the cut paths and the curve vertices, which therefore all belong to the same
    // extraction.
    return map_and_extract(parameters, level, out);
}

// Lays the map with the given sizes and reads the quads into the output mesh. It relies on a
// computed cross field and on the caller's EngineCall, and records what engine_mirror_quads needs.
Outcome VerrixEngine::map_and_extract(const Parameters& parameters, int level, MeshTopology& out)
{
    {
        // The block ends the map operation before the quads are read from the same work mesh. Each
        // setting runs only if those before it were accepted, so the first error is the one
        // reported.
        Verrix::Map::Compute map(_state->basic.modify());
        Verrix::Outcome outcome = map.prepare();
        if (outcome.ok())
            outcome = map.set_adaptivity(parameters.adaptivity);
        if (outcome.ok())
            outcome = map.set_anisotropy(parameters.anisotropy);
        if (outcome.ok()) {
            // One mode sets one kind of edge size. Deviation and length are capped at 0.999, and
            // any other mode number sets none of them.
            switch (parameters.edge_length_mode) {
            case 0:
                outcome = map.set_target_edge_deviation(std::min(parameters.target_edge_deviation, 0.999));
                break;
            case 1:
                outcome = map.set_target_edge_length(std::min(parameters.target_edge_length, 0.999));
                break;
            case 2:
                outcome = map.set_target_edge_number(double(parameters.target_edge_number));
                break;
            default:
                break;
            }
        }
        if (outcome.ok()) {
            if (parameters.use_target_face_number) {
                const int faces = map_target_face_number(parameters);
                outcome = map.set_target_face_number(faces);
                // The percentage is turned into a number of quads, rounded and at least 1: 5% of
                // 250 is 12.5 and becomes 13, while 1% of 20 is 0.2 and is raised from 0 to 1.
                if (outcome.ok() && parameters.use_target_face_number_tolerance)
                    outcome = map.set_target_face_number_tolerance(std::max(
                        1, int(std::lround(double(faces) * parameters.target_face_number_tolerance_percent / 100.0))));
            } else {
                outcome = map.set_target_face_number(0);
                if (outcome.ok())
                    outcome = map.set_target_face_number_tolerance(-1);
            }
        }
        if (outcome.ok() && !parameters.face_scale_factors.empty()) {
            RTK_CHECK(std::size_t(input_face_count()) == parameters.face_scale_factors.size(),
                      "num_faces == size(face_scale_factors)");
            // The factors are stored per input face, but the map takes them per work face, so each
            // work face looks up the input face that contains it. Without a mapping the two
            // indices are the same.
            const InputMapping& mapping = _state->mapping;
            const std::size_t work_faces = mapping.present() ? mapping.work_to_input_face.size()
                                                             : parameters.face_scale_factors.size();
            for (std::size_t i = 0; outcome.ok() && i < work_faces; ++i) {
                std::size_t source = i;
                if (mapping.present()) {
                    const int t = mapping.work_to_input_face[i];
                    RTK_CHECK(t >= 0, "false");
                    // Where the check does not throw, a work face that lies in no single input
                    // face is passed over and gets no scales from here.
                    if (t < 0)
                        continue;
                    source = std::size_t(t);
                }
                if (source >= parameters.face_scale_factors.size())
                    continue;
                const auto& pair = parameters.face_scale_factors[source];
                outcome = map.set_face_target_edge_length_scales(int(i), double(pair.first), double(pair.second));
            }
        }
        if (outcome.ok())
            outcome = map.commit();
        if (!outcome.ok())
            return convert_outcome(outcome);
    }

    Verrix::Export::QuadMesh quads(_state->basic.query());
    Verrix::Outcome outcome = quads.set_refinement_level(level);
    if (outcome.ok())
        outcome = quads.extract();
    Verrix::ArrayT<Verrix::Vector3T<double>> positions;
    Verrix::ArrayT<int> indices;
    if (outcome.ok())
        outcome = quads.vertex_positions(positions);
    if (outcome.ok())
        outcome = quads.quad_indices(indices);
    if (!outcome.ok())
        return convert_outcome(outcome);

    // The library's arrays are checked before they become a mesh.
    const std::size_t vertex_count = std::size_t(positions.size());
    const std::size_t quad_count = std::size_t(indices.size() / 4);
    // Must come before the indices are used: fill_quad_mesh hands them on unchecked.
    for (std::size_t i = 0; i < 4 * quad_count; ++i)
        if (indices[i] < 0 || std::size_t(indices[i]) >= vertex_count)
            return make_failure_outcome(ErrorCode::EngineError, "Verrix returned a quad with a vertex index out of range");
    std::vector<std::array<double, 3>> points(vertex_count);
    for (std::size_t i = 0; i < vertex_count; ++i)
        points[i] = {positions[i].x, positions[i].y, positions[i].z};
    fill_quad_mesh(out, points, indices.data(), quad_count);

    // From here the record of the previous extraction is replaced. The output mesh is already
    // filled, so a failure while cuts or curves are read still leaves quads in it, and callers
    // must go by the outcome.
    _symmetry_cut_paths.clear();
    _state->on_cut.assign(vertex_count, 0);
    _state->extracted_vertices = int(vertex_count);
    _state->extracted_cuts = quads.symmetry_cut_number();
    for (int c = 0; c < _state->extracted_cuts; ++c) {
        Verrix::ArrayT<int> pairs;
        if (const Verrix::Outcome cut = quads.symmetry_cut_edge_indices(c, pairs); !cut.ok())
            return convert_outcome(cut);
        // Only the first cut is marked, as mirroring works with a single one; the paths of all
        // cuts are collected below.
        if (c == 0)
            for (const int v : pairs)
                if (v >= 0 && std::size_t(v) < vertex_count)
                    _state->on_cut[std::size_t(v)] = 1;
        for (auto& chain : chain_edges(pairs))
            _symmetry_cut_paths.push_back(std::move(chain));
    }
    _curve_vertices.clear();
    Verrix::ArrayT<int> curve_pairs;
    if (const Verrix::Outcome curves = quads.curve_edge_indices(curve_pairs); !curves.ok())
        return convert_outcome(curves);
    // The chains are joined end to end without separators, and a closed chain brings its first
    // vertex twice.
    for (const auto& chain : chain_edges(curve_pairs))
        _curve_vertices.insert(_curve_vertices.end(), chain.begin(), chain.end());
    return Outcome();
}

Outcome VerrixEngine::engine_mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain, MeshTopology& out)
{
    // The cut marks are indexed by vertex, so a mesh with another vertex count is refused. The
    // value -1 means that nothing has been extracted since the input was set.
    if (_state->extracted_vertices < 0 || quads.num_vertices() != _state->extracted_vertices)
        return make_failure_outcome(ErrorCode::MirrorQuads,
                                    "VerrixEngine::engine_mirror_quads: the quad mesh is not the last extraction");
    RTK_CHECK(_state->extracted_cuts == 1, "_qm.symmetry_cut_number() == 1");
    // Mirroring computes in double, but starts from the float positions stored in the quad mesh.
    std::vector<std::array<double, 3>> positions(std::size_t(quads.num_vertices()));
    for (int v = 0; v < quads.num_vertices(); ++v) {
        const GePoint3<float>& p = quads.vertex(v);
        positions[std::size_t(v)] = {double(p.x), double(p.y), double(p.z)};
    }
    std::vector<int> indices;
    indices.reserve(4 * std::size_t(quads.num_faces()));
    for (int f = 0; f < quads.num_faces(); ++f) {
        if (quads.face_size(f) != 4)
            return make_failure_outcome(ErrorCode::MirrorQuads, "VerrixEngine::engine_mirror_quads: a face is not a quad");
        const std::vector<int>& corners = quads.face(f);
        indices.insert(indices.end(), corners.begin(), corners.end());
    }
    double eps = 0.0;
    {
        // Only the tolerance is read from the library, so the bare mutex is enough: no progress
        // report is installed and the interrupter's progress is not reset.
        std::lock_guard<std::mutex> lock(engine_mutex());
        eps = _state->basic.null() ? 0.0 : _state->basic.query().eps();
    }
    std::array<double, 3> point{}, normal{};
    // The plane comes first, since mirroring needs its point and normal. mirror_quad_mesh then
    // extends positions and indices in place to hold both halves, and they go to the output
    // together.
    fit_symmetry_plane(positions, cut_chain, eps, point, normal);
    mirror_quad_mesh(positions, indices, _state->on_cut, point, normal, _mirror_vertex_map);
    fill_quad_mesh(out, positions, indices.data(), indices.size() / 4);
    return Outcome();
}

Outcome VerrixEngine::run_work_mesh_operation(const std::function<Verrix::Outcome(Verrix::IWorkMesh&)>& operation)
{
    if (_state->basic.null())
        return convert_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    // The mutex is held while the callback runs, so it must not call engine methods that take it
    // again.
    EngineCall call(_interrupter);
    return convert_outcome(operation(_state->basic.modify()));
}

// Takes the mean of the chain's vertices as the plane's point and the strongest cross product of
// neighbouring vertices as its normal. The normal's sign follows the chain's direction, which does
// not matter for a reflection.
void fit_symmetry_plane(const std::vector<std::array<double, 3>>& positions, const std::vector<int>& chain, double eps,
                        std::array<double, 3>& point, std::array<double, 3>& normal)
{
    point = {0.0, 0.0, 0.0};
    normal = {0.0, 0.0, 0.0};
    std::size_t counted = 0;
    // Vertices out of range are left out of the mean. A closed chain counts its first vertex
    // twice, which shifts the mean but keeps it in the plane of a flat cut.
    for (const int v : chain)
        if (v >= 0 && std::size_t(v) < positions.size()) {
            for (int k = 0; k < 3; ++k)
                point[std::size_t(k)] += positions[std::size_t(v)][std::size_t(k)];
            ++counted;
        }
    RTK_CHECK(counted == chain.size() && counted > 0, "chain vertex < size(positions)");
    if (counted == 0)
        return;
    for (double& c : point)
        c /= double(counted);
    const auto relative = [&](int v) {
        const auto& p = positions[std::size_t(v)];
        return std::array<double, 3>{p[0] - point[0], p[1] - point[1], p[2] - point[2]};
    };
    // For each pair of neighbours the cross product of their offsets from the mean is normal to
    // the plane. The longest is kept, as it suffers least from rounding. For the square (0,0,0),
    // (2,0,0), (2,2,0), (0,2,0) the mean is (1,1,0), the first pair gives (0,0,2) and the normal
    // is (0,0,1).
    std::array<double, 3> best{};
    double best_length2 = 0.0;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (chain[i - 1] == chain[i] || chain[i - 1] < 0 || chain[i] < 0 || std::size_t(chain[i - 1]) >= positions.size() ||
            std::size_t(chain[i]) >= positions.size())
            continue;
        const auto a = relative(chain[i - 1]), b = relative(chain[i]);
        const std::array<double, 3> m = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double length2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        if (length2 > best_length2) {
            best_length2 = length2;
            best = m;
        }
    }
    const double n_lngt_sqr = best_length2, eps_sqr = eps * eps;
    RTK_ASSERT(n_lngt_sqr > eps_sqr);
    // A chain on a straight line through the mean has only zero products and fixes no plane; the
    // normal then stays zero and the division by the length is skipped.
    if (!(n_lngt_sqr > 0.0))
        return;
    const double length = std::sqrt(best_length2);
    normal = {best[0] / length, best[1] / length, best[2] / length};
    // Measures each vertex's distance from the fitted plane against eps. The result feeds only the
    // assertion and does not change the plane.
    bool cut_plnr = true;
    for (const int v : chain) {
        if (v < 0 || std::size_t(v) >= positions.size())
            continue;
        const auto d = relative(v);
        cut_plnr = cut_plnr && std::abs(normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2]) <= eps;
    }
    RTK_ASSERT(cut_plnr);
}

void mirror_quad_mesh(std::vector<std::array<double, 3>>& positions, std::vector<int>& quads,
                      const std::vector<char>& on_cut, const std::array<double, 3>& point,
                      const std::array<double, 3>& normal, std::map<int, int>& map)
{
    // Vertices on the cut are shared by both halves and not doubled: 6 vertices with 2 on the cut
    // give 2 * 6 - 2 = 10, the new ones being 6 to 9. A vertex beyond the end of on_cut counts as
    // off the cut.
    const std::size_t n = positions.size();
    std::size_t cut_count = 0;
    for (std::size_t i = 0; i < n && i < on_cut.size(); ++i)
        cut_count += on_cut[i] ? 1 : 0;
    map.clear();
    // Resized once before the loop, which holds references into the vector; growing it inside the
    // loop could leave them dangling.
    positions.resize(2 * n - cut_count);
    std::vector<int> index(n);
    std::size_t next = n;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, 3>& p = positions[i];
        // Signed distance from the plane, which relies on a normal of unit length.
        const double d = normal[0] * (p[0] - point[0]) + normal[1] * (p[1] - point[1]) + normal[2] * (p[2] - point[2]);
        if (i < on_cut.size() && on_cut[i]) {
            // Cut vertices are moved onto the plane, so that the two halves meet without a gap. In
            // the map they have -1, as they have no twin, while their own index serves the
            // mirrored faces.
            for (int k = 0; k < 3; ++k)
                p[std::size_t(k)] -= d * normal[std::size_t(k)];
            map[int(i)] = -1;
            index[i] = int(i);
        } else {
            // Going back by twice the distance lands on the other side: for the plane z = 1 with
            // normal (0,0,1), z = 3 has d = 2 and becomes 3 - 4 = -1.
            positions[next] = {p[0] - 2.0 * d * normal[0], p[1] - 2.0 * d * normal[1], p[2] - 2.0 * d * normal[2]};
            map[int(i)] = int(next);
            index[i] = int(next);
            ++next;
        }
    }
    const std::size_t mror_vrtx_indx = next;
    RTK_CHECK(positions.size() == mror_vrtx_indx, "(Verrix::VertexIndex)quad_vertices.size() == mror_vrtx_indx");
    const std::size_t m = quads.size();
    // The original faces stay in the first half, and the second half repeats them through the
    // index table. Corners outside the vertex range are copied unchanged rather than looked up.
    quads.resize(2 * m);
    for (std::size_t j = 0; j < m; ++j)
        quads[m + j] = quads[j] >= 0 && std::size_t(quads[j]) < n ? index[std::size_t(quads[j])] : quads[j];
    // A reflection turns the faces inside out. Swapping the second and fourth corner makes a, b,
    // c, d into a, d, c, b, which restores the orientation and keeps the first corner in place.
    for (std::size_t q = m; q + 3 < quads.size(); q += 4)
        std::swap(quads[q + 1], quads[q + 3]);
}

} // namespace RTK
