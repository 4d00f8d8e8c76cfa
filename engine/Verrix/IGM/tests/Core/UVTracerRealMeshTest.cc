// The UV tracer on real parametrizations: random segments over relaxed parametrizations of real meshes,
// and lattice-line segments over the exact per-face charts of a cube mesh.
#include "Verrix/IGM/Core/UVTracer.hh"

#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"

#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <random>

namespace IGM {
namespace {

Vec2 carried(const TransitionFunction& _t, const Vec2& _p)
{
    double u = _p[0], v = _p[1];
    _t.apply(u, v);
    return Vec2(u, v);
}

// Exactly inside or on the border of the chart triangle of face `_f`.
bool in_face(const ConstUVMeshAccessor& _uv, int _f, const Vec2& _p)
{
    Vec2 t[3];
    _uv.face_uvs(t, _uv.mesh().halfedge_handle(FH(_f)));
    for (int k = 0; k < 3; ++k)
        if (uv_orientation(t[k], t[(k + 1) % 3], _p) < 0)
            return false;
    return true;
}

double traced_length(const ConstUVMeshAccessor& _uv, const std::vector<Progenitor>& _records)
{
    const TriMesh& m = _uv.mesh();
    auto point = [&](const Progenitor& _r) {
        const HH h0 = m.halfedge_handle(FH(_r.idx));
        const HH h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
        return (1.0 - _r.c0 - _r.c1) * _uv.uv_value(h0) + _r.c0 * _uv.uv_value(h1) + _r.c1 * _uv.uv_value(h2);
    };
    double sum = 0.0;
    for (size_t i = 0; i + 1 < _records.size(); i += 2)
        sum += (point(_records[i + 1]) - point(_records[i])).norm();
    return sum;
}

// Whether a mesh vertex of a face on the traced path lies within `_eps` of the segment's line (in the
// start chart).
bool meets_a_vertex(const ConstUVMeshAccessor& _uv, int _face, const std::vector<int>& _crossed, const Vec2& _s,
                    const Vec2& _t, double _eps)
{
    const TriMesh& m = _uv.mesh();
    const Vec2 d = (_t - _s).normalized();
    TransitionFunction to_start; // the current face's chart into the start chart
    auto check = [&](int _f) {
        for (HH h : m.fh_range(FH(_f))) {
            const Vec2 p = carried(to_start, _uv.uv_value(h)) - _s;
            if (std::fabs(p[0] * d[1] - p[1] * d[0]) < _eps)
                return true;
        }
        return false;
    };
    if (check(_face))
        return true;
    for (int x : _crossed) {
        TransitionFunction t;
        _uv.transition(t, HH(x));
        append_transition(t, to_start);
        to_start = t;
        if (check(m.face_handle(HH(x)).idx()))
            return true;
    }
    return false;
}

struct TraceStats
{
    int traced = 0, reversed = 0;
};

// One checked trace; `_reverse` also runs it backwards when it meets no vertex.
void check_trace(const ConstUVMeshAccessor& _uv, int _f, const Vec2& _s, const Vec2& _t, double _eps, TraceStats& _stats)
{
    const TriMesh& m = _uv.mesh();
    UVTracer tracer(&_uv);
    std::vector<Progenitor> records;
    int out_face = -1;
    TransitionFunction out;
    ASSERT_EQ(tracer.trace(_f, _s, _t, out_face, out, false, &records), 0) << "face " << _f;
    ++_stats.traced;
    EXPECT_EQ(tracer.remaining_offset(), Vec2(0, 0));
    EXPECT_TRUE(in_face(_uv, out_face, carried(out, _t))) << "face " << _f;
    const double len = (_t - _s).norm();
    EXPECT_NEAR(traced_length(_uv, records), len, 1e-9 * std::max(1.0, len)) << "face " << _f;
    int face = _f;
    for (int x : tracer.crossed_halfedges()) {
        ASSERT_EQ(m.face_handle(HH(x ^ 1)).idx(), face);
        face = m.face_handle(HH(x)).idx();
    }
    EXPECT_EQ(face, out_face);
    if (meets_a_vertex(_uv, _f, tracer.crossed_halfedges(), _s, _t, _eps))
        return;
    UVTracer back(&_uv);
    int back_face = -1;
    TransitionFunction back_out;
    ASSERT_EQ(back.trace(out_face, carried(out, _t), carried(out, _s), back_face, back_out), 0);
    EXPECT_EQ(back_face, _f);
    const auto& fwd = tracer.crossed_halfedges();
    const auto& bwd = back.crossed_halfedges();
    ASSERT_EQ(bwd.size(), fwd.size());
    for (size_t i = 0; i < fwd.size(); ++i)
        ASSERT_EQ(bwd[i], fwd[fwd.size() - 1 - i] ^ 1);
    ++_stats.reversed;
}

class TracerOnRelaxed : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TracerOnRelaxed, RandomSegmentsArrive)
{
    TriMesh mesh = test::load_mesh(GetParam());
    auto p = test::relaxed_parametrization(mesh);
    const ConstUVAccessor uv(mesh, "IGM:uv");
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(uv, degenerate, flipped);
    ASSERT_EQ(degenerate, 0);
    ASSERT_EQ(flipped, 0);
    double mean_edge = 0.0;
    for (HH h : mesh.halfedges())
        mean_edge += uv.uv_edge_length(h);
    mean_edge /= double(mesh.n_halfedges());

