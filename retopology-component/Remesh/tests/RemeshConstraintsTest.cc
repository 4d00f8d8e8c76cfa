// Constrained edges and face groups on small fixtures: corner lists, the seven lists, map channels,
// guide curves, face groups, flag matching and smoothing-group splitting.
#include "RemeshHelpers.h"
#include "RemeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace RemeshHelpers;
using remesh_fixtures::findEdge;

namespace {

// Checks the constraint helpers on tiny meshes whose edges and groups can be counted by hand. A
// test makes a fixture, changes its groups, materials, maps, normals or flags, runs a helper and
// compares the result with the edges or faces it expects. Lists bundles the two building steps;
// the corner lists come first, because the edge lists are built from them. Many tests use fixed
// indices, which rely on grids being numbered row by row: grid(4, 1) has vertices 0 to 4 in its
// first row and 5 to 9 in its second.
struct Lists {
    Tab<int> lists[NumConstraintSources];
    Tab<int> mapOffsets, corners, offsets;

    void build(const MNMesh& mesh, const LinearShape* curves = nullptr, DWORD edgeFlags = 0,
               bool markDifferent = false, bool ignoreUngrouped = false)
    {
        BuildVertexFaceCornersLists(corners, offsets, mesh);
        BuildConstrainedEdgeLists(lists, mapOffsets, corners, offsets, mesh, curves, edgeFlags, markDifferent,
                                  ignoreUngrouped);
    }
    // A set hides order and repeats, so a test that must rule out an edge listed twice also
    // compares the raw Count().
    std::set<int> set(int i) const { return {lists[i].begin(), lists[i].end()}; }
};

std::set<int> allEdges(const MNMesh& m)
{
    std::set<int> s;
    for (int x = 0; x < m.ENum(); ++x)
        s.insert(x);
    return s;
}

} // namespace

TEST(RemeshConstraints, CornerListsRunParallelToTheFaceLists)
{
    // The cube is closed and the grid has a border, so vertices with a full ring of faces and
    // vertices on open edges are both covered.
    for (MNMesh mesh : {remesh_fixtures::cube(), remesh_fixtures::grid(3, 2)}) {
        Tab<int> corners, offsets;
        BuildVertexFaceCornersLists(corners, offsets, mesh);
        ASSERT_EQ(offsets.Count(), mesh.VNum() + 1);
        for (int v = 0; v < mesh.VNum(); ++v) {
            ASSERT_EQ(offsets[v + 1] - offsets[v], mesh.vfac[v].Count());
            for (int l = 0; l < mesh.vfac[v].Count(); ++l) {
                // Entry l of a vertex's range belongs to face vfac[v][l] and gives the corner at
                // which that face holds the vertex. A negative entry would mean a missing corner.
                const int k = corners[offsets[v] + l];
                ASSERT_GE(k, 0);
                EXPECT_EQ(mesh.f[mesh.vfac[v][l]].vtx[k], v);
            }
        }
    }
    // A dead vertex has an empty range.
    MNMesh cube = remesh_fixtures::cube();
    cube.v[3].SetFlag(MN_DEAD);
    Tab<int> corners, offsets;
    BuildVertexFaceCornersLists(corners, offsets, cube);
    EXPECT_EQ(offsets[4] - offsets[3], 0);
}

TEST(RemeshConstraints, CubeGroupsAndMaterials)
{
    MNMesh cube = remesh_fixtures::cube();
    for (int j = 0; j < 6; ++j) {
        cube.f[j].material = 1;
        cube.f[j].smGroup = 1;
    }
    Lists l;
    l.build(cube);
    // With one group and one material everywhere and no open edges, the cube leaves these lists
    // empty.
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_EQ(l.lists[i].Count(), 0) << i;
    // Each face gets a bit of its own, from 1 to 32, so no two neighbours share a group and all 12
    // edges are listed. The count next to the set shows that none is listed twice.
    for (int j = 0; j < 6; ++j)
        cube.f[j].smGroup = 1u << j;
    l.build(cube);
    EXPECT_EQ(l.set(SmoothingGroupEdges), allEdges(cube));
    EXPECT_EQ(l.lists[SmoothingGroupEdges].Count(), 12);

    // Materials: the top face differs; its four edges.
    cube.f[1].material = 2;
    l.build(cube);
    std::set<int> top;
    for (int k = 0; k < 4; ++k)
        top.insert(cube.f[1].edg[k]);
    EXPECT_EQ(l.set(MaterialIdEdges), top);
}

