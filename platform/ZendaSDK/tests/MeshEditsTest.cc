// Mesh edits: deleting flagged faces and vertex sets keeps map faces, normal faces and selections with
// their faces and renumbers vertices in order.
#include "MeshFixtures.h"

#include "ZendaSDK/Mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// The cube as 12 triangles with a map channel, specified normals and every third face selected.
Mesh cubeTriangles()
{
    MNMesh cube = fixtures::cube();
    cube.InitMap(1);
    cube.SpecifyNormals();
    cube.GetSpecifiedNormals()->CheckNormals();
    Mesh tri;
    cube.OutToTri(tri);
    tri.faceSel.SetSize(tri.getNumFaces());
    for (int i = 0; i < tri.getNumFaces(); i += 3)
        tri.faceSel.Set(i);
    return tri;
}

// A face's corner positions, map values and normal ids.
struct Corners {
    std::array<Point3, 3> p;
    std::array<Point3, 3> t;
    std::array<int, 3> n;
    bool operator==(const Corners& o) const { return p == o.p && t == o.t && n == o.n; }
};

Corners cornersOf(const Mesh& m, int fi)
{
    Corners c;
    for (int k = 0; k < 3; ++k) {
        c.p[k] = m.verts[static_cast<int>(m.faces[fi].v[k])];
        c.t[k] = m.Map(1).tv[m.Map(1).tf[fi].t[k]];
        c.n[k] = m.GetSpecifiedNormals()->Face(fi).GetNormalID(k);
    }
    return c;
}

TEST(MeshEdits, DeleteFlaggedFacesTakesMapNormalFacesAndSelectionAlong)
{
    Mesh m = cubeTriangles();
    const Mesh before = m;
    m.faces[1].flags |= FACE_WORK;
    m.faces[6].flags |= FACE_WORK;
    m.DeleteFlaggedFaces();
    ASSERT_EQ(m.getNumFaces(), 10);
    EXPECT_EQ(m.Map(1).getNumFaces(), 10);
    EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), 10);
    EXPECT_EQ(m.faceSel.GetSize(), 10);
    EXPECT_EQ(m.getNumVerts(), before.getNumVerts());
    int w = 0;
    for (int i = 0; i < before.getNumFaces(); ++i) {
        if (i == 1 || i == 6)
            continue;
        EXPECT_TRUE(cornersOf(m, w) == cornersOf(before, i)) << i;
        EXPECT_EQ(m.faceSel[w], before.faceSel[i]) << i;
        ++w;
    }
    // Nothing flagged: nothing changes.
    Mesh again = m;
    again.DeleteFlaggedFaces();
    EXPECT_TRUE(again == m);
}

TEST(MeshEdits, DeleteVertSetDeletesFacesUsingThemAndRenumbers)
{
    Mesh m = cubeTriangles();
    const Mesh before = m;
    BitArray set(m.getNumVerts() + 5); // bits beyond the vertices are ignored
    set.Set(0);
    set.Set(6);
    set.Set(m.getNumVerts() + 2);
    m.DeleteVertSet(set);
    EXPECT_EQ(m.getNumVerts(), before.getNumVerts() - 2);
    std::vector<int> kept;
    for (int i = 0; i < before.getNumFaces(); ++i) {
        bool uses = false;
        for (DWORD x : before.faces[i].v)
            uses = uses || x == 0 || x == 6;
        if (!uses)
            kept.push_back(i);
    }
    ASSERT_EQ(m.getNumFaces(), static_cast<int>(kept.size()));
    EXPECT_EQ(m.Map(1).getNumFaces(), m.getNumFaces());
    EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), m.getNumFaces());
    for (std::size_t w = 0; w < kept.size(); ++w)
        EXPECT_TRUE(cornersOf(m, static_cast<int>(w)) == cornersOf(before, kept[w])) << kept[w];
    EXPECT_LT(kept.size(), static_cast<std::size_t>(before.getNumFaces()));
}

} // namespace
