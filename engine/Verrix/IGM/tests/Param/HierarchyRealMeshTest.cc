// The frame-field split and collapse, the collapser chain and the hierarchical optimisation on real meshes.
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Param/BadUVRepair.hh"
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Test/Options.hh"

#include "HierarchyFixtures.hh"
#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <random>

namespace IGM {
namespace {

// The fixture holds no state. Its parameter is a mesh name, and each test loads its own copy, so
// the collapses and splits of one test cannot reach another.
class FrameFieldOnRealMesh : public ::testing::TestWithParam<const char*>
{
};

TEST_P(FrameFieldOnRealMesh, SplittingEveryEdgeAndFace)
{
    TriMesh mesh = test::load_mesh(GetParam());
    test::prepare_cross_field(mesh, 60.0);
    FrameField ff(mesh);
    ASSERT_TRUE(ff.is_consistent());
    // The indices of a cross field count quarter turns, so they sum to four times the Euler
    // characteristic: 8 for a closed surface of genus 0, -8 for genus 2. The comparison is exact
    // because these are small whole numbers held in doubles.
    EXPECT_EQ(test::stored_index_sum(mesh, ff), 4.0 * test::euler_characteristic(mesh));
    test::split_everything(mesh, ff);
}

TEST_P(FrameFieldOnRealMesh, RandomCollapsesAndUndo)
{
    TriMesh mesh = test::load_mesh(GetParam());
    test::prepare_cross_field(mesh, 60.0);
    FrameField ff(mesh);
    const test::MeshSnapshot before(mesh, &ff);
    const double sum = test::stored_index_sum(mesh, ff);
    const std::vector<int> special = test::special_vertices(mesh, ff);
    BasicCollapser basic(mesh);
    // The field's collapser wraps the basic one, so collapses and undos go through the outer
    // object only; calling the inner one directly would leave the field out of step with the mesh.
    FrameField::Collapser collapser(ff, basic);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, int(mesh.n_halfedges()) - 1);
    const int wanted = int(mesh.n_vertices()) / 5;
    int made = 0;
    // Many random picks are refused, so attempts are capped at 40 per halfedge. If the cap is
    // reached first, the count check after the loop fails instead of the test running on forever.
    for (long attempt = 0; made < wanted && attempt < 40L * long(mesh.n_halfedges()); ++attempt) {
        const HH h(pick(rng));
        // Collapsed elements stay in the arrays, marked as deleted, so the index range stays valid
        // but may yield dead edges. They have to be skipped before any connectivity query.
        if (mesh.status(mesh.edge_handle(h)).deleted())
            continue;
        // Both tests must pass: the first looks at the mesh and its feature marks, the second asks
        // the collapser chain, which also knows the field.
        if (!is_collapse_allowed(mesh, h, STATUS_FEATURE) || !collapser.is_collapse_ok(h))
            continue;
        collapser.collapse(h);
        ++made;
    }
    EXPECT_EQ(made, wanted);
    EXPECT_TRUE(ff.is_consistent());
    // Exact equality is intended: a collapse may neither create, remove nor merge indices, and the
    // list of special vertices has to survive with the same numbers.
    EXPECT_EQ(test::stored_index_sum(mesh, ff), sum);
    EXPECT_EQ(test::special_vertices(mesh, ff), special);
    // One undo per collapse made, last first. The extra undo that follows must report false, which
    // shows that nothing more was recorded than was collapsed.
    for (; made > 0; --made)
        ASSERT_TRUE(collapser.undo());
    EXPECT_FALSE(collapser.undo());
    const test::MeshSnapshot after(mesh, &ff);
    EXPECT_EQ(after.connectivity, before.connectivity);
    EXPECT_EQ(after.status, before.status);
    EXPECT_TRUE(after.field == before.field);
}

INSTANTIATE_TEST_SUITE_P(Meshes, FrameFieldOnRealMesh, ::testing::Values("eight", "fandisk", "bunny00"));

// The largest seam mismatch: for every interior edge, the transition fixed at one end (the rotation of the
// accessor's transition, the translation that maps that end) applied to the other end.
double worst_seam_mismatch(const TriMesh& _m, const ConstUVMeshAccessor& _uv)
{
    double worst = 0.0;
    for (EH e : _m.edges()) {
        // Boundary edges have a UV on one side only, so there is no transition to check.
        if (skipped(_m, e) || !has_two_faces(_m, e))
            continue;
        const HH h0 = _m.halfedge_handle(e, 0), h1 = _m.halfedge_handle(e, 1);
        TransitionFunction t;
        uv_transition(_uv, false, t, h0);
        // A UV is stored per halfedge for the corner it points to. So a0 and b0 are the two ends
        // seen from the face of h0, and a1 and b1 the same ends seen from the face of h1.
        Vec2 a0 = _uv.uv_value(_m.prev_halfedge_handle(h0)), b0 = _uv.uv_value(h0);
        const Vec2 a1 = _uv.uv_value(h1), b1 = _uv.uv_value(_m.prev_halfedge_handle(h1));
        t.rotate(a0[0], a0[1]);
        t.rotate(b0[0], b0[1]);
        // The translation a1 - a0 makes the first end fit, and what is left at the second end is
        // the mismatch. With a quarter turn, a0 = (0, 0), b0 = (1, 0) and a1 = (3, 5), b0 turns
        // into (0, 1) and should land on (3, 6).
        worst = std::max(worst, (b0 + (a1 - a0) - b1).norm());
    }
    return worst;
}

// Collects the vertices that decimation must never remove: feature vertices, and those where the
// field has a non-zero index.
std::vector<int> protected_vertices(const TriMesh& _m, const FrameField& _ff)
{
    std::vector<int> out;
    for (VH v : _m.vertices())
        if (!skipped(_m, v) && (is_feature(_m, v) || _ff.stored_index(v) != 0.0))
            out.push_back(v.idx());
    return out;
}

class ChainOnRelaxedMap : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ChainOnRelaxedMap, DecimateLevelsAndUndo)
{
    TriMesh mesh = test::load_mesh(GetParam());
    test::prepare_cross_field(mesh, 60.0);
    Parametrization p(mesh);
    // The relaxed stage only prepares the input, so its error is turned into a failure with the
    // code. FAIL also leaves the test, since the rest needs a finished map.
    try {
        test::relaxed_parametrization(mesh, p);
    } catch (const Base::Error& e) {
        FAIL() << "relaxed stage: error " << e.code;
    }
    ParametrizationOptimizer opt(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    FrameField ff(mesh);
    BasicCollapser basic(mesh);
    FrameField::Collapser field(ff, basic);
    // The chain runs from the map to the field to the mesh. Each collapser works through the one
    // it was given, so they are built innermost first and the inner ones must outlive the outer.
    MapCollapser map(uv, field);
    map.refuse_feature_vertices = true;
    const test::MeshSnapshot before(mesh);
    // The mismatch of the input is the yardstick: decimation may not widen the seams by more than
    // rounding, whatever the map started with.
    const double input_mismatch = worst_seam_mismatch(mesh, uv);
    const std::vector<int> kept = protected_vertices(mesh, ff);
    std::vector<int> levels;
    // decimate_level returns how many collapses it made, and zero ends the loop. The counts are
    // kept because the undo below needs exactly that many steps.
    for (int n; (n = opt.decimate_level(uv, map)) > 0;) {
        levels.push_back(n);
        SCOPED_TRACE(levels.size());
        const UVStatistics st = uv_statistics(mesh, uv);
        ASSERT_EQ(st.n_flipped, 0);
        ASSERT_EQ(st.n_degenerate, 0);
        for (int v : kept)
            ASSERT_FALSE(mesh.status(VH(v)).deleted()) << v;
        ASSERT_LE(worst_seam_mismatch(mesh, uv), input_mismatch + 1e-9);
    }
    EXPECT_GE(levels.size(), 2u);
    std::cerr << GetParam() << ": levels";
    for (int n : levels)
        std::cerr << " " << n;
    std::cerr << ", " << test::live_vertices(mesh) << " of " << mesh.n_vertices() << " vertices left\n";
    // Undo works backwards from the last collapse, so the levels are walked in reverse. With
    // levels of 300 and 120 this makes 120 undos, then 300.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        for (int i = 0; i < *it; ++i)
            ASSERT_TRUE(map.undo());
    EXPECT_EQ(test::MeshSnapshot(mesh).connectivity, before.connectivity);
    const UVStatistics st = uv_statistics(mesh, uv);
    EXPECT_EQ(st.n_flipped + st.n_degenerate, 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, ChainOnRelaxedMap, ::testing::Values("eight", "fandisk"));

// cube-meshed.off with its exact integer charts, interior UVs jittered without flips.
struct CubeMap
{
    TriMesh mesh = test::load_mesh("cube-meshed");
    // Refers to the mesh above it, so the mesh has to be declared first: members are initialised
    // in the order of declaration.
    Parametrization p {mesh};
    CubeMap()
    {
        test::cube_charts(mesh, p);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> jitter(-0.06, 0.06); // edges are 0.5 long in UV
        for (VH v : mesh.vertices()) {
            bool on_feature = is_feature(mesh, v);
            // A vertex on a feature edge counts as fixed even if it is not marked itself; moving
            // it would take the charts off their exact integer lines.
            for (HH h : mesh.voh_range(v))
                on_feature = on_feature || is_feature(mesh, mesh.edge_handle(h));
            if (!on_feature)
                shift(v, Vec2(jitter(rng), jitter(rng)));
        }
    }
    // Moves a vertex whose corners all lie in one chart (no cut through it); false for other vertices.
    bool shift(VH _v, const Vec2& _d)
    {
        // The opposite of an outgoing halfedge points to the vertex, so this reads one of its
        // corners as the reference for the others.
        const Vec2 w = mesh.property(p.uv, mesh.opposite_halfedge_handle(mesh.halfedge_handle(_v)));
        // All corners are checked before the first one is written, so a refused vertex keeps its
        // UVs unchanged.
        for (HH h : mesh.vih_range(_v))
            if (!mesh.face_handle(h).is_valid() || mesh.property(p.uv, h) != w)
                return false;
        for (HH h : mesh.vih_range(_v))
            mesh.property(p.uv, h) = w + _d;
        return true;
    }
    UVStatistics stats() const { return uv_statistics(mesh, ConstUVAccessor(mesh, "IGM:uv")); }
};

TEST(Hierarchy, OptimizeWithDecimationOnCubeCharts)
{
    CubeMap cube;
    ASSERT_EQ(cube.stats().n_flipped + cube.stats().n_degenerate, 0);
    const test::MeshSnapshot before(cube.mesh);
    ParametrizationOptimizer opt(cube.mesh);
    opt.optimize_with_decimation();
    EXPECT_GE(opt.decimation_levels, 2);
    EXPECT_EQ(test::MeshSnapshot(cube.mesh).connectivity, before.connectivity);
    const UVStatistics st = cube.stats();
    EXPECT_EQ(st.n_flipped + st.n_degenerate, 0);
    const ConstUVAccessor uv(cube.mesh, "IGM:uv");
    for (VH v : cube.mesh.vertices())
        if (is_feature(cube.mesh, v))
            for (HH h : cube.mesh.vih_range(v))
                if (cube.mesh.face_handle(h).is_valid()) {
                    const Vec2 w = uv.uv_value(h);
                    // Compared exactly: the cube charts put feature corners on integers, and
                    // optimising must not move them even by rounding.
                    EXPECT_EQ(w, Vec2(std::round(w[0]), std::round(w[1]))) << v.idx();
                }
    for (HH h : cube.mesh.halfedges()) {
        TransitionFunction t;
        uv_transition(uv, false, t, h);
        EXPECT_NEAR(t.tu, std::round(t.tu), 1e-9);
        EXPECT_NEAR(t.tv, std::round(t.tv), 1e-9);
    }
}

TEST(Hierarchy, BadUVRepairOnCubeCharts)
{
    CubeMap cube;
    TriMesh& m = cube.mesh;
    UVAccessor uv(m, "IGM:uv");
    // Five vertices inside cube faces moved out of their UV one-rings.
    int moved = 0;
    for (VH v : m.vertices()) {
        bool inner = !is_feature(m, v);
        // The neighbours must be clear of feature edges as well, so the spoiled triangles lie away
        // from the corners that have to stay fixed.
        for (VH w : m.vv_range(v))
            for (HH h : m.voh_range(w))
                inner = inner && !is_feature(m, m.edge_handle(h));
        // The shift comes last in the condition because it changes the map: it runs only for
        // vertices that passed the other tests. A step of (0.8, 0.3) is longer than the 0.5 edges,
        // enough to leave the one-ring.
        if (!inner || v.idx() % 7 != 0 || !cube.shift(v, Vec2(0.8, 0.3)))
            continue;
        if (++moved == 5)
            break;
    }
    ASSERT_EQ(moved, 5);
    ASSERT_GT(cube.stats().n_flipped, 0);
    std::vector<std::pair<int, Vec2>> features;
    for (HH h : m.halfedges())
        if (m.face_handle(h).is_valid() && is_feature(m, m.to_vertex_handle(h)))
            features.emplace_back(h.idx(), uv.uv_value(h));
    const size_t nv = m.n_vertices(), ne = m.n_edges(), nf = m.n_faces();
    improve_bad_uv_triangles(m);
    EXPECT_EQ(cube.stats().n_flipped, 0);
    EXPECT_EQ(m.n_vertices(), nv);
    EXPECT_EQ(m.n_edges(), ne);
    EXPECT_EQ(m.n_faces(), nf);
    // The counts above include deleted elements, so the live vertices are counted too: the repair
    // may not leave collapsed vertices behind.
    EXPECT_EQ(test::live_vertices(m), int(nv));
    for (const auto& [h, w] : features)
        EXPECT_EQ(uv.uv_value(HH(h)), w);
}

// The hierarchy's options, restored after each case.
struct HierarchyOptions
{
    const test::Restore<int> levels {Options::ffhr_max_decimation_level};
    const test::Restore<bool> keep {Options::ffhr_disable_undecimation};
    const test::Restore<bool> curvature {Options::ffhr_gaussian_curvature_priority};
    const test::Restore<double> change {Options::ffhr_decimation_max_curvature_change};
    const test::Restore<bool> repair {Options::ffr_improve_bad_uvs};
};

TEST(Hierarchy, Options)
{
    struct Case
    {
        const char* what;
        int max_levels;
        bool keep_decimated, curvature;
        double max_change;
        int min_levels, max_levels_made;
    };
    const Case cases[] = {
        {"no decimation", 0, false, false, 0.5, 0, 0},
        {"two levels at most", 2, false, false, 0.5, 2, 2},
        {"decimated mesh kept", 999, true, false, 0.5, 2, 999},
        {"curvature order", 999, false, true, 0.5, 1, 999},
        {"curvature order, no change allowed", 999, false, true, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the options are changed and destroyed at the end of each pass, so no case
        // inherits the settings of the one before.
        const HierarchyOptions restore;
        Options::ffhr_max_decimation_level = c.max_levels;
        Options::ffhr_disable_undecimation = c.keep_decimated;
        Options::ffhr_gaussian_curvature_priority = c.curvature;
        Options::ffhr_decimation_max_curvature_change = c.max_change;
        CubeMap cube;
        const test::MeshSnapshot before(cube.mesh);
        ParametrizationOptimizer opt(cube.mesh);
        opt.optimize_with_decimation();
        EXPECT_GE(opt.decimation_levels, c.min_levels);
        EXPECT_LE(opt.decimation_levels, c.max_levels_made);
        const UVStatistics st = cube.stats();
        EXPECT_EQ(st.n_flipped + st.n_degenerate, 0);
        if (c.keep_decimated) {
            // n_vertices still counts the deleted vertices, so fewer live ones means that the
            // decimated mesh was kept.
            EXPECT_LT(test::live_vertices(cube.mesh), int(cube.mesh.n_vertices()));
        } else {
            EXPECT_EQ(test::MeshSnapshot(cube.mesh).connectivity, before.connectivity);
        }
        int features_gone = 0;
        for (VH v : cube.mesh.vertices())
            features_gone += is_feature(cube.mesh, v) && cube.mesh.status(v).deleted();
        EXPECT_EQ(features_gone, 0);
    }
}

// A collapser that counts what passes through it to another.
class CountingCollapser : public Collapser
{
public:
    // Keeps only a pointer to the inner collapser, which must outlive this object.
    explicit CountingCollapser(Collapser& _inner) : inner_(&_inner) {}
    void collapse(HH _h) override
    {
        ++collapses;
        inner_->collapse(_h);
    }
    bool is_collapse_ok(HH _h) override { return inner_->is_collapse_ok(_h); }
    bool undo() override
    {
        // Counted before the inner call, so a refused undo counts as well. Equal totals then also
        // mean that no undo was tried beyond the recorded collapses.
        ++undos;
        return inner_->undo();
    }
    int collapses = 0, undos = 0;

private:
    Collapser* inner_;
};

TEST(Hierarchy, EveryCollapseIsUndoneThroughTheGivenCollapser)
{
    CubeMap cube;
    ParametrizationOptimizer opt(cube.mesh);
    UVAccessor uv(cube.mesh, "IGM:uv");
    uv.round_translations = true;
    FrameField ff(cube.mesh);
    BasicCollapser basic(cube.mesh);
    FrameField::Collapser field(ff, basic);
    MapCollapser map(uv, field);
    map.refuse_feature_vertices = true;
    CountingCollapser counting(map);
    opt.optimize_hierarchical(counting);
    EXPECT_GE(opt.decimation_levels, 2);
    EXPECT_GT(counting.collapses, 0);
    EXPECT_EQ(counting.undos, counting.collapses);
    // The map's own record must be empty too, which the counters alone would not show.
    EXPECT_FALSE(map.undo());
}

TEST(Hierarchy, OptimizeRepairsBadTrianglesFirstWhenAsked)
{
    const HierarchyOptions restore;
    CubeMap cube;
    int moved = 0;
    for (VH v : cube.mesh.vertices())
        if (!is_feature(cube.mesh, v) && v.idx() % 11 == 0 && moved < 3) {
            bool inner = true;
            for (VH w : cube.mesh.vv_range(v))
                for (HH h : cube.mesh.voh_range(w))
                    inner = inner && !is_feature(cube.mesh, cube.mesh.edge_handle(h));
            // The count rises only if the vertex was really moved: shift runs just for inner
            // vertices and returns false at a cut.
            moved += inner && cube.shift(v, Vec2(0.7, -0.2));
        }
    ASSERT_GT(cube.stats().n_flipped, 0);
    Options::ffr_improve_bad_uvs = false;
    {
        // Without the repair the barrier has no flip-free start.
        TriMesh copy = cube.mesh;
        ParametrizationOptimizer plain(copy);
        EXPECT_ANY_THROW(plain.optimize());
    }
    Options::ffr_improve_bad_uvs = true;
    ParametrizationOptimizer opt(cube.mesh);
    opt.optimize();
    EXPECT_EQ(cube.stats().n_flipped + cube.stats().n_degenerate, 0);
}

} // namespace
} // namespace IGM
