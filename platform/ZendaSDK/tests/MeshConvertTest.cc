// MNMesh <-> Mesh conversions, copies and appends.
#include "MeshFixtures.h"
#include "test_data.hh"

#include "ZendaSDK/MeshFiles.h"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"

#include <gtest/gtest.h>

namespace {

// A mesh with every kind of user data: a quad, a non-convex pentagon, a triangle; UVs, colours, specified
// normals, materials, groups, selection.
MNMesh decorated()
{
    // The pentagon shares edge 1-2 with the quad and edge 2-6 with the triangle, so vertex 2 has a
    // corner in all three faces.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 2, 0}, {1.5f, 1.5f, 0}, {1, 2, 0}},
                              {{0, 1, 2, 3}, {1, 4, 5, 6, 2}, {2, 6, 7}});
    for (int i = 0; i < m.FNum(); ++i) {
        // Materials 3, 4, 5 and smoothing groups 1, 2, 4 differ on every face, so a triangle that
        // takes its data from the wrong polygon shows up in the comparisons.
        m.f[i].material = MtlID(3 + i);
        m.f[i].smGroup = 1u << i;
    }
    m.f[1].SetFlag(MN_SEL);
    m.v[5].SetFlag(MN_SEL);
    m.InitMap(0);
    m.InitMap(1);
    // No two map vertices get the same value, so tests can compare UVs by value and still notice a
    // corner that points at the wrong map vertex.
    for (int i = 0; i < m.M(1)->numv; ++i)
        m.M(1)->v[i] = Point3(float(i) * 0.1f, float(i) * 0.2f, 0.0f);
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->CheckNormals();
    // Corner 2 of the pentagon is vertex 5. It is pointed at a normal of its own after
    // CheckNormals, so one corner carries a hand-set normal among computed ones.
    m.GetSpecifiedNormals()->Face(1).SpecifyNormalID(2, m.GetSpecifiedNormals()->NewNormal(Point3(1, 0, 0)));
    return m;
}

TEST(MeshConvert, OutToTriCarriesEveryCornerAndFaceAttribute)
{
    MNMesh m = decorated();
    Mesh tri;
    m.OutToTri(tri);
    // A polygon of n corners yields n - 2 triangles: 2 for the quad, 3 for the pentagon, 1 for the
    // triangle. No vertices are added.
    ASSERT_EQ(tri.getNumFaces(), 2 + 3 + 1);
    ASSERT_EQ(tri.getNumVerts(), m.VNum());
    EXPECT_TRUE(tri.vertSel[5]);
    // t runs on across all polygons, which holds OutToTri to a fixed order: polygon by polygon,
    // and inside one in the order GetTriangles lists.
    int t = 0;
    for (int fi = 0; fi < m.FNum(); ++fi) {
        const MNFace& face = m.f[fi];
        Tab<int> corners;
        face.GetTriangles(corners);
        int invisible = 0;
        for (int j = 0; j < face.deg - 2; ++j, ++t) {
            const Face& out = tri.faces[t];
            EXPECT_EQ(out.getMatID(), face.material);
            EXPECT_EQ(out.smGroup, face.smGroup);
            EXPECT_EQ(tri.faceSel[t], face.GetFlag(MN_SEL));
            for (int k = 0; k < 3; ++k) {
                // corners holds positions within the polygon (0 to deg - 1), three per triangle,
                // not mesh vertex numbers. The same c therefore indexes vtx, the map face and the
                // normal face.
                int c = corners[3 * j + k];
                EXPECT_EQ(int(out.v[k]), face.vtx[c]);
                EXPECT_EQ(tri.Map(1).tv[tri.Map(1).tf[t].t[k]], m.M(1)->v[m.M(1)->f[fi].tv[c]]);
                // Normals are compared by id, which is stricter than the UV check above: the
                // conversion must keep their numbering, not just their values.
                EXPECT_EQ(tri.GetSpecifiedNormals()->Face(t).GetNormalID(k), m.GetSpecifiedNormals()->Face(fi).GetNormalID(c));
                EXPECT_EQ(tri.GetSpecifiedNormals()->Face(t).GetSpecified(k), m.GetSpecifiedNormals()->Face(fi).GetSpecified(c));
                invisible += !out.getEdgeVis(k);
            }
        }
        // A polygon has deg - 3 diagonals and each borders two triangles, giving 2 hidden edges
        // for the quad, 4 for the pentagon and 0 for the triangle.
        EXPECT_EQ(invisible, 2 * (face.deg - 3)) << "each diagonal is invisible in both its triangles";
    }
    EXPECT_TRUE(tri.mapSupport(0));
    EXPECT_TRUE(tri.mapSupport(1));
    EXPECT_FALSE(tri.mapSupport(-1));
}

