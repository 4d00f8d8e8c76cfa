// The retopology editor on real meshes, driven in the retopology plug-in's calling order: each engine
// against its direct calls, the decimated proxy with its cache, hard edges, singularity targets, a failed
// cross field and the user's cancel.
#include "direct_engine_calls.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"
#include "RetopologyEditor/curve_paths.hh"
#include "RetopologyEditor/retopology_editor.hh"
#include "RetopologyEditor/retopology_proxy.hh"
#include "foundation_test_helpers.hh"
#include "test_meshes.hh"

#include "Verrix/Progress/Progress.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::RetopologyEditor;
using RTK::RetopologyEngineBase;
using Job = RTK::TaskManager::Task::Job;

// Length of the bounding box diagonal, the unit for the distance tolerances of these tests.
double diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return double((hi - lo).length());
}

// Only the distance is of interest here; the face, foot point, normal and uv are outputs that the
// query demands and that are dropped.
double distance_to_surface(const MeshTopology& mesh, const GePoint3<float>& p)
{
    int face = -1, sub = -1;
    GePoint3<float> foot, normal;
    float uv[2];
    return mesh.find_closest_point(p, 0.0, face, sub, foot, normal, uv);
}

// The records the editor delivered, with the finished_jobs of every update that collected something.
// Declared before the editor: its worker threads call back into the records until it is destroyed.
struct Records
{
    // Guards `records`, which the callback fills. `finished_flags` is written by drive on the
    // test's own thread and needs no lock.
    std::mutex mutex;
    std::vector<RetopologyEditor::JobInfo> records;
    std::vector<int> finished_flags;

    // Returns a copy taken under the lock, so the caller can look at it while callbacks go on
    // adding records. Progress records, which have report type 0, are left out.
    std::vector<RetopologyEditor::JobInfo> finished() 
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<RetopologyEditor::JobInfo> out;
        for (const auto& r : records)
            if (r.report_type != 0)
                out.push_back(r);
        return out;
    }
    // True once waiting is pointless: a job has failed (type 2) or the Retopology has ended in
    // either way. A successful cross field alone does not count. It locks through finished(), so
    // the caller must not hold the mutex, which is not recursive.
    bool has_final()
    {
        for (const auto& r : finished())
            if (r.report_type == 2 || r.job == Job::Retopology)
                return true;
        return false;
    }
};

// The plug-in's calling order for one element, then updates every 25 ms until the Retopology job has
// finished or a job failed.
void configure(RetopologyEditor& editor, int engine, int faces)
{
    // With the automatic computation off, a job runs only when it is requested or when a requested
    // job needs it, which makes the order of the finished records predictable.
    editor.set_decimation_auto_compute(false);
    editor.set_cross_field_auto_compute(false);
    editor.set_quad_preview_auto_compute(false);
    editor.set_retopology_auto_compute(false);
    ASSERT_TRUE(editor.set_retopology_engine_type(engine));
    editor.set_target_face_count(faces);
    // These settings have to agree with direct_parameters, otherwise the editor's quads could not
    // be compared with those of the direct call.
    if (engine == RetopologyEngineBase::Verrix) {
        editor.set_verrix_use_face_target(true);
        editor.set_verrix_use_face_tolerance(true);
    }
    // The comparison with a second, direct run needs a repeatable result.
    if (engine == RetopologyEngineBase::Ostara)
        editor.set_ostara_deterministic(true);
}

// Adds each record under the lock, since callbacks can come from a worker thread. The lambda keeps
// a reference to `run`, so no job may run after `run` has gone out of scope.
void attach(RetopologyEditor& editor, Records& run, double interval = 0.25)
{
    editor.set_job_info_callback(
        [&run](RetopologyEditor::JobInfo info) {
            std::lock_guard<std::mutex> lock(run.mutex);
            run.records.push_back(info);
        },
        interval);
}

// Requests the quads and plays the host's timer until has_final is true. There is no time limit,
// so a job that never reports an end would hang the test.
void drive(RetopologyEditor& editor, Records& run)
{
    editor.request_retopology(false);
    while (!run.has_final()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const RetopologyEditor::JobFlags flags = editor.update();
        // Updates that collect nothing are skipped, which leaves one entry for each update that
        // collected finished jobs.
        if (flags.finished_jobs != 0)
            run.finished_flags.push_back(flags.finished_jobs);
        std::string text;
        double progress = 0.0;
        // The status is polled in every round while the jobs run, as part of the calling order;
        // the values are not looked at.
        editor.get_job_status(text, progress);
    }
}

// The counterpart of configure for calls without the editor. A setting changed in one of the two
// must be changed in the other as well.
std::unique_ptr<RetopologyEngineBase::Parameters> direct_parameters(int engine, int faces)
{
    switch (engine) {
    case RetopologyEngineBase::Verrix: {
        auto p = std::make_unique<RTK::VerrixEngine::Parameters>();
        p->use_target_face_number = true;
        p->target_face_number = faces;
        p->use_target_face_number_tolerance = true;
        return p;
    }
    case RetopologyEngineBase::Ostara: {
        auto p = std::make_unique<RTK::OstaraEngine::Parameters>();
        p->target_face_number = faces;
        p->deterministic = true;
        return p;
    }
    default: {
        auto p = std::make_unique<RTK::VelundEngine::Parameters>();
        p->target_face_number = faces;
        return p;
    }
    }
}

// Both switches go by the same engine number. If they ever disagreed, the cast to a reference
// would throw std::bad_cast instead of running an engine with foreign parameters.
direct_engines::Result direct(int engine, const MeshTopology& mesh, int faces)
{
    const auto p = direct_parameters(engine, faces);
    switch (engine) {
    case RetopologyEngineBase::Verrix:
        return direct_engines::verrix(mesh, dynamic_cast<const RTK::VerrixEngine::Parameters&>(*p));
    case RetopologyEngineBase::Ostara:
        return direct_engines::ostara(mesh, dynamic_cast<const RTK::OstaraEngine::Parameters&>(*p));
    default:
        return direct_engines::velund(mesh, dynamic_cast<const RTK::VelundEngine::Parameters&>(*p));
    }
}

struct EngineCase
{
    const char* mesh;
    int engine;
    int faces;
};