TEST(RemeshConstraints, SmoothingGroupRuleTable)
{
    // An edge is expected when its faces share no group bit, as with 1 and 2. markDifferent also
    // takes masks that overlap but are not equal: 3 and 1 share bit 1, yet the edge is listed.
    // ignoreUngrouped drops the edge only if both masks are 0, so 0 and 4 still count.
    struct Case {
        DWORD g1, g2;
        bool markDifferent, ignoreUngrouped, expected;
    };
    const Case cases[] = {
        {0, 0, false, true, false}, {0, 0, false, false, true}, {1, 2, false, false, true},
        {3, 1, false, false, false}, {3, 1, true, false, true},  {0, 4, false, true, true},
        {5, 5, true, true, false},
    };
    MNMesh two = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    // The diagonal is the only edge with two faces, so it alone shows the group rule.
    const int diagonal = findEdge(two, 0, 2);
    for (const Case& c : cases) {
        two.f[0].smGroup = c.g1;
        two.f[1].smGroup = c.g2;
        Lists l;
        l.build(two, nullptr, 0, c.markDifferent, c.ignoreUngrouped);
        EXPECT_EQ(l.set(SmoothingGroupEdges).count(diagonal) == 1, c.expected) << c.g1 << " " << c.g2;
        // The four outer edges are open whatever the groups are.
        EXPECT_EQ(l.lists[OpenEdges].Count(), 4);
    }
}

TEST(RemeshConstraints, UVSeamOfOneChannelAndFlaggedEdges)
{
    MNMesh grid = remesh_fixtures::grid(4, 1);
    grid.InitMap(1);
    // Split the map of channel 1 along the edge x = 2: faces 2 and 3 get their own copies of its map vertices.
    MNMap* map = grid.M(1);
    // The test expects the map to number its vertices as the mesh does, so 2 and 7 are the two
    // ends of the split edge and the copies become base and base + 1.
    const int base = map->VNum();
    map->setNumVerts(base + 2);
    for (int j : {2, 3}) {
        MNMapFace* mf = map->F(j);
        for (int k = 0; k < mf->deg; ++k) {
            if (mf->tv[k] == 2)
                mf->tv[k] = base;
            else if (mf->tv[k] == 7)
                mf->tv[k] = base + 1;
        }
    }
    const int seam = findEdge(grid, 2, 7);
    const int flagged = findEdge(grid, 0, 1);
    grid.e[flagged].flags |= 0x10000;
    Lists l;
    l.build(grid, nullptr, 0x10000);
    // The seams of all channels share one list, and channel c owns the entries from mapOffsets[c]
    // up to mapOffsets[c + 1]; hence one offset more than there are channels.
    ASSERT_EQ(l.mapOffsets.Count(), grid.MNum() + 1);
    EXPECT_EQ(l.mapOffsets[2] - l.mapOffsets[1], 1);
    EXPECT_EQ(l.lists[UVSeamEdges][l.mapOffsets[1]], seam);
    EXPECT_EQ(l.set(FlaggedEdges), std::set<int>{flagged});

    const bool all[7] = {true, true, true, true, true, true, true};
    const int* arrays[7];
    int counts[7];
    GetConstrainedEdgeArrays(arrays, counts, l.lists, l.mapOffsets, all, grid, 1);
    ASSERT_EQ(counts[UVSeamEdges], 1);
    EXPECT_EQ(arrays[UVSeamEdges][0], seam);
    // The border of the 4 by 1 grid has 4 + 4 + 1 + 1 = 10 edges.
    EXPECT_EQ(counts[OpenEdges], 10);
    // Channels with no seam to offer, a negative number among them, give a count of 0 and a null
    // pointer.
    for (int channel : {0, 2, -1}) {
        GetConstrainedEdgeArrays(arrays, counts, l.lists, l.mapOffsets, all, grid, channel);
        EXPECT_EQ(counts[UVSeamEdges], 0) << channel;
        EXPECT_EQ(arrays[UVSeamEdges], nullptr);
    }
    // Only entry 5, the open edges, is switched off, so the 10 edges found above are no longer
    // handed out.
    bool some[7] = {true, true, true, true, true, false, true};
    GetConstrainedEdgeArrays(arrays, counts, l.lists, l.mapOffsets, some, grid, 1);
    EXPECT_EQ(counts[OpenEdges], 0);
    EXPECT_EQ(arrays[OpenEdges], nullptr);
}

