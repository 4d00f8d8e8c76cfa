// The Retopologizer's interface: setters, progress and abort, singularities, and failures raised on the
// optimiser thread.
#include "Ostara/close_surface.hh"
#include "Ostara/face_helpers.hh"
#include "Ostara/field_pipeline.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/mesh_preparation.hh"
#include "Ostara/retopologizer.hh"
#include "quiet_console.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using Ostara::Retopologizer;

using ostara_test::QuietConsole;

// Records every progress value; answers is_aborted with true from the given call on (0: never).
class RecordingCallback : public Retopologizer::UpdateCallback
{
public:
    explicit RecordingCallback(bool abort = false) : abort(abort) {}
    void update(double progress) override { values.push_back(progress); }
    bool is_aborted() override
    {
        ++asked;
        return abort;
    }
    bool abort;
    std::vector<double> values;
    int asked = 0;
};

void feed(Retopologizer& r, const ostara_test::Mesh& mesh)
{
    ASSERT_TRUE(r.set_vertex_count(int(mesh.V.cols())));
    for (int i = 0; i < mesh.V.cols(); ++i)
        ASSERT_TRUE(r.set_vertex(i, mesh.V(0, i), mesh.V(1, i), mesh.V(2, i)));
    ASSERT_TRUE(r.set_face_count(int(mesh.F.cols())));
    for (int j = 0; j < mesh.F.cols(); ++j)
        ASSERT_TRUE(r.set_face(j, int(mesh.F(0, j)), int(mesh.F(1, j)), int(mesh.F(2, j))));
}

void prepare(Retopologizer& r, int quad_target, Retopologizer::UpdateCallback* callback)
{
    std::vector<Retopologizer::Vertex> used;
    std::vector<std::int32_t> triangles;
    ASSERT_TRUE(r.preprocess(-1.0, quad_target, -1, -1.0, true, false, 2, true, callback, used, triangles));
    ASSERT_FALSE(used.empty());
    ASSERT_EQ(triangles.size() % 3, 0u);
}

TEST(Retopologizer, SettersRejectBadCountsAndIndicesWithoutChange)
{
    Retopologizer r;
    EXPECT_FALSE(r.set_vertex_count(0));
    EXPECT_FALSE(r.set_face_count(-1));
    EXPECT_FALSE(r.set_vertex(0, 0, 0, 0)); // no vertices yet
    ASSERT_TRUE(r.set_vertex_count(3));
    EXPECT_FALSE(r.set_vertex_count(0));
    EXPECT_TRUE(r.set_vertex(2, 1, 2, 3));
    EXPECT_FALSE(r.set_vertex(3, 1, 2, 3)); // index equal to the count
    EXPECT_FALSE(r.set_vertex(-1, 1, 2, 3));
    ASSERT_TRUE(r.set_face_count(1));
    EXPECT_TRUE(r.set_face(0, 0, 1, 2));
    EXPECT_FALSE(r.set_face(1, 0, 1, 2));
    std::vector<Retopologizer::Singularity> singularities{{1, 2, 3, 3}};
    EXPECT_TRUE(r.get_singularities(singularities));
    EXPECT_TRUE(singularities.empty());
}

TEST(Retopologizer, AFaceNamingAMissingVertexFailsInPreprocess)
{
    Retopologizer r;
    ASSERT_TRUE(r.set_vertex_count(3));
    for (int i = 0; i < 3; ++i)
        r.set_vertex(i, i == 1, i == 2, 0);
    ASSERT_TRUE(r.set_face_count(1));
    r.set_face(0, 0, 1, 3);
    QuietConsole quiet;
    std::vector<Retopologizer::Vertex> used;
    std::vector<std::int32_t> triangles;
    try {
        r.preprocess(0.1, -1, -1, -1.0, true, false, 2, true, nullptr, used, triangles);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Mesh data contains an out-of-bounds vertex reference!");
    }
}

