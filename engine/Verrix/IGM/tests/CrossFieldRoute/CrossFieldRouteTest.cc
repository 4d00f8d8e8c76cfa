// The pieces of the cross-field route on small fixtures: its own mesh copy and progenitors, the start
// vertices of feature loops, the progenitor-tracking splitter and the layout arc graph from traces.
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedArcGraph.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedSplitter.hh"
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace IGM;
using IGM::test::make_grid;

// A constant field at angle `_angle` to +x on a planar mesh (face angles, reference angles, zero jumps).
void set_field(TriMesh& _m, double _angle)
{
    FrameField ff(_m);
    const Vec3 u(std::cos(_angle), std::sin(_angle), 0.0);
    for (FH f : _m.faces()) {
        ff.theta(f) = ff.angle(f, u);
        ff.skew(f) = 0.0;
    }
    ff.update_reference_angles();
    for (EH e : _m.edges())
        ff.edge_pjump(e) = 0.0;
    ff.update_directions();
    ff.update_indices();
}

// Largest field rotation across an interior edge, modulo a full turn.
double worst_rotation(const TriMesh& _m, const FrameField& _f)
{
    double worst = 0.0;
    for (EH e : _m.edges()) {
        if (!has_two_faces(_m, e))
            continue;
        const double r = _f.edge_rotation(_m.halfedge_handle(e, 0));
        worst = std::max(worst, std::fabs(std::remainder(r, 2.0 * M_PI)));
    }
    return worst;
}

TEST(CrossFieldRoute, OwnCopyAndProgenitors)
{
    TriMesh input = make_grid(2, 2);
    set_field(input, 0.3);
    // What the field solve and the curvature estimate leave on the input, which the route never reads, and a
    // property of the caller's.
    OpenMesh::FPropHandleT<double> gauss, solver_weight, own;
    input.add_property(gauss, "GaussCurv");
    input.add_property(solver_weight, "DF_FP_inp_angle_weight");
    input.add_property(own, "caller's");
    input.property(own, FH(2)) = 7.5;
    CrossFieldBasedParametrization route(input);
    EXPECT_EQ(&route.mesh(), &input) << "no copy before a run";
    EXPECT_THROW(route.frame_field(), Error);
    route.copy_input_mesh();
    EXPECT_NE(&route.mesh(), &input);
    EXPECT_EQ(&route.reference_mesh(), &input);
    EXPECT_EQ(route.mesh().n_faces(), input.n_faces());
    EXPECT_NEAR(route.frame_field().theta(FH(3)), FrameField(input).theta(FH(3)), 0.0);
    OpenMesh::FPropHandleT<double> copied;
    EXPECT_FALSE(route.mesh().get_property_handle(copied, "GaussCurv"));
    EXPECT_FALSE(route.mesh().get_property_handle(copied, "DF_FP_inp_angle_weight"));
    ASSERT_TRUE(route.mesh().get_property_handle(copied, "caller's"));
    EXPECT_EQ(route.mesh().property(copied, FH(2)), 7.5);
    EXPECT_TRUE(input.get_property_handle(copied, "GaussCurv")) << "the input keeps its own";
    EXPECT_THROW(CrossFieldBasedParametrization::Splitter s(route), Error) << "no progenitors yet";
    route.init_progenitors();
    const TriMesh& m = route.mesh();
    EXPECT_EQ(m.property(route.vertex_progenitor, VH(4)).kind, 1);
    EXPECT_EQ(m.property(route.edge_progenitor, EH(5)).idx, 5);
    EXPECT_EQ(m.property(route.face_progenitor, FH(7)).kind, 3);
    // A second copy starts afresh: the properties of the first are gone.
    route.copy_input_mesh();
    OpenMesh::FPropHandleT<Progenitor> fp;
    EXPECT_FALSE(route.mesh().get_property_handle(fp, "FaceProgenitor"));
}