// The names are looked up by the engine's number, so their order must follow the engine enum.
// Together with the mesh this gives test names such as bunny00_ostara, built from letters, digits
// and underscores as GoogleTest requires.
std::string case_name(const ::testing::TestParamInfo<EngineCase>& info)
{
    static const char* const names[] = {"verrix", "ostara", "velund"};
    return std::string(info.param.mesh) + "_" + names[info.param.engine];
}

class EditorInPluginOrder : public ::testing::TestWithParam<EngineCase>
{
};

TEST_P(EditorInPluginOrder, CrossFieldThenRetopologyWithTheEnginesQuads)
{
    const EngineCase c = GetParam();
    const MeshTopology mesh = engine_tests::load_mesh(c.mesh);
    Records run;
    RetopologyEditor editor;
    configure(editor, c.engine, c.faces);
    editor.set_input_mesh(mesh);
    attach(editor, run);
    drive(editor, run);

    const auto finished = run.finished();
    // Requesting the retopology alone yields two finished jobs, because the cross field it depends
    // on runs first.
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].job, Job::CrossField);
    EXPECT_STREQ(finished[0].job_name, "Cross Field");
    EXPECT_EQ(finished[0].report_type, 1) << finished[0].outcome.message;
    EXPECT_EQ(finished[1].job, Job::Retopology);
    EXPECT_EQ(finished[1].report_type, 1) << finished[1].outcome.message;
    // A finished record gives its progress as 100, while the records of a running job, checked
    // below, stay between 0 and 1.
    EXPECT_EQ(finished[1].progress, 100.0);
    // The two jobs are collected by two separate updates, first the cross field with the value 4,
    // then the retopology with 16.
    EXPECT_EQ(run.finished_flags, (std::vector<int>{4, 16}));
    for (const auto& r : run.records)
        if (r.report_type == 0) {
            EXPECT_GE(r.progress, 0.0);
            EXPECT_LE(r.progress, 1.0);
        }

    // The reference is the same engine run on the same mesh without the editor, so any difference
    // in the quads comes from the editor's handling.
    const direct_engines::Result expected = direct(c.engine, mesh, c.faces);
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    const MeshTopology& quads = editor.retopology_mesh();
    // The direct result is one flat list with four corners per quad: corner 2 of face 3 stands at
    // 4 * 3 + 2 = 14.
    ASSERT_EQ(std::size_t(quads.num_faces()), expected.quads.size() / 4);
    ASSERT_EQ(std::size_t(quads.num_vertices()), expected.positions.size());
    for (int f = 0; f < quads.num_faces(); ++f)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(quads.face(f)[std::size_t(k)], expected.quads[4 * std::size_t(f) + std::size_t(k)]) << f;
    EXPECT_EQ(quads.num_normals(), quads.num_vertices());
    const double d = diagonal(mesh);
    // The editor moves the vertices of the Verrix result onto the input, so its positions may
    // differ from the direct ones. Only the connectivity is compared there, and the positions are
    // measured against the surface.
    if (c.engine == RetopologyEngineBase::Verrix) {
        // Carried back onto the input: every vertex on its surface.
        editor.input_mesh(); // waits until nothing runs (nothing does here)
        for (int v = 0; v < quads.num_vertices(); ++v)
            ASSERT_LT(distance_to_surface(editor.input_mesh(), quads.vertex(v)), 1e-4 * d) << v;
    } else {
        // For the other engines the positions have to be those of the direct call, up to a
        // millionth of the diagonal for rounding.
        for (int v = 0; v < quads.num_vertices(); ++v)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(quads.vertex(v)[k], expected.positions[std::size_t(v)][std::size_t(k)], 1e-6 * d) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, EditorInPluginOrder,
                         ::testing::Values(EngineCase{"fandisk", RetopologyEngineBase::Verrix, 1000},
                                           EngineCase{"fandisk", RetopologyEngineBase::Ostara, 1000},
                                           EngineCase{"fandisk", RetopologyEngineBase::Velund, 1000},
                                           EngineCase{"bunny00", RetopologyEngineBase::Ostara, 5000},
                                           EngineCase{"bunny00", RetopologyEngineBase::Velund, 5000}),
                         case_name);