TEST(Retopologizer, FullRunReportsProgressInOrderAndFindsSingularitiesWithoutCallback)
{
    const ostara_test::Mesh torus = ostara_test::read_off("blobby");
    QuietConsole quiet;
    Retopologizer r;
    feed(r, torus);
    RecordingCallback prep;
    prepare(r, 300, &prep);
    EXPECT_EQ(prep.values, std::vector<double>{0.0});
    EXPECT_EQ(prep.asked, 0);

    // With a callback: 0 at the start, the orientation run in the first half and the position run in the
    // second half of [0, 1] (the closing report of a run uses the second formula), 1 at the end.
    ASSERT_TRUE(r.compute_cross_field({}));
    ASSERT_GE(prep.values.size(), 3u);
    EXPECT_EQ(prep.values.front(), 0.0);
    EXPECT_EQ(prep.values.back(), 1.0);
    for (double value : prep.values) {
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    std::vector<Retopologizer::Singularity> with_callback;
    r.get_singularities(with_callback);

    // Without a callback the singularities are computed as well (the same deterministic run).
    Retopologizer quiet_run;
    feed(quiet_run, torus);
    prepare(quiet_run, 300, nullptr);
    ASSERT_TRUE(quiet_run.compute_cross_field({}));
    std::vector<Retopologizer::Singularity> without_callback;
    quiet_run.get_singularities(without_callback);
    ASSERT_FALSE(with_callback.empty());
    ASSERT_EQ(with_callback.size(), without_callback.size());
    for (std::size_t i = 0; i < with_callback.size(); ++i) {
        EXPECT_EQ(with_callback[i].x, without_callback[i].x);
        EXPECT_TRUE(with_callback[i].valence == 3 || with_callback[i].valence == 5);
    }

    RecordingCallback quads;
    std::vector<Retopologizer::Vertex> positions;
    std::vector<std::int32_t> indices;
    ASSERT_TRUE(r.compute_quads(true, &quads, positions, indices));
    EXPECT_EQ(quads.values, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(quads.asked, 1);
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.size() % 4, 0u);
    for (std::int32_t i : indices) {
        EXPECT_GE(i, 0);
        EXPECT_LT(std::size_t(i), positions.size());
    }
}

// Faces, Euler characteristic and the mesh of a full deterministic run on a test mesh at the given
// lattice cells, or at the given scale when it is positive.
struct QuadRun
{
    std::size_t faces = 0;
    long euler = 0;
    std::vector<std::int32_t> indices;
    std::vector<float> coordinates;
};

QuadRun run_quads(const ostara_test::Mesh& mesh, int cells, bool pure_quad, double scale = -1.0)
{
    QuadRun run;
    QuietConsole quiet;
    Retopologizer r;
    feed(r, mesh);
    std::vector<Retopologizer::Vertex> prepared;
    std::vector<std::int32_t> triangles;
    EXPECT_TRUE(r.preprocess(scale, cells, -1, -1.0, true, false, 2, true, nullptr, prepared, triangles));
    EXPECT_TRUE(r.compute_cross_field({}));
    std::vector<Retopologizer::Vertex> positions;
    std::vector<std::int32_t> indices;
    EXPECT_TRUE(r.compute_quads(pure_quad, nullptr, positions, indices));
    EXPECT_EQ(indices.size() % 4, 0u);
    std::set<std::pair<std::int32_t, std::int32_t>> edges;
    std::set<std::int32_t> used;
    for (std::size_t f = 0; f + 3 < indices.size(); f += 4)
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int32_t a = indices[f + k], b = indices[f + (k + 1) % 4];
            used.insert(a);
            // A triangle among quads repeats its last corner.
            if (a != b)
                edges.insert({std::min(a, b), std::max(a, b)});
        }
    run.faces = indices.size() / 4;
    run.euler = long(used.size()) - long(edges.size()) + long(run.faces);
    run.indices = indices;
    for (const Retopologizer::Vertex& v : positions)
        run.coordinates.insert(run.coordinates.end(), {v.x, v.y, v.z});
    return run;
}

