// The parametrization optimizer: its defaults, snapping, and the re-optimisation of a map with integer
// structure made from the relaxed problem's mixed-integer quadratic solve on a real mesh.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/Test/Options.hh"

#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <map>

namespace IGM {
namespace {

// Sets the listed options for the scope of the object and restores them afterwards.
struct OptionScope
{
    bool ipopt = Options::ffr_compute_with_ipopt, lazy = Options::ffr_compute_with_lazy_anti_flip_constraints;
    bool anti = Options::ffr_compute_with_anti_flip_constraints, log = Options::ffr_compute_with_log_barrier;
    bool spline = Options::ffr_compute_with_spline_barrier, no_int = Options::ffr_disable_integer_constraints;
    bool recompute = Options::ffhr_recompute_cross_field;
    int iters = Options::ffr_max_iters;
    ~OptionScope()
    {
        Options::ffhr_recompute_cross_field = recompute;
        Options::ffr_max_iters = iters;
        Options::ffr_compute_with_ipopt = ipopt;
        Options::ffr_compute_with_lazy_anti_flip_constraints = lazy;
        Options::ffr_compute_with_anti_flip_constraints = anti;
        Options::ffr_compute_with_log_barrier = log;
        Options::ffr_compute_with_spline_barrier = spline;
        Options::ffr_disable_integer_constraints = no_int;
    }
};

TEST(ParametrizationOptimizer, Defaults)
{
    EXPECT_EQ(ParametrizationOptimizer::problem_flags(), 0x40007);
    EXPECT_EQ(ParametrizationOptimizer::energy_kind(), 0);
    EXPECT_TRUE(Options::ffr_compute_with_log_barrier);
    EXPECT_FALSE(Options::ffr_compute_with_spline_barrier);
    EXPECT_FALSE(Options::ffr_compute_with_ipopt);
    EXPECT_EQ(Options::ffr_convergence_eps, 100.0);
    EXPECT_EQ(Options::ffr_max_iters, 200);
    const OptionScope scope;
    Options::ffr_disable_integer_constraints = true;
    EXPECT_EQ(ParametrizationOptimizer::problem_flags(), 0x7);
    Options::ffr_compute_with_anti_flip_constraints = true;
    EXPECT_EQ(ParametrizationOptimizer::problem_flags(), 0xF);
    Options::ffr_compute_with_lazy_anti_flip_constraints = true;
    EXPECT_EQ(ParametrizationOptimizer::problem_flags(), 0x17);
}

// A 2 x 2 grid with "IGM:uv" = (x, y), no cuts and a default frame field.
TriMesh parametrized_grid()
{
    TriMesh grid = test::make_grid(2, 2, 1.0);
    Parametrization p(grid);
    (void)p;
    OpenMesh::HPropHandleT<Vec2> uv;
    grid.get_property_handle(uv, "IGM:uv");
    for (HH h : grid.halfedges()) {
        const Vec3 q = grid.point(grid.to_vertex_handle(h));
        grid.property(uv, h) = Vec2(q[0], q[1]);
    }
    return grid;
}

TEST(ParametrizationOptimizer, SnapsFeatureVerticesAndLines)
{
    TriMesh grid = parametrized_grid();
    ParametrizationOptimizer opt(grid);
    OpenMesh::HPropHandleT<Vec2> uv;
    grid.get_property_handle(uv, "IGM:uv");
    const VH centre(4);
    grid.status(centre).set_feature(true);
    HH in;
    for (HH h : grid.vih_range(centre))
        if (grid.face_handle(h).is_valid())
            in = h;
    grid.property(uv, in) = Vec2(2.4, -0.5);
    opt.snap_to_integers();
    EXPECT_EQ(grid.property(uv, in), Vec2(2, -1));
    for (HH h : grid.vih_range(centre)) {
        if (h != in && grid.face_handle(h).is_valid()) {
            EXPECT_EQ(grid.property(uv, h), Vec2(1, 1));
        }
    }
    // A feature edge into a free vertex moves that vertex onto the integer line across the edge.
    const VH a(0), b(1);
    grid.status(grid.edge_handle(grid.find_halfedge(a, b))).set_feature(true);
    for (HH h : grid.vih_range(b))
        if (grid.face_handle(h).is_valid())
            grid.property(uv, h) = Vec2(1.2, 0.3);
    opt.snap_to_integers();
    for (HH h : grid.vih_range(b)) {
        if (grid.face_handle(h).is_valid()) {
            EXPECT_EQ(grid.property(uv, h)[1], 0.0);
        }
    }
}

TEST(ParametrizationOptimizer, RefusesMissingPropertiesAndIncompatibleOptions)
{
    TriMesh bare = test::make_grid(1, 1);
    EXPECT_THROW(ParametrizationOptimizer {bare}, Error);
    TriMesh grid = parametrized_grid();
    ParametrizationOptimizer opt(grid);
    {
        const OptionScope scope;
        Options::ffr_compute_with_spline_barrier = true;
        EXPECT_THROW(opt.solve(), Error);
    }
    // A map without UV area gives no scale.
    OpenMesh::HPropHandleT<Vec2> uv;
    grid.get_property_handle(uv, "IGM:uv");
    for (HH h : grid.halfedges())
        grid.property(uv, h) = Vec2(0, 0);
    EXPECT_THROW(ParametrizationOptimizer {grid}, Error);
}

// The relaxed map of the 400 x 300 rectangle at scale 100 ("IGM:uv" per halfedge with a face).
std::map<int, Vec2> relaxed_rectangle_map(TriMesh& _mesh, Parametrization& _p)
{
    _p.scale = 100.0;
    _p.relaxed_global_parametrization();
    std::map<int, Vec2> exact;
    for (HH h : _mesh.halfedges())
        if (_mesh.face_handle(h).is_valid())
            exact[h.idx()] = _mesh.property(_p.uv, h);
    return exact;
}

// The relaxed map of the flat rectangle already has its integer structure (corners on integer points,
// the boundary on integer lines). Moving the interior corners off the optimum (flip-free) and optimising
// with the default settings (log barrier, Newton) brings the map back: flip-free, corners integral, the
// boundary on its lines and the frame energy not above the start's.
TEST(ParametrizationOptimizer, DefaultRunRestoresTheRectangleMap)
{
    TriMesh mesh = test::make_grid(8, 6, 50.0);
    test::prepare_cross_field(mesh, 0.0);
    Parametrization p(mesh);
    const std::map<int, Vec2> exact = relaxed_rectangle_map(mesh, p);
    for (VH v : mesh.vertices()) {
        if (!is_interior(mesh, v))
            continue;
        const Vec2 shift(0.05 * std::sin(v.idx()), 0.05 * std::cos(3.0 * v.idx()));
        for (HH h : mesh.vih_range(v))
            mesh.property(p.uv, h) += shift;
    }
    const double start_energy = test::frame_energy(mesh, p);
    ASSERT_GT(start_energy, 1e-6);
    ParametrizationOptimizer opt(mesh);
    EXPECT_NEAR(opt.uv_scale, 0.01, 1e-6); // one parameter unit per 100 work units
    opt.optimize();
    const test::RelaxedReport r = test::check_relaxed(mesh, p.uv, p.field(), p.cutpaths);
    EXPECT_EQ(r.flipped + r.degenerate, 0);
    EXPECT_EQ(r.discontinuous, 0);
    EXPECT_EQ(r.off_iso_line, 0);
    EXPECT_LE(test::frame_energy(mesh, p), start_energy);
    for (VH v : mesh.vertices())
        if (mesh.status(v).feature())
            for (HH h : mesh.vih_range(v))
                if (mesh.face_handle(h).is_valid()) {
                    const Vec2 w = mesh.property(p.uv, h);
                    EXPECT_EQ(w, Vec2(std::round(w[0]), std::round(w[1])));
                }
    double worst = 0.0;
    for (const auto& [h, w] : exact)
        worst = std::max(worst, (mesh.property(p.uv, HH(h)) - w).norm());
    EXPECT_LT(worst, 0.02); // the barrier keeps the map a little away from the frame energy's optimum
}

// The rectangle's relaxed map with its frame field turned by 20 degrees in every face: optimised on that
// field the map is pulled away from the rectangle's; with ffhr_recompute_cross_field the field is solved
// again from the boundary and the map's own vertex indices, and the map comes back. Either way the mesh's
// frame field is as it was before the run.
TEST(ParametrizationOptimizer, RecomputedCrossFieldReplacesATurnedField)
{
    double worst[2] = {0.0, 0.0};
    for (const bool recompute : {false, true}) {
        SCOPED_TRACE(recompute ? "recomputed" : "turned field");
        TriMesh mesh = test::make_grid(8, 6, 50.0);
        test::prepare_cross_field(mesh, 0.0);
        Parametrization p(mesh);
        const std::map<int, Vec2> exact = relaxed_rectangle_map(mesh, p);
        FrameField& ff = p.field();
        for (FH f : mesh.faces())
            ff.theta(f) += 20.0 * M_PI / 180.0;
        ff.update_directions();
        std::vector<double> turned;
        for (FH f : mesh.faces())
            turned.push_back(ff.theta(f));

        const OptionScope scope;
        Options::ffhr_recompute_cross_field = recompute;
        ParametrizationOptimizer opt(mesh);
        opt.optimize();
        const test::RelaxedReport r = test::check_relaxed(mesh, p.uv, p.field(), p.cutpaths);
        EXPECT_EQ(r.flipped + r.degenerate, 0);
        EXPECT_EQ(r.off_iso_line, 0);
        for (const auto& [h, w] : exact)
            worst[recompute] = std::max(worst[recompute], (mesh.property(p.uv, HH(h)) - w).norm());
        for (FH f : mesh.faces())
            ASSERT_EQ(ff.theta(f), turned[f.idx()]);
    }
    EXPECT_GT(worst[0], 0.1);
    EXPECT_LT(worst[1], 0.02);
}

// Integer structure on a real mesh: the relaxed problem's quadratic model solved with its integer unknowns
// (flipped triangles around some singularities), made flip-free by the interior-point solver with lazy
// anti-flip rows and no barrier, then optimised with the defaults (log barrier, Newton). The result keeps
// the integer structure, has no flipped or degenerate triangle, and its energy plus barrier is not above
// the start's. The charts that unfolding turns by quarter turns must take their frames along for this:
// otherwise half of knot1's targets stand at right angles to their triangles and the start is infeasible.
TEST(ParametrizationOptimizer, IntegerStructureOnKnot1)
{
    TriMesh mesh = test::load_mesh("knot1");
    test::prepare_cross_field(mesh, 60.0);
    Parametrization p(mesh);
    test::configure_as_map_computation(p, mesh);
    test::quadratic_solve(mesh, p, true);
    ASSERT_GT(test::check_integer(mesh, p.uv, p.field(), 1e-9).flipped, 0);
    {
        const OptionScope scope;
        Options::ffr_compute_with_ipopt = true;
        Options::ffr_compute_with_lazy_anti_flip_constraints = true;
        Options::ffr_compute_with_log_barrier = false;
        ParametrizationOptimizer flip_free(mesh);
        ASSERT_NO_THROW(flip_free.optimize());
    }
    const test::IntegerReport start = test::check_integer(mesh, p.uv, p.field(), 1e-9);
    EXPECT_EQ(start.flipped + start.degenerate, 0);
    double start_value = 0.0;
    {
        const OptionScope scope;
        Options::ffr_max_iters = 0; // the default objective at the start
        ParametrizationOptimizer at_start(mesh);
        start_value = at_start.optimize() + at_start.barrier_value;
    }
    ParametrizationOptimizer opt(mesh);
    const double value = opt.optimize() + opt.barrier_value;
    EXPECT_LE(value, start_value);
    const test::IntegerReport r = test::check_integer(mesh, p.uv, p.field(), 1e-9);
    EXPECT_EQ(r.flipped, 0);
    EXPECT_EQ(r.degenerate, 0);
    EXPECT_EQ(r.bad_transitions, 0);
    EXPECT_EQ(r.off_integer_points, 0);
    EXPECT_EQ(r.off_integer_lines, 0);
}

} // namespace
} // namespace IGM