TEST(EditorDecimation, ProxyRunCarriesTheQuadsBackAndTheSecondEditorReadsTheCache)
{
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    // The process id keeps parallel test runs apart. Only the parent folder is created below;
    // "cache" itself must be missing so that the editor has to create it.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rtk-editor-cache-" + std::to_string(::getpid())) / "cache";
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directory(folder.parent_path());
    rtk_test::MessageRecorder recorder(true);

    MeshTopology first_quads, first_proxy;
    // Round 0 computes the proxy and stores it, round 1 finds it in the folder. Each round has a
    // new editor, so the folder is the only thing handed from one to the other.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Records run;
        RetopologyEditor editor;
        configure(editor, RetopologyEngineBase::Verrix, 1000);
        editor.set_use_decimation(true);
        editor.set_decimation_target(2000);
        editor.set_decimation_cache_folder(folder.string()); // created by the first decimation
        editor.set_input_mesh(mesh);
        ASSERT_TRUE(editor.decimation_used());
        attach(editor, run);
        drive(editor, run);
        const auto finished = run.finished();
        ASSERT_EQ(finished.size(), 3u);
        EXPECT_EQ(finished[0].job, Job::Decimation);
        EXPECT_EQ(finished[0].report_type, 1);
        EXPECT_EQ(finished[0].outcome.message, "Success creating proxy");
        EXPECT_EQ(finished[1].job, Job::CrossField);
        EXPECT_EQ(finished[2].job, Job::Retopology);
        EXPECT_EQ(finished[2].report_type, 1) << finished[2].outcome.message;
        EXPECT_LE(editor.proxy_mesh().num_faces(), 2000);
        // With decimation the field belongs to the proxy: it has one cross per proxy face, not per
        // face of the input.
        EXPECT_EQ(editor.cross_field().size(), std::size_t(editor.proxy_mesh().num_faces()));
        const MeshTopology& quads = editor.retopology_mesh();
        ASSERT_GT(quads.num_faces(), 500);
        const double d = diagonal(mesh);
        // The engine worked on the coarser proxy, yet the result has to lie on the full input to
        // within 1e-4 of the diagonal.
        for (int v = 0; v < quads.num_vertices(); ++v)
            ASSERT_LT(distance_to_surface(editor.input_mesh(), quads.vertex(v)), 1e-4 * d) << v;
        // The recorder collects over both rounds. Round 0 must leave no such text behind, so
        // finding it in round 1 proves that the second editor read the cache.
        const bool cached = recorder.text(RTK::Message::Info).find("[From cache]") != std::string::npos;
        EXPECT_EQ(cached, round == 1);
        // Copies, because this round's editor and its meshes are destroyed before the next round
        // compares with them.
        if (round == 0) {
            first_quads = quads;
            first_proxy = editor.proxy_mesh();
            continue;
        }
        // One result per input: the proxy read back from the cache is the computed one, and so are the quads.
        ASSERT_EQ(editor.proxy_mesh().num_vertices(), first_proxy.num_vertices());
        // Exact equality: writing the proxy to the cache and reading it back must not change a
        // coordinate, since a slightly different proxy could lead to different quads.
        for (int v = 0; v < first_proxy.num_vertices(); ++v)
            ASSERT_EQ(editor.proxy_mesh().vertex(v), first_proxy.vertex(v)) << v;
        ASSERT_EQ(quads.num_vertices(), first_quads.num_vertices());
        ASSERT_EQ(quads.num_faces(), first_quads.num_faces());
        for (int v = 0; v < quads.num_vertices(); ++v)
            ASSERT_EQ(quads.vertex(v), first_quads.vertex(v)) << v;
        for (int f = 0; f < quads.num_faces(); ++f)
            ASSERT_EQ(quads.face(f), first_quads.face(f)) << f;
    }
    EXPECT_TRUE(std::filesystem::exists(RTK::RetopologyProxy::proxy_cache_path(mesh, 2000, folder.string())));
    std::filesystem::remove_all(folder.parent_path());

    // Without a folder nothing is written, also not at "/decimation_...".
    Records run;
    // Another engine on purpose or not, the proxy depends on the mesh and the target, so it can be
    // compared with the one from the Verrix rounds.
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Ostara, 1000);
    editor.set_use_decimation(true);
    editor.set_decimation_target(2000);
    editor.set_input_mesh(mesh);
    attach(editor, run);
    drive(editor, run);
    ASSERT_EQ(run.finished().size(), 3u);
    EXPECT_EQ(run.finished()[2].report_type, 1);
    // Without a cache the proxy is the same mesh too.
    ASSERT_EQ(editor.proxy_mesh().num_vertices(), first_proxy.num_vertices());
    for (int v = 0; v < first_proxy.num_vertices(); ++v)
        ASSERT_EQ(editor.proxy_mesh().vertex(v), first_proxy.vertex(v)) << v;
    // An empty folder must not be taken as the root of the file system, so neither the cache file
    // nor the proxy mesh file may appear at the paths it yields.
    EXPECT_FALSE(std::filesystem::exists(RTK::RetopologyProxy::proxy_cache_path(mesh, 2000, "")));
    EXPECT_FALSE(std::filesystem::exists(RTK::RetopologyProxy::proxy_mesh_path(mesh, 2000, "")));
}

// Control points around a vertex of the mesh: the vertices nearest to `radius` from it in `count` directions
// of its tangent plane, in order around it.
std::vector<GePoint3<float>> ring_around(const MeshTopology& mesh, int centre, double radius, int count)
{
    const GePoint3<float> c = mesh.vertex(centre);
    // Without one normal per vertex the z axis stands in, so the ring is then laid out around z.
    GePoint3<float> n = mesh.num_normals() == mesh.num_vertices() ? mesh.normal(centre) : GePoint3<float>{0, 0, 1};
    // Crossing with the x axis would give almost nothing for a normal along x, so from |n.x| = 0.9
    // on the y axis is taken: n = (1,0,0) gives u = (0,0,1).
    GePoint3<float> u = std::abs(n.x) < 0.9f ? n.cross({1, 0, 0}) : n.cross({0, 1, 0});
    u = u / u.length();
    // u and w span the tangent plane; with a unit normal w has length 1 as well and needs no
    // scaling.
    const GePoint3<float> w = n.cross(u);
    std::vector<GePoint3<float>> points;
    for (int k = 0; k < count; ++k) {
        // Equal steps around the centre: with a count of 8 the directions are 45 degrees apart. On
        // a coarse mesh two neighbouring directions can pick the same vertex.
        const double angle = 2.0 * M_PI * k / count;
        int best = -1;
        double best_score = 1e30;
        for (int v = 0; v < mesh.num_vertices(); ++v) {
            const GePoint3<float> d = mesh.vertex(v) - c;
            // Splits the offset into the part in the wanted direction and the part sideways to it
            // within the tangent plane.
            const double along = std::cos(angle) * d.dot(u) + std::sin(angle) * d.dot(w);
            const double across = -std::sin(angle) * d.dot(u) + std::cos(angle) * d.dot(w);
            // The error in distance plus the sideways error. For radius 1, a vertex 1.1 along and
            // 0.2 aside scores about 0.118 + 0.2 = 0.318. The penalty of 1e9 rules out the
            // vertices behind the centre, which would otherwise score just as well.
            const double score = std::abs(d.length() - radius) + std::abs(across) + (along < 0 ? 1e9 : 0.0);
            if (score < best_score) {
                best_score = score;
                best = v;
            }
        }
        points.push_back(mesh.vertex(best));
    }
    return points;
}

// Compares squared distances and takes the root once at the end. A line with fewer than two points
// has no segment and yields 1e15, which fails the callers' distance checks.
double distance_to_polyline(const GePoint3<float>& p, const std::vector<GePoint3<float>>& line)
{
    double best = 1e30;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        GePoint3<float> q;
        best = std::min(best, GeomUtils::point_segment_distance2(p, line[k], line[k + 1], q));
    }
    return std::sqrt(best);
}

// The updates made here are not entered in finished_flags; only those of drive are.
void drive_curves_first(RetopologyEditor& editor, Records& run)
{
    // The smoothing task must be collected before the cross field can start; drive does the rest.
    while (!editor.curve_editor().is_idle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        editor.update();
    }
    drive(editor, run);
}

