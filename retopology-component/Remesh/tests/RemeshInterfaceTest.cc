// The processed input of RemeshInterface: triangulation and fans, smoothing-group rebuild, mean edge
// length, constrained-edge views and copies; and the input view for the mesh-repair library.
#include "PFKInputMeshInterface.h"
#include "RemeshInterface.h"
#include "RemeshFixtures.h"

#include <gtest/gtest.h>

#include <set>

using remesh_fixtures::findEdge;

using remesh_fixtures::ExpectFansAreComplete;

TEST(RemeshInterface, OneQuadGivesTwoTrianglesAndItsFans)
{
    MNMesh quad = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    RemeshInterface ri;
    ri.SetInputMesh(&quad, nullptr, 0x10000, 0, true, true);
    EXPECT_EQ(ri.GetInputTriangleCount(), 2);
    // Face j owns the triangles from offsets[j] up to, but not including, offsets[j + 1]; the last
    // entry is the total.
    EXPECT_EQ(ri.GetFaceTriangleOffsets().Vector(), (std::vector<int>{0, 2}));
    EXPECT_EQ(ri.GetTriangleFaces().Vector(), (std::vector<int>{0, 0}));
    // Either diagonal is a valid cut, so the test counts corners instead of naming them: the two
    // on the diagonal touch both triangles, the other two touch one.
    int two = 0, one = 0;
    for (int c = 0; c < 4; ++c) {
        two += ri.GetCornerTriangles(0, c).size() == 2;
        one += ri.GetCornerTriangles(0, c).size() == 1;
    }
    EXPECT_EQ(two, 2);
    EXPECT_EQ(one, 2);
    ExpectFansAreComplete(ri, quad);
    // The four sides have length 1. Counting the diagonal as well would give (4 + 1.414) / 5,
    // about 1.08.
    EXPECT_FLOAT_EQ(ri.GetInputLengthScale(), 1.0f);
    EXPECT_EQ(ri.GetInputMeshOptions(), 0x10000u);
}

TEST(RemeshInterface, TrianglesOnlyKeepTheirCorners)
{
    MNMesh two = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    RemeshInterface ri;
    ri.SetInputMesh(&two, nullptr, 0, 0, false, false);
    EXPECT_EQ(ri.GetTriangleFaces().Vector(), (std::vector<int>{0, 1}));
    // These are corner numbers within the face, not mesh vertices: the second face uses vertices
    // 0, 2, 3 and still reads 0, 1, 2.
    EXPECT_EQ(ri.GetTriangleCorners().Vector(), (std::vector<int>{0, 1, 2, 0, 1, 2}));
    // Every side of these triangles is a side of its face, so none carries the -1 that marks a
    // diagonal inside a polygon.
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ri.GetTriangleSides()[3 * t + k], k);
}

TEST(RemeshInterface, RebuiltGroupsOfACubeDifferAtSharedVertices)
{
    MNMesh cube = remesh_fixtures::cube();
    // One bit per face leaves no bit shared across an edge, so every edge of the cube starts out
    // hard.
    for (int j = 0; j < 6; ++j)
        cube.f[j].smGroup = 1u << j;
    RemeshInterface ri;
    // The groups are rebuilt in the host mesh itself, which is why the checks below read the cube
    // and not the interface.
    ri.SetInputMesh(&cube, nullptr, 0, 0, true, true);
    for (int j = 0; j < 6; ++j) {
        const DWORD g = cube.f[j].smGroup;
        // g & (g - 1) clears the lowest set bit, so it is zero only for a single bit: 4 & 3 is 0,
        // but 6 & 5 is 4.
        EXPECT_TRUE(g != 0 && (g & (g - 1)) == 0) << j;
    }
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b) {
            // Touching at one vertex is enough to require different groups. On a cube only the
            // three pairs of opposite faces do not touch, and those may share a group.
            bool touch = false;
            for (int k = 0; k < 4; ++k)
                touch |= cube.f[b].VertIndex(cube.f[a].vtx[k]) >= 0;
            if (touch) {
                EXPECT_NE(cube.f[a].smGroup, cube.f[b].smGroup) << a << " " << b;
            }
        }
}

TEST(RemeshInterface, RebuiltGroupsOfBandsWithLongBordersAlternate)
{
    // Six bands of two columns, 300 rows long, in groups 4, 8, 4, 8, ...: every band border is hard and
    // runs through 301 vertices, each met from both sides of many chunks. Each band gets the lowest bit
    // its lower neighbour does not use: 1, 2, 1, 2, ...
    const int columns = 12, rows = 300, width = 2;
    MNMesh bands = remesh_fixtures::grid(columns, rows);
    // Column 3 is in band 1, an odd one, and gets 4 << 1 = 8; column 5 is in band 2 and gets 4.
    for (int j = 0; j < bands.FNum(); ++j)
        bands.f[j].smGroup = 4u << ((j % columns) / width % 2);
    RemeshInterface ri;
    ri.SetInputMesh(&bands, nullptr, 0, 0, true, true);
    // The same band parity picks the expected bit, now counted from 1. ASSERT stops at the first
    // of 3600 faces that differs.
    for (int j = 0; j < bands.FNum(); ++j)
        ASSERT_EQ(bands.f[j].smGroup, 1u << ((j % columns) / width % 2)) << j;
}