TEST(RemeshConstraints, SpecifiedNormalSeams)
{
    MNMesh grid = remesh_fixtures::grid(2, 1);
    grid.SpecifyNormals();
    MNNormalSpec* normals = grid.GetSpecifiedNormals();
    normals->SetNumFaces(2);
    // Ids 0 to 5 are the six vertices' own indices. Face 1 uses 6 + 0 = 6 at vertex 1 and 6 + 1 =
    // 7 at vertex 4, which makes eight.
    normals->SetNumNormals(8);
    for (int j = 0; j < 2; ++j) {
        normals->Face(j).SetDegree(4);
        for (int k = 0; k < 4; ++k) {
            int v = grid.f[j].vtx[k];
            // Face 1 has its own normals at the shared vertices 1 and 4: a hard seam between the faces.
            normals->Face(j).SetNormalID(k, (j == 1 && (v == 1 || v == 4)) ? 6 + (v == 4) : v);
        }
    }
    Lists l;
    l.build(grid);
    EXPECT_EQ(l.set(SpecifiedNormalEdges), std::set<int>{findEdge(grid, 1, 4)});
}

TEST(RemeshConstraints, MissingCornerCountsAsSeam)
{
    MNMesh grid = remesh_fixtures::grid(2, 1);
    grid.InitMap(1);
    // Separate tables are used here in place of Lists::build, so that the corners can be
    // overwritten between the two steps.
    Tab<int> lists[7], mapOffsets, corners, offsets;
    BuildVertexFaceCornersLists(corners, offsets, grid);
    // The map itself has no split, so a seam at edge 1-4 can only come from the missing corners.
    for (int i = 0; i < corners.Count(); ++i)
        corners[i] = -1;
    BuildConstrainedEdgeLists(lists, mapOffsets, corners, offsets, grid, nullptr, 0, false, false);
    const int inner = findEdge(grid, 1, 4);
    // Looks at the range of channel 1 alone. The open edges must stay out of it, although their
    // corners are missing too.
    EXPECT_EQ(std::set<int>(lists[UVSeamEdges].begin() + mapOffsets[1], lists[UVSeamEdges].begin() + mapOffsets[2]),
              std::set<int>{inner});
}

TEST(RemeshConstraints, VerticesOnCurves)
{
    MNMesh grid = remesh_fixtures::grid(10, 1);
    // A vertex 0.01 beside a segment of length 10, and one exactly at a segment end.
    grid.P(5) = Point3(5.0f, 0.01f, 0.0f);
    LinearShape shape;
    shape.shape.SetNumLines(1);
    PolyLine& line = shape.shape.lines[0];
    line.SetNumPts(2);
    line.pts[0].p = Point3(0, 0, 0);
    line.pts[1].p = Point3(10, 0, 0);
    Tab<std::uint8_t> onCurve;
    // Vertex 4 lies inside the segment and counts like the two ends. Vertex 5 shows that 0.01 is
    // already too far for this length, and vertex 11 lies in the second row at (0, 1).
    FindMeshVerticesOnCurve(onCurve, grid, &shape);
    EXPECT_TRUE(onCurve[0]);
    EXPECT_TRUE(onCurve[10]);
    EXPECT_TRUE(onCurve[4]);
    EXPECT_FALSE(onCurve[5]);
    EXPECT_FALSE(onCurve[11]);
    // A null shape must also clear the marks left by the call before.
    FindMeshVerticesOnCurve(onCurve, grid, nullptr);
    EXPECT_EQ(std::count(onCurve.begin(), onCurve.end(), 1), 0);

    // Four points, four segments: the last runs back from the fourth point to the first.
    MNMesh square = remesh_fixtures::grid(2, 2);
    line.SetNumPts(4);
    line.pts[0].p = Point3(0, 0, 0);
    line.pts[1].p = Point3(2, 0, 0);
    line.pts[2].p = Point3(2, 2, 0);
    line.pts[3].p = Point3(0, 2, 0);
    // Left open, four points would give only three segments, and the side from (0, 2) to (0, 0)
    // would be missing.
    line.Close();
    ASSERT_EQ(line.Segments(), 4);
    FindMeshVerticesOnCurve(onCurve, square, &shape);
    EXPECT_TRUE(onCurve[3]); // (0, 1) lies on the closing segment
    EXPECT_FALSE(onCurve[4]);
    Lists l;
    l.build(square, &shape);
    // The square has 12 edges. The 4 inner ones all end at the centre vertex 4, which is off the
    // curve, so the 8 border edges remain.
    EXPECT_EQ(l.lists[CurveEdges].Count(), 8);
}