TEST(EditorConstraints, SmoothedGuideCurveBecomesCurveVerticesAlongItsPolyline)
{
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    Records run;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 1000);
    editor.set_input_mesh(mesh);
    const double d = diagonal(mesh);
    // Six directions 60 degrees apart; the first three become the control points, an open arc over
    // about 120 degrees around vertex 1000.
    const std::vector<GePoint3<float>> ring = ring_around(editor.input_mesh(), 1000, 0.1 * d, 6);
    RTK::CurveEditor::Settings settings; // cross-field curve, smoothed, open
    editor.curve_editor().add_curve({ring[0], ring[1], ring[2]}, settings);
    attach(editor, run);
    drive_curves_first(editor, run);
    ASSERT_EQ(run.finished().back().job, Job::Retopology);
    ASSERT_EQ(run.finished().back().report_type, 1) << run.finished().back().outcome.message;
    const auto& polyline = editor.curve_editor().curve(0).polyline;
    ASSERT_GT(polyline.size(), 2u);
    for (const auto& p : polyline)
        EXPECT_LT(distance_to_surface(editor.input_mesh(), p), 1e-5 * d); // the polyline lies on the mesh
    const std::vector<int>& curve_vertices = editor.retopology_engine()->curve_vertices();
    // The loop below would pass on an empty list, so the curve must have produced vertices at all.
    ASSERT_FALSE(curve_vertices.empty());
    const MeshTopology& quads = editor.retopology_mesh();
    // Checks one direction only: each curve vertex lies near the polyline. That the whole polyline
    // is covered by vertices is not tested.
    for (int v : curve_vertices)
        EXPECT_LT(distance_to_polyline(quads.vertex(v), polyline), 1e-3 * d) << v;
}

// fandisk's edges whose faces turn by more than 60 degrees as the host's hard edges (the flag set twice,
// opposite first): the Retopology succeeds (its map used to fail with the engine's code 1, error 4) and the
// engine's curve vertices lie on the hard edges.
TEST(EditorConstraints, HardEdgesAbove60DegreesBecomeCurveVerticesOnThem)
{
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    Records run;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 1000);
    editor.set_input_mesh(mesh);
    // The editor's own mesh, not the test's copy: the hard edges have to be added where the cross
    // field and retopology will read them.
    MeshTopology& input = editor.input_mesh();
    // Keyed by the edge with the smaller vertex first, so that both faces meet in one entry
    // although they run along the edge in opposite directions: (7,3) and (3,7) both become (3,7).
    std::map<std::pair<int, int>, std::vector<GePoint3<double>>> normals;
    for (int f = 0; f < input.num_faces(); ++f) {
        const std::vector<int>& c = input.face(f);
        auto point = [&](std::size_t k) {
            const GePoint3<float>& p = input.vertex(c[k]);
            return GePoint3<double> {p.x, p.y, p.z};
        };
        GePoint3<double> n = (point(1) - point(0)).cross(point(2) - point(0));
        // Unit length makes the dot product of two normals the cosine of the angle between the
        // faces.
        n = n / n.length();
        // The modulo closes the loop: the edge after the last corner leads back to corner 0.
        for (std::size_t k = 0; k < c.size(); ++k)
            normals[{std::min(c[k], c[(k + 1) % c.size()]), std::max(c[k], c[(k + 1) % c.size()])}].push_back(n);
    }
    input.clear_hard_edges();
    std::vector<std::pair<int, int>> hard;
    // Edges with one face or with more than two are passed over. A cosine below 0.5 means a turn
    // of more than 60 degrees. The pairs are also kept in `hard` for measuring the result.
    for (const auto& [edge, n] : normals)
        if (n.size() == 2 && n[0].dot(n[1]) < 0.5) {
            hard.push_back(edge);
            input.add_hard_edge(edge);
        }
    ASSERT_GT(hard.size(), 600u);
    // Whatever the flag was before, the second call is a change from false to true, made after the
    // edges are in place.
    editor.set_use_hard_edges(false);
    editor.set_use_hard_edges(true);
    attach(editor, run);
    drive(editor, run);
    ASSERT_EQ(run.finished().back().job, Job::Retopology);
    ASSERT_EQ(run.finished().back().report_type, 1) << run.finished().back().outcome.message;
    const std::vector<int>& curve_vertices = editor.retopology_engine()->curve_vertices();
    ASSERT_FALSE(curve_vertices.empty());
    const MeshTopology& quads = editor.retopology_mesh();
    ASSERT_GT(quads.num_faces(), 0);
    const double d = diagonal(mesh);
    // Each curve vertex is measured against all hard edges and the nearest one counts, since the
    // vertex list does not tell which edge a vertex came from.
    for (int v : curve_vertices) {
        double best = 1e30;
        for (const auto& [a, b] : hard) {
            GePoint3<float> q;
            best = std::min(best, double(GeomUtils::point_segment_distance2(quads.vertex(v), input.vertex(a), input.vertex(b), q)));
        }
        EXPECT_LT(std::sqrt(best), 1e-3 * d) << v;
    }
}