TEST(RemeshInterface, RebuiltGroupsOfSmoothAndUngroupedMeshes)
{
    MNMesh cube = remesh_fixtures::cube();
    // 5 is two bits, shared by all faces. The cube is one smooth region, and the rebuild reduces
    // it to the lowest single bit.
    for (int j = 0; j < 6; ++j)
        cube.f[j].smGroup = 5;
    RemeshInterface ri;
    ri.SetInputMesh(&cube, nullptr, 0, 0, true, false);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(cube.f[j].smGroup, 1u);

    // The call above has written new groups into the cube, so they must be cleared again before
    // the ungrouped case.
    for (int j = 0; j < 6; ++j)
        cube.f[j].smGroup = 0;
    // With no groups at all, the last argument decides: true treats the mesh as one smooth region,
    // false, further down, makes every edge hard.
    ri.SetInputMesh(&cube, nullptr, 0, 0, true, true);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(cube.f[j].smGroup, 1u);

    for (int j = 0; j < 6; ++j)
        cube.f[j].smGroup = 0;
    ri.SetInputMesh(&cube, nullptr, 0, 0, true, false);
    // The cube is closed, so both faces of an edge exist and f2 needs no check here.
    for (int x = 0; x < cube.ENum(); ++x)
        EXPECT_EQ(cube.f[cube.e[x].f1].smGroup & cube.f[cube.e[x].f2].smGroup, 0u);
}

TEST(RemeshInterface, CreaseEndingInsideARegionStaysHard)
{
    MNMesh grid = remesh_fixtures::grid(4, 3);
    // One common group makes every edge smooth, so any hard edge in the result comes from the
    // flags set below.
    for (int j = 0; j < grid.FNum(); ++j)
        grid.f[j].smGroup = 1;
    // A crease from the border into the middle: edges 1-6 and 6-11 (between columns 0 and 1, rows 0 and 1).
    const int creaseA = findEdge(grid, 1, 6), creaseB = findEdge(grid, 6, 11);
    // Vertices 1, 6 and 11 lie at x = 1 and y = 0, 1, 2. The grid goes on to y = 3, so the crease
    // stops at an inner vertex and the faces on its two sides stay connected around that end.
    grid.e[creaseA].flags |= 0x8;
    grid.e[creaseB].flags |= 0x8;
    RemeshInterface ri;
    // 0x8 is passed as the mask of edge flags that count as hard, and it matches the flag on the
    // two crease edges.
    ri.SetInputMesh(&grid, nullptr, 0, 0x8, true, true);
    for (int x = 0; x < grid.ENum(); ++x) {
        const MNEdge& e = grid.e[x];
        if (e.f2 < 0)
            continue;
        // Hard means that the two faces have no bit in common. One group per connected region
        // could not express this crease, as both its sides belong to the same region.
        const bool hard = (grid.f[e.f1].smGroup & grid.f[e.f2].smGroup) == 0;
        EXPECT_EQ(hard, x == creaseA || x == creaseB) << x;
    }
}

