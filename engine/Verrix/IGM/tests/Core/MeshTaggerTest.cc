/*
 * Exercises generation-based tagging, the collection of faces and vertices enclosed by a halfedge
 * loop, and the splitting of chords inside such a loop. The loop tests start from a chosen set of
 * grid faces, let loop_around derive its boundary, and pass that loop to the function under test.
 * The expected result is therefore known from the face set or from the grid numbering. Taggers and
 * splitters are built on the same mesh that the loop indexes.
 */
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/IGM/Core/Splitter.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace IGM {
namespace {

TEST(MeshTagger, GenerationsAndOverflow)
{
    TriMesh grid = test::make_grid(1, 1);
    VertexTagger tagger(grid);
    tagger.next_generation();
    tagger.set_tag(VH(1));
    EXPECT_EQ(tagger.get_tag(VH(1)), 1u);
    EXPECT_EQ(tagger.get_tag(VH(2)), 0u);
    tagger.next_generation();
    EXPECT_EQ(tagger.get_tag(VH(1)), 0u); // an older generation never reads as tagged

    // The base is 0xfffffffd here, so the next generation no longer fits in 32 bits. The counter
    // must restart at 0, and the mark just set on vertex 2 must not survive the restart.
    tagger.set_base(0xffffffffu - 2u);
    tagger.set_tag(VH(2));
    testing::internal::CaptureStderr();
    tagger.next_generation();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tagging Overflow occured...\n");
    EXPECT_EQ(tagger.base(), 0u);
    for (VH v : grid.vertices())
        EXPECT_EQ(tagger.get_tag(v), 0u);
}

// The halfedges of the boundary loop of a set of faces, in loop order (counter-clockwise around it).
std::vector<int> loop_around(const TriMesh& _m, const std::set<int>& _faces)
{
    std::vector<int> loop;
    // The set must not be empty, or no start is found. One loop is returned, so the faces should
    // form a single patch without holes. Beyond the mesh border the face index is -1, which is
    // never in the set and so counts as outside.
    HH start;
    for (int f : _faces)
        for (HH h : _m.fh_range(FH(f)))
            if (!_faces.count(_m.face_handle(_m.opposite_halfedge_handle(h)).idx()))
                start = h;
    HH h = start;
    do {
        loop.push_back(h.idx());
        HH n = _m.next_halfedge_handle(h);
        // Turns around the end vertex of h through faces of the set until the edge has an outside
        // face across it. That edge continues the boundary.
        while (_faces.count(_m.face_handle(_m.opposite_halfedge_handle(n)).idx()))
            n = _m.next_halfedge_handle(_m.opposite_halfedge_handle(n));
        h = n;
    } while (h != start);
    return loop;
}

TEST(LoopRegions, FacesAndVerticesInsideALoop)
{
    TriMesh grid = test::make_grid(4, 4);
    // The 2 x 2 block of squares around vertex (2, 2): eight faces.
    std::set<int> block;
    for (int j = 1; j < 3; ++j)
        for (int i = 1; i < 3; ++i) {
            // Square (i, j) owns faces 2 * (4j + i) and the one after it, so square (1, 1) gives
            // 10 and 11.
            block.insert(2 * (j * 4 + i));
            block.insert(2 * (j * 4 + i) + 1);
        }
    const std::vector<int> loop = loop_around(grid, block);
    ASSERT_EQ(loop.size(), 8u);

    HalfedgeTagger htagger(grid);
    FaceTagger ftagger(grid);
    std::vector<int> faces;
    faces_inside_halfedge_loop(grid, loop, htagger, ftagger, faces);
    EXPECT_EQ(std::set<int>(faces.begin(), faces.end()), block);

    VertexTagger vtagger(grid);
    std::vector<int> vertices;
    vertices_inside_halfedge_loop(grid, loop, vtagger, vertices);
    EXPECT_EQ(vertices, std::vector<int> {12}); // the centre (2, 2)

    // The vector still holds 12 from the call before, so this also checks that old output is
    // cleared.
    vertices_inside_halfedge_loop(grid, {}, vtagger, vertices);
    EXPECT_TRUE(vertices.empty());
    std::vector<int> broken = loop;
    // Swapped entries no longer join end to start, which must be reported as an error.
    std::swap(broken[2], broken[5]);
    EXPECT_THROW(vertices_inside_halfedge_loop(grid, broken, vtagger, vertices), Error);
}

TEST(LoopRegions, ChordSplitting)
{
    struct Case
    {
        std::set<int> faces;
        size_t new_vertices;
        const char* what;
    };
    const Case cases[] = {
        {{0}, 1, "a single triangle is split at its barycentre"},
        {{0, 1}, 1, "a quad of two triangles gets its diagonal split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Splitting changes the mesh, so each case gets a new grid.
        TriMesh grid = test::make_grid(2, 2);
        const std::vector<int> loop = loop_around(grid, c.faces);
        const size_t before = grid.n_vertices();
        VertexTagger tagger(grid);
        BasicSplitter splitter(grid);
        split_loop_chords(loop, tagger, splitter);
        EXPECT_EQ(grid.n_vertices(), before + c.new_vertices);
    }
    // A fan around an interior vertex needs no split.
    TriMesh grid = test::make_grid(2, 2);
    // Every inner edge of the fan ends at the centre, vertex 4, so none joins two loop vertices
    // and the count stays at 9.
    std::set<int> fan;
    for (FH f : grid.vf_range(VH(4)))
        fan.insert(f.idx());
    const std::vector<int> loop = loop_around(grid, fan);
    VertexTagger tagger(grid);
    BasicSplitter splitter(grid);
    split_loop_chords(loop, tagger, splitter);
    EXPECT_EQ(grid.n_vertices(), 9u);
}

} // namespace
} // namespace IGM