TEST(EditorConstraints, SmoothedClosedRetopologyCurveEnclosesAPartOfTheSurface)
{
    // Rings of control points smoothed by the curve editor touch face borders and turn back; the region
    // the retopology gives the curve's scale pair must still be one side of the curve, not the whole mesh.
    struct Case
    {
        const char* mesh;
        int centre;
        double radius; // in diagonals
        bool retopology;
    };
    // The sphere goes through the whole retopology. On fandisk only the smoothing runs, which is
    // enough to check the regions of the path.
    const Case cases[] = {{"sphere966", 0, 0.3, true}, {"fandisk", 1000, 0.15, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const MeshTopology mesh = engine_tests::load_mesh(c.mesh);
        Records run;
        RetopologyEditor editor;
        configure(editor, RetopologyEngineBase::Verrix, 1000);
        editor.set_input_mesh(mesh);
        RTK::CurveEditor::Settings settings;
        settings.usage = 2; // retopology curve
        settings.closed = true;
        settings.scale_pair = {2.0, 2.0};
        editor.curve_editor().add_curve(ring_around(editor.input_mesh(), c.centre, c.radius * diagonal(mesh), 8),
                                        settings);
        attach(editor, run);
        if (c.retopology) {
            drive_curves_first(editor, run);
            ASSERT_EQ(run.finished().back().job, Job::Retopology);
            ASSERT_EQ(run.finished().back().report_type, 1) << run.finished().back().outcome.message;
        } else {
            // Updates collect the smoothing task; as nothing requests a retopology, no quads are
            // waited for.
            while (!editor.curve_editor().is_idle()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                editor.update();
            }
        }
        const MeshTopology& input = editor.input_mesh();
        const RTK::MeshPath& path = editor.curve_editor().curve(0).surface_path;
        ASSERT_GT(path.size(), 8u);
        const int num_faces = input.num_faces();
        // Both regions come from the same path, and the flag picks the side. False is side 0, the
        // one that the scale factors are checked against below.
        const RTK::CurveFaceRegion right(input, path, false), left(input, path, true);
        int on_right = 0, on_left = 0, on_both = 0;
        for (int f = 0; f < num_faces; ++f) {
            on_right += right.contains(f) ? 1 : 0;
            on_left += left.contains(f) ? 1 : 0;
            on_both += right.contains(f) && left.contains(f) ? 1 : 0;
        }
        // At least a twentieth of the faces must lie on either side: with 2000 faces the region
        // needs more than 100 and fewer than 1900. A region that leaked over the whole mesh fails
        // the upper bound.
        EXPECT_GT(on_right, num_faces / 20);
        EXPECT_LT(on_right, num_faces - num_faces / 20);
        // The two sides share at most the faces the curve runs through, and together cover the mesh.
        EXPECT_LT(on_both, int(path.size()) * 2);
        // Faces on both sides are counted twice in the sum and taken off once: 1000 + 1040 - 40
        // covers 2000 faces. Up to two faces per path position may be missing.
        EXPECT_GE(on_right + on_left - on_both, num_faces - int(path.size()) * 2);
        // The scale pair goes to exactly the faces of side 0, the side the settings name.
        const auto factors = RTK::apply_curve_face_scale_factors(input, {}, {path}, {true}, {true}, {{2.0f, 2.0f}});
        // Faces off the side must keep the neutral factor 1. Only the first factor of each pair is
        // compared; the pair itself is (2, 2).
        for (int f = 0; f < num_faces; ++f)
            ASSERT_EQ(factors[std::size_t(f)].first, right.contains(f) ? 2.0f : 1.0f) << f;
    }
}

// Mean quad edge length over the edges whose midpoint lies above a face of `region`, and over the others.
struct SideMeans
{
    // While mean_quad_edges collects, these two hold sums of lengths; they become means just
    // before it returns.
    double inside = 0.0, outside = 0.0;
    int inside_count = 0, outside_count = 0;
    // Meaningful only when there are edges outside, as otherwise it divides by zero; the caller
    // asserts both counts first.
    double ratio() const { return inside / outside; }
};

SideMeans mean_quad_edges(const MeshTopology& input, const RTK::CurveFaceRegion& region, const MeshTopology& quads)
{
    SideMeans means;
    // Goes around each quad, so an edge between two quads enters twice and a border edge once.
    // Both sides are treated alike, so the ratio stays comparable between runs.
    for (int f = 0; f < quads.num_faces(); ++f)
        for (int k = 0; k < quads.face_size(f); ++k) {
            const GePoint3<float> a = quads.vertex(quads.face(f)[std::size_t(k)]);
            const GePoint3<float> b = quads.vertex(quads.face(f)[std::size_t((k + 1) % quads.face_size(f))]);
            int face = -1, sub = -1;
            GePoint3<float> foot, normal;
            float uv[2];
            input.find_closest_point((a + b) * 0.5f, 0.0, face, sub, foot, normal, uv);
            // The edge belongs to the side of the input face nearest to its midpoint. Where no
            // face is found it counts as outside.
            if (face >= 0 && region.contains(face)) {
                means.inside += double((b - a).length());
                ++means.inside_count;
            } else {
                means.outside += double((b - a).length());
                ++means.outside_count;
            }
        }
    // Skipped without edges, so that an empty side keeps a mean of 0 instead of NaN.
    if (means.inside_count > 0)
        means.inside /= means.inside_count;
    if (means.outside_count > 0)
        means.outside /= means.outside_count;
    return means;
}

// A closed retopology curve with the scale pair (s, s) on Verrix: the quad edges on the curve's side grow
// against those on the other side, compared with the same curve at (1, 1) (the two sides differ already
// there: curvature sizing and the curve's position). The engine's map realises a region's scale only in
// part: its frame energy weighs the size entries 0.1 against 0.9 for the skew ones, which caps a round
// region's growth at about 1.14 for s = 2 on a flat surface (see the relaxed map's disk test of the engine).
// So the checks are that the pair reaches the quads, in the right direction and growing with s.
TEST(EditorConstraints, ClosedRetopologyCurveScalePairEnlargesTheQuadsOnItsSide)
{
    struct Case
    {
        const char* mesh;
        int centre;
        double radius; // in diagonals
    };
    const Case cases[] = {{"sphere966", 0, 0.3}, {"fandisk", 1000, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const MeshTopology mesh = engine_tests::load_mesh(c.mesh);
        // Index k belongs to scales[k], and index 0 is the baseline with the neutral pair, against
        // which the growth is measured.
        double ratio[3] = {0.0, 0.0, 0.0};
        const double scales[3] = {1.0, 2.0, 4.0};
        // A new editor for each scale: the runs differ in the scale pair only and share no state.
        for (int k = 0; k < 3; ++k) {
            Records run;
            RetopologyEditor editor;
            configure(editor, RetopologyEngineBase::Verrix, 1000);
            editor.set_input_mesh(mesh);
            RTK::CurveEditor::Settings settings;
            settings.usage = 2; // retopology curve, side 0
            settings.closed = true;
            settings.scale_pair = {scales[k], scales[k]};
            editor.curve_editor().add_curve(
                ring_around(editor.input_mesh(), c.centre, c.radius * diagonal(mesh), 8), settings);
            attach(editor, run);
            drive_curves_first(editor, run);
            ASSERT_EQ(run.finished().back().job, Job::Retopology);
            ASSERT_EQ(run.finished().back().report_type, 1) << run.finished().back().outcome.message;
            // False selects side 0 again, the side the settings name; the other side would turn
            // the expected growth around.
            const RTK::CurveFaceRegion side(editor.input_mesh(), editor.curve_editor().curve(0).surface_path, false);
            const SideMeans means = mean_quad_edges(editor.input_mesh(), side, editor.retopology_mesh());
            // The mean needs enough edges on both sides, and the outside one is the divisor of the
            // ratio.
            ASSERT_GT(means.inside_count, 100);
            ASSERT_GT(means.outside_count, 100);
            ratio[k] = means.ratio();
            // Puts the measured ratio into the GoogleTest report, so that a drift can be seen
            // before a bound is broken.
            RecordProperty(std::string(c.mesh) + "_edge_ratio_at_" + std::to_string(int(scales[k])), std::to_string(ratio[k]));
        }
        // Each step is measured against the one before. With a ratio of 0.95 at scale 1, scale 2
        // has to exceed 1.026, and a ratio of 1.03 there requires more than 1.08 at scale 4.
        EXPECT_GT(ratio[1], 1.08 * ratio[0]);
        EXPECT_GT(ratio[2], 1.05 * ratio[1]);
    }
}

TEST(EditorConstraints, PendingSingularityTargetRunsTheCrossFieldTwice)
{
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    Records run;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 1000);
    editor.set_input_mesh(mesh);
    {
        // The records of the first run live in this block only. The editor's callback still refers
        // to them after it, so no job may start before the next attach replaces the callback.
        Records first;
        attach(editor, first);
        drive(editor, first);
        ASSERT_EQ(first.finished().back().report_type, 1);
    }
    const RTK::SingularityEditor& singularities = editor.singularity_editor();
    ASSERT_GT(singularities.size(), 0);
    // Move the first interior singularity to a neighbour vertex.
    int from = -1, to = -1;
    // The condition on `from` ends the search at the first singularity that is not on the
    // boundary.
    for (int i = 0; i < singularities.size() && from < 0; ++i) {
        const auto& info = singularities.record(i).info;
        if (info.on_boundary)
            continue;
        from = info.vertex;
        to = editor.input_mesh().vertex_neighbours(from).front().vertex;
    }
    ASSERT_GE(from, 0);
    // One entry per input vertex, where -1 means that no move is wanted. Exactly one vertex gets a
    // target.
    std::vector<int> pending(std::size_t(editor.input_mesh().num_vertices()), -1);
    pending[std::size_t(from)] = to;
    editor.set_singularity_targets(pending);
    EXPECT_EQ(singularities.size(), 0); // the reset empties the list

    attach(editor, run);
    drive(editor, run);
    const auto finished = run.finished();
    // The list of singularities was emptied, so one cross field run has to find them again before
    // a second can carry out the move. The retopology follows only then.
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0].job, Job::CrossField);
    EXPECT_EQ(finished[1].job, Job::CrossField);
    EXPECT_EQ(finished[2].job, Job::Retopology);
    for (const auto& r : finished)
        EXPECT_EQ(r.report_type, 1) << r.outcome.message;
    EXPECT_TRUE(editor.singularity_moves_applied());
    // The record of the moved singularity carries the engine's answer.
    const auto& answers = editor.retopology_engine()->singularity_move_results();
    // One target was set, so the engine gives exactly one answer, and index 0 below belongs to it.
    ASSERT_EQ(answers.size(), 1u);
    bool found = false;
    for (int i = 0; i < singularities.size(); ++i)
        if (singularities.record(i).info.vertex == from) {
            found = true;
            EXPECT_EQ(singularities.record(i).target, to);
            EXPECT_EQ(singularities.record(i).moved, answers[0].moved);
            EXPECT_EQ(singularities.record(i).valence_after_move, answers[0].valence);
        }
    EXPECT_TRUE(found);
}

