// The rounding's decimation, flips and final optimisation on real meshes: decimated copies of fandisk,
// elephant and knot1 after their relaxed stage decimated through the full collapser chain and undone, the
// original-mesh-preserving decimation of a split copy with its complexity checksum, and the final barrier
// optimisation of knot1's integer-grid start.
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/Options.hh"

#include "ParamFixtures.hh"
#include "RoundingChecks.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <set>

namespace IGM {
namespace {

double diameter(const TriMesh& _m)
{
    Vec3 lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    for (VH v : _m.vertices()) {
        lo.minimize(_m.point(v));
        hi.maximize(_m.point(v));
    }
    return (hi - lo).norm();
}

// The back-to-the-surface checks: every link holds, an interior edge's midpoint evaluates to one point
// from both sides, a vertex that stands for an input vertex lands on it from every corner.
struct SurfaceReport
{
    double worst_link = 0.0, worst_midpoint = 0.0, worst_vertex = 0.0;
};

SurfaceReport check_surface(const DifferentialRounding& _r)
{
    SurfaceReport s;
    const TriMesh& d = _r.decimated_mesh();
    s.worst_link = test::worst_link(_r);
    for (EH e : d.edges()) {
        if (d.is_boundary(e))
            continue;
        const HH h = d.halfedge_handle(e, 0), o = d.halfedge_handle(e, 1);
        const Vec2 m0 = 0.5 * (d.property(_r.uv, h) + d.property(_r.uv, d.prev_halfedge_handle(h)));
        const Vec2 m1 = 0.5 * (d.property(_r.uv, o) + d.property(_r.uv, d.prev_halfedge_handle(o)));
        const Vec3 p0 = _r.surface_point(m0[0], m0[1], d.face_handle(h)), p1 = _r.surface_point(m1[0], m1[1], d.face_handle(o));
        s.worst_midpoint = std::max(s.worst_midpoint, (p0 - p1).norm());
    }
    for (VH v : d.vertices()) {
        const int origin = d.property(_r.orig_vertex, v);
        if (origin < 0)
            continue;
        for (HH h : d.vih_range(v))
            if (d.face_handle(h).is_valid()) {
                const Vec2 p = d.property(_r.uv, h);
                s.worst_vertex = std::max(s.worst_vertex,
                                          (_r.surface_point(p[0], p[1], d.face_handle(h)) - _r.mesh().point(VH(origin))).norm());
            }
    }
    return s;
}

void expect_on_surface(const DifferentialRounding& _r, const char* _when)
{
    SCOPED_TRACE(_when);
    const SurfaceReport s = check_surface(_r);
    const double diam = diameter(_r.mesh());
    EXPECT_GE(s.worst_link, -1e-9);
    EXPECT_LE(s.worst_midpoint, 1e-7 * diam);
    EXPECT_LE(s.worst_vertex, 1e-7 * diam);
}

// The number of components of the FEATURE edges (joined at every vertex).
int feature_components(const TriMesh& _m)
{
    std::vector<int> parent(_m.n_edges());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> find = [&](int _x) { return parent[_x] == _x ? _x : parent[_x] = find(parent[_x]); };
    for (VH v : _m.vertices()) {
        int first = -1;
        for (EH e : _m.ve_range(v))
            if (is_feature(_m, e)) {
                if (first < 0)
                    first = e.idx();
                else
                    parent[std::size_t(find(e.idx()))] = find(first);
            }
    }
    std::set<int> roots;
    for (EH e : _m.edges())
        if (is_feature(_m, e))
            roots.insert(find(e.idx()));
    return int(roots.size());
}

int live_vertices(const TriMesh& _m)
{
    int n = 0;
    for (VH v : _m.vertices())
        n += v.is_valid();
    return n;
}

int bad_faces(const TriMesh& _m, OpenMesh::HPropHandleT<Vec2> _uv)
{
    const test::ChartCounts c = test::chart_counts(_m, _uv);
    return c.flipped + c.degenerate;
}

// A real mesh after its relaxed stage with the rounding's decimated copy built.
struct RelaxedCopy
{
    TriMesh mesh;
    std::unique_ptr<Parametrization> p;
    DifferentialRounding& rounding() { return p->rounding(); }
};

std::unique_ptr<RelaxedCopy> relaxed_copy(const char* _name)
{
    auto c = std::make_unique<RelaxedCopy>();
    c->mesh = test::load_mesh(_name);
    c->p = test::relaxed_parametrization(c->mesh);
    c->rounding().build_decimated_mesh();
    return c;
}

class RoundingOnRealMesh : public ::testing::TestWithParam<const char*>
{};

TEST_P(RoundingOnRealMesh, DecimationThroughTheChainAndUndo)
{
    const auto copy = relaxed_copy(GetParam());
    DifferentialRounding& r = copy->rounding();
    TriMesh& d = r.decimated_mesh();

    const int bad_uv = bad_faces(d, r.uv), bad_uv2 = bad_faces(d, r.uv2), components = feature_components(d);
    std::vector<int> features;
    for (VH v : d.vertices())
        if (is_feature(d, v))
            features.push_back(v.idx());
    ASSERT_FALSE(features.empty());
    const auto triples = test::face_triples(d);
    const auto states = test::face_states(r);
    const int n = live_vertices(d);

    // Every vertex that a collapse removes or keeps: faces away from all of them stay as they were.
    std::set<int> involved;
    struct Recording : Collapser
    {
        Collapser* inner;
        std::set<int>* involved;
        const TriMesh* mesh;
        void collapse(HH _h) override
        {
            involved->insert(mesh->from_vertex_handle(_h).idx());
            involved->insert(mesh->to_vertex_handle(_h).idx());
            inner->collapse(_h);
        }
        bool is_collapse_ok(HH _h) override { return inner->is_collapse_ok(_h); }
        bool undo() override { return inner->undo(); }
    };
    {
        RoundingCollapserChain chain(r);
        Recording rec;
        rec.inner = &chain.rounding;
        rec.involved = &involved;
        rec.mesh = &d;
        r.decimate_through(rec, n / 10);
        const int left = live_vertices(d);
        std::printf("%s: %d -> %d vertices (target %d), %zu feature vertices, %d feature components\n", GetParam(), n,
                    left, n / 10, features.size(), components);
        EXPECT_LT(left, n / 2);
        for (int v : features)
            EXPECT_FALSE(d.status(VH(v)).deleted()) << "feature vertex " << v;
        EXPECT_EQ(feature_components(d), components);
        EXPECT_LE(bad_faces(d, r.uv), bad_uv);
        EXPECT_LE(bad_faces(d, r.uv2), bad_uv2);
        expect_on_surface(r, "decimated");

        // Every collapse is undone (connectivity first; a placement that the map collapser cannot make
        // leaves the vertex where the split put it and answers false).
        int unplaced = 0;
        for (int i = 0; i < n - left; ++i)
            unplaced += !chain.rounding.undo();
        EXPECT_FALSE(chain.rounding.undo()) << "nothing is left to undo";
        std::printf("%s: %d of %d undos without a placement\n", GetParam(), unplaced, n - left);
    }
    EXPECT_EQ(test::face_triples(d), triples);
    EXPECT_LE(bad_faces(d, r.uv), bad_uv);
    EXPECT_LE(bad_faces(d, r.uv2), bad_uv2);
    // The reference chart and the links come back bit for bit on every face.
    int reference_changed = 0;
    for (const auto& [f, now] : test::face_states(r)) {
        const auto it = states.find(f);
        bool same = it != states.end() && it->second.ref_face == now.ref_face;
        for (int i = 3; same && i < 6; ++i)
            same = it->second.corners[std::size_t(i)] == now.corners[std::size_t(i)];
        reference_changed += !same;
    }
    EXPECT_EQ(reference_changed, 0);
    int untouched = 0;
    for (FH f : d.faces()) {
        bool away = true;
        for (VH v : d.fv_range(f))
            away = away && !involved.count(v.idx());
        if (!away)
            continue;
        ++untouched;
        EXPECT_TRUE(test::face_states(r).count(f.idx()) && states.at(f.idx()) == test::face_states(r).at(f.idx()));
    }
    std::printf("%s: %d faces away from every collapse\n", GetParam(), untouched);
    expect_on_surface(r, "undone");
}

// Decimation towards 10% alternating with flip passes: no flippable edge is left in either chart (exact),
// the feature vertices stay, no face turns over, the copy still leads back to the surface.
TEST_P(RoundingOnRealMesh, DecimateAndFlip)
{
    const auto copy = relaxed_copy(GetParam());
    DifferentialRounding& r = copy->rounding();
    TriMesh& d = r.decimated_mesh();
    const int bad_uv = bad_faces(d, r.uv), bad_uv2 = bad_faces(d, r.uv2);
    std::set<std::array<double, 3>> features;
    for (VH v : d.vertices())
        if (is_feature(d, v))
            features.insert({d.point(v)[0], d.point(v)[1], d.point(v)[2]});
    const int n = live_vertices(d);
    r.decimate_and_flip(n / 10);
    std::set<std::array<double, 3>> kept;
    for (VH v : d.vertices())
        if (is_feature(d, v))
            kept.insert({d.point(v)[0], d.point(v)[1], d.point(v)[2]});
    std::printf("%s: %d -> %zu vertices\n", GetParam(), n, d.n_vertices());
    EXPECT_EQ(kept, features);
    EXPECT_TRUE(test::flippable_edges(r, DifferentialRounding::ARC_MARK).empty());
    EXPECT_EQ(r.flip_pass(), 0);
    EXPECT_LE(bad_faces(d, r.uv), bad_uv);
    EXPECT_LE(bad_faces(d, r.uv2), bad_uv2);
    expect_on_surface(r, "decimated and flipped");
}

INSTANTIATE_TEST_SUITE_P(Meshes, RoundingOnRealMesh, ::testing::Values("fandisk", "elephant", "knot1"));

// Mode 2 after random splits: the decimation that keeps the input's vertices and edges brings the copy back
// close to the input, and records its complexity checksum with status 0.
TEST(RoundingRealMesh, PreservingDecimationRecordsItsComplexity)
{
    const auto copy = relaxed_copy("fandisk");
    const TriMesh& mesh = copy->mesh;
    DifferentialRounding& r = copy->rounding();
    r.mode = 2;
    r.build_decimated_mesh(); // the frame-field route's copy carries the field
    TriMesh& d = r.decimated_mesh();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.2, 0.8);
    for (int i = 0; i < 400; ++i)
        r.split_edge(HH(int(rng() % unsigned(d.n_halfedges()))), unit(rng), false);
    ASSERT_GT(d.n_vertices(), mesh.n_vertices() + 300);

