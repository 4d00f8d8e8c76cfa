// The T-spline export's steps after the fit (the engine's objects): the stage's quad number, the frames of
// requested planes, the scale restore (hand-made grips and a moved, scaled sphere966 read back from its
// file), the symmetry planes of mirror builds on mushroom and open_cube, and surface files of a real build
// (identical bytes on a second save, truncations and byte changes refused or read whole).
#include "TSplineMeshes.hh"

#include "Verrix/Export/ExportTSplineImpl.hh"
#include "Verrix/Export/ExportTSplineSymmetry.hh"
#include "Verrix/Export/MoveGrips.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Progress.hh"
#include "kurvant/test_support.h"

#include "HalvedMesh.hh"
#include "QuadMeshes.hh"

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;
using Verrix::Export::TSpline;
using kurvant::ChainLock;

std::string read_bytes(const fs::path& _path)
{
    std::ifstream in(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& _path, const std::string& _bytes)
{
    std::ofstream(_path, std::ios::binary | std::ios::trunc).write(_bytes.data(), std::streamsize(_bytes.size()));
}

// A folder of its own per test, removed afterwards.
struct Folder
{
    Folder()
    {
        path = fs::temp_directory_path() / ("tspline_export_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// A surface file read back through the kernel's reader: null and the reason when refused.
struct ReadBack
{
    explicit ReadBack(const fs::path& _path)
    {
        kurvant_Stream* stream = kurvant_createFileStream(_path.c_str(), 0);
        if (stream != nullptr && !kurvant_isStreamBad(stream))
            surface = kurvant_test_loadTSplineSurface(stream, &reason);
        kurvant_destroyStream(stream);
    }
    ~ReadBack() { kurvant_destroyTSplineSurface(surface); }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Homogeneous points of the grips in index order.
    std::vector<std::array<double, 4>> grips() const
    {
        std::vector<std::array<double, 4>> out;
        const uint32_t end = kurvant_TSplineSurface_topoEnd(surface, kurvant::GRIP);
        for (uint32_t i = 0; i < end; ++i)
            if (kurvant_TSplineSurface_exists(surface, i, kurvant::GRIP)) {
                std::array<double, 4> p {};
                kurvant_Grip_point3d(surface, i, p.data());
                out.push_back(p);
            }
        return out;
    }

    kurvant_TSplineSurface* surface = nullptr;
    const char* reason = nullptr;
};

std::vector<std::array<double, 4>> grips_of(const kurvant::Surface& _surface)
{
    std::vector<std::array<double, 4>> out;
    const ChainLock lock(_surface);
    const uint32_t end = lock.surface() ? kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::GRIP) : 0;
    for (uint32_t i = 0; i < end; ++i)
        if (kurvant_TSplineSurface_exists(lock.surface(), i, kurvant::GRIP))
            out.push_back(kurvant::grip_point(lock, i));
    return out;
}

TEST(TSplineExport, StageQuadNumberDoublesPerPlaneAndClampsToTheIntRange)
{
    const struct
    {
        int quads, planes, expected;
    } cases[] = {
        {1000, 0, 1000}, {1000, -3, 1000}, {1000, 1, 2000}, {1000, 3, 8000}, {0, 40, 0},
        {1, 30, 1 << 30}, {1, 31, INT_MAX}, {3, 40, INT_MAX}, {1 << 30, 1, INT_MAX}, {INT_MAX, 1000000, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verrix::Export::staged_quad_number(c.quads, c.planes), c.expected) << c.quads << " " << c.planes;
}

TEST(TSplineExport, FrameOfARequestedPlane)
{
    using H = Verrix::HomogeneousVector;
    // Normal along z, not unit: unit normal, the default axes, offset -(point . normal).
    const Verrix::PlaneFrame z = Verrix::Export::requested_plane_frame({{1, 2, 3}, {0, 0, 2}});
    EXPECT_EQ(z.origin, (H {1, 2, 3, 1}));
    EXPECT_EQ(z.normal, (H {0, 0, 1, 0}));
    EXPECT_EQ(z.axis_u, (H {1, 0, 0, 0}));
    EXPECT_EQ(z.axis_v, (H {0, 1, 0, 0}));
    EXPECT_EQ(z.offset, -3.0);
    // Normal along x: the first axis (1, 0, 0) is the normal, so the axes come from the second.
    const Verrix::PlaneFrame x = Verrix::Export::requested_plane_frame({{5, 0, 0}, {-3, 0, 0}});
    EXPECT_EQ(x.normal, (H {-1, 0, 0, 0}));
    EXPECT_EQ(x.offset, 5.0);
    // A slanted normal: an orthonormal right-handed frame through the point.
    const Verrix::PlaneFrame s = Verrix::Export::requested_plane_frame({{1, 1, 1}, {1, 1, 0}});
    const double r = 1 / std::sqrt(2.0);
    EXPECT_NEAR(s.normal[0], r, 1e-15);
    EXPECT_NEAR(s.normal[1], r, 1e-15);
    EXPECT_NEAR(s.offset, -2 * r, 1e-15);
    auto dot = [](const H& _a, const H& _b) { return _a[0] * _b[0] + _a[1] * _b[1] + _a[2] * _b[2]; };
    EXPECT_NEAR(dot(s.axis_u, s.normal), 0, 1e-15);
    EXPECT_NEAR(dot(s.axis_v, s.normal), 0, 1e-15);
    EXPECT_NEAR(dot(s.axis_u, s.axis_v), 0, 1e-15);
    EXPECT_NEAR(dot(s.axis_u, s.axis_u), 1, 1e-15);
    // The zero normal stays zero, with the default axes and no offset.
    const Verrix::PlaneFrame zero = Verrix::Export::requested_plane_frame({{7, 8, 9}, {0, 0, 0}});
    EXPECT_EQ(zero.normal, (H {0, 0, 0, 0}));
    EXPECT_EQ(zero.origin, (H {7, 8, 9, 1}));
    EXPECT_EQ(zero.axis_u, (H {1, 0, 0, 0}));
    EXPECT_EQ(zero.axis_v, (H {0, 1, 0, 0}));
    EXPECT_EQ(zero.offset, 0.0);
}

class TSplineExportKernel : public kurvant_test::KernelTest {};

TEST_F(TSplineExportKernel, ScaleRestoreKeepsWeightsAndOnlyRescalesDirections)
{
    // Work-mesh transform: offset (10, 0, 0), scale 2.
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    {
        kurvant::TopologyRefList refs;
        for (uint32_t g : {0u, 1u, 2u})
            refs.items.emplace_back(s, g, kurvant::GRIP);
        kurvant::Outcome o;
        kurvant::move_grips(o, refs.view(), {{4, 2, 0, 1}, {8, 4, 0, 2}, {4, 2, 0, 0}}, kurvant::ReferenceTracker(s));
        ASSERT_TRUE(o.is_success()) << int(o.code);
    }
    const std::array<double, 4> before3 = grips_of(s)[3];
    TSpline::Impl::restore_scale(s, Verrix::Invariance::Transform {{10, 0, 0}, 2});
    const auto after = grips_of(s);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], (std::array<double, 4> {12, 1, 0, 1}));
    EXPECT_EQ(after[1], (std::array<double, 4> {24, 2, 0, 2}));
    EXPECT_EQ(after[2], (std::array<double, 4> {2, 1, 0, 0}));
    EXPECT_EQ(after[3], (std::array<double, 4> {before3[0] / 2 + 10, before3[1] / 2, before3[2] / 2, 1}));
}

// sphere966 moved by (10, -3, 5) and scaled by 2.5, imported and mapped at 1000 faces.
struct MovedSphere
{
    MovedSphere()
    {
        std::vector<double> coords;
        std::vector<unsigned> triangles;
        Verrix::Tools::read_mesh_data_file(testdata::mesh_path("sphere966").c_str(), coords, triangles);
        for (size_t i = 0; i < coords.size(); i += 3) {
            coords[i] = coords[i] * 2.5 + 10;
            coords[i + 1] = coords[i + 1] * 2.5 - 3;
            coords[i + 2] = coords[i + 2] * 2.5 + 5;
        }
        run.positions.assign(coords.begin(), coords.end());
        run.triangles.assign(triangles.begin(), triangles.end());
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        EXPECT_TRUE(import.setup(int(coords.size() / 3), 3 * int(sizeof(double)), coords.data(), run.input_triangles(),
                                 triangles.data())
                        .ok());
        run.basic.reset(import.release());
        Verrix::DirectionField::Curvature::Setup setup(run.basic.modify());
        EXPECT_TRUE(setup.prepare().ok());
        EXPECT_TRUE(setup.set_regularity(0.5).ok());
        EXPECT_TRUE(setup.commit().ok());
        EXPECT_TRUE(run.basic.cross_field_compute(0.0).ok());
        Verrix::Map::Compute map(run.basic.modify());
        EXPECT_TRUE(map.prepare().ok());
        EXPECT_TRUE(map.set_target_face_number(1000).ok());
        EXPECT_TRUE(map.set_target_face_number_tolerance(100).ok());
        EXPECT_TRUE(map.commit().ok());
    }
    Verrix::test::EngineRun run;
};

TEST(TSplineExport, GripsReadBackFromTheFileAreTheWorkMeshGripsInTheCallersFrame)
{
    MovedSphere sphere;
    const Verrix::WorkMesh& mesh = Verrix::work_mesh_of(sphere.run.basic.query());
    const Verrix::Invariance::Transform t = Verrix::Invariance::transform_of(mesh);
    // The fit in work-mesh coordinates, as the build makes it before the restore.
    std::vector<std::array<double, 4>> work;
    {
        auto quads = tspline_test::QuadMesh::Impl::create(mesh);
        quads->set_sample_level(4);
        quads->extract();
        const kurvant::Surface fitted =
            Verrix::Export::TSplineUtils::approximate(*quads, -1, 2, -1, 2, 3, tspline_test::current_version());
        work = grips_of(fitted);
    }
    ASSERT_FALSE(work.empty());
    Folder folder;
    {
        TSpline::Impl impl(sphere.run.basic.query());
        impl.build(0, nullptr, nullptr);
        impl.save((folder.path / "moved").c_str());
    }
    const ReadBack file(folder.path / "moved.kvf");
    ASSERT_NE(file.surface, nullptr) << file.reason;
    const auto read = file.grips();
    ASSERT_EQ(read.size(), work.size());
    double worst = 0.0;
    for (size_t i = 0; i < read.size(); ++i) {
        const auto& g = work[i];
        ASSERT_NE(g[3], 0.0);
        const double expected[4] = {g[3] * (g[0] / g[3] / t.scale + t.offset.x), g[3] * (g[1] / g[3] / t.scale + t.offset.y),
                                    g[3] * (g[2] / g[3] / t.scale + t.offset.z), g[3]};
        const double size = std::max({std::fabs(expected[0]), std::fabs(expected[1]), std::fabs(expected[2]), 1.0});
        for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::fabs(read[i][size_t(k)] - expected[k]) / size);
    }
    EXPECT_LE(worst, 1e-12);
}

// Mushroom clipped by the plane x = 0, keeping x <= 0.
void halved_mushroom(std::vector<double>& _coords, std::vector<unsigned>& _triangles)
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("mushroom").c_str(), coords, triangles);
    mirror_test::halve_at_x0(coords, triangles, _coords, _triangles);
}