TEST(RemeshInterface, ConstrainedEdgeViewsAndCopies)
{
    RemeshInterface empty;
    const int* arrays[7];
    int counts[7];
    // Before any input is set, all seven lists must still be filled in, as null with a count of 0.
    empty.GetConstrainedEdgeLists(arrays, counts, 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(arrays[i], nullptr);
        EXPECT_EQ(counts[i], 0);
    }

    MNMesh grid = remesh_fixtures::grid(3, 2);
    grid.InitMap(1);
    grid.e[findEdge(grid, 1, 5)].flags |= 0x10000;
    RemeshInterface ri;
    ri.SetInputMesh(&grid, nullptr, 0x10000, 0, true, true);
    ri.GetConstrainedEdgeLists(arrays, counts, -1);
    EXPECT_EQ(counts[2], 0);
    // The open border of a 3 by 2 grid has 2 * (3 + 2) = 10 edges.
    EXPECT_EQ(counts[5], 10);
    // The single edge flagged above matches the 0x10000 mask given to SetInputMesh.
    EXPECT_EQ(counts[6], 1);

    RemeshInterface copy(ri);
    // There is one offset per vertex plus a closing total: 12 + 1 for this grid.
    EXPECT_EQ(copy.GetVertexCornerOffsets().Count(), grid.VNum() + 1);
    EXPECT_EQ(copy.GetVertexCornerOffsets().Vector(), ri.GetVertexCornerOffsets().Vector());
    EXPECT_EQ(copy.GetVertexCorners().Vector(), ri.GetVertexCorners().Vector());
    EXPECT_EQ(copy.GetTriangleCorners().Vector(), ri.GetTriangleCorners().Vector());
    for (int j = 0; j < grid.FNum(); ++j)
        for (int c = 0; c < grid.f[j].deg; ++c) {
            const std::span<const int> a = copy.GetCornerTriangles(j, c), b = ri.GetCornerTriangles(j, c);
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "face " << j << " corner " << c;
        }
    // The copy has its own tables but refers to the same host mesh, so that mesh must outlive both
    // objects.
    EXPECT_EQ(copy.GetInputMesh(), &grid);
    const int* copyArrays[7];
    int copyCounts[7];
    copy.GetConstrainedEdgeLists(copyArrays, copyCounts, 1);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(copyCounts[i], i == 2 ? 0 : counts[i]) << i;

    // A null input forgets the earlier one.
    copy.SetInputMesh(nullptr, nullptr, 0x10000, 0, true, true);
    EXPECT_EQ(copy.GetInputTriangleCount(), 0);
    EXPECT_EQ(copy.GetInputLengthScale(), 0.0f);
    copy.GetConstrainedEdgeLists(copyArrays, copyCounts, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(copyCounts[i], 0);
}

TEST(PFKInputMeshInterface, GroupsFollowConstrainedLoopsNotDanglingEdges)
{
    MNMesh grid = remesh_fixtures::grid(3, 3);
    RemeshInterface ri;
    ri.SetInputMesh(&grid, nullptr, 0, 0, false, false);
    // The view is given pointers to the interface's tables and to the grid, so keep both alive
    // while it is in use.
    PFKInputMeshInterface view(&ri.GetTriangleFaces(), &ri.GetTriangleCorners(), &grid);
    EXPECT_EQ(view.get_format_version(), 1);
    EXPECT_EQ(view.get_vertex_count(), 16);
    ASSERT_EQ(view.get_triangle_count(), 18);
    for (int t = 0; t < 18; ++t)
        EXPECT_EQ(view.get_triangle_group(t), 0);
    // A quad's two triangles show its four corners.
    std::set<int> shown;
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c)
            shown.insert(view.get_triangle_vertex(t, c));
    EXPECT_EQ(shown, (std::set<int>{0, 1, 5, 4}));
    float p[3];
    view.get_vertex(5, p);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 1.0f);

    // Face 4 is the middle quad. Its four edges form a closed loop that cuts it off from the other
    // eight faces.
    const int loop[4] = {grid.f[4].edg[0], grid.f[4].edg[1], grid.f[4].edg[2], grid.f[4].edg[3]};
    // Edge 1-5 parts two faces that remain connected by another way round, so it makes no new
    // group. -4 and 999 are no edges of this grid, which has 24, and must be ignored.
    const int dangling[3] = {findEdge(grid, 1, 5), -4, 999};
    const int* arrays[2] = {loop, dangling};
    const int lengths[2] = {4, 3};
    view.SetConstrainedEdges(arrays, lengths, 2);
    // Triangle 0 lies outside the loop, so the outer region is group 0 and the middle quad is
    // group 1.
    for (int t = 0; t < 18; ++t)
        EXPECT_EQ(view.get_triangle_group(t), ri.GetTriangleFaces()[t] == 4 ? 1 : 0) << t;
    // A new call replaces the earlier edges. If it added to them, the middle quad would still be
    // group 1.
    view.SetConstrainedEdges(arrays + 1, lengths + 1, 1);
    for (int t = 0; t < 18; ++t)
        EXPECT_EQ(view.get_triangle_group(t), 0);
    // Valid triangles are 0 to 17, so 18 is the first index past the end.
    EXPECT_THROW(view.get_triangle_group(18), ZendaSDK::Util::TabOutOfRangeException);
    EXPECT_THROW(view.get_triangle_vertex(18, 0), ZendaSDK::Util::TabOutOfRangeException);
}

TEST(PFKInputMeshInterface, DisconnectedShellsAndPolygons)
{
    // The pentagon comes first and gives triangles 0 to 2, the quad gives 3 and 4. They share no
    // vertex, so they form two groups without any constrained edge.
    MNMesh mesh = remesh_fixtures::make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {7, 1, 0}, {6, 2, 0}, {5, 1, 0}},
                                        {{4, 5, 6, 7, 8}, {0, 1, 2, 3}});
    RemeshInterface ri;
    ri.SetInputMesh(&mesh, nullptr, 0, 0, false, false);
    PFKInputMeshInterface view(&ri.GetTriangleFaces(), &ri.GetTriangleCorners(), &mesh);
    ASSERT_EQ(view.get_triangle_count(), 5);
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(view.get_triangle_group(t), t < 3 ? 0 : 1);
    ExpectFansAreComplete(ri, mesh);
}
