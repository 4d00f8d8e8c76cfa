// The simplification splitter keeps any halfedge UV property consistent through edge and face splits; the
// simplification object's working UVs; the scoped property holder and the element index properties.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/IndexProperties.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "PMeshChecks.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace IGM {
namespace {

using Sim = TMeshSimplification::SimplificationSplitter;

// Every corner of every face of a grid with its planar UV, then face `_shifted` (and only it) moved to its own
// chart by a translation, so the two sides of its edges disagree.
void chart_uvs(TriMesh& _mesh, UVAccessor& _uv, int _shifted, const Vec2& _shift)
{
    test::set_planar_uv(_mesh, _uv);
    if (_shifted >= 0)
        for (HH h : _mesh.fh_range(FH(_shifted)))
            _uv.uv_ref(h) += _shift;
}

// The UV of vertex `_v` in face `_f`.
Vec2 corner_uv(const TriMesh& _m, const UVAccessor& _uv, FH _f, VH _v)
{
    for (HH h : _m.fh_range(_f))
        if (_m.to_vertex_handle(h) == _v)
            return _uv.uv_value(h);
    ADD_FAILURE() << "vertex " << _v.idx() << " not in face " << _f.idx();
    return Vec2(0, 0);
}

// Each face's UV triangle is the planar one of its vertices plus the face's own translation (the chart
// offset it had before, carried to its parts): the interpolation matches the geometry exactly.
void expect_affine_charts(const TriMesh& _m, const UVAccessor& _uv, const std::function<Vec2(FH)>& _offset)
{
    for (FH f : _m.faces())
        for (HH h : _m.fh_range(f)) {
            const Vec3 p = _m.point(_m.to_vertex_handle(h));
            const Vec2 want = Vec2(p[0], p[1]) + _offset(f);
            EXPECT_NEAR((_uv.uv_value(h) - want).norm(), 0.0, 1e-12) << "face " << f.idx() << " halfedge " << h.idx();
        }
}

TEST(SimplificationSplitter, EdgeSplitInterpolatesEachChartSeparately)
{
    // The diagonal of cell (0, 0) of a 2 x 1 grid: face 0 (v0, v1, v4) and face 1 (v0, v4, v3); face 1 is in a
    // chart shifted by (10, 5).
    for (double t : {0.5, 0.25}) {
        TriMesh mesh = test::make_grid(2, 1);
        UVAccessor uv(mesh, "some uvs");
        const Vec2 shift(10.0, 5.0);
        chart_uvs(mesh, uv, 1, shift);
        BasicSplitter basic(mesh);
        Sim sim(basic, uv);
        const HH a = mesh.find_halfedge(VH(0), VH(4));
        VH n;
        sim.split_edge(n, a, t);
        ASSERT_EQ(mesh.n_faces(), 6u);
        // Faces that came from face 1 contain v3 (the apex of that side) and not v1.
        auto offset = [&](FH f) {
            for (HH h : mesh.fh_range(f))
                if (mesh.to_vertex_handle(h) == VH(3))
                    return shift;
            return Vec2(0.0, 0.0);
        };
        expect_affine_charts(mesh, uv, offset);
        // The new vertex at parameter t from v0 towards v4 = (1, 1): in each chart separately.
        const Vec2 mid0 = corner_uv(mesh, uv, mesh.face_handle(mesh.find_halfedge(n, VH(1))), n);
        const Vec2 mid1 = corner_uv(mesh, uv, mesh.face_handle(mesh.find_halfedge(n, VH(3))), n);
        EXPECT_NEAR((mid0 - Vec2(t, t)).norm(), 0.0, 1e-12);
        EXPECT_NEAR((mid1 - (Vec2(t, t) + shift)).norm(), 0.0, 1e-12);
    }
}

TEST(SimplificationSplitter, BoundaryEdgeSplitUpdatesOnlyTheExistingSide)
{
    TriMesh mesh = test::make_grid(1, 1);
    UVAccessor uv(mesh, "simplification uvs");
    chart_uvs(mesh, uv, -1, Vec2());
    BasicSplitter basic(mesh);
    Sim sim(basic, uv);
    // v0 -> v1 is the bottom boundary edge; its halfedge from v1 to v0 has no face.
    const HH outer = mesh.find_halfedge(VH(1), VH(0));
    ASSERT_FALSE(mesh.face_handle(outer).is_valid());
    VH n;
    sim.split_edge(n, outer, 0.75);
    EXPECT_EQ(mesh.n_faces(), 3u);
    expect_affine_charts(mesh, uv, [](FH) { return Vec2(0.0, 0.0); });
    // Through the edge coordinate as well, from the inner side.
    VH n2;
    sim.split_edge(n2, BarycentricEdgeCoordinate(0.5, mesh.find_halfedge(VH(1), VH(3)).idx(), &mesh));
    EXPECT_EQ(mesh.n_faces(), 4u);
    expect_affine_charts(mesh, uv, [](FH) { return Vec2(0.0, 0.0); });
    EXPECT_THROW(sim.split_edge(n2, mesh.find_halfedge(VH(0), VH(3)), 1.0), Error);
}

TEST(SimplificationSplitter, FaceSplitAtTheCentroidGivesEveryIncomingHalfedgeTheCentroid)
{
    TriMesh mesh = test::make_grid(2, 1);
    UVAccessor uv(mesh, "IGM:uv");
    const Vec2 shift(-3.0, 7.0);
    chart_uvs(mesh, uv, 1, shift);
    BasicSplitter basic(mesh);
    Sim sim(basic, uv);
    Vec2 tri[3];
    const HH h0 = mesh.halfedge_handle(FH(1));
    uv.face_uvs(tri, h0);
    VH n;
    sim.split_face(n, BarycentricFaceCoordinate(1.0 / 3, 1.0 / 3, 1.0 / 3, h0.idx(), &mesh));
    const Vec2 centroid = (tri[0] + tri[1] + tri[2]) / 3.0;
    int incoming = 0;
    for (HH h : mesh.vih_range(n)) {
        ++incoming;
        EXPECT_NEAR((uv.uv_value(h) - centroid).norm(), 0.0, 1e-12);
    }
    EXPECT_EQ(incoming, 3);
    // The three new triangles keep face 1's chart; the others keep theirs.
    auto offset = [&](FH f) {
        for (HH h : mesh.fh_range(f))
            if (mesh.to_vertex_handle(h) == n)
                return shift;
        return Vec2(0.0, 0.0);
    };
    expect_affine_charts(mesh, uv, offset);
}

TEST(SimplificationSplitter, OwnsAZeroVertexTagThatLeavesWithIt)
{
    TriMesh mesh = test::make_grid(2, 2);
    UVAccessor uv(mesh, "IGM:uv");
    BasicSplitter basic(mesh);
    const int before = test::property_counts(mesh)[0];
    {
        Sim sim(basic, uv);
        EXPECT_EQ(test::property_counts(mesh)[0], before + 1);
        for (VH v : mesh.vertices())
            EXPECT_EQ(sim.vertex_tag().get_tag(v), 0u);
        EXPECT_EQ(&sim.mesh(), &mesh);
    }
    EXPECT_EQ(test::property_counts(mesh)[0], before);
}

TEST(TMeshSimplification, WorkingUVsCopiedOrUnitPerTriangle)
{
    TriMesh mesh = test::make_grid(2, 2);
    {
        UVAccessor uv(mesh, "IGM:uv");
        test::set_planar_uv(mesh, uv);
    }
    MappedTMesh t(mesh);
    BasicSplitter basic(mesh);
    {
        TMeshSimplification s(mesh, t, basic, true, false);
        UVAccessor uv(mesh, "IGM:uv");
        for (HH h : mesh.halfedges()) {
            if (mesh.face_handle(h).is_valid()) {
                EXPECT_EQ(s.simplification_uvs().uv_value(h), uv.uv_value(h));
            }
        }
        // A split through the simplification's splitter keeps its own UVs (the caller's splitter is bare).
        VH n;
        s.splitter().split_edge(n, mesh.find_halfedge(VH(0), VH(4)), 0.5);
        for (HH h : mesh.vih_range(n)) {
            if (mesh.face_handle(h).is_valid()) {
                EXPECT_NEAR((s.simplification_uvs().uv_value(h) - Vec2(0.5, 0.5)).norm(), 0.0, 1e-12);
            }
        }
    }
    {
        TMeshSimplification s(mesh, t, basic, false, true);
        for (FH f : mesh.faces()) {
            const HH h = mesh.halfedge_handle(f);
            EXPECT_EQ(s.simplification_uvs().uv_value(h), Vec2(0.0, 0.0));
            EXPECT_EQ(s.simplification_uvs().uv_value(mesh.next_halfedge_handle(h)), Vec2(1.0, 0.0));
            EXPECT_EQ(s.simplification_uvs().uv_value(mesh.prev_halfedge_handle(h)), Vec2(0.0, 1.0));
        }
    }
    OpenMesh::HPropHandleT<Vec2> kept;
    EXPECT_TRUE(mesh.get_property_handle(kept, "simplification uvs"));

    TriMesh bare = test::make_grid(1, 1);
    MappedTMesh t2(bare);
    BasicSplitter basic2(bare);
    EXPECT_THROW(TMeshSimplification(bare, t2, basic2, true, false), Error);
}

TEST(ScopedProperty, RemovesItsPropertyUnlessKeptAndMovesOwnership)
{
    TriMesh mesh = test::make_grid(1, 1);
    auto faces = [&] { return test::property_counts(mesh)[2]; };
    const int before = faces();
    {
        ScopedProperty<OpenMesh::FPropHandleT<int>> a(mesh);
        EXPECT_EQ(faces(), before + 1);
        ScopedProperty<OpenMesh::FPropHandleT<int>> b(std::move(a));
        EXPECT_FALSE(a.handle().is_valid());
        EXPECT_EQ(faces(), before + 1);
        ScopedProperty<OpenMesh::FPropHandleT<int>> c;
        c = std::move(b);
        EXPECT_EQ(faces(), before + 1);
    }
    EXPECT_EQ(faces(), before);
    {
        ScopedProperty<OpenMesh::FPropHandleT<int>> named(mesh, "kept here", true);
    }
    OpenMesh::FPropHandleT<int> h;
    EXPECT_TRUE(mesh.get_property_handle(h, "kept here"));
}

TEST(IndexProperties, FacesTracedThroughADecimatedCopy)
{
    TriMesh source = test::make_grid(6, 6);
    const int props = test::property_counts(source)[2];
    TriMesh copy = source;
    {
        FaceIndexProperty own = add_face_index_property(copy);
        for (FH f : copy.faces())
            EXPECT_EQ(copy.property(own.handle(), f), f);
        // Thinned as a decimation would: faces removed, the rest renumbered by the garbage collection.
        std::vector<int> removed;
        for (FH f : copy.faces())
            if (f.idx() % 3 == 1) {
                copy.delete_face(f, true);
                removed.push_back(f.idx());
            }
        copy.garbage_collection();
        ASSERT_EQ(copy.n_faces(), source.n_faces() - removed.size());

        FaceIndexProperty inverse = add_face_inverse_property(source, copy, own.handle());
        for (FH f : source.faces()) {
            const FH g = source.property(inverse.handle(), f);
            const bool gone = std::find(removed.begin(), removed.end(), f.idx()) != removed.end();
            EXPECT_EQ(g.is_valid(), !gone) << "face " << f.idx();
            if (g.is_valid()) {
                ASSERT_LT(size_t(g.idx()), copy.n_faces());
                EXPECT_EQ(copy.property(own.handle(), g), f);
            }
        }
        EXPECT_EQ(test::property_counts(source)[2], props + 1);
    }
    EXPECT_EQ(test::property_counts(source)[2], props);
}

TEST(IndexProperties, SkippedElementsKeepTheDefaultInEveryKind)
{
    TriMesh mesh = test::make_grid(2, 1);
    mesh.status(VH(2)).set_hidden(true);
    mesh.status(EH(0)).set_deleted(true);
    mesh.status(FH(3)).set_hidden(true);
    VertexIndexProperty v = add_vertex_index_property(mesh);
    EdgeIndexProperty e = add_edge_index_property(mesh);
    FaceIndexProperty f = add_face_index_property(mesh);
    EXPECT_FALSE(mesh.property(v.handle(), VH(2)).is_valid());
    EXPECT_EQ(mesh.property(v.handle(), VH(1)), VH(1));
    EXPECT_FALSE(mesh.property(e.handle(), EH(0)).is_valid());
    EXPECT_EQ(mesh.property(e.handle(), EH(1)), EH(1));
    EXPECT_FALSE(mesh.property(f.handle(), FH(3)).is_valid());
    EXPECT_EQ(mesh.property(f.handle(), FH(2)), FH(2));

    // The inverse on a second mesh: skipped source elements write nothing; a recorded index beyond the
    // target fails.
    TriMesh target = test::make_grid(2, 1);
    VertexIndexProperty vi = add_vertex_inverse_property(target, mesh, v.handle());
    EXPECT_FALSE(target.property(vi.handle(), VH(2)).is_valid());
    EXPECT_EQ(target.property(vi.handle(), VH(4)), VH(4));
    EdgeIndexProperty ei = add_edge_inverse_property(target, mesh, e.handle());
    EXPECT_FALSE(target.property(ei.handle(), EH(0)).is_valid());
    mesh.property(v.handle(), VH(0)) = VH(1000);
    EXPECT_THROW(add_vertex_inverse_property(target, mesh, v.handle()), Error);
}

} // namespace
} // namespace IGM