const Verrix::Plane RIM {{0, 0, -0.232019}, {0, 0, 1}};
const Verrix::Plane AXIS {{0, 0, 0}, {1, 0, 0}};
const Verrix::Plane OPEN_SIDE {{0, 0, 0}, {0, 1, 0}};

Verrix::IWorkMesh& mushroom_with_rim_cut()
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("mushroom").c_str(), coords, triangles);
    return tspline_test::mirrored_run("mushroom", coords, triangles, {RIM}).run.basic.modify();
}

Verrix::IWorkMesh& halved_mushroom_with_cuts()
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    halved_mushroom(coords, triangles);
    return tspline_test::mirrored_run("mushroom halved", coords, triangles, {RIM, AXIS}).run.basic.modify();
}

uint32_t reflection_count(const kurvant::Surface& _surface)
{
    const ChainLock lock(_surface);
    return kurvant_CFnSymmetry_reflectionCount(lock.surface());
}

bool has_valid_symmetry(const kurvant::Surface& _surface)
{
    const ChainLock lock(_surface);
    return kurvant_CFnSymmetry_hasValidSymmetry(lock.surface());
}

Verrix::IWorkMesh& open_cube_with_open_side_cut()
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("open_cube").c_str(), coords, triangles);
    return tspline_test::mirrored_run("open_cube", coords, triangles, {OPEN_SIDE}).run.basic.modify();
}