// A test mesh, lattice cells and the Euler characteristic the mesh has and a full deterministic
// pure-quad run at those cells should keep.
struct EulerCase
{
    const char* mesh;
    int cells;
    long euler;
};

void expect_euler_kept(std::initializer_list<EulerCase> cases)
{
    for (const EulerCase& c : cases) {
        SCOPED_TRACE(c.mesh);
        const ostara_test::Mesh mesh = ostara_test::read_off(c.mesh);
        const auto shape = Ostara::measure_surface_shape(mesh.F, std::size_t(mesh.V.cols()));
        ASSERT_EQ(shape.euler, c.euler);
        EXPECT_EQ(run_quads(mesh, c.cells, true).euler, c.euler) << c.cells << " cells";
    }
}

// Full deterministic pure-quad runs that keep the input's Euler characteristic where the graph's
// snapping once changed it. couplingdown at 1250 lattice cells: its rim is thinner than the snapping
// distance, and the graph once zipped the rim's two sides together snap by snap, which gave the output a
// handle the input has not (-18 against -16). rotor at 500 cells: its blades are thinner still, and
// snaps between their two sides round the rims (vertices made within two edges of each other, normals
// facing) joined the sides in several places, each join past the first a handle (-4 against 0).
// rotor_small at 1225 and 1500 cells: its shell's wall is thinner than a cell near the open end, and the
// graph joins the wall's two sides by faces across it, handles the closing cuts (-4 and -2 against 0).
TEST(Retopologizer, PartsThinnerThanTheSnappingDistanceGainNoHandle)
{
    expect_euler_kept({{"couplingdown", 1250, -16}, {"rotor", 500, 0}, {"rotor_small", 1225, 0}, {"rotor_small", 1500, 0}});
}

// Full deterministic pure-quad runs where the extraction cuts a handle thinner than its lattice through
// and caps both stumps, or fills its hole, so the surface has no hole left to give it back: the closing
// finds the place where input edges run across it and joins a face on each side by a ring. elephant at
// 600 cells (a hind leg's loop, cut) gave -2 against -4, turbine at 375 cells -2 against -20 and helmet at
// 750 cells (its holes filled) 2 against -4. helmet at 500 cells kept -2: the two ends of the input
// edges across its second hole lie 6 edges apart on the output, which the search once took for near.
TEST(Retopologizer, HandlesCutThroughAreGivenBack)
{
    expect_euler_kept({{"elephant", 600, -4}, {"turbine", 375, -20}, {"helmet", 750, -4}, {"helmet", 500, -4}});
}

// Full deterministic pure-quad runs of femur at 250 and 500 lattice cells: its two handles are smaller
// than the faces (a ball of one edge along the input holds each), the extraction leaves no trace of
// them and the cut search finds none, so the output was a sphere (2 against -2). The closing finds them
// on the input and joins two faces near each by a ring.
TEST(Retopologizer, HandlesSmallerThanTheFacesAreGivenBack)
{
    expect_euler_kept({{"femur", 250, -2}, {"femur", 500, -2}});
}

// Full deterministic pure-quad runs where handles are larger than a ball of one edge but their cuts are
// not seen at 5 edges. Without balls of 3 edges (found where the surface's own balls hold no handle),
// turbine at 240 and 260 cells gave -4 and -10 against -20; without the cut search at 4 edges, helmet at
// 250 cells gave -2 against -4.
TEST(Retopologizer, HandlesBetweenOneEdgeAndTheCutSearchAreGivenBack)
{
    expect_euler_kept({{"turbine", 240, -20}, {"turbine", 260, -20}, {"helmet", 250, -4}});
}

