// The first steps of the cross-field route on real meshes with the engine's own cross field (curvature
// estimate and cross field committed on the work mesh, the map data's parametrization marking singular
// vertices, feature corners and the boundary): the route's own copy with progenitors and loop starts, the
// discrete motorcycle tracer through the route's splitter, and the layout arc graph of the traces.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedArcGraph.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedSplitter.hh"
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapData.hh"

#include "MapTestSetup.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

class CrossFieldTracer : public ::testing::TestWithParam<const char*>
{
};

TEST_P(CrossFieldTracer, EveryMotorcycleStopsOnTracedEdgesWithDirections)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path(GetParam()).c_str()).ok());
    Verrix::WorkMeshPtr owner(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(owner.modify());
    ASSERT_TRUE(Verrix::test::compute_cross_field(owner.modify()));
    ASSERT_EQ(w.map_data, nullptr);
    Verrix::Map::Data* data = new Verrix::Map::Data(w);
    w.map_data = data; // the slot owns it
    IGM::Parametrization& p = data->parametrization();
    ASSERT_NE(w.cross_field_data, nullptr);
    w.cross_field_data->cross_field();
    p.refresh_field_access();
    p.mark_feature_elements();

    // The route's first steps: its own copy, progenitors, start vertices of feature loops, its splitter.
    IGM::CrossFieldBasedParametrization route(p.mesh());
    route.copy_input_mesh();
    route.init_progenitors();
    route.mark_feature_loop_starts();
    IGM::TriMesh& m = route.mesh();
    IGM::CrossFieldBasedParametrization::Splitter splitter(route);
    IGM::DiscreteMotorcycleTracer tracer(m, 10.0 * M_PI / 180.0, splitter);
    tracer.crossing_max_angle = 10.0 * M_PI / 180.0;
    tracer.crossing_enabled = false;
    const size_t faces = m.n_faces();
    tracer.compute();

    int flagged = 0;
    for (IGM::VH v : m.vertices())
        flagged += m.status(v).feature();
    ASSERT_FALSE(tracer.motorcycles().empty());
    int stopped = 0;
    for (const auto& r : tracer.motorcycles())
        stopped += r.stopped;
    EXPECT_EQ(stopped, int(tracer.motorcycles().size()));
    int traced = 0, failures = 0;
    for (IGM::EH e : m.edges()) {
        if (!tracer.is_traced(e))
            continue;
        ++traced;
        for (int i = 0; i < 2; ++i) {
            try {
                tracer.halfedge_direction(m.halfedge_handle(e, i));
            } catch (const IGM::Error&) {
                ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(traced, 0);
    // The layout arc graph of the traces.
    IGM::MappedTMesh tmesh(m);
    IGM::build_arc_graph(tmesh, tracer);
    OpenMesh::HPropHandleT<int> halfarc;
    ASSERT_TRUE(m.get_property_handle(halfarc, "new halfarcarc id"));
    int bad_ids = 0, bad_links = 0, empty_paths = 0;
    for (int h = 0; h < tmesh.n_halfedges(); ++h) {
        if (tmesh.path(h).empty()) {
            ++empty_paths;
            continue;
        }
        bad_ids += m.property(halfarc, IGM::HH(tmesh.path(h).front())) != h;
        bad_links += tmesh.next(h) < 0 || tmesh.from_node(tmesh.next(h)) != tmesh.to_node(h);
    }
    EXPECT_EQ(empty_paths, 0);
    EXPECT_EQ(bad_ids, 0);
    EXPECT_EQ(bad_links, 0);
    // Every face of the refined copy still lies in an input face.
    int not_kind3 = 0;
    for (IGM::FH f : m.faces())
        not_kind3 += m.property(route.face_progenitor, f).kind != 3;
    EXPECT_EQ(not_kind3, 0);

    std::printf("%s: %d nodes, %d arcs; ", GetParam(), tmesh.n_nodes(), tmesh.n_edges());
    std::printf("%s: %d flagged vertices, %zu motorcycles (%zu interior), %d traced edges, faces %zu -> %zu\n",
                GetParam(), flagged, tracer.motorcycles().size(), tracer.interior_motorcycles().size(), traced, faces,
                m.n_faces());
}

// The route's compute: a quad layout with equal opposite integer sides, every face on an input face and
// every vertex on its progenitor, UVs continuous across uncut edges and related by a quarter turn and an
// integer translation across cut ones, no flipped UV triangle.
TEST_P(CrossFieldTracer, ComputeGivesAQuadLayoutAndPatchUVs)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path(GetParam()).c_str()).ok());
    Verrix::WorkMeshPtr owner(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(owner.modify());
    ASSERT_TRUE(Verrix::test::compute_cross_field(owner.modify()));
    Verrix::Map::Data* data = new Verrix::Map::Data(w);
    w.map_data = data;
    IGM::Parametrization& p = data->parametrization();
    w.cross_field_data->cross_field();
    p.refresh_field_access();
    p.mark_feature_elements();

    IGM::CrossFieldBasedParametrization& route = p.cross_field_route();
    route.target_face_number = 1000;
    route.target_face_number_tolerance = 100;
    route.quantization_limit = 31536000.0;
    try {
        route.compute();
    } catch (const IGM::Error& e) {
        FAIL() << GetParam() << ": the route failed with IGM::Error " << e.code;
    }
    const IGM::TriMesh& m = route.mesh();
    IGM::MappedTMesh& t = route.t_mesh();
    t.update_faces();
    int patches = 0, non_quads = 0, unequal = 0;
    for (int f = 0; f < t.n_faces(); ++f) {
        const int h = t.face_halfedge(f);
        if (h < 0)
            continue;
        ++patches;
        int corners = 0;
        for (int g : t.face_loop(h))
            corners += t.corner(g) != 0;
        if (corners != 4) {
            ++non_quads;
            continue;
        }
        unequal += !t.opposite_sides_equal(h);
    }
    int not_kind3 = 0;
    for (IGM::FH f : m.faces())
        not_kind3 += m.property(route.face_progenitor, f).kind != 3;
    std::printf("%s: %d patches (%d not quads, %d with unequal opposite sides), %.0f quads, %zu faces\n",
                GetParam(), patches, non_quads, unequal, t.integer_area(), m.n_faces());
    // The re-cut: continuous across edges of cuttype 0, a quarter turn and an integer translation across
    // the others.
    OpenMesh::EPropHandleT<int> cuttype;
    ASSERT_TRUE(m.get_property_handle(cuttype, "cuttype"));
    int seams_broken = 0, cut_edges = 0;
    for (IGM::EH e : m.edges()) {
        if (!IGM::has_two_faces(m, e))
            continue;
        IGM::TransitionFunction tr;
        route.uv_accessor->transition(tr, m.halfedge_handle(e, 0));
        const bool cut = m.property(cuttype, e) != 0;
        cut_edges += cut;
        const bool integer = std::fabs(tr.tu - std::round(tr.tu)) < 1e-6 && std::fabs(tr.tv - std::round(tr.tv)) < 1e-6;
        const bool identity = tr.rotation == 0 && std::fabs(tr.tu) < 1e-6 && std::fabs(tr.tv) < 1e-6;
        seams_broken += cut ? !integer : !identity;
    }
    EXPECT_EQ(seams_broken, 0) << cut_edges << " cut edges";
    // Every vertex lies on the input element its progenitor names.
    const IGM::TriMesh& in = route.reference_mesh();
    double diagonal = 0.0;
    {
        IGM::Vec3 lo = in.point(IGM::VH(0)), hi = lo;
        for (IGM::VH v : in.vertices()) {
            lo.minimize(in.point(v));
            hi.maximize(in.point(v));
        }
        diagonal = (hi - lo).norm();
    }
    int off_progenitor = 0;
    for (IGM::VH v : m.vertices()) {
        const IGM::Progenitor& pr = m.property(route.vertex_progenitor, v);
        const IGM::Vec3 x = m.point(v);
        double d = 0.0;
        if (pr.kind == 1) {
            d = (x - in.point(IGM::VH(pr.idx))).norm();
        } else if (pr.kind == 2) {
            const IGM::HH h = in.halfedge_handle(IGM::EH(pr.idx), 0);
            const IGM::Vec3 a = in.point(in.from_vertex_handle(h)), b = in.point(in.to_vertex_handle(h));
            const double s = std::clamp(((x - a) | (b - a)) / (b - a).sqrnorm(), 0.0, 1.0);
            d = (x - (a + s * (b - a))).norm();
        } else if (pr.kind == 3) {
            const IGM::FH f(pr.idx);
            const IGM::Vec3 n = in.calc_face_normal(f);
            d = std::fabs((x - in.point(in.to_vertex_handle(in.halfedge_handle(f)))) | n);
        }
        off_progenitor += d > 1e-9 * diagonal;
    }
    EXPECT_EQ(off_progenitor, 0);
    // The decimation ran to the end: every collapse of a vertex the route added is refused by one of its
    // four tests (status and topology, progenitors, UVs, frame field).
    {
        IGM::TriMesh& mm = route.mesh();
        IGM::UVAccessor access(mm, "IGM:uv");
        IGM::BasicCollapser basic(mm);
        IGM::FrameField::Collapser collapser(route.frame_field(), basic);
        const auto pv = [&](IGM::VH _v) -> const IGM::Progenitor& { return mm.property(route.vertex_progenitor, _v); };
        const auto pe = [&](IGM::EH _e) -> const IGM::Progenitor& { return mm.property(route.edge_progenitor, _e); };
        int collapsible = 0;
        for (IGM::VH v : mm.vertices()) {
            if (mm.property(route.vertex_progenitor, v).kind == 1)
                continue;
            for (IGM::HH h : mm.voh_range(v))
                collapsible += IGM::is_collapse_allowed(mm, h, IGM::STATUS_FEATURE) && IGM::is_progenitor_collapse_ok(mm, h, pv, pe) &&
                               IGM::is_uv_collapse_ok(mm, h, access) && collapser.is_collapse_ok(h);
        }
        EXPECT_EQ(collapsible, 0);
    }
    // Nothing the route no longer reads stays on its mesh: the tracer's, the arc graph's and the
    // simplification's properties are gone, and the arrays hold no room left from the refinement.
    for (const char* name : {"travel_direction", "Motorcycle index", "new halfarcarc id", "simplification uvs"}) {
        OpenMesh::HPropHandleT<int> hi;
        OpenMesh::HPropHandleT<IGM::Vec2> hv;
        EXPECT_FALSE(m.get_property_handle(hi, name) || m.get_property_handle(hv, name)) << name;
    }
    {
        OpenMesh::HPropHandleT<IGM::Vec2> uvs;
        ASSERT_TRUE(m.get_property_handle(uvs, "IGM:uv"));
        EXPECT_EQ(m.property(uvs).data_vector().capacity(), m.n_halfedges());
        EXPECT_EQ(m.property(route.face_progenitor).data_vector().capacity(), m.n_faces());
    }
    int flipped = 0;
    for (IGM::FH f : m.faces())
        flipped += route.uv_accessor->uv_face_area(f) <= 0.0;
    std::printf("%s: %d cut edges, %d flipped or degenerate UV triangles\n", GetParam(), cut_edges, flipped);

    EXPECT_EQ(flipped, 0);
    EXPECT_GT(patches, 0);
    EXPECT_EQ(non_quads, 0);
    EXPECT_EQ(unequal, 0);
    EXPECT_EQ(not_kind3, 0);
    ASSERT_NE(route.uv_accessor, nullptr);

    // Once the layout is released the map's reads still hold: same mesh, UVs and face progenitors.
    const size_t faces_before = m.n_faces();
    const double area_before = route.uv_accessor->uv_face_area(IGM::FH(0));
    route.release_layout();
    EXPECT_THROW(route.t_mesh(), IGM::Error);
    OpenMesh::VPropHandleT<std::vector<int>> nodes;
    OpenMesh::FPropHandleT<int> record;
    EXPECT_FALSE(m.get_property_handle(nodes, "MappedTMesh::Boundary Nodes Vertices"));
    EXPECT_FALSE(m.get_property_handle(record, "FProg id"));
    EXPECT_EQ(m.n_faces(), faces_before);
    EXPECT_EQ(route.uv_accessor->uv_face_area(IGM::FH(0)), area_before);
    EXPECT_EQ(m.property(route.face_progenitor, IGM::FH(0)).kind, 3);
}

INSTANTIATE_TEST_SUITE_P(Meshes, CrossFieldTracer, ::testing::Values("sphere966", "eight", "fandisk", "pipe"));

} // namespace