// Verrix15 with the rim of a hemisphere as its symmetry plane: the editor hands no symmetry curves on, so
// this engine adds the rim itself whenever it receives its input.
class VerrixWithSymmetricRim : public RTK::VerrixEngine
{
public:
    explicit VerrixWithSymmetricRim(std::vector<int> rim) : _rim(std::move(rim)) {}
    RTK::Outcome engine_set_input_mesh(const MeshTopology& mesh) override
    {
        RTK::Outcome outcome = VerrixEngine::engine_set_input_mesh(mesh);
        // The curves are added only to an engine that accepted the mesh. Otherwise the first
        // failure would be hidden behind the outcome of the second call.
        if (outcome.code == 0)
            outcome = VerrixEngine::engine_set_symmetry_curves({_rim});
        return outcome;
    }

private:
    const std::vector<int> _rim;
};

// Ostara reporting a symmetry cut through its first two quad vertices: Ostara itself cannot mirror, so
// the editor's mirroring of the result fails with Ostara's own answer.
class OstaraWithACut : public RTK::OstaraEngine
{
public:
    RTK::Outcome engine_compute_quads(const RetopologyEngineBase::Parameters& parameters,
                                      const std::vector<int>& subdivided_face_map, MeshTopology& out) override
    {
        const RTK::Outcome outcome = OstaraEngine::engine_compute_quads(parameters, subdivided_face_map, out);
        // The path names vertices 0 and 1 of the result, so both must exist. The outcome of Ostara
        // itself is passed on unchanged, which lets the failure come from the mirroring alone.
        if (outcome.code == 0 && out.num_vertices() > 1)
            _symmetry_cut_paths = {{0, 1}};
        return outcome;
    }
};

