#include "Verrix/IGM/Param/BadUVRepair.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "HierarchyFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

namespace IGM {
namespace {

struct GridMap
{
    TriMesh mesh = test::make_grid(6, 6);
    UVAccessor uv {mesh, "IGM:uv"};
    GridMap() { test::set_planar_uv(mesh, uv); }
    // The UVs of the face corners; a boundary halfedge carries none (its value is never set).
    std::vector<Vec2> uvs() const
    {
        std::vector<Vec2> out;
        for (HH h : mesh.halfedges())
            if (mesh.face_handle(h).is_valid())
                out.push_back(mesh.property(prop(), h));
        return out;
    }
    OpenMesh::HPropHandleT<Vec2> prop() const
    {
        OpenMesh::HPropHandleT<Vec2> p;
        mesh.get_property_handle(p, "IGM:uv");
        return p;
    }
    // Adds `_d` to every corner of vertex (i, j).
    void move(int _i, int _j, const Vec2& _d)
    {
        for (HH h : mesh.vih_range(VH(7 * _j + _i)))
            if (mesh.face_handle(h).is_valid())
                uv.uv_ref(h) += _d;
    }
    int flipped() const { return int(uv_statistics(mesh, uv).n_flipped); }
};

TEST(BadUVRepair, CleanMapIsLeftAlone)
{
    GridMap g;
    const std::vector<Vec2> before = g.uvs();
    const test::MeshSnapshot snap(g.mesh);
    improve_bad_uv_triangles(g.mesh);
    EXPECT_EQ(g.uvs(), before);
    EXPECT_EQ(test::MeshSnapshot(g.mesh).connectivity, snap.connectivity);
}

TEST(BadUVRepair, InvertedTrianglesAreRepairedAndTheConnectivityRestored)
{
    GridMap g;
    g.mesh.status(VH(7 * 3 + 4)).set_feature(true); // a FEATURE vertex next to the fold keeps its UVs
    g.move(3, 3, Vec2(1.3, 0.2));
    ASSERT_GT(g.flipped(), 0);
    const test::MeshSnapshot snap(g.mesh);
    std::vector<Vec2> feature_uvs;
    for (HH h : g.mesh.vih_range(VH(7 * 3 + 4)))
        feature_uvs.push_back(g.uv.uv_value(h));
    improve_bad_uv_triangles(g.mesh);
    EXPECT_EQ(g.flipped(), 0);
    EXPECT_EQ(test::MeshSnapshot(g.mesh).connectivity, snap.connectivity);
    EXPECT_EQ(test::MeshSnapshot(g.mesh).status, snap.status);
    std::vector<Vec2> after;
    for (HH h : g.mesh.vih_range(VH(7 * 3 + 4)))
        after.push_back(g.uv.uv_value(h));
    EXPECT_EQ(after, feature_uvs);
}

TEST(BadUVRepair, BadTriangleTest)
{
    GridMap g;
    const FH f(0);
    const HH h = g.mesh.halfedge_handle(f);
    const HH corners[3] = {h, g.mesh.next_halfedge_handle(h), g.mesh.next_halfedge_handle(g.mesh.next_halfedge_handle(h))};
    const auto set = [&](Vec2 a, Vec2 b, Vec2 c) {
        g.uv.uv_ref(corners[0]) = a;
        g.uv.uv_ref(corners[1]) = b;
        g.uv.uv_ref(corners[2]) = c;
    };
    const std::array<Vec2, 3> ref = equilateral_reference(0.5);
    // A sliver whose energy crosses 1e16 between two heights: the lower energy is not bad, the higher is.
    const auto energy = [&](double _h) {
        return triangle_energy(0, 0, 1, 0, 0.5, _h, ref[0][0], ref[0][1], ref[1][0], ref[1][1], ref[2][0], ref[2][1]);
    };
    double lo = 1e-20, hi = 1.0; // energy(lo) > 1e16 > energy(hi)
    for (int k = 0; k < 200; ++k) {
        const double mid = std::sqrt(lo * hi);
        (energy(mid) > 1e16 ? lo : hi) = mid;
    }
    ASSERT_GT(energy(lo), 1e16);
    ASSERT_LE(energy(hi), 1e16);
    set(Vec2(0, 0), Vec2(1, 0), Vec2(0.5, hi));
    EXPECT_FALSE(is_bad_uv_triangle(g.uv, f, ref));
    set(Vec2(0, 0), Vec2(1, 0), Vec2(0.5, lo));
    EXPECT_TRUE(is_bad_uv_triangle(g.uv, f, ref));
    // A reference without area (a mean UV area of zero or below) leaves only the orientation.
    for (double area : {0.0, -1.0}) {
        const std::array<Vec2, 3> none = equilateral_reference(area);
        set(Vec2(0, 0), Vec2(1, 0), Vec2(0.5, lo));
        EXPECT_FALSE(is_bad_uv_triangle(g.uv, f, none)) << area;
        set(Vec2(0, 0), Vec2(0.5, 1), Vec2(1, 0));
        EXPECT_TRUE(is_bad_uv_triangle(g.uv, f, none)) << area;
        set(Vec2(0, 0), Vec2(1, 0), Vec2(2, 0));
        EXPECT_TRUE(is_bad_uv_triangle(g.uv, f, none)) << area;
    }
    EXPECT_NEAR(mean_uv_face_area(GridMap().uv), 0.5, 1e-12);
}

TEST(BadUVRepair, FailureRestoresTheMapAndMeshWithoutFacesIsLeftAlone)
{
    // A cut along x = 3 with a translation of 0.5 (not integral): a fold on the cut makes the repair meet
    // the transition, which throws; the connectivity and every UV are as before.
    GridMap g;
    for (FH f : g.mesh.faces())
        if (g.mesh.calc_face_centroid(f)[0] > 3.0)
            for (HH h : g.mesh.fh_range(f))
                g.uv.uv_ref(h) += Vec2(0.5, 0.0);
    for (HH h : g.mesh.vih_range(VH(7 * 3 + 3)))
        if (g.mesh.face_handle(h).is_valid() && g.mesh.calc_face_centroid(g.mesh.face_handle(h))[0] < 3.0)
            g.uv.uv_ref(h) += Vec2(-1.4, 0.1);
    ASSERT_GT(g.flipped(), 0);
    const std::vector<Vec2> before = g.uvs();
    const test::MeshSnapshot snap(g.mesh);
    const size_t fprops = g.mesh.n_fprops();
    EXPECT_THROW(improve_bad_uv_triangles(g.mesh), Error);
    EXPECT_EQ(g.uvs(), before);
    EXPECT_EQ(test::MeshSnapshot(g.mesh).connectivity, snap.connectivity);
    size_t live = 0;
    for (auto it = g.mesh.fprops_begin(); it != g.mesh.fprops_end(); ++it)
        live += *it != nullptr;
    EXPECT_LE(live, fprops); // the bad flags are gone

    TriMesh empty;
    make_status(empty);
    EXPECT_NO_THROW(improve_bad_uv_triangles(empty));
}

} // namespace
} // namespace IGM