// Full deterministic pure-quad runs of turbine at 200 to 300 lattice cells: its blades lose more handles
// than the closing finds places for, and among the cheapest tubes is a long ring over a blade that
// turns quads against the input. Weighed only as the cheapest k, that ring held back every tube planned
// after it: the output had at most one handle of the 10 back (the Euler characteristics in the table,
// against -20). Each later tube weighed on its own gives back at least three more.
TEST(Retopologizer, ATubeTurningQuadsOverHoldsBackNoLaterTube)
{
    const ostara_test::Mesh mesh = ostara_test::read_off("turbine");
    ASSERT_EQ(Ostara::measure_surface_shape(mesh.F, std::size_t(mesh.V.cols())).euler, -20);
    struct Case
    {
        int cells;
        long cheapest_only; // the Euler characteristic the cheapest k tubes alone gave
    };
    for (const Case c : {Case{200, -2}, Case{250, 0}, Case{300, 0}}) {
        const long euler = run_quads(mesh, c.cells, true).euler;
        EXPECT_LE(euler, c.cheapest_only - 6) << c.cells << " cells";
        EXPECT_GE(euler, -20) << c.cells << " cells: no handle the input has not";
    }
}

// The scale comes from the area, but the lattice does not always hold as many cells as the area has room
// for: at 250 cells cow gave 888 quads for 1000 and camel 859. The run is repeated at a corrected scale
// (kept only when it is no worse in topology, in faces turned against the input and in distance from
// the input) and comes within a tenth of the count, with the input's topology.
TEST(Retopologizer, FaceCountHoldsWhereTheLatticeMissesTheArea)
{
    struct Case
    {
        const char* mesh;
        int cells;
        bool pure_quad;
        std::size_t faces;
    };
    for (const Case& c : {Case{"cow", 250, true, 1000}, Case{"camel", 250, true, 1000}}) {
        SCOPED_TRACE(c.mesh);
        const ostara_test::Mesh mesh = ostara_test::read_off(c.mesh);
        const auto shape = Ostara::measure_surface_shape(mesh.F, std::size_t(mesh.V.cols()));
        const QuadRun run = run_quads(mesh, c.cells, c.pure_quad);
        EXPECT_NEAR(double(run.faces), double(c.faces), 0.1 * double(c.faces));
        EXPECT_EQ(run.euler, shape.euler);
    }
}

// The faces of a run turned against the input: a face's area vector against the sum of the normals of
// the input triangles nearest to its corners, or, where those cancel (their mean shorter than one half),
// nearest to a 5 x 5 grid of its bilinear points, where those agree. Every triangle is searched.
std::size_t faces_turned_against(const ostara_test::Mesh& mesh, const QuadRun& run)
{
    const auto point = [&](std::int32_t v) {
        return Eigen::Vector3f(run.coordinates[3 * std::size_t(v)], run.coordinates[3 * std::size_t(v) + 1],
                               run.coordinates[3 * std::size_t(v) + 2]);
    };
    const auto side_at = [&](const Eigen::Vector3f& p) {
        float nearest = std::numeric_limits<float>::infinity();
        Eigen::Vector3f side = Eigen::Vector3f::Zero();
        for (Eigen::Index t = 0; t < mesh.F.cols(); ++t) {
            const Eigen::Vector3f a = mesh.V.col(mesh.F(0, t)), b = mesh.V.col(mesh.F(1, t)), c = mesh.V.col(mesh.F(2, t));
            const float d = (Ostara::nearest_on_triangle(p, a, b, c) - p).squaredNorm();
            const Eigen::Vector3f n = (b - a).cross(c - a);
            if (d < nearest && n.squaredNorm() > 0.0f) {
                nearest = d;
                side = n.normalized();
            }
        }
        return side;
    };
    std::size_t turned = 0;
    for (std::size_t f = 0; f + 3 < run.indices.size(); f += 4) {
        Eigen::Vector3f p[4], area = Eigen::Vector3f::Zero(), side = Eigen::Vector3f::Zero();
        for (int k = 0; k < 4; ++k)
            p[k] = point(run.indices[f + std::size_t(k)]);
        for (int k = 0; k < 4; ++k) {
            area += p[k].cross(p[(k + 1) % 4]);
            side += side_at(p[k]);
        }
        if (4.0f * side.squaredNorm() < 16.0f) {
            Eigen::Vector3f under = Eigen::Vector3f::Zero();
            for (int i = 0; i <= 4; ++i)
                for (int j = 0; j <= 4; ++j) {
                    const float u = 0.25f * float(i), w = 0.25f * float(j);
                    under += side_at((1 - u) * (1 - w) * p[0] + u * (1 - w) * p[1] + u * w * p[2] + (1 - u) * w * p[3]);
                }
            if (4.0f * under.squaredNorm() >= 25.0f * 25.0f)
                side = under;
        }
        turned += area.dot(side) < 0.0f ? 1 : 0;
    }
    return turned;
}