// A mirrored plane whose cut is the mesh's border takes the discovery path: the mirrored quads already hold
// both halves, discovery pairs face 0 with face N / 2, snaps the grips and records the plane.
TEST(TSplineExportMirror, ACutPlaneTakesTheDiscoveryPathAndTheChecksumRecordsZero)
{
    struct Case
    {
        const char* name;
        std::function<Verrix::IWorkMesh&()> mesh;
        Verrix::Plane plane;
    };
    const Case cases[] = {
        {"mushroom, its rim as cut 0", mushroom_with_rim_cut, RIM},
        // A box without its face y = 0: the mirror closes it into a box twice as long.
        {"open_cube, its open side as cut 0", open_cube_with_open_side_cut, OPEN_SIDE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Verrix::IWorkMesh& mesh = k.mesh();
        TSpline::Impl impl(mesh);
        const int cut = 0;
        const auto mark = tspline_test::Report::instance().mark();
        {
            tspline_test::ChecksumLevel level(1);
            impl.build(1, &cut, &k.plane);
        }
        EXPECT_EQ(reflection_count(impl.surface), 1u);
        EXPECT_TRUE(has_valid_symmetry(impl.surface));
        EXPECT_EQ(Verrix::Export::mirror_symmetry_mismatches(impl.surface, 1, &k.plane, mesh.eps()), 0u);

        // Discovery, not reflection: the fit of the mirrored quads already holds both halves, and discovery
        // keeps its grips, only snapping them to exact symmetry (within 1e-6 of the size). A reflection would
        // fit one half and append its image: other grips, on mushroom also another number of them.
        auto quads = tspline_test::QuadMesh::Impl::create(Verrix::work_mesh_of(mesh));
        quads->set_sample_level(4);
        quads->extract();
        quads->set_mirror_symmetry(1, &cut, &k.plane);
        ASSERT_EQ(quads->symmetry_build()->mirrored(), std::vector<bool>({true}));
        kurvant::Surface fit = Verrix::Export::TSplineUtils::approximate(*quads, -1, 2, -1, 2, 3,
                                                                        tspline_test::current_version());
        Verrix::Export::TSpline::Impl::restore_scale(fit, Verrix::Invariance::transform_of(Verrix::work_mesh_of(mesh)));
        const auto grips = grips_of(impl.surface);
        const auto fitted = grips_of(fit);
        ASSERT_EQ(grips.size(), fitted.size());
        double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto& g : fitted)
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], g[size_t(c)] / g[3]);
                high[c] = std::max(high[c], g[size_t(c)] / g[3]);
            }
        const double size = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
        double moved = 0.0;
        for (size_t i = 0; i < grips.size(); ++i)
            for (size_t c = 0; c < 4; ++c)
                moved = std::max(moved, std::fabs(grips[i][c] - fitted[i][c]));
        EXPECT_LE(moved, 1e-6 * size);
        int sides[2] = {0, 0};
        for (const auto& g : grips) {
            const double d = (g[0] / g[3] - k.plane.point.x) * k.plane.normal.x +
                             (g[1] / g[3] - k.plane.point.y) * k.plane.normal.y +
                             (g[2] / g[3] - k.plane.point.z) * k.plane.normal.z;
            if (std::fabs(d) > 1e-6 * size)
                ++sides[d > 0];
        }
        EXPECT_EQ(sides[0], sides[1]) << "grips pair across the plane";
        EXPECT_GT(sides[0], 0);

        const auto lines = tspline_test::Report::instance().lines("Export::TSpline::build-mirror-symmetry", mark);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "    Export::TSpline::build-mirror-symmetry: 0");
    }
}