TEST(MeshConvert, AddTriBringsBackTrianglesWithTheirData)
{
    MNMesh m = decorated();
    Mesh tri;
    m.OutToTri(tri);
    MNMesh back;
    back.AddTri(tri);
    ASSERT_EQ(back.FNum(), tri.getNumFaces());
    ASSERT_EQ(back.VNum(), m.VNum());
    for (int t = 0; t < tri.getNumFaces(); ++t) {
        EXPECT_EQ(back.f[t].deg, 3);
        EXPECT_EQ(back.f[t].material, tri.faces[t].getMatID());
        EXPECT_EQ(back.f[t].smGroup, tri.faces[t].smGroup);
        EXPECT_EQ(back.f[t].GetFlag(MN_SEL), tri.faceSel[t]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(back.P(back.f[t].vtx[k]), tri.verts[int(tri.faces[t].v[k])]);
            EXPECT_EQ(back.M(1)->v[back.M(1)->f[t].tv[k]], tri.Map(1).tv[tri.Map(1).tf[t].t[k]]);
        }
    }
    // Equal counts show that corners sharing a map vertex or a normal still share it, rather than
    // each getting a copy.
    EXPECT_EQ(back.M(1)->numv, m.M(1)->numv);
    EXPECT_EQ(back.GetSpecifiedNormals()->GetNumNormals(), m.GetSpecifiedNormals()->GetNumNormals());
    // Appending to a mesh without maps gives its faces one shared map vertex.
    MNMesh plain = fixtures::grid(1);
    plain.AddTri(tri);
    EXPECT_EQ(plain.FNum(), 1 + tri.getNumFaces());
    EXPECT_EQ(plain.M(1)->numv, m.M(1)->numv + 1);
    EXPECT_EQ(plain.M(1)->f[0].deg, 4);
    // The one-quad grid has 4 vertices and 1 face, so appended triangles start at face 1 and their
    // vertex numbers move up by 4.
    EXPECT_EQ(plain.f[1].vtx[0], 4 + int(tri.faces[0].v[0]));
}

TEST(MeshConvert, RealPolygonMeshThroughTrianglesAndBack)
{
    MNMesh m;
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("mpi").string(), m));
    m.InitMap(1);
    for (int i = 0; i < m.M(1)->numv; ++i)
        m.M(1)->v[i] = Point3(float(i) / 7.0f, float(i % 13), 0.0f);
    int expected = 0;
    for (int i = 0; i < m.FNum(); ++i) {
        // Material repeats every 9 faces and smoothing group every 5, so the pair repeats only
        // every 45 and nearby faces cannot be confused.
        m.f[i].material = MtlID(i % 9);
        m.f[i].smGroup = 1u << (i % 5);
        expected += m.f[i].deg - 2;
    }
    Mesh tri;
    m.OutToTri(tri);
    ASSERT_EQ(tri.getNumFaces(), expected);
    MNMesh back;
    back.AddTri(tri);
    ASSERT_EQ(back.FNum(), expected);
    int t = 0;
    for (int fi = 0; fi < m.FNum(); ++fi) {
        Tab<int> corners;
        m.f[fi].GetTriangles(corners);
        for (int j = 0; j < corners.Count(); j += 3, ++t) {
            EXPECT_EQ(back.f[t].material, m.f[fi].material);
            EXPECT_EQ(back.f[t].smGroup, m.f[fi].smGroup);
            for (int k = 0; k < 3; ++k) {
                int c = corners[j + k];
                EXPECT_EQ(back.P(back.f[t].vtx[k]), m.P(m.f[fi].vtx[c]));
                EXPECT_EQ(back.M(1)->v[back.M(1)->f[t].tv[k]], m.M(1)->v[m.M(1)->f[fi].tv[c]]);
            }
        }
    }
}