    const std::vector<std::string> lines = test::checksum_lines(
        [&] {
            RoundingCollapserChain chain(r);
            r.decimate_preserving_original_mesh(chain.rounding, chain.uv);
        },
        "FFR::decimated-mesh-complexity-increase");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& found = lines[0];
    std::printf("fandisk: %zu input vertices, %zu after; \"%s\"\n", mesh.n_vertices(), d.n_vertices(), found.c_str());
    EXPECT_EQ(found[0], ' ') << "status 0";
    const double percent = (double(d.n_vertices()) / double(mesh.n_vertices()) - 1.0) * 100.0;
    char expected[64];
    std::snprintf(expected, sizeof expected, ": %.2f%%", percent);
    EXPECT_NE(found.find(expected), std::string::npos) << expected;
    EXPECT_LE(percent, 5.0);
    expect_on_surface(r, "preserving decimation");
}

double integer_distance(double _x) { return std::fabs(_x - std::round(_x)); }

// A rounding that checks every barrier solve: the fixed corner of each FEATURE vertex comes out bit for
// bit as it went in, the vertex's other corners within 1e-9 of where they started.
struct CheckedRounding : DifferentialRounding
{
    using DifferentialRounding::DifferentialRounding;
    int solves = 0, moved_fixed = 0;
    double worst_other = 0.0;
    double solve_barrier(double _w) override
    {
        TriMesh& d = decimated_mesh();
        std::vector<std::pair<HH, Vec2>> fixed, others;
        for (VH v : d.vertices()) {
            if (!is_feature(d, v))
                continue;
            const HH g = d.opposite_halfedge_handle(d.halfedge_handle(v));
            fixed.emplace_back(g, d.property(uv, g));
            for (HH k : d.vih_range(v))
                if (k != g && d.face_handle(k).is_valid())
                    others.emplace_back(k, d.property(uv, k));
        }
        const double value = DifferentialRounding::solve_barrier(_w);
        ++solves;
        for (const auto& [h, w] : fixed)
            moved_fixed += !(d.property(uv, h) == w);
        for (const auto& [h, w] : others)
            worst_other = std::max(worst_other, (d.property(uv, h) - w).norm());
        return value;
    }
};

TEST(RoundingRealMesh, FinalOptimisationOfKnot1)
{
    TriMesh mesh;
    auto p = test::knot1_integer_start(mesh);
    CheckedRounding r(mesh);
    r.build_decimated_mesh();
    r.integer_transitions = true;
    TriMesh& d = r.decimated_mesh();
    ASSERT_EQ(bad_faces(d, r.uv), 0);
    int singular = 0;
    for (VH v : d.vertices())
        singular += r.is_singular_vertex(v);
    ASSERT_GT(singular, 0);
    r.decimate_and_flip(singular);
    const int after_decimation = live_vertices(d);
    r.final_optimize_adaptive_barrier();
    std::printf("knot1: %zu input vertices, %d singular, %d after decimation, %zu after the final optimisation, %d solves, "
                "other corners of fixed vertices moved by at most %.3g\n",
                mesh.n_vertices(), singular, after_decimation, d.n_vertices(), r.solves, r.worst_other);

    EXPECT_GT(r.solves, 0);
    EXPECT_EQ(r.moved_fixed, 0);
    EXPECT_LE(r.worst_other, 1e-9);
    const std::unique_ptr<Map> map(make_rounding_map(r, 1));
    EXPECT_TRUE(map->is_positively_oriented());
    EXPECT_EQ(bad_faces(d, r.uv), 0);
    double worst_translation = 0.0;
    for (EH e : d.edges()) {
        if (d.is_boundary(e))
            continue;
        TransitionFunction t;
        uv_transition(ConstUVAccessor(d, r.uv), false, t, d.halfedge_handle(e, 0));
        worst_translation = std::max({worst_translation, integer_distance(t.tu), integer_distance(t.tv)});
    }
    EXPECT_LE(worst_translation, 1e-9);
    for (VH v : d.vertices())
        if (is_feature(d, v))
            for (HH k : d.vih_range(v))
                if (d.face_handle(k).is_valid()) {
                    const Vec2 q = d.property(r.uv, k);
                    EXPECT_LE(std::max(integer_distance(q[0]), integer_distance(q[1])), 1e-9);
                }
    expect_on_surface(r, "final");
}

// The frame-field route of modes 2 and 3 on the same start ends flip-free.
TEST(RoundingRealMesh, FrameFieldRouteOfKnot1)
{
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        TriMesh mesh;
        auto p = test::knot1_integer_start(mesh);
        DifferentialRounding r(mesh);
        r.mode = mode;
        r.build_decimated_mesh();
        r.integer_transitions = true;
        const std::size_t before = r.decimated_mesh().n_vertices();
        ASSERT_NO_THROW(r.final_optimize_barrier_frame_field());
        std::printf("knot1, mode %d: %zu -> %zu vertices\n", mode, before, r.decimated_mesh().n_vertices());
        EXPECT_EQ(bad_faces(r.decimated_mesh(), r.uv), 0);
        const std::unique_ptr<Map> map(make_rounding_map(r, 1));
        EXPECT_TRUE(map->is_positively_oriented());
    }
}

} // namespace
} // namespace IGM