TEST(TSplineExportMirror, NoCutTakesTheReflectionPathWithOnePlane)
{
    Verrix::IWorkMesh& mesh = mushroom_with_rim_cut();
    TSpline::Impl impl(mesh);
    impl.build(0, nullptr, nullptr);
    const uint32_t grips = kurvant_test::all_elements(impl.surface, kurvant::GRIP).size();
    const int cut = -1;
    impl.build(1, &cut, &RIM);
    EXPECT_EQ(reflection_count(impl.surface), 1u);
    EXPECT_TRUE(has_valid_symmetry(impl.surface));
    EXPECT_GT(kurvant_test::all_elements(impl.surface, kurvant::GRIP).size(), size_t(grips))
        << "the mirror image appended";
    EXPECT_EQ(Verrix::Export::mirror_symmetry_mismatches(impl.surface, 1, &RIM, mesh.eps()), 0u);
    // The checksum's count of a missing plane: the count differs and the requested plane stays unmatched.
    const Verrix::Plane two[2] = {RIM, AXIS};
    EXPECT_EQ(Verrix::Export::mirror_symmetry_mismatches(impl.surface, 2, two, mesh.eps()), 2u);
}

TEST(TSplineExportMirror, TwoMirroredPlanesUseFacePairsOfHalfAndQuarter)
{
    Verrix::IWorkMesh& mesh = halved_mushroom_with_cuts();
    TSpline::Impl impl(mesh);
    const int cuts[2] = {0, 1};
    const Verrix::Plane planes[2] = {RIM, AXIS};
    impl.build(2, cuts, planes);
    EXPECT_EQ(reflection_count(impl.surface), 2u);
    EXPECT_TRUE(has_valid_symmetry(impl.surface));
    EXPECT_EQ(Verrix::Export::mirror_symmetry_mismatches(impl.surface, 2, planes, mesh.eps()), 0u);

    // The same planes with the pairs taken the other way round do not hold: face N / 2 is not the axis image
    // of face 0, so discovery across the axis with it fails (118 when the build takes that road).
    auto quads = tspline_test::QuadMesh::Impl::create(Verrix::work_mesh_of(mesh));
    quads->set_sample_level(4);
    quads->extract();
    quads->set_mirror_symmetry(2, cuts, planes);
    const int n = int(quads->symmetry_build()->quads().size() / 4);
    kurvant::Surface s = Verrix::Export::TSplineUtils::approximate(*quads, -1, 2, -1, 2, 3, tspline_test::current_version());
    Verrix::Export::TSpline::Impl::restore_scale(s, Verrix::Invariance::transform_of(Verrix::work_mesh_of(mesh)));
    const kurvant::Outcome wrong = Verrix::Export::symmetry_discover_axial_face_pair(
        s, 0, uint32_t(n / 2), kurvant::ReferenceTracker(), nullptr, Verrix::Export::requested_plane_frame(AXIS));
    EXPECT_FALSE(wrong.is_success());
    EXPECT_EQ(reflection_count(s), 0u);
}