    std::mt19937 rng(17);
    std::uniform_int_distribution<int> face(0, int(mesh.n_faces()) - 1);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), length(0.0, 20.0 * mean_edge);
    TraceStats stats;
    for (int i = 0; i < 1000; ++i) {
        const int f = face(rng);
        Vec2 s;
        uv.face_uv_center(s, FH(f));
        const double a = angle(rng), l = length(rng);
        check_trace(uv, f, s, s + l * Vec2(std::cos(a), std::sin(a)), 1e-9 * mean_edge, stats);
    }
    EXPECT_EQ(stats.traced, 1000);
    EXPECT_GT(stats.reversed, 900);
}

INSTANTIATE_TEST_SUITE_P(Meshes, TracerOnRelaxed, ::testing::Values("eight", "fandisk"));

// cube-meshed.off with UV = 4 x the coordinates of each cube face: lattice lines run along mesh edges,
// through vertices and across the seams at the cube's edges; every value is exact.
TEST(TracerOnCubeCharts, LatticeLinesArrive)
{
    TriMesh mesh = test::load_mesh("cube-meshed");
    UVAccessor uv(mesh, "IGM:uv");
    OpenMesh::HPropHandleT<Vec2> handle;
    ASSERT_TRUE(mesh.get_property_handle(handle, "IGM:uv"));
    test::cube_face_charts(mesh, handle, 4.0);
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(uv, degenerate, flipped);
    ASSERT_EQ(flipped + degenerate, 0);

    // Starts: face corners at lattice points; directions along the axes and the diagonals.
    std::vector<std::pair<int, Vec2>> starts;
    for (FH f : mesh.faces())
        for (HH h : mesh.fh_range(f)) {
            const Vec2 q = uv.uv_value(h);
            if (q[0] == std::round(q[0]) && q[1] == std::round(q[1]))
                starts.emplace_back(f.idx(), q);
        }
    ASSERT_FALSE(starts.empty());
    const Vec2 dirs[] = {Vec2(1, 0), Vec2(0, 1), Vec2(-1, 0), Vec2(0, -1), Vec2(1, 1), Vec2(-1, 1), Vec2(2, 1)};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, int(starts.size()) - 1), steps(1, 20);
    TraceStats stats;
    int seams = 0;
    for (int i = 0; i < 300; ++i) {
        const auto& [f, s] = starts[pick(rng)];
        const Vec2 t = s + double(steps(rng)) * dirs[i % 7];
        check_trace(uv, f, s, t, 1e-12, stats);
        UVTracer tracer(&uv);
        int out_face = -1;
        TransitionFunction out;
        tracer.trace(f, s, t, out_face, out);
        seams += !out.is_identity();
    }
    EXPECT_EQ(stats.traced, 300);
    EXPECT_GT(seams, 50); // many lines run across a cube edge
}

} // namespace
} // namespace IGM
