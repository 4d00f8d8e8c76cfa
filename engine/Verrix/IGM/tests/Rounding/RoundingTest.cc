// The differential rounding object on small fixtures: singular boundary vertices, degenerate faces, the
// clamped evaluation, closed loops, the quality report, and the split and re-chart rules.
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace IGM {
namespace {

// A planar n x n grid whose "IGM:uv" are its coordinates, with the rounding's decimated copy built.
struct PlanarRounding
{
    TriMesh mesh;
    std::unique_ptr<DifferentialRounding> r;
};

std::unique_ptr<PlanarRounding> planar(int _n)
{
    auto p = std::make_unique<PlanarRounding>();
    p->mesh = test::make_grid(_n, _n);
    OpenMesh::HPropHandleT<Vec2> uv;
    p->mesh.add_property(uv, "IGM:uv");
    for (HH h : p->mesh.halfedges())
        if (p->mesh.face_handle(h).is_valid()) {
            const Vec3 q = p->mesh.point(p->mesh.to_vertex_handle(h));
            p->mesh.property(uv, h) = Vec2(q[0], q[1]);
        }
    p->r = std::make_unique<DifferentialRounding>(p->mesh);
    return p;
}

TEST(Rounding, BuildNeedsRelaxedUVs)
{
    TriMesh bare = test::make_grid(1, 1);
    DifferentialRounding r(bare);
    EXPECT_THROW(r.build_decimated_mesh(), Error);
    auto p = planar(2);
    p->r->build_decimated_mesh();
    EXPECT_EQ(p->r->decimated_mesh().n_faces(), p->mesh.n_faces());
    EXPECT_DOUBLE_EQ(p->r->uv_area(), 4.0);
    EXPECT_DOUBLE_EQ(p->r->face_uv_area2(FH(0)), 1.0);
    EXPECT_TRUE(p->r->collect_singularities().empty());
    // A point beyond the input's boundary: the trace leaves the mesh and the face where it left is taken;
    // the evaluation clamps onto that face.
    const ReferencePoint outside = p->r->reference_location(FH(0), Vec2(-3.0, 0.2));
    ASSERT_TRUE(outside.face.is_valid());
    const Vec3 x = p->r->surface_point(-3.0, 0.2, FH(0));
    EXPECT_GE(x[0], -1e-12);
    EXPECT_LE(x[0], 2.0);
    p->r->release_properties();
    OpenMesh::EPropHandleT<TransitionFunction> gone;
    EXPECT_FALSE(p->mesh.get_property_handle(gone, "DecimRoundingT:TransitionFunction"));
}

// The decimated copy carries the input's properties with their values, but not the field's and the relaxed
// stage's inputs; the input keeps all of them. (Mode 2: the copy keeps the frame field.)
TEST(Rounding, DecimatedCopyLeavesOutTheFieldInputs)
{
    auto p = planar(2);
    p->r->mode = 2;
    TriMesh& m = p->mesh;
    OpenMesh::FPropHandleT<double> curvature, constraint, metric, kept;
    OpenMesh::VPropHandleT<int> index_constraint, kept_vertex;
    OpenMesh::EPropHandleT<double> distance;
    m.add_property(curvature, "PropMinSCurv");
    m.add_property(constraint, "DF_FP_inp_angle");
    m.add_property(metric, "IGM:metric_u");
    m.add_property(kept, "MIQ_EdgeLength_U");
    m.add_property(index_constraint, "CF_VP_index_constraint");
    m.add_property(kept_vertex); // unnamed
    m.add_property(distance, "GEODESICSFM:EdgeLength");
    for (FH f : m.faces())
        m.property(kept, f) = 0.5 + f.idx();
    for (VH v : m.vertices())
        m.property(kept_vertex, v) = 7 * v.idx();
    p->r->build_decimated_mesh();
    const TriMesh& d = p->r->decimated_mesh();

    OpenMesh::FPropHandleT<double> f_handle;
    OpenMesh::VPropHandleT<int> v_handle;
    OpenMesh::EPropHandleT<double> e_handle;
    for (const char* name : {"PropMinSCurv", "DF_FP_inp_angle", "IGM:metric_u"}) {
        EXPECT_FALSE(d.get_property_handle(f_handle, name)) << name;
        EXPECT_TRUE(m.get_property_handle(f_handle, name)) << name;
    }
    EXPECT_FALSE(d.get_property_handle(v_handle, "CF_VP_index_constraint"));
    EXPECT_FALSE(d.get_property_handle(e_handle, "GEODESICSFM:EdgeLength"));
    EXPECT_TRUE(m.get_property_handle(e_handle, "GEODESICSFM:EdgeLength"));

    ASSERT_TRUE(d.get_property_handle(f_handle, "MIQ_EdgeLength_U"));
    for (FH f : d.faces())
        EXPECT_EQ(d.property(f_handle, f), 0.5 + f.idx());
    // An unnamed property is reached only through its owner's handle on the input: the copy leaves it out
    // and the input keeps its values.
    const OpenMesh::BaseProperty* slot = *std::next(d.vprops_begin(), kept_vertex.idx());
    EXPECT_TRUE(slot == nullptr || slot->name() != "<vprop>");
    for (VH v : m.vertices())
        EXPECT_EQ(m.property(kept_vertex, v), 7 * v.idx());
    OpenMesh::HPropHandleT<Vec2> uv;
    EXPECT_TRUE(d.get_property_handle(uv, "IGM:uv"));
    EXPECT_DOUBLE_EQ(p->r->uv_area(), 4.0);
}

// Of the input's unnamed properties the copy keeps only the mesh kernel's own (those of a default mesh),
// and it has no vertex or face normals; the input keeps its properties and normals.
TEST(Rounding, DecimatedCopyLeavesOutUnnamedPropertiesAndNormals)
{
    auto p = planar(2);
    TriMesh& m = p->mesh;
    m.request_vertex_normals();
    m.request_face_normals();
    m.request_face_normals(); // requested twice: both requests are the copy's to drop
    OpenMesh::VPropHandleT<double> v_unnamed;
    OpenMesh::HPropHandleT<int> h_unnamed;
    OpenMesh::EPropHandleT<Vec3> e_unnamed;
    OpenMesh::FPropHandleT<int> f_unnamed, f_named;
    m.add_property(v_unnamed);
    m.add_property(h_unnamed);
    m.add_property(e_unnamed);
    m.add_property(f_unnamed);
    m.add_property(f_named, "kept");
    for (FH f : m.faces())
        m.property(f_named, f) = 3 * f.idx() + 1;
    p->r->build_decimated_mesh();
    const TriMesh& d = p->r->decimated_mesh();

    const auto unnamed = [](auto _begin, auto _end) {
        int n = 0;
        for (auto it = _begin; it != _end; ++it)
            n += *it != nullptr && (*it)->name().front() == '<';
        return n;
    };
    const TriMesh fresh;
    EXPECT_EQ(unnamed(d.vprops_begin(), d.vprops_end()), unnamed(fresh.vprops_begin(), fresh.vprops_end()));
    EXPECT_EQ(unnamed(d.hprops_begin(), d.hprops_end()), unnamed(fresh.hprops_begin(), fresh.hprops_end()));
    EXPECT_EQ(unnamed(d.eprops_begin(), d.eprops_end()), unnamed(fresh.eprops_begin(), fresh.eprops_end()));
    EXPECT_EQ(unnamed(d.fprops_begin(), d.fprops_end()), unnamed(fresh.fprops_begin(), fresh.fprops_end()));
    EXPECT_FALSE(d.has_vertex_normals());
    EXPECT_FALSE(d.has_face_normals());
    EXPECT_TRUE(m.has_vertex_normals());
    EXPECT_TRUE(m.has_face_normals());
    EXPECT_NE(*std::next(m.eprops_begin(), e_unnamed.idx()), nullptr);

    OpenMesh::FPropHandleT<int> kept;
    ASSERT_TRUE(d.get_property_handle(kept, "kept"));
    for (FH f : d.faces())
        EXPECT_EQ(d.property(kept, f), 3 * f.idx() + 1);
    // The kernel's own arrays still work: the copy is a mesh with the input's points and status.
    EXPECT_EQ(d.n_faces(), m.n_faces());
    for (VH v : d.vertices())
        EXPECT_EQ(d.point(v), m.point(v));
    EXPECT_DOUBLE_EQ(p->r->uv_area(), 4.0);
}

// The copy carries the frame field's ten properties, and the rounding has a frame field, only in the modes
// of the frame-field routes; the input keeps them in every mode.
TEST(Rounding, DecimatedCopyCarriesTheFrameFieldOnlyForTheFieldRoutes)
{
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        auto p = planar(2);
        TriMesh& m = p->mesh;
        {
            FrameField field(m);
            for (FH f : m.faces()) {
                field.theta(f) = 0.25 * f.idx();
                field.length_u(f) = 2.0 + f.idx();
            }
            for (EH e : m.edges())
                field.edge_pjump(e) = double(e.idx() % 4);
            for (VH v : m.vertices())
                field.curvature(v) = -0.5 * v.idx();
        }
        p->r->mode = mode;
        p->r->build_decimated_mesh();
        const TriMesh& d = p->r->decimated_mesh();
        const bool field_route = mode != 1;
        OpenMesh::FPropHandleT<double> theta, length_u;
        OpenMesh::EPropHandleT<double> pjump;
        OpenMesh::VPropHandleT<double> curvature;
        OpenMesh::FPropHandleT<Vec3> dir_u;
        EXPECT_EQ(d.get_property_handle(theta, "DF_FP_angle"), field_route);
        EXPECT_EQ(d.get_property_handle(length_u, "MIQ_EdgeLength_U"), field_route);
        EXPECT_EQ(d.get_property_handle(pjump, "DF_EP_pjump"), field_route);
        EXPECT_EQ(d.get_property_handle(curvature, "DF_VP_gcurv"), field_route);
        EXPECT_EQ(d.get_property_handle(dir_u, "IGM:dir_u"), field_route);
        EXPECT_TRUE(m.get_property_handle(theta, "DF_FP_angle"));
        if (!field_route) {
            EXPECT_THROW(p->r->frame_field(), Error);
            continue;
        }
        const FrameField& field = p->r->frame_field();
        EXPECT_EQ(&field.mesh(), &d);
        for (FH f : d.faces()) {
            EXPECT_EQ(field.theta(f), 0.25 * f.idx());
            EXPECT_EQ(field.length_u(f), 2.0 + f.idx());
        }
        for (EH e : d.edges())
            EXPECT_EQ(field.edge_pjump(e), double(e.idx() % 4));
        for (VH v : d.vertices())
            EXPECT_EQ(field.curvature(v), -0.5 * v.idx());
    }
}

// A relaxed corner that is not a number gives no rotation and a translation that is not finite: refused.
TEST(Rounding, NonFiniteRelaxedCornersAreRefused)
{
    auto p = planar(1);
    OpenMesh::HPropHandleT<Vec2> uv;
    p->mesh.get_property_handle(uv, "IGM:uv");
    const HH shared = p->mesh.find_halfedge(VH(0), VH(3));
    for (HH h : p->mesh.fh_range(p->mesh.face_handle(p->mesh.opposite_halfedge_handle(shared))))
        p->mesh.property(uv, h) = Vec2(std::nan(""), 0.0);
    EXPECT_THROW(p->r->build_decimated_mesh(), Error);
}

TEST(Rounding, BoundaryVerticesAreSingularByTheirFeatureEdges)
{
    auto p = planar(2);
    TriMesh& m = p->mesh;
    // Corner (0, 0): a right angle. Middle of the bottom side (1, 0): a straight angle.
    const VH corner(0), middle(1);
    const EH bottom_left = m.edge_handle(m.find_halfedge(VH(0), VH(1)));
    const EH left = m.edge_handle(m.find_halfedge(VH(0), VH(3)));
    const EH bottom_right = m.edge_handle(m.find_halfedge(VH(1), VH(2)));
    struct Case
    {
        std::vector<EH> features;
        VH v;
        bool singular;
    };
    const Case cases[] = {
        {{}, corner, false},                       // no feature boundary edge: never singular
        {{left}, corner, true},                    // exactly one: always
        {{left, bottom_left}, corner, true},       // both: |pi/2 - pi| > pi/4
        {{bottom_left, bottom_right}, middle, false}, // both, straight: regular
        {{bottom_left}, middle, true},
    };
    for (const Case& c : cases) {
        for (EH e : m.edges())
            m.status(e).set_feature(false);
        for (EH e : c.features)
            m.status(e).set_feature(true);
        p->r->build_decimated_mesh();
        EXPECT_EQ(p->r->is_singular_vertex(c.v), c.singular) << c.v.idx() << " " << c.features.size();
        EXPECT_EQ(p->r->decimated_mesh().status(c.v).feature(), c.singular);
    }
}

TEST(Rounding, DegenerateFacesAndClampedEvaluation)
{
    auto p = planar(1);
    DifferentialRounding& r = *p->r;
    r.build_decimated_mesh();
    TriMesh& d = r.decimated_mesh();
    const FH f(0);
    const HH h0 = d.halfedge_handle(f), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
    const Vec3 a = p->mesh.point(p->mesh.to_vertex_handle(h0)), b = p->mesh.point(p->mesh.to_vertex_handle(h1)),
               c = p->mesh.point(p->mesh.to_vertex_handle(h2));
    // Clamping: (0.4, 0.8, -0.2) -> (0.3, 0.7, 0); (-0.2, -0.2, 1.4) -> (0, 0, 1).
    const Vec2 ua = d.property(r.uv, h0), ub = d.property(r.uv, h1), uc = d.property(r.uv, h2);
    struct Case
    {
        double w[3], clamped[3];
    };
    const Case cases[] = {{{0.4, 0.8, -0.2}, {0.3, 0.7, 0.0}}, {{-0.2, -0.2, 1.4}, {0.0, 0.0, 1.0}},
                          {{0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}}};
    for (const Case& k : cases) {
        const Vec2 q = k.w[0] * ua + k.w[1] * ub + k.w[2] * uc;
        const Vec3 expected = k.clamped[0] * a + k.clamped[1] * b + k.clamped[2] * c;
        EXPECT_LE((r.evaluate(f, q, true) - expected).norm(), 1e-12);
        EXPECT_LE((r.evaluate(f, q, false) - (k.w[0] * a + k.w[1] * b + k.w[2] * c)).norm(), 1e-12);
    }
    EXPECT_LE((r.surface_point(ua[0], ua[1], f) - a).norm(), 1e-12);

    // A degenerate decimated face maps every point to its centroid; a degenerate input face evaluates to
    // its vertex average.
    d.property(r.uv, h2) = 0.5 * (ua + ub);
    const ReferencePoint x = r.reference_location(f, Vec2(0.1, 0.0)), y = r.reference_location(f, Vec2(0.7, 0.3));
    EXPECT_EQ(x.face, y.face);
    EXPECT_LE((x.uv - y.uv).norm(), 1e-15);
    OpenMesh::HPropHandleT<Vec2> in_uv;
    p->mesh.get_property_handle(in_uv, "IGM:uv");
    for (HH h : p->mesh.fh_range(f))
        p->mesh.property(in_uv, h) = Vec2(0.5, 0.5);
    EXPECT_LE((r.evaluate(f, Vec2(3.0, -1.0), true) - (a + b + c) / 3.0).norm(), 1e-12);

    // Quality: the collinear face counts as degenerate.
    const RoundingQuality q = r.quality_report();
    EXPECT_EQ(q.degenerate, 1);
    EXPECT_EQ(q.flipped, 0);
    EXPECT_EQ(q.faces, 2);
}

TEST(Rounding, ClosedLoopsOpen)
{
    auto p = planar(3);
    TriMesh& m = p->mesh;
    // A loop of crossings around the middle vertex 5 (1, 1): the halfedges of the ring's faces' far sides.
    std::vector<int> ring;
    for (HH h : m.vih_range(VH(5)))
        ring.push_back(m.opposite_halfedge_handle(m.next_halfedge_handle(h)).idx());
    FeaturePath loop;
    loop.closed = true;
    loop.crossings = ring;
    DifferentialRounding& r = *p->r;
    r.closed_feature_loops = {loop};
    r.init();
    ASSERT_EQ(r.feature_paths.size(), 1u);
    EXPECT_TRUE(r.closed_feature_loops.empty());
    const FeaturePath& opened = r.feature_paths[0];
    EXPECT_FALSE(opened.closed);
    const int expected = m.prev_halfedge_handle(m.opposite_halfedge_handle(HH(ring.front()))).idx();
    EXPECT_EQ(opened.start, expected);
    EXPECT_EQ(opened.end, expected);
    // Its start vertex became a feature vertex (with its faces) and is released by clear_loop_marks.
    const VH c = m.to_vertex_handle(HH(expected));
    ASSERT_EQ(r.loop_start_vertices, std::vector<int> {c.idx()});
    EXPECT_TRUE(m.status(c).feature());
    r.clear_loop_marks();
    EXPECT_FALSE(m.status(c).feature());

    loop.closed = false;
    r.closed_feature_loops = {loop};
    EXPECT_THROW(r.init(), Error);
}

// Two triangles whose charts differ by a quarter turn and a translation across their shared edge.
TEST(Rounding, SplitsKeepBothChartsAndRechartKeepsTheLink)
{
    auto p = planar(1);
    TriMesh& m = p->mesh;
    OpenMesh::HPropHandleT<Vec2> in_uv;
    m.get_property_handle(in_uv, "IGM:uv");
    const HH shared = m.find_halfedge(VH(0), VH(3));
    const FH second = m.face_handle(m.opposite_halfedge_handle(shared));
    TransitionFunction t;
    t.rotation = 1;
    t.tu = 5;
    t.tv = -2;
    for (HH h : m.fh_range(second))
        m.property(in_uv, h) = applied(t, m.property(in_uv, h));
    DifferentialRounding& r = *p->r;
    r.build_decimated_mesh();
    TriMesh& d = r.decimated_mesh();
    const TransitionFunction seen = r.transition(shared);
    EXPECT_EQ(seen.rotation, 1);
    EXPECT_DOUBLE_EQ(seen.tu, 5.0);

    const HH o = d.opposite_halfedge_handle(shared);
    const Vec2 mid_near = 0.5 * (d.property(r.uv2, shared) + d.property(r.uv2, d.prev_halfedge_handle(shared)));
    const Vec2 mid_far = 0.5 * (d.property(r.uv2, o) + d.property(r.uv2, d.prev_halfedge_handle(o)));
    const Vec2 p_near = 0.5 * (d.property(r.uv, shared) + d.property(r.uv, d.prev_halfedge_handle(shared)));
    const VH n = r.split_edge(shared, 0.5, false);
    EXPECT_EQ(d.property(r.orig_vertex, n), -1);
    EXPECT_EQ(d.n_faces(), 4u);
    int near = 0, far = 0;
    for (HH h : d.vih_range(n)) {
        const FH f = d.face_handle(h);
        const bool on_near = d.property(r.face_progenitor, f).idx != second.idx();
        const Vec2 w2 = d.property(r.uv2, h), w = d.property(r.uv, h);
        if (on_near) {
            EXPECT_EQ(w2, mid_near);
            EXPECT_EQ(w, p_near);
            ++near;
        } else {
            EXPECT_EQ(w2, mid_far);
            EXPECT_LE((w - applied(seen, p_near)).norm(), 1e-15);
            ++far;
        }
    }
    EXPECT_EQ(near, 2);
    EXPECT_EQ(far, 2);
    EXPECT_LE((d.point(n) - 0.5 * (m.point(VH(0)) + m.point(VH(3)))).norm(), 1e-15);

    // A faceless halfedge splits its opposite at 1 - t: the same place.
    const HH boundary = d.opposite_halfedge_handle(d.find_halfedge(VH(0), VH(1)));
    ASSERT_FALSE(d.face_handle(boundary).is_valid());
    EXPECT_EQ(r.edge_length_sq_uv2(boundary), 1.0);
    const Vec3 expected = 0.75 * d.point(d.from_vertex_handle(boundary)) + 0.25 * d.point(d.to_vertex_handle(boundary));
    const VH q = r.split_edge(boundary, 0.25, false);
    EXPECT_LE((d.point(q) - expected).norm(), 1e-15);
    EXPECT_EQ(d.n_faces(), 5u) << "only the side with a face is split";

    // Re-charting a face across the seam: the link is unchanged (old uv2 by the old link equals the new
    // uv2 by the new one), the reference face too.
    HH across;
    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid() && d.face_handle(d.opposite_halfedge_handle(h)).is_valid() &&
            !r.transition(h).is_identity()) {
            across = h;
            break;
        }
    ASSERT_TRUE(across.is_valid());
    const FH f = d.face_handle(across);
    const int ref = d.property(r.ref_face, f);
    std::vector<Vec2> linked;
    for (HH h : d.fh_range(f))
        linked.push_back(applied(d.property(r.ref_transition, f), d.property(r.uv2, h)));
    r.rechart_face(across);
    EXPECT_EQ(d.property(r.ref_face, f), ref);
    EXPECT_TRUE(r.transition(across).is_identity());
    int k = 0;
    for (HH h : d.fh_range(f))
        EXPECT_LE((applied(d.property(r.ref_transition, f), d.property(r.uv2, h)) - linked[std::size_t(k++)]).norm(),
                  1e-12);
}

} // namespace
} // namespace IGM