TEST(TSplineExportMirror, AZeroNormalFails118WithTheEarlierPlanesApplied)
{
    Verrix::IWorkMesh& mesh = mushroom_with_rim_cut();
    TSpline::Impl impl(mesh);
    const int cuts[2] = {-1, -1};
    const Verrix::Plane planes[2] = {RIM, {{0, 0, 0}, {0, 0, 0}}};
    EXPECT_EQ(tspline_test::code_of([&] { impl.build(2, cuts, planes); }), 118);
    EXPECT_EQ(reflection_count(impl.surface), 1u) << "the first plane stays applied";
    // The reflection edit itself: kernel outcome 6 for the zero normal.
    const kurvant::Outcome zero = Verrix::Export::symmetry_reflect_axial(
        impl.surface, Verrix::Export::requested_plane_frame(planes[1]), false, 0.0, kurvant::ReferenceTracker(), nullptr);
    EXPECT_EQ(zero.code, 6);
    // Discovery between faces that do not exist: 14.
    const kurvant::Outcome missing = Verrix::Export::symmetry_discover_axial_face_pair(
        impl.surface, 0, 1u << 30, kurvant::ReferenceTracker(), nullptr, Verrix::Export::requested_plane_frame(RIM));
    EXPECT_EQ(missing.code, 14);
}

// A progress reporter that never aborts.
struct QuietHost : Verrix::Progress::IReport
{
    void report(const Status&) override {}
    bool abort_requested() override { return false; }
};

TEST(TSplineExport, TheStageIsEnteredAfterTheQuadStageOnlyWithAReporterAndLeft)
{
    // Load-time chaining: "Export T-Spline" is the last stage, right after "Export Quad Mesh".
    ::Progress::Node* quad_stage = ::Progress::export_quad_mesh_node();
    ::Progress::Node* stage = ::Progress::export_t_spline_node();
    EXPECT_EQ(quad_stage->sibling, stage);
    EXPECT_EQ(stage->sibling, nullptr);
    EXPECT_STREQ(stage->name, "Export T-Spline");

    const Verrix::WorkMesh& mesh = tspline_test::engine_quads("sphere966").work_mesh();
    ::Progress::Context& context = ::Progress::context();
    // Without a reporter no node is entered: the stage's ticks stay as they are.
    stage->ticks = 0;
    {
        TSpline::Impl impl(mesh);
        impl.build(0, nullptr, nullptr);
    }
    EXPECT_EQ(stage->ticks.load(), 0u);
    EXPECT_EQ(context.current.load(), &context.phony);

    // With a reporter: the stage is entered (it receives the fit's ticks) and left again.
    QuietHost host;
    Verrix::Progress::set_report(&host);
    ::Progress::Node* before = context.current.load();
    {
        TSpline::Impl impl(mesh);
        impl.build(0, nullptr, nullptr);
        EXPECT_EQ(::Progress::export_t_spline_node()->quad_nmbr.load(), tspline_test::engine_quads("sphere966").quad_number());
        EXPECT_EQ(::Progress::export_t_spline_node()->bndr_tlrn.load(), 1.0);
    }
    ::Progress::Node* after = context.current.load();
    Verrix::Progress::set_report(nullptr);
    EXPECT_GT(stage->ticks.load(), 0u);
    EXPECT_EQ(after, before);
}

