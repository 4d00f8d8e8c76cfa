// The relaxed global parametrization: a flat rectangle maps exactly onto its scaled coordinates, and real
// meshes with their cross field get a seamless, flip-free map aligned with the field, features on
// iso-lines; the feature sector sizes around vertices.
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/IGMProblem.hh"
#include "Verrix/IGM/Parametrization.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"

#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <vector>

namespace IGM {
namespace {

TEST(Parametrization, FlatRectangleMapsOntoScaledCoordinates)
{
    TriMesh mesh = test::make_grid(8, 6, 50.0); // 400 x 300 work units
    ASSERT_TRUE(test::prepare_cross_field(mesh, 0.0));
    Parametrization p(mesh);
    p.scale = 100.0;
    p.relaxed_global_parametrization();
    // The frame is along x and y (up to the field's quarter turn): the map is a rigid motion by whole
    // quarter turns of (p - p0) / 100 with a corner at an integer point.
    const HH h0 = *mesh.halfedges_begin();
    const HH any = mesh.face_handle(h0).is_valid() ? h0 : mesh.opposite_halfedge_handle(h0);
    const Vec3 p0 = mesh.point(mesh.to_vertex_handle(any));
    const Vec2 w0 = mesh.property(p.uv, any);
    const FH f = mesh.face_handle(any);
    const Vec3 du = p.field().dir_u(f);
    for (HH h : mesh.halfedges()) {
        if (!mesh.face_handle(h).is_valid())
            continue;
        const Vec3 d = (mesh.point(mesh.to_vertex_handle(h)) - p0) / 100.0;
        const Vec2 w = mesh.property(p.uv, h) - w0;
        // u along the field's u direction, v along n x u.
        const Vec3 dv = Vec3(0, 0, 1) % du;
        EXPECT_NEAR(w[0], d | du, 1e-6);
        EXPECT_NEAR(w[1], d | dv, 1e-6);
    }
    for (VH v : mesh.vertices())
        if (mesh.valence(v) == 2) // the four corners
            for (HH h : mesh.vih_range(v))
                if (mesh.face_handle(h).is_valid()) {
                    const Vec2 w = mesh.property(p.uv, h);
                    EXPECT_NEAR(w[0], std::round(w[0]), 1e-6);
                    EXPECT_NEAR(w[1], std::round(w[1]), 1e-6);
                }
}

// Per-face edge-length scales (s, s) on a disk of a large flat grid with a straight field, size weighting on
// as the map computation sets it with scales. With the size weighting the frame energy of u is
// w (u_x - t)^2 + (1 - w) u_y^2 per unit area, t = 1 / s inside and 1 outside (w = metric weight on the size
// entries, 1 - w on the skew entries), and likewise for v. Stretching y by sqrt(w / (1 - w)) makes it the
// isotropic inclusion problem of an ellipse with axes 1 and sqrt(w / (1 - w)), whose inside gradient is
// uniform: u_x = 1 - N (1 - 1 / s) with the depolarisation factor N = sqrt(w) / (sqrt(w) + sqrt(1 - w)). So
// the map's quads on the disk can grow by at most 1 / (1 - N (1 - 1 / s)) against the ones around it:
// 1.14 for s = 2 at the map computation's weight 0.1, and never more than 1.33. The relaxed stage must
// reach that optimum (up to the grid's finite size and resolution), and must not do better either.
TEST(Parametrization, ScaledDiskGrowsItsMapAsFarAsTheFrameEnergyAllows)
{
    struct Case
    {
        double weight;
        double s;
    };
    const int n = 120;     // cells per side
    const double r = 10.0; // disk radius in cells, centred
    for (const Case c : {Case{0.1, 2.0}, Case{0.1, 4.0}, Case{0.5, 2.0}, Case{0.9, 2.0}}) {
        SCOPED_TRACE(testing::Message() << "weight " << c.weight << ", scale " << c.s);
        TriMesh mesh = test::make_grid(n, n, 1.0);
        ASSERT_TRUE(test::prepare_cross_field(mesh, 0.0));
        Parametrization p(mesh);
        p.scale = 1.0;
        p.problem_mode = 2;
        p.triangle_term = 3;
        p.metric_weight = c.weight;
        p.set_metric_weight(c.weight);
        p.size_weighting = 1;
        const Vec3 centre(n / 2.0, n / 2.0, 0.0);
        auto distance = [&](FH f) {
            Vec3 q(0, 0, 0);
            for (VH v : mesh.fv_range(f))
                q += mesh.point(v);
            return (q / 3.0 - centre).norm();
        };
        int scaled = 0;
        for (FH f : mesh.faces())
            if (distance(f) < r) {
                p.field().length_u(f) = p.field().length_v(f) = c.s;
                ++scaled;
            }
        ASSERT_GT(scaled, 500);
        p.relaxed_global_parametrization();

        // Map density per face: sqrt(uv area / surface area); the mean over the disk's core and over the
        // faces beyond twice its radius.
        double core = 0.0, far = 0.0;
        int core_count = 0, far_count = 0;
        for (FH f : mesh.faces()) {
            const HH h0 = mesh.halfedge_handle(f), h1 = mesh.next_halfedge_handle(h0), h2 = mesh.next_halfedge_handle(h1);
            const Vec3 a = mesh.point(mesh.to_vertex_handle(h0));
            const Vec2 wa = mesh.property(p.uv, h0);
            const Vec3 e1 = mesh.point(mesh.to_vertex_handle(h1)) - a, e2 = mesh.point(mesh.to_vertex_handle(h2)) - a;
            const Vec2 w1 = mesh.property(p.uv, h1) - wa, w2 = mesh.property(p.uv, h2) - wa;
            const double density = std::sqrt(std::fabs(w1[0] * w2[1] - w1[1] * w2[0]) / (e1 % e2).norm());
            const double d = distance(f);
            if (d < 0.5 * r) {
                core += density;
                ++core_count;
            } else if (d > 2.0 * r) {
                far += density;
                ++far_count;
            }
        }
        ASSERT_GT(core_count, 0);
        ASSERT_GT(far_count, 0);
        core /= core_count;
        far /= far_count;
        EXPECT_NEAR(far, 1.0, 0.02); // far from the disk the map keeps the target length
        const double n_factor = std::sqrt(c.weight) / (std::sqrt(c.weight) + std::sqrt(1.0 - c.weight));
        const double optimum = 1.0 / (1.0 - n_factor * (1.0 - 1.0 / c.s));
        EXPECT_NEAR(far / core, optimum, 0.04 * optimum);
    }
}

TEST(Parametrization, FeatureSectorTurns)
{
    TriMesh grid = test::make_grid(4, 4, 1.0);
    ASSERT_TRUE(test::prepare_cross_field(grid, 0.0));
    Parametrization p(grid);
    auto vertex = [](int _i, int _j) { return VH(_j * 5 + _i); };
    p.mark_feature_elements(); // the boundary edges become features
    EXPECT_TRUE(p.feature_sector_turns(vertex(2, 2)).empty()); // interior, no feature edge
    EXPECT_EQ(p.feature_sector_turns(vertex(2, 0)), std::vector<int> {2}); // straight boundary
    EXPECT_EQ(p.feature_sector_turns(vertex(0, 0)), std::vector<int> {1}); // boundary corner
    // A straight feature line through the middle: {2, 2} at a regular interior vertex, {4} where it ends.
    for (int i = 1; i < 3; ++i)
        grid.status(grid.edge_handle(grid.find_halfedge(vertex(i, 2), vertex(i + 1, 2)))).set_feature(true);
    auto sorted = [](std::vector<int> _v) {
        std::sort(_v.begin(), _v.end());
        return _v;
    };
    EXPECT_EQ(sorted(p.feature_sector_turns(vertex(2, 2))), (std::vector<int> {2, 2}));
    EXPECT_EQ(p.feature_sector_turns(vertex(1, 2)), std::vector<int> {4});
    p.mark_feature_elements();
    EXPECT_TRUE(grid.status(vertex(1, 2)).feature());
    EXPECT_FALSE(grid.status(vertex(2, 2)).feature());
    EXPECT_TRUE(grid.status(vertex(0, 0)).feature());
    EXPECT_FALSE(grid.status(vertex(2, 0)).feature());
}

// The cross-field route refuses a feature edge across which the field turns, before changing anything.
TEST(Parametrization, CrossFieldRouteRefusesATurnAcrossAFeature)
{
    TriMesh grid = test::make_grid(2, 2);
    test::prepare_cross_field(grid, 0.0);
    Parametrization p(grid);
    const EH e = grid.edge_handle(grid.find_halfedge(VH(1), VH(4)));
    grid.status(e).set_feature(true);
    FrameField ff(grid);
    ff.theta(grid.face_handle(grid.halfedge_handle(e, 1))) += 1e-3;
    const Vec3 u = ff.dir_u(FH(0));
    EXPECT_THROW(p.cross_field_based_parametrization(), Error);
    EXPECT_EQ(ff.dir_u(FH(0)), u) << "directions untouched";
    EXPECT_FALSE(grid.status(VH(0)).feature()) << "features not marked";
}

// A face of zero area, as the fan triangle (c0, c1, c2) of a polygon whose corner c1 lies on the straight side
// from c0 to c2 (mpi.off of the test data holds two): its frame is not a number, and the relaxed stage refuses
// it before the solve, naming the face's shape rather than its frame.
TEST(Parametrization, ZeroAreaFaceIsRefusedAsDegenerate)
{
    TriMesh grid = test::make_grid(4, 4);
    grid.point(VH(7)) = Vec3(1.5, 1.5, 0.0); // vertex (2, 1) onto the diagonal from (1, 1) to (2, 2)
    const FH cap(10);                        // (1, 1), (2, 1), (2, 2)
    ASSERT_EQ(grid.calc_face_area(cap), 0.0);
    test::prepare_cross_field(grid, 0.0);
    Parametrization p(grid);
    testing::internal::CaptureStderr();
    try {
        test::relaxed_parametrization(grid, p);
        ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Parametrization: face 10 is degenerate\n");
}

class RelaxedOnRealMesh : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RelaxedOnRealMesh, SeamlessFlipFreeAligned)
{
    TriMesh mesh = test::load_mesh(GetParam());
    test::prepare_cross_field(mesh, 60.0);
    Parametrization p(mesh);
    test::configure_as_map_computation(p, mesh);
    try {
        p.relaxed_global_parametrization();
    } catch (const Base::Error& e) {
        FAIL() << "error " << e.code << ": " << e.what();
    }
    const test::RelaxedReport r = test::check_relaxed(mesh, p.uv, p.field(), p.cutpaths);
    EXPECT_EQ(r.degenerate, 0);
    EXPECT_EQ(r.flipped, 0);
    EXPECT_EQ(r.discontinuous, 0);
    EXPECT_EQ(r.bad_transitions, 0);
    EXPECT_EQ(r.off_iso_line, 0);
    EXPECT_LT(r.mean_angle_degrees, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RelaxedOnRealMesh, ::testing::Values("knot1", "fandisk"));

// A flat 6 x 6 grid (10 units a cell) with two feature edges leaving its centre (vertex 3 * 7 + 3) 23
// degrees apart, inside one triangle.
TriMesh grid_with_a_single_triangle_feature_sector()
{
    TriMesh mesh = test::make_grid(6, 6, 10.0);
    auto vertex = [](int _i, int _j) { return VH(_j * 7 + _i); };
    mesh.point(vertex(4, 3)) = Vec3(40.0, 34.0, 0.0);
    const VH centre = vertex(3, 3);
    mesh.status(mesh.edge_handle(mesh.find_halfedge(centre, vertex(4, 3)))).set_feature(true);
    mesh.status(mesh.edge_handle(mesh.find_halfedge(centre, vertex(4, 4)))).set_feature(true);
    return mesh;
}

// Two feature edges leaving the centre of a flat 6 x 6 grid 23 degrees apart, inside one triangle. That
// sector has no edge across which the field could turn: it stays closed (0 quarter turns) however often
// the field is solved again with a one-step sector constraint, no flip-free map can put both edges on
// iso-lines, and the relaxed stage's solver failure passes through with "IGM:uv" unchanged. Refined
// where constraints meet (as the work mesh's feature set-up does), the sector gets its own edge, the
// constraint holds, and the relaxed stage gives a flip-free, aligned map.
TEST(Parametrization, SingleTriangleFeatureSectorNeedsTheConstraintRefinement)
{
    for (const bool refine : {false, true}) {
        SCOPED_TRACE(refine ? "refined" : "not refined");
        TriMesh mesh = grid_with_a_single_triangle_feature_sector();
        const VH centre = VH(3 * 7 + 3);
        if (refine) {
            EXPECT_GT(split_constrained_elements(mesh), 0);
        }
        test::prepare_cross_field(mesh, 0.0);
        Parametrization p(mesh);
        std::vector<int> steps;
        for (const auto& s : p.field().feature_sectors(centre))
            steps.push_back(s.steps);
        std::sort(steps.begin(), steps.end());
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps.front(), refine ? 1 : 0); // the narrow sector
        for (HH h : mesh.halfedges())
            mesh.property(p.uv, h) = Vec2(7, 7);
        p.scale = 10.0;
        if (!refine) {
            EXPECT_THROW(p.relaxed_global_parametrization(), TAVIS::Error);
            for (HH h : mesh.halfedges())
                ASSERT_EQ(mesh.property(p.uv, h), Vec2(7, 7));
            continue;
        }
        p.relaxed_global_parametrization();
        const test::RelaxedReport r = test::check_relaxed(mesh, p.uv, p.field(), p.cutpaths);
        EXPECT_EQ(r.flipped + r.degenerate, 0);
        EXPECT_EQ(r.discontinuous + r.bad_transitions, 0);
        EXPECT_EQ(r.off_iso_line, 0);
    }
}

// A fresh parametrization is 0 on every corner, and a relaxed solve that fails leaves the corners as they
// were, whether they are all the same (freed during the solve and filled in again) or not (kept).
TEST(Parametrization, CornersStartAtZeroAndAFailedSolveLeavesThem)
{
    for (const bool uniform : {true, false}) {
        SCOPED_TRACE(uniform ? "the same everywhere" : "different");
        TriMesh mesh = grid_with_a_single_triangle_feature_sector();
        test::prepare_cross_field(mesh, 0.0);
        Parametrization p(mesh);
        for (HH h : mesh.all_halfedges())
            ASSERT_EQ(mesh.property(p.uv, h), Vec2(0.0, 0.0));
        std::vector<Vec2> before;
        for (HH h : mesh.all_halfedges()) {
            mesh.property(p.uv, h) = uniform ? Vec2(-0.0, 3.5) : Vec2(0.25 * h.idx(), -1.0);
            before.push_back(mesh.property(p.uv, h));
        }
        p.scale = 10.0;
        EXPECT_THROW(p.relaxed_global_parametrization(), TAVIS::Error); // the closed sector of the test above
        for (HH h : mesh.all_halfedges())
            ASSERT_TRUE(same_bits(mesh.property(p.uv, h)[0], before[h.idx()][0]) &&
                        same_bits(mesh.property(p.uv, h)[1], before[h.idx()][1]))
                << "corner " << h.idx();
    }
}

// A host's abort that comes while the relaxed stage rebuilds what it freed for its solve (here in the last
// step, the caller's hook) ends the stage with code 2 only after a second pass has rebuilt everything: the
// hook runs again, and the field's directions and the mesh's normals are the same bits as before.
TEST(Parametrization, AnAbortDuringTheRebuildAfterTheSolveLeavesEverythingRebuilt)
{
    TriMesh mesh = test::make_grid(8, 6, 50.0);
    ASSERT_TRUE(test::prepare_cross_field(mesh, 0.0));
    Parametrization p(mesh);
    p.scale = 100.0;
    mesh.request_face_normals();
    mesh.request_vertex_normals();
    mesh.update_normals();
    std::vector<Vec3> before;
    for (FH f : mesh.faces())
        before.insert(before.end(), {p.field().dir_u(f), p.field().dir_v(f), mesh.normal(f)});

    Progress::Context& c = Progress::context();
    int hook_calls = 0;
    bool freed = false;
    p.before_relaxed_solve = [] {};
    p.after_relaxed_solve = [&] {
        if (++hook_calls > 1)
            return;
        freed = mesh.property(mesh.face_normals_pph()).data_vector().empty();
        c.state = Progress::ABORT_REQUESTED;
        Progress::checkpoint();
    };
    Verrix::Outcome aborted;
    Verrix::guarded_call(aborted, [&] { p.relaxed_global_parametrization(); }, "impl_->compute()");
    c.state = Progress::RUNNING;
    EXPECT_EQ(aborted.error_index(), 2);
    EXPECT_EQ(hook_calls, 2);
    EXPECT_FALSE(freed) << "the hook runs after the normals are back";

    std::vector<Vec3> after;
    for (FH f : mesh.faces())
        after.insert(after.end(), {p.field().dir_u(f), p.field().dir_v(f), mesh.normal(f)});
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_TRUE(same_bits(after[i], before[i])) << "value " << i;
}

} // namespace
} // namespace IGM
