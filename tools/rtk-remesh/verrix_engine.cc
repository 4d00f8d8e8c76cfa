// The Verrix engine driven through the exported interface of libVerrix15.so only, in the order and with
// the settings of the editor's Verrix adapter: import without stitching into a Verrix::Basic, curvature
// directions, cross field, map with the face target, quad extraction at refinement level 1. An input with
// fewer vertices than the singularities of its topology (a tetrahedron, an octahedron) is first split
// 1-to-4, as the adapter's users remesh their input before retopology: the engine puts the field's
// singularities on the vertices it is given and answers such an input with code 86.
#include "mesh_refine.hh"
#include "remesh_engine.hh"

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Version.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Progress/Progress.hh"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace remesh {

namespace {

// The editor's initial Verrix settings, with the face target and its tolerance switched on.
struct VerrixSettings
{
    double regularity = 0.5;
    double adaptivity = 1.0;
    double anisotropy = 0.75;
    double target_edge_deviation = 0.3;
    int refinement_level = 1;
    double face_tolerance_percent = 10.0;
};

void check(const Verrix::Outcome& outcome, const char* call)
{
    if (!outcome.ok())
        throw EngineCallFailure("verrix", call, int(outcome.error_index()), outcome.error_message());
}

// Hands the engine's progress reports on to RemeshOptions::progress under one stage name. Installed for
// the lifetime of the object; set_report(nullptr) returns only when the engine's worker no longer calls it.
class StageReport : public Progress::IReport
{
public:
    StageReport(const RemeshOptions& options, const char* stage) : report_(options.progress), stage_(stage)
    {
        if (report_) {
            report_(stage_, 0.0);
            Verrix::Progress::set_report(this);
        }
    }
    ~StageReport()
    {
        if (report_)
            Verrix::Progress::set_report(nullptr);
    }
    StageReport(const StageReport&) = delete;
    StageReport& operator=(const StageReport&) = delete;

    void report(const Status& status) override { report_(stage_, status.pipeline_fraction); }
    bool abort_requested() override { return false; }

private:
    const std::function<void(const char*, double)>& report_;
    const char* stage_;
};

// Tells RemeshOptions::stage_time the wall time of each stage as the next one starts; a stage that ends
// in a failure is told its time up to the failure.
class StageClock
{
public:
    explicit StageClock(const RemeshOptions& options) : told_(options.stage_time) {}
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
        stage_ = stage;
        start_ = std::chrono::steady_clock::now();
    }
    void finish()
    {
        if (stage_ && told_)
            told_(stage_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
        stage_ = nullptr;
    }

private:
    const std::function<void(const char*, double)>& told_;
    const char* stage_ = nullptr;
    std::chrono::steady_clock::time_point start_;
};

// The face tolerance the adapter sends: the percentage of the face target rounded half away from zero,
// at least 1.
int face_tolerance(int faces, double percent)
{
    return std::max(1, int(std::lround(double(faces) * percent / 100.0)));
}

// Adds each curve file (with its companion) to the work mesh as feature curves, in one transaction. The
// assign tolerance covers chains that lie within 5% of the model's size of their curve.
void add_curve_files(Verrix::IWorkMesh& mesh, const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    Verrix::Curve::Add::Batch batch(mesh);
    check(batch.prepare(), "Curve::Add::Batch::prepare");
    check(batch.set_assign_tolerance(0.05), "Curve::Add::Batch::set_assign_tolerance");
    for (const std::string& file : files)
        check(batch.file(file.c_str()), "Curve::Add::Batch::file");
    check(batch.commit(), "Curve::Add::Batch::commit");
}

} // namespace