// Full deterministic pure-quad runs of organic meshes. A smoothing pass pulls each vertex onto the input
// along its normal, and near folds, tips and thin parts the triangle it lands on can face another way
// than the input nearest to it, so a move can turn a face against the input while the face still faces
// the triangles its corners were pulled onto. The last pass's such turns were handed out (one more face
// turned on each run of the table than the bound); that pass now sends the corners of such a face back.
// The bounds are the runs' counts with the closing joining loose pieces nearest first (bull at 500 cells
// joins its pieces otherwise than before and turns 8 faces without the hold, 7 with it).
TEST(Retopologizer, TheLastSmoothingPassHoldsMovesThatTurnFacesAgainstTheNearestInput)
{
    struct Case
    {
        const char* mesh;
        int cells;
        std::size_t at_most;
    };
    for (const Case& c : {Case{"bull", 250, 6}, Case{"bull", 500, 7}, Case{"camel", 250, 7}, Case{"man", 500, 3}}) {
        const ostara_test::Mesh mesh = ostara_test::read_off(c.mesh);
        const QuadRun run = run_quads(mesh, c.cells, true);
        EXPECT_LE(faces_turned_against(mesh, run), c.at_most) << c.mesh << " at " << c.cells << " cells";
    }
}

// A run at a corrected scale that is worse in another respect is refused, and the first run is handed out
// as it was: small_cube's sides take whole rows, and at 250 cells each of the four corrected runs (1084,
// 912, 1046 and 1008 quads for 896) lies farther from the cube's corners. The first run is the one the
// same scale gives when passed directly (no count to correct); a corrected run of cow's is kept, so
// there the two differ.
TEST(Retopologizer, ARefusedSecondRunHandsOutTheFirstRunUnchanged)
{
    struct Case
    {
        const char* mesh;
        bool refused;
    };
    for (const Case& c : {Case{"small_cube", true}, Case{"cow", false}}) {
        SCOPED_TRACE(c.mesh);
        const ostara_test::Mesh mesh = ostara_test::read_off(c.mesh);
        double scale = -1.0;
        Ostara::MeshStats stats;
        Ostara::compute_scale(mesh.V, mesh.F, true, scale, 250, -1, stats);
        const QuadRun by_count = run_quads(mesh, 250, true);
        const QuadRun by_scale = run_quads(mesh, -1, true, scale);
        EXPECT_EQ(by_count.indices == by_scale.indices && by_count.coordinates == by_scale.coordinates, c.refused);
        EXPECT_GT(std::abs(double(by_scale.faces) - 1000.0), 100.0);
    }
}