TEST(RemeshConstraints, FlagMatchingEdgesAlsoAcrossCorners)
{
    MNMesh source = remesh_fixtures::grid(2, 2);
    const int a = findEdge(source, 0, 1), b = findEdge(source, 1, 4);
    source.e[a].flags |= 0x4;
    source.e[b].flags |= 0x4;
    Tab<int> listed;
    TBInsertAt(listed, a);
    TBInsertAt(listed, b);
    // The target has a triangle 0-1-4 whose edge 0-4 cuts the corner between the two flagged edges.
    MNMesh target = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    // Flagged in advance on an edge with no listed counterpart. The expected set leaves it out, so
    // the call has to clear the flag where nothing matches.
    target.e[findEdge(target, 2, 3)].flags |= 0x4;
    // Source vertex 4 lies at (1, 1), where the target has vertex 2, so source edge 1-4 has to be
    // found as target edge 1-2: equal indices are not enough.
    FlagMatchingEdges(target, 0x4, listed, source, true);
    std::set<int> flagged;
    for (int x = 0; x < target.ENum(); ++x)
        if (target.e[x].flags & 0x4)
            flagged.insert(x);
    EXPECT_EQ(flagged, (std::set<int>{findEdge(target, 0, 1), findEdge(target, 1, 2), findEdge(target, 0, 2)}));

    // edgeFlags 0 changes nothing.
    MNMesh before = target;
    FlagMatchingEdges(target, 0, listed, source, true);
    EXPECT_TRUE(before == target);
}

TEST(RemeshConstraints, FaceGroupsByFloodFill)
{
    MNMesh grid = remesh_fixtures::grid(3, 3);
    BitArray marked(grid.ENum());
    // A closed loop around the middle face splits it off; an edge ending inside a region splits nothing.
    for (int k = 0; k < 4; ++k)
        marked.Set(grid.f[4].edg[k]);
    // This edge lies between faces 0 and 1 and cuts the ring around the middle face just once.
    // Face 1 is still reached from face 0 the other way round, through 3, 6, 7, 8, 5 and 2.
    marked.Set(findEdge(grid, 1, 5));
    Tab<int> groups, border, offsets;
    BuildMeshSubdomains(groups, border, offsets, marked, grid);
    EXPECT_EQ(groups[0], 0);
    EXPECT_EQ(groups[4], 1);
    for (int j : {1, 2, 3, 5, 6, 7, 8})
        EXPECT_EQ(groups[j], 0) << j;
    // Two groups give three offsets; group g owns the border entries from offsets[g] up to
    // offsets[g + 1].
    ASSERT_EQ(offsets.Count(), 3);
    EXPECT_EQ(offsets[2] - offsets[1], 4);
    // Group 0: 8 open edges, the loop's 4 edges, the dangling edge from both sides.
    EXPECT_EQ(offsets[1] - offsets[0], 12 + 4 + 2);
}

TEST(RemeshConstraints, SplitSmoothingGroupsOnAStrip)
{
    MNMesh strip = remesh_fixtures::grid(3, 1);
    for (int j = 0; j < 3; ++j)
        strip.f[j].smGroup = 1;
    const int listed = findEdge(strip, 1, 5); // between faces 0 and 1
    Tab<int> edges;
    TBInsertAt(edges, listed);
    SplitSmoothingGroupsAlongEdges(strip, edges);
    EXPECT_EQ(strip.f[0].smGroup & strip.f[1].smGroup, 0u);
    // Simply removing all groups from face 1 would pass the check before this one; here it must
    // still be smooth with face 2.
    EXPECT_NE(strip.f[1].smGroup & strip.f[2].smGroup, 0u);

    // On a wider grid both faces of the edge keep smooth with their other neighbours.
    MNMesh grid = remesh_fixtures::grid(4, 3);
    for (int j = 0; j < grid.FNum(); ++j)
        grid.f[j].smGroup = 1;
    const int middle = findEdge(grid, 7, 12); // between faces 5 and 6
    // The old entry is an edge index of the strip and would name an unrelated edge in this grid.
    edges.ZeroCount();
    TBInsertAt(edges, middle);
    SplitSmoothingGroupsAlongEdges(grid, edges);
    EXPECT_EQ(grid.f[5].smGroup & grid.f[6].smGroup, 0u);
    // Faces 5 and 6 must part while all other neighbours stay smooth with each other. As every
    // face started with group 1 alone, some faces need further group bits for this.
    for (int x = 0; x < grid.ENum(); ++x) {
        const MNEdge& e = grid.e[x];
        // Open edges are skipped because they have no second face to compare.
        if (x == middle || e.f2 < 0)
            continue;
        EXPECT_NE(grid.f[e.f1].smGroup & grid.f[e.f2].smGroup, 0u) << x;
    }
}