TEST(CrossFieldRoute, FeatureLoopStarts)
{
    // A closed feature loop without FEATURE vertex: one start, the target of 2e of its lowest edge e.
    TriMesh input = make_grid(3, 3);
    int lowest = -1;
    for (EH e : input.edges())
        if (input.is_boundary(e)) {
            input.status(e).set_feature(true);
            if (lowest < 0)
                lowest = e.idx();
        }
    CrossFieldBasedParametrization route(input);
    route.copy_input_mesh();
    route.mark_feature_loop_starts();
    ASSERT_EQ(route.flagged_vertices().size(), 1u);
    EXPECT_EQ(route.flagged_vertices()[0], route.mesh().to_vertex_handle(route.mesh().halfedge_handle(EH(lowest), 0)).idx());
    // Already reached from a FEATURE vertex: nothing; and nothing flagged at all: vertex 0.
    input.status(VH(1)).set_feature(true);
    route.copy_input_mesh();
    route.mark_feature_loop_starts();
    EXPECT_TRUE(route.flagged_vertices().empty());
    TriMesh bare = make_grid(2, 2);
    CrossFieldBasedParametrization plain(bare);
    plain.copy_input_mesh();
    plain.mark_feature_loop_starts();
    ASSERT_EQ(plain.flagged_vertices().size(), 1u);
    EXPECT_EQ(plain.flagged_vertices()[0], 0);
    EXPECT_TRUE(plain.mesh().status(VH(0)).feature());
}

TEST(CrossFieldRoute, SplitterKeepsFieldAndProgenitors)
{
    TriMesh input = make_grid(3, 3);
    set_field(input, 0.4);
    CrossFieldBasedParametrization route(input);
    route.copy_input_mesh();
    route.init_progenitors();
    TriMesh& m = route.mesh();
    FrameField& ff = route.frame_field();
    // A period jump of 1 across an interior edge, compensated by the face angles: the field is unchanged.
    const HH jump = m.find_halfedge(VH(5), VH(6));
    const EH je = m.edge_handle(jump);
    const HH even = m.halfedge_handle(je, 0);
    ff.set_period_jump(even, 1);
    ASSERT_LT(worst_rotation(m, ff), 1e-9);

    const VH a = m.from_vertex_handle(jump), b = m.to_vertex_handle(jump);
    const double k = (jump.idx() & 1) ? -1.0 : 1.0; // the jump seen from the split halfedge
    CrossFieldBasedParametrization::Splitter splitter(route);
    VH n;
    splitter.split_edge(n, jump, 0.3);
    EXPECT_EQ(m.property(route.vertex_progenitor, n).kind, 2);
    EXPECT_EQ(m.property(route.vertex_progenitor, n).idx, je.idx());
    for (HH g : m.voh_range(n)) {
        const VH w = m.to_vertex_handle(g);
        const double seen_from_g = ((g.idx() & 1) ? -1.0 : 1.0) * ff.edge_pjump(m.edge_handle(g));
        if (w == b) {
            EXPECT_EQ(seen_from_g, k);
        } else if (w == a) {
            EXPECT_EQ(seen_from_g, -k);
        } else {
            EXPECT_EQ(seen_from_g, 0.0);
            EXPECT_EQ(m.property(route.edge_progenitor, m.edge_handle(g)).kind, 3);
        }
        if (m.face_handle(g).is_valid()) {
            EXPECT_EQ(m.property(route.face_progenitor, m.face_handle(g)).kind, 3);
        }
    }
    EXPECT_LT(worst_rotation(m, ff), 1e-9);

    // A boundary edge: one side repaired.
    const HH bnd = m.find_halfedge(VH(0), VH(1));
    ASSERT_TRUE(m.is_boundary(m.edge_handle(bnd)));
    VH nb;
    splitter.split_edge(nb, bnd, 0.5);
    EXPECT_EQ(m.property(route.vertex_progenitor, nb).kind, 2);
    EXPECT_LT(worst_rotation(m, ff), 1e-9);

    // A face split: kind 3 everywhere around the new vertex.
    const FH f(10);
    const int fp = m.property(route.face_progenitor, f).idx;
    VH nf;
    splitter.split_face(nf, BarycentricFaceCoordinate(0.2, 0.3, 0.5, m.halfedge_handle(f).idx(), &m));
    EXPECT_EQ(m.property(route.vertex_progenitor, nf).kind, 3);
    EXPECT_EQ(m.property(route.vertex_progenitor, nf).idx, fp);
    for (HH g : m.voh_range(nf))
        EXPECT_EQ(m.property(route.face_progenitor, m.face_handle(g)).idx, fp);
    EXPECT_LT(worst_rotation(m, ff), 1e-9);

    // By edge coordinate: the same point as by (h, t) with the parameter seen from the coordinate's halfedge.
    const HH h = m.find_halfedge(VH(9), VH(10));
    const Vec3 expected = 0.7 * m.point(VH(9)) + 0.3 * m.point(VH(10));
    VH ne;
    splitter.split_edge(ne, BarycentricEdgeCoordinate(0.3, h.idx(), &m));
    EXPECT_NEAR((m.point(ne) - expected).norm(), 0.0, 1e-12);
}