TEST(MeshConvert, CopiesAreDeepAndEqual)
{
    MNMesh m = decorated();
    m.OrderVerts();
    MNMesh copy(m);
    EXPECT_TRUE(copy == m);
    // The normals hold a pointer to their mesh, which a copy has to redirect to itself instead of
    // keeping the source's.
    EXPECT_EQ(copy.GetSpecifiedNormals()->GetParent(), &copy);
    // If both meshes shared one map array, this write would change both and they would still
    // compare equal.
    copy.M(1)->v[0] = Point3(9, 9, 9);
    EXPECT_FALSE(copy == m);
    MNMesh assigned;
    assigned = m;
    EXPECT_TRUE(assigned == m);

    Mesh tri;
    m.OutToTri(tri);
    Mesh t2(tri), t3;
    t3 = tri;
    EXPECT_TRUE(t2 == tri);
    EXPECT_TRUE(t3 == tri);
    t2.Map(1).tv[0] = Point3(5, 5, 5);
    EXPECT_FALSE(t2 == tri);
}

TEST(MeshConvert, ClearKeepsTheMapTableAndDropsNormalsAndVertexData)
{
    MNMesh m = decorated();
    // Turned on so that Clear has vertex data to drop.
    m.setVDataSupport(2);
    m.Clear();
    EXPECT_EQ(m.MNum(), 2);
    ASSERT_NE(m.M(1), nullptr);
    EXPECT_EQ(m.M(1)->numv, 0);
    EXPECT_EQ(m.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(m.VDNum(), 0);
    // Channels 0 to 3 now exist. The added ones start out dead, channel 4 is past the end and
    // gives null, and negative channels are counted apart from this number.
    m.SetMapNum(4);
    EXPECT_TRUE(m.M(3)->GetFlag(MN_DEAD));
    EXPECT_EQ(m.M(4), nullptr);
    EXPECT_NE(m.M(-2), nullptr);
}

TEST(MeshConvert, TriangleMeshResizingAndMaps)
{
    Mesh tri;
    tri.setNumVerts(3);
    tri.verts[2] = Point3(1, 2, 3);
    tri.vertSel.Set(2);
    // With both extra arguments true, growing from 3 to 5 keeps positions and selection. The plain
    // call below resets both, even though the count stays at 5.
    tri.setNumVerts(5, true, true);
    EXPECT_EQ(tri.verts[2], Point3(1, 2, 3));
    EXPECT_TRUE(tri.vertSel[2]);
    tri.setNumVerts(5);
    EXPECT_EQ(tri.verts[2], Point3(0, 0, 0));
    EXPECT_FALSE(tri.vertSel[2]);
    MeshMap& map = tri.Map(1);
    map.setNumVerts(2);
    map.tv[1] = Point3(1, 1, 0);
    map.setNumVerts(4, true);
    EXPECT_EQ(map.tv[1], Point3(1, 1, 0));
    map.Clear();
    EXPECT_EQ(map.tv, nullptr);
    EXPECT_EQ(map.getNumVerts(), 0);
    EXPECT_THROW(tri.Map(2), ZendaSDK::Util::TabOutOfRangeException);
    tri.faces.SetCount(1);
    tri.faces[0].flags |= FACE_WORK;
    // Setting the material id must leave the face's other flags alone, so FACE_WORK is set first
    // and checked afterwards.
    tri.faces[0].setMatID(77);
    EXPECT_EQ(tri.faces[0].getMatID(), 77);
    EXPECT_TRUE(tri.faces[0].flags & FACE_WORK);
}

TEST(MeshConvert, TriangleCheckNormalsLeavesSpecifiedCorners)
{
    MNMesh m = fixtures::cube();
    Mesh tri;
    m.OutToTri(tri);
    // One common group smooths across all cube edges, so the computed normals come to one per
    // vertex.
    for (Face& f : tri.faces)
        f.smGroup = 1;
    tri.SpecifyNormals();
    MeshNormalSpec& ns = *tri.GetSpecifiedNormals();
    // The normal faces must exist before Face(3) can be given a normal, which here happens ahead
    // of CheckNormals.
    ns.SetNumFaces(tri.getNumFaces());
    int up = ns.NewNormal(Point3(0, 0, 1), false);
    ns.Face(3).SpecifyNormalID(1, up);
    ns.CheckNormals();
    EXPECT_EQ(ns.Face(3).GetNormalID(1), up);
    EXPECT_EQ(ns.Normal(up), Point3(0, 0, 1));
    // Eight computed normals, one per cube vertex, plus the specified one. The vertex under the
    // specified corner still needs its computed normal for the other triangles around it.
    EXPECT_EQ(ns.GetNumNormals(), 9);
    EXPECT_EQ(ns.GetFlags() & 3u, 3u);
}

} // namespace