TEST(EditorMirror, ResultWithASymmetryCutIsMirroredAndAFailedMirrorLeavesItAsItWas)
{
    std::vector<int> rim;
    // Also fills `rim`, which the factory below hands to the Verrix engine. It is declared outside
    // the loop and so outlives the editors whose factory refers to it.
    const MeshTopology mesh = engine_tests::hemisphere(16, 48, rim);
    struct Case
    {
        int engine;
        bool mirrored;
    };
    for (const Case c : {Case{RetopologyEngineBase::Verrix, true}, Case{RetopologyEngineBase::Ostara, false}}) {
        SCOPED_TRACE(c.engine);
        Records run;
        RetopologyEditor editor;
        configure(editor, c.engine, 400);
        editor.set_input_mesh(mesh);
        // Has to be set before drive starts the first job, so that the jobs work with these
        // engines instead of the ordinary ones.
        editor.set_engine_factory([&rim](int type) -> std::unique_ptr<RetopologyEngineBase> {
            if (type == RetopologyEngineBase::Verrix)
                return std::make_unique<VerrixWithSymmetricRim>(rim);
            return std::make_unique<OstaraWithACut>();
        });
        attach(editor, run);
        drive(editor, run);
        const RetopologyEditor::JobInfo last = run.finished().back();
        ASSERT_EQ(last.job, Job::Retopology);
        // Without a cut there would be nothing to mirror, and neither case would test what it is
        // meant to.
        ASSERT_FALSE(editor.symmetry_cut_paths().empty());
        const MeshTopology& quads = editor.retopology_mesh();
        ASSERT_GT(quads.num_faces(), 0);
        // The smallest z tells a half from a whole: the input half stays at or above the rim at z
        // = 0, its reflection reaches down to about -1.
        float lowest = 1.0f;
        for (int v = 0; v < quads.num_vertices(); ++v)
            lowest = std::min(lowest, quads.vertex(v).z);
        if (c.mirrored) {
            EXPECT_EQ(last.report_type, 1) << last.outcome.message;
            EXPECT_EQ(editor.last_mirror_outcome().code, 0);
            EXPECT_TRUE(editor.jobs().state(Job::Retopology).succeeded);
            // Both halves: every vertex has its reflection in z = 0 among the vertices.
            EXPECT_LT(lowest, -0.9f);
            // Compares each vertex with all others. A vertex at (0.6, 0, 0.8) needs one at (0.6,
            // 0, -0.8) within 1e-4 per coordinate; a vertex on the rim is its own partner.
            int without_partner = 0;
            for (int v = 0; v < quads.num_vertices(); ++v) {
                const GePoint3<float> p = quads.vertex(v);
                bool found = false;
                for (int w = 0; w < quads.num_vertices() && !found; ++w) {
                    const GePoint3<float> q = quads.vertex(w);
                    found = std::abs(q.x - p.x) < 1e-4f && std::abs(q.y - p.y) < 1e-4f && std::abs(q.z + p.z) < 1e-4f;
                }
                without_partner += found ? 0 : 1;
            }
            EXPECT_EQ(without_partner, 0);
        } else {
            // The record carries the mirror's outcome; the result stays Ostara's half.
            EXPECT_EQ(last.report_type, 2);
            EXPECT_EQ(last.outcome.error, 43);
            EXPECT_EQ(last.outcome.message, "OstaraEngine::engine_mirror_quads not supported");
            EXPECT_EQ(editor.last_mirror_outcome().error, 43);
            EXPECT_FALSE(editor.jobs().state(Job::Retopology).succeeded);
            EXPECT_GT(lowest, -0.1f); // Ostara's own quads near the rim, not a reflected half reaching z = -1
        }
    }
}

TEST(EditorPreview, PreviewOfTheVerrixFieldLiesOnTheMeshAndOstarasIsEmpty)
{
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    for (const int engine : {int(RetopologyEngineBase::Verrix), int(RetopologyEngineBase::Ostara)}) {
        SCOPED_TRACE(engine);
        Records run;
        RetopologyEditor editor;
        configure(editor, engine, 1000);
        editor.set_input_mesh(mesh);
        attach(editor, run);
        editor.request_quad_preview(false);
        // The preview starts once the cross field has succeeded; the retopology is not requested.
        while (run.finished().size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            editor.update();
        }
        const auto finished = run.finished();
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_EQ(finished[0].job, Job::CrossField);
        EXPECT_EQ(finished[1].job, Job::QuadPreview);
        // Holds for Ostara as well: a preview without lines is a success, not an error.
        EXPECT_EQ(finished[1].report_type, 1);
        EXPECT_EQ(finished[1].outcome.message, "Quad Preview computation succeeded");
        const auto& lines = editor.quad_preview_lines();
        if (engine == RetopologyEngineBase::Ostara) {
            EXPECT_TRUE(lines.empty()); // Ostara's field has no crosses per face
            continue;
        }
        ASSERT_GT(lines.size(), 10u);
        const double d = diagonal(mesh);
        for (const auto& line : lines)
            for (const auto& p : line)
                ASSERT_LT(distance_to_surface(editor.input_mesh(), p), 1e-5 * d);
        // Requesting the preview may pull in the cross field it depends on, but must not set off
        // the retopology.
        EXPECT_FALSE(editor.jobs().state(Job::Retopology).requested);
    }
}

TEST(EditorFailures, FailedCrossFieldLeavesTheRetopologyWaiting)
{
    Records run;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 1000);
    editor.set_input_mesh(engine_tests::load_mesh("blobby_3cc"));
    attach(editor, run);
    // Returns although no retopology ever ends, because has_final also accepts the failure of an
    // earlier job.
    drive(editor, run);
    const auto finished = run.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].job, Job::CrossField);
    EXPECT_EQ(finished[0].report_type, 2);
    EXPECT_EQ(finished[0].outcome.error, RTK::ErrorCode::EngineManyComponents);
    EXPECT_EQ(editor.last_outcome().error, RTK::ErrorCode::EngineManyComponents);
    // After the failure the editor holds no engine, so a caller has to test the pointer before
    // asking for curve vertices or singularity answers.
    EXPECT_EQ(editor.retopology_engine(), nullptr);
    // The retopology stays requested and never starts; nothing runs.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(editor.update().finished_jobs, 0);
    EXPECT_TRUE(editor.jobs().state(Job::Retopology).requested);
    std::string text;
    double progress = 0.0;
    // False although the request is still set: a job that cannot start does not count as running
    // or waiting.
    EXPECT_FALSE(editor.get_job_status(text, progress));
    EXPECT_EQ(run.finished().size(), 1u);
}

// Holds the worker inside the first progress report of a job until released, so that the owner acts
// while that task certainly runs.
class ProgressGate
{
public:
    void attach(RetopologyEditor& editor, Records& run, Job job)
    {
        editor.set_job_info_callback(
            [this, &run, job](RetopologyEditor::JobInfo info) {
                {
                    // The lock on the records ends with this block. Held during the wait below, it
                    // would block the test's thread as soon as it asked for the finished records.
                    std::lock_guard<std::mutex> lock(run.mutex);
                    run.records.push_back(info);
                }
                if (info.report_type != 0 || info.job != job)
                    return;
                std::unique_lock<std::mutex> lock(_mutex);
                // The gate closes only once, so the progress of the restarted job passes freely.
                if (_used)
                    return;
                _used = true;
                _held = true;
                // Wakes wait_until_held first. The wait then gives up the mutex while it sleeps,
                // which is what allows the releasing thread to set the flag.
                _condition.notify_all();
                _condition.wait(lock, [this] { return _released; });
            },
            0.0);
    }
    void wait_until_held()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate makes the order irrelevant: if the worker is held already, this returns at
        // once.
        _condition.wait(lock, [this] { return _held; });
    }
    // Releases the worker after a short while, from another thread; `released` tells that it happened.
    std::thread release_later(std::atomic<bool>& released)
    {
        return std::thread([this, &released] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Set before the worker is let go. A call that waits for the worker therefore finds
            // `released` true when it returns, and one that did not wait finds it false.
            released = true;
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
            _condition.notify_all();
        });
    }