TEST(CrossFieldRoute, ArcGraphOfHandMadeTraces)
{
    // On a 4 x 4 grid: traces along y = 2 from x = 0 to 4 and along x = 2 from y = 2 to 4. Vertex (2, 2)
    // has three traced edges (a node, not singular), (1, 2) two (inside an arc), (2, 4), (0, 2), (4, 2) one
    // (dead ends, nodes); the FEATURE vertex (0, 0) has none and is a singular node without edges.
    TriMesh m = make_grid(4, 4);
    set_field(m, 0.0);
    const auto v = [](int i, int j) { return VH(j * 5 + i); };
    m.status(v(0, 0)).set_feature(true);
    FrameField ff(m);
    BasicSplitter basic(m);
    DiscreteMotorcycleTracer t(m, 0.1, basic);
    const auto trace = [&](VH _a, VH _b, int _label) {
        const HH h = m.find_halfedge(_a, _b);
        t.motorcycle_index(h) = 1;
        t.travel_direction(h) = _label;
        t.edge_travel_distance(m.edge_handle(h)) = 1.0;
    };
    for (int i = 0; i < 4; ++i)
        trace(v(i, 2), v(i + 1, 2), 0);
    for (int j = 2; j < 4; ++j)
        trace(v(2, j), v(2, j + 1), 1);
    MappedTMesh tm(m);
    build_arc_graph(tm, t);
    EXPECT_EQ(tm.n_nodes(), 5);
    EXPECT_TRUE(tm.singular(0));
    EXPECT_EQ(tm.out_halfedge(0), -1);
    for (int n = 1; n < tm.n_nodes(); ++n)
        EXPECT_FALSE(tm.singular(n));
    EXPECT_EQ(tm.n_edges(), 3);
    OpenMesh::HPropHandleT<int> halfarc;
    ASSERT_TRUE(m.get_property_handle(halfarc, "new halfarcarc id"));
    double total = 0.0;
    for (int h = 0; h < tm.n_halfedges(); ++h) {
        ASSERT_FALSE(tm.path(h).empty());
        EXPECT_EQ(m.property(halfarc, HH(tm.path(h).front())), h);
        EXPECT_EQ(tm.from_node(tm.next(h)), tm.to_node(h)) << h;
        if ((h & 1) == 0)
            total += tm.length(h >> 1);
    }
    EXPECT_DOUBLE_EQ(total, 6.0);
    // The arc through (1, 2): two mesh halfedges, length 2.
    bool found = false;
    for (int e = 0; e < tm.n_edges(); ++e)
        if (tm.path(2 * e).size() == 2 && tm.from_node(2 * e) != tm.to_node(2 * e)) {
            EXPECT_EQ(tm.length(e), 2.0);
            found = true;
        }
    EXPECT_TRUE(found);
}

} // namespace