TEST(TSplineExportMirror, ABrokenSymmetryEditFails118AfterTheFirstPlane)
{
    // Two mirrored planes on the halved mushroom; the kernel's symmetry edits fail after one success.
    Verrix::IWorkMesh& mesh = halved_mushroom_with_cuts();
    TSpline::Impl impl(mesh);
    const int cuts[2] = {0, 1};
    const Verrix::Plane planes[2] = {RIM, AXIS};
    kurvant_test_failSymmetryAfter(1);
    const int code = tspline_test::code_of([&] { impl.build(2, cuts, planes); });
    kurvant_test_failSymmetryAfter(-1);
    EXPECT_EQ(code, 118);
    EXPECT_EQ(reflection_count(impl.surface), 1u) << "the first plane stays applied";
    // Reflection (no cut) fails the same way.
    TSpline::Impl reflect(mesh);
    const int none[2] = {-1, -1};
    kurvant_test_failSymmetryAfter(0);
    const int reflected = tspline_test::code_of([&] { reflect.build(2, none, planes); });
    kurvant_test_failSymmetryAfter(-1);
    EXPECT_EQ(reflected, 118);
    EXPECT_EQ(reflection_count(reflect.surface), 0u);
}

TEST(TSplineExportFiles, SecondSaveGivesTheSameBytesAndDamagedFilesAreRefusedOrReadWhole)
{
    Folder folder;
    TSpline::Impl impl(tspline_test::engine_quads("sphere966").work_mesh());
    impl.build(0, nullptr, nullptr);
    impl.save((folder.path / "a").c_str());
    const std::string bytes = read_bytes(folder.path / "a.kvf");
    ASSERT_FALSE(bytes.empty());
    {
        // Read back, put into a chain and saved again: the same bytes, the same grips.
        ReadBack file(folder.path / "a.kvf");
        ASSERT_NE(file.surface, nullptr) << file.reason;
        EXPECT_EQ(file.grips(), grips_of(impl.surface));
        kurvant_Stream* out = kurvant_createFileStream((folder.path / "b.kvf").c_str(), 1);
        EXPECT_EQ(kurvant_save_TSplineSurface(file.surface, out), 1);
        kurvant_destroyStream(out);
        EXPECT_EQ(read_bytes(folder.path / "b.kvf"), bytes);
    }
    // Truncations are refused: every length within 512 bytes of either end, and every 61st between (the
    // kernel's own tests take every length of smaller files).
    const fs::path damaged = folder.path / "damaged.kvf";
    for (size_t n = 0; n < bytes.size(); n += (n < 512 || n + 512 > bytes.size()) ? 1 : 61) {
        write_bytes(damaged, bytes.substr(0, n));
        ReadBack file(damaged);
        ASSERT_EQ(file.surface, nullptr) << "truncated to " << n;
    }
    // Random byte changes: refused, or read as a whole surface that saves again.
    std::mt19937 random(51);
    int refused = 0;
    for (int k = 0; k < 2000; ++k) {
        std::string changed = bytes;
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
        changed[at] = char(changed[at] ^ char(std::uniform_int_distribution<int>(1, 255)(random)));
        write_bytes(damaged, changed);
        ReadBack file(damaged);
        if (file.surface == nullptr) {
            ++refused;
            EXPECT_NE(file.reason, nullptr);
            continue;
        }
        kurvant_Stream* out = kurvant_createFileStream((folder.path / "again.kvf").c_str(), 1);
        EXPECT_EQ(kurvant_save_TSplineSurface(file.surface, out), 1) << "byte " << at;
        kurvant_destroyStream(out);
    }
    EXPECT_EQ(refused, 2000) << "the checksum covers every byte of the surface block";
}

} // namespace