private:
    // Guards the three flags below, which the worker, the watcher and the releasing thread share.
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _used = false, _held = false, _released = false;
};

void update_until_held(RetopologyEditor& editor, ProgressGate& gate)
{
    // The job starts only through updates, so this thread must keep calling them while a second
    // one waits at the gate. The loop ends only if the gated job reports progress.
    editor.request_retopology(false);
    std::atomic<bool> held{false};
    std::thread watcher([&] {
        gate.wait_until_held();
        held = true;
    });
    while (!held) {
        editor.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The watcher writes to the local `held`, so it has to end before this function returns.
    watcher.join();
}

TEST(EditorCancel, AbortDuringTheCrossFieldRestartsItBehindTheAbortedTask)
{
    // The sleep duration is a static setting shared by the tests of this process. It is saved here
    // and put back at the end.
    const int sleep = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(5);
    const MeshTopology mesh = engine_tests::load_mesh("bunny00");
    Records run;
    ProgressGate gate;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 5000);
    editor.set_input_mesh(mesh);
    gate.attach(editor, run, Job::CrossField);
    update_until_held(editor, gate);

    std::string text;
    double progress = -1.0;
    ASSERT_TRUE(editor.get_job_status(text, progress));
    EXPECT_EQ(text, "Cross Field");
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);

    editor.abort_all_jobs(); // returns although the task's worker is held
    EXPECT_FALSE(editor.get_job_status(text, progress));
    // The aborted task is not reported as finished. The request is still open, so this same update
    // queues a new cross field.
    EXPECT_EQ(editor.update().finished_jobs, 0);
    ASSERT_TRUE(editor.get_job_status(text, progress));
    // The new task cannot start yet, because the worker of the aborted one is still held at the
    // gate; that also explains the progress of 0.
    EXPECT_EQ(text, "Cross Field waiting to execute");
    EXPECT_EQ(progress, 0.0);

    std::atomic<bool> released{false};
    std::thread releaser = gate.release_later(released);
    // The new Cross Field runs once the aborted one has returned; only its record arrives.
    while (run.finished().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        editor.update();
    }
    releaser.join();
    const auto finished = run.finished();
    // Two cross fields were started but only one record arrives: an aborted task ends without a
    // report.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].job, Job::CrossField);
    EXPECT_EQ(finished[0].report_type, 1) << finished[0].outcome.message;
    // The retopology, requested all along, has started behind it; the destructor aborts it.
    ASSERT_TRUE(editor.get_job_status(text, progress));
    // Tests the beginning of the text only, as the status may go on after the job's name while the
    // job is still waiting.
    EXPECT_EQ(text.rfind("Retopology", 0), 0u) << text;
    Verrix::Progress::set_sleep_duration(sleep);
}

TEST(EditorCancel, AutomaticCrossFieldRestartsWhenASettingChangesWhileItRuns)
{
    const int sleep = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(5);
    Records run;
    ProgressGate gate;
    RetopologyEditor editor;
    configure(editor, RetopologyEngineBase::Verrix, 1000);
    editor.set_input_mesh(engine_tests::load_mesh("fandisk"));
    // Switched on after configure has turned it off, and after the input is set, so the first
    // update finds a job that is out of date.
    editor.set_cross_field_auto_compute(true);
    gate.attach(editor, run, Job::CrossField);
    std::atomic<bool> held{false};
    // The same waiting as in update_until_held, which cannot be used here because it requests a
    // retopology.
    std::thread watcher([&] {
        gate.wait_until_held();
        held = true;
    });
    while (!held) { // no request: the job starts because it is automatic and out of date
        editor.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watcher.join();
    // A setting the cross field depends on, changed while the worker is held, so the running task
    // is certain to be working with the old value.
    editor.set_verrix_regularity(0.6);
    EXPECT_EQ(editor.update().finished_jobs, 0); // the running task is dropped and a new one queued
    std::string text;
    double progress = 0.0;
    ASSERT_TRUE(editor.get_job_status(text, progress));
    EXPECT_EQ(text, "Cross Field waiting to execute");
    std::atomic<bool> released{false};
    std::thread releaser = gate.release_later(released);
    while (run.finished().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        editor.update();
    }
    releaser.join();
    const auto finished = run.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].job, Job::CrossField);
    EXPECT_EQ(finished[0].report_type, 1);
    // The field that was delivered belongs to the new setting, so the job must not be out of date
    // and start over.
    EXPECT_FALSE(editor.jobs().state(Job::CrossField).dirty);
    EXPECT_FALSE(editor.jobs().state(Job::Retopology).requested); // nothing asked for the quads
    Verrix::Progress::set_sleep_duration(sleep);
}

TEST(EditorCancel, NewInputAndDestructorWaitForTheAbortedTask)
{
    const int sleep = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(5);
    const MeshTopology mesh = engine_tests::load_mesh("fandisk");
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "set_input_mesh");
        // Held by pointer so that one of the two cases can destroy the editor in the middle of the
        // test.
        auto editor = std::make_unique<RetopologyEditor>();
        configure(*editor, RetopologyEngineBase::Verrix, 1000);
        editor->set_input_mesh(mesh);
        Records run;
        ProgressGate gate;
        gate.attach(*editor, run, Job::CrossField);
        update_until_held(*editor, gate);
        editor->abort_all_jobs();
        std::atomic<bool> released{false};
        // Must be started before the blocking call below: that call waits for the held worker, and
        // this thread is the only one that lets it go.
        std::thread releaser = gate.release_later(released);
        if (destroy) {
            editor.reset();
        } else {
            editor->set_input_mesh(mesh);
            std::string text;
            double progress = 0.0;
            // The new input leaves no job running or waiting; the earlier request does not carry
            // over to a queued task.
            EXPECT_FALSE(editor->get_job_status(text, progress));
        }
        EXPECT_TRUE(released); // returned only after the held task could end
        releaser.join();
        // No record with an end may exist, neither a success nor a failure, so each one found is
        // reported by its job's name.
        for (const auto& r : run.finished())
            ADD_FAILURE() << "record of an aborted task: " << r.job_name;
    }
    Verrix::Progress::set_sleep_duration(sleep);
}

} // namespace