TEST(Retopologizer, AbortDuringFieldsEndsEachRunAtItsFirstWakeUpAndKeepsTheSingularities)
{
    QuietConsole quiet;
    Retopologizer r;
    // Large enough that each run takes well over one 100 ms wake-up without an abort.
    feed(r, ostara_test::make_torus(256, 128));
    RecordingCallback aborting;
    prepare(r, 400, &aborting);
    ASSERT_TRUE(r.compute_cross_field({}));
    std::vector<Retopologizer::Singularity> before;
    r.get_singularities(before);
    ASSERT_FALSE(before.empty());

    const std::size_t before_reports = aborting.values.size();
    aborting.abort = true; // aborts at the first question of the next run
    aborting.values.clear();
    ASSERT_TRUE(r.compute_cross_field({}));
    // Progress 0 at the start, then one report per run: the abort ends each run at its first wake-up.
    const std::size_t full_run_reports = before_reports;
    EXPECT_GT(full_run_reports, 3u);
    ASSERT_EQ(aborting.values.size(), 3u);
    EXPECT_EQ(aborting.values[0], 0.0);
    EXPECT_GE(aborting.values[2], 0.5);
    std::vector<Retopologizer::Singularity> after;
    r.get_singularities(after);
    ASSERT_EQ(after.size(), before.size()); // not recomputed after an abort
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].x, before[i].x);
}

TEST(Retopologizer, AbortBeforeFaceExtractionHandsOutNothing)
{
    QuietConsole quiet;
    Retopologizer r;
    feed(r, ostara_test::make_torus(48, 24));
    prepare(r, 300, nullptr);
    ASSERT_TRUE(r.compute_cross_field({}));

    std::vector<Retopologizer::Vertex> positions{{1, 2, 3}};
    std::vector<std::int32_t> indices{7};
    RecordingCallback aborting(true);
    EXPECT_FALSE(r.compute_quads(true, &aborting, positions, indices));
    EXPECT_EQ(aborting.values, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_TRUE(positions.empty());
    EXPECT_TRUE(indices.empty());

    // The fields are intact: a second extraction without abort succeeds.
    EXPECT_TRUE(r.compute_quads(true, nullptr, positions, indices));
    EXPECT_FALSE(indices.empty());
}

TEST(Optimizer, AFailureOnTheWorkerIsHandedBackInsteadOfEndingTheProcess)
{
    QuietConsole quiet;
    // A hierarchy, prepared the same way, driven with a symmetry the passes do not support.
    Ostara::MultiResolutionHierarchy h;
    {
        const ostara_test::Mesh torus = ostara_test::make_torus(24, 12);
        Ostara::MeshStats stats;
        double scale = -1.0;
        Ostara::compute_scale(torus.V, torus.F, true, scale, 100, -1, stats);
        std::set<std::uint32_t> creases;
        Ostara::prepare_mesh(torus.V, torus.F, float(scale), -1.0f, true, {}, stats, h, creases);
    }
    Ostara::IMOptimizer optimizer(h, true, nullptr);
    {
        std::unique_lock<Ostara::TicketLock> guard(h.lock);
        optimizer.rosy = 5;
        optimizer.start_orientations(-1);
    }
    optimizer.notify();
    optimizer.wait(100);
    ASSERT_TRUE(optimizer.failure());
    try {
        std::rethrow_exception(optimizer.failure());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported symmetry!");
    }
    optimizer.shutdown();
}

TEST(Retopologizer, FieldComputationBeforePreparationFailsInsteadOfWaitingForEver)
{
    Retopologizer r;
    EXPECT_THROW(r.compute_cross_field({}), std::runtime_error);
}

TEST(Retopologizer, QuadsBeforePreparationAreRefused)
{
    // The extraction read level 0 of a hierarchy that has no levels yet.
    Retopologizer r;
    std::vector<Retopologizer::Vertex> positions{{1, 2, 3}};
    std::vector<std::int32_t> indices{4};
    EXPECT_FALSE(r.compute_quads(true, nullptr, positions, indices));
    EXPECT_EQ(indices, std::vector<std::int32_t>{4});
}

} // namespace