QuadMesh run_verrix(const TriangleMesh& original, const RemeshOptions& options)
{
    const auto check_size = [](const TriangleMesh& mesh) {
        if (mesh.vertices.size() > std::size_t(INT_MAX) || mesh.triangles.size() > std::size_t(INT_MAX / 3))
            throw std::runtime_error("the mesh is too large for the Verrix engine");
    };
    check_size(original);
    const VerrixSettings settings;
    Verrix::Config::Debug::set_console(false);
    Verrix::Config::Debug::set_logfile(false);
    StageClock clock(options);

    // Import: an input with too few vertices refined first, then packed float positions, int triangles, no
    // welding of coincident vertices.
    clock.start("import");
    if (options.progress)
        options.progress("import", 0.0);
    const std::optional<TriangleMesh> refined = refined_for_quads(original, std::size_t(INT_MAX / 3));
    const TriangleMesh& input = refined ? *refined : original;
    check_size(input);
    std::vector<float> positions;
    positions.reserve(3 * input.vertices.size());
    for (const auto& v : input.vertices)
        positions.insert(positions.end(), {float(v[0]), float(v[1]), float(v[2])});
    std::vector<int> triangles;
    triangles.reserve(3 * input.triangles.size());
    for (const auto& t : input.triangles)
        triangles.insert(triangles.end(), t.begin(), t.end());
    Verrix::Basic basic;
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        check(import.setup(int(input.vertices.size()), 3 * int(sizeof(float)), positions.data(),
                           int(input.triangles.size()), triangles.data()),
              "Import::TriangleMesh::setup");
        basic.reset(import.release());
    }
    add_curve_files(basic.modify(), options.curves);

    // Fields: curvature directions through the one-value setup, then the cross field.
    clock.start("fields");
    {
        const StageReport report(options, "fields");
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        check(setup.prepare(), "DirectionField::Curvature::Setup::prepare");
        check(setup.set_regularity(settings.regularity), "DirectionField::Curvature::Setup::set_regularity");
        check(setup.commit(), "DirectionField::Curvature::Setup::commit");
        check(basic.cross_field_compute(0.0), "Basic::cross_field_compute");
    }

    // Map: the setters in the adapter's order; the face target is per refinement quad.
    clock.start("map");
    {
        const StageReport report(options, "map");
        Verrix::Map::Compute map(basic.modify());
        check(map.prepare(), "Map::Compute::prepare");
        check(map.set_adaptivity(settings.adaptivity), "Map::Compute::set_adaptivity");
        check(map.set_anisotropy(settings.anisotropy), "Map::Compute::set_anisotropy");
        check(map.set_target_edge_deviation(std::min(settings.target_edge_deviation, 0.999)),
              "Map::Compute::set_target_edge_deviation");
        const int level = std::max(1, settings.refinement_level);
        const int faces = options.target_faces / (level * level);
        check(map.set_target_face_number(faces), "Map::Compute::set_target_face_number");
        check(map.set_target_face_number_tolerance(face_tolerance(faces, settings.face_tolerance_percent)),
              "Map::Compute::set_target_face_number_tolerance");
        check(map.commit(), "Map::Compute::commit");
    }

    // Extraction, without a progress report (as the adapter runs it).
    clock.start("extraction");
    if (options.progress)
        options.progress("extraction", 0.0);
    Verrix::Export::QuadMesh quads(basic.query());
    check(quads.set_refinement_level(std::max(1, settings.refinement_level)), "Export::QuadMesh::set_refinement_level");
    check(quads.extract(), "Export::QuadMesh::extract");
    Verrix::ArrayT<double> coordinates;
    check(quads.vertex_positions(coordinates), "Export::QuadMesh::vertex_positions");
    Verrix::ArrayT<int> indices;
    check(quads.quad_indices(indices), "Export::QuadMesh::quad_indices");
    clock.finish();

    // The library's arrays are checked before they become a mesh the driver writes.
    const std::size_t vertex_count = std::size_t(coordinates.size() / 3);
    if (coordinates.size() % 3 != 0 || indices.size() % 4 != 0)
        throw std::runtime_error("the Verrix engine returned arrays of the wrong length");
    QuadMesh out;
    out.vertices.reserve(vertex_count);
    for (std::size_t i = 0; i < vertex_count; ++i)
        out.vertices.push_back({float(coordinates[3 * i]), float(coordinates[3 * i + 1]), float(coordinates[3 * i + 2])});
    out.faces.reserve(std::size_t(indices.size() / 4));
    for (std::size_t f = 0; f < indices.size(); f += 4) {
        const std::array<int, 4> face = {indices[f], indices[f + 1], indices[f + 2], indices[f + 3]};
        for (int v : face)
            if (v < 0 || std::size_t(v) >= vertex_count)
                throw std::runtime_error("the Verrix engine returned a quad with a vertex index out of range");
        out.faces.push_back(face);
    }
    if (options.progress)
        options.progress("extraction", 1.0);
    return out;
}

} // namespace remesh
