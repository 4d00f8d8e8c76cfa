// Symmetry cuts on a 2 x 2 grid of the plane (vertices v(i, j) = 3j + i; the bottom boundary runs
// 0-1-2, the left one 0-3-6; the corner 0 has a right angle).
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Symmetry/SymmetryAddCut.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Verrix::Outcome;
using Verrix::Symmetry::Add::Cut;

// Builds the grid through the importer, so that input vertex indices go through the same mapping
// as in normal use.
std::unique_ptr<Verrix::WorkMesh> grid(bool _extra_unused_vertex = false)
{
    std::vector<double> coords;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i)
            coords.insert(coords.end(), {double(i), double(j), 0.0});
    // The extra vertex gets input index 9 and appears in no triangle.
    if (_extra_unused_vertex)
        coords.insert(coords.end(), {5.0, 5.0, 0.0});
    std::vector<int> tris;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Each square is split along the diagonal from a to a + 4. For i = j = 1, a is 4 and
            // the triangles are 4-5-8 and 4-8-7.
            const int a = 3 * j + i;
            tris.insert(tris.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
        }
    Verrix::Import::TriangleMesh imp;
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE((imp.setup<double, int>(static_cast<int>(coords.size() / 3), 0, coords.data(), 8, tris.data()).ok()));
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

TEST(SymmetryCut, CommitStoresTheCutAndDropsTheCrossFieldAndMap)
{
    auto mesh = grid();
    // Both slots are filled beforehand, so finding them null after the commit shows that the
    // commit emptied them.
    mesh->cross_field_data = new Verrix::CrossField::Data(*mesh);
    mesh->map_data = new Verrix::Map::Data(*mesh);
    Cut cut(*mesh);
    EXPECT_EQ(cut.edge(0, 1), Outcome::OPERATION_INACTIVE);
    ASSERT_TRUE(cut.prepare().ok());
    // The refused second prepare must not end the first one: the edge and commit calls below still
    // succeed.
    EXPECT_EQ(cut.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
    ASSERT_TRUE(cut.edge(1, 0).ok()) << "either direction";
    ASSERT_TRUE(cut.commit().ok());
    EXPECT_EQ(cut.index(), 0);
    EXPECT_FALSE(cut.active());
    EXPECT_FALSE(mesh->locked());
    EXPECT_EQ(mesh->cross_field_data, nullptr);
    EXPECT_EQ(mesh->map_data, nullptr);
    ASSERT_NE(mesh->symmetry_data, nullptr);

    // The path yields the edges 0-1 and 1-2. As 0-1 already belongs to cut 0, the map ends with
    // two entries, not three, both pointing to cut 1, while cut 0 remains in the list without
    // edges.
    const int path[] = {0, 1, 2};
    ASSERT_TRUE(cut.prepare().ok());
    // prepare resets the index, so the 0 of the previous commit is no longer reported.
    EXPECT_EQ(cut.index(), -1);
    ASSERT_TRUE(cut.edge_path(3, path).ok());
    ASSERT_TRUE(cut.commit().ok());
    EXPECT_EQ(cut.index(), 1);
    EXPECT_EQ(mesh->symmetry_data->cuts().size(), 2u);
    EXPECT_EQ(mesh->symmetry_data->edge_cuts().size(), 2u) << "the edge 0-1 moved to the new cut";
    for (const auto& [edge, index] : mesh->symmetry_data->edge_cuts())
        EXPECT_EQ(index, 1);
}

TEST(SymmetryCut, EdgeFailuresKeepWhatWasCollected)
{
    auto mesh = grid(true);
    Cut cut(*mesh);
    ASSERT_TRUE(cut.prepare().ok());
    struct Case
    {
        int from, to;
        Outcome::ErrorIndex expected;
    };
    // Vertices 0 and 8 are opposite corners of the grid with no edge between them. The edge 1-4
    // exists but is shared by the triangles 0-1-4 and 1-5-4, so it is interior.
    for (const Case& c : {Case {0, 9, Outcome::WORK_MESH_VERTEX_INDEX_INVALID},   // unused by any triangle
                          Case {0, 10, Outcome::WORK_MESH_VERTEX_INDEX_INVALID},  // beyond the input
                          Case {-1, 0, Outcome::WORK_MESH_VERTEX_INDEX_INVALID},
                          Case {0, 8, Outcome::WORK_MESH_VERTEX_PAIR_NOT_EDGE},
                          Case {1, 4, Outcome::WORK_MESH_EDGE_NOT_ON_BOUNDARY}})
        EXPECT_EQ(cut.edge(c.from, c.to), c.expected) << c.from << "-" << c.to;
    // The first pair is valid and the second is not, so the call fails after 0-1 has been
    // collected.
    const int pairs[] = {0, 1, 0, 8};
    EXPECT_EQ(cut.edges(2, pairs), Outcome::WORK_MESH_VERTEX_PAIR_NOT_EDGE);
    EXPECT_TRUE(cut.active());
    ASSERT_TRUE(cut.commit().ok()) << "the edge 0-1 stayed collected";
    // A single stored edge shows that none of the rejected pairs got into the list.
    EXPECT_EQ(mesh->symmetry_data->edge_cuts().size(), 1u);
}

TEST(SymmetryCut, ANullArrayWithAPositiveCountFailsWith47)
{
    auto mesh = grid(true);
    Cut cut(*mesh);
    ASSERT_TRUE(cut.prepare().ok());
    // The null test runs before the loop reads the array, and the error leaves the operation
    // active, as the last check confirms.
    EXPECT_EQ(cut.edge_path(3, nullptr), Outcome::ARRAY_BEGIN_NULL);
    EXPECT_EQ(cut.edges(2, nullptr), Outcome::ARRAY_BEGIN_NULL);
    EXPECT_TRUE(cut.edge_path(0, nullptr).ok()) << "an empty path reads nothing";
    EXPECT_TRUE(cut.edges(0, nullptr).ok());
    EXPECT_TRUE(cut.active());
}

TEST(SymmetryCut, EmptyCutFailsAndCancelRestoresTheSlot)
{
    auto mesh = grid();
    Cut cut(*mesh);
    // One vertex forms no pair, so edge_path succeeds and collects nothing; the missing edges are
    // reported only at commit.
    const int single[] = {0};
    ASSERT_TRUE(cut.prepare().ok());
    EXPECT_TRUE(cut.edge_path(1, single).ok());
    EXPECT_EQ(cut.commit(), Outcome::SYMMETRY_CUT_NO_EDGES);
    EXPECT_TRUE(mesh->locked());
    cut.cancel();
    EXPECT_FALSE(mesh->locked());
    EXPECT_EQ(mesh->symmetry_data, nullptr) << "created data is deleted";

    ASSERT_TRUE(cut.prepare().ok());
    ASSERT_TRUE(cut.edge(0, 1).ok());
    ASSERT_TRUE(cut.commit().ok());
    // Kept to show by address that cancelling a later operation leaves the same data object in the
    // slot.
    const Verrix::Symmetry::Data* stored = mesh->symmetry_data;
    ASSERT_TRUE(cut.prepare().ok());
    // This edge only reaches the operation's own list. The cancel comes before add_cut could store
    // it, so the data still holds just the edge 0-1.
    ASSERT_TRUE(cut.edge(1, 2).ok());
    cut.cancel();
    EXPECT_EQ(mesh->symmetry_data, stored);
    EXPECT_EQ(stored->edge_cuts().size(), 1u) << "reused data comes back unchanged";
    EXPECT_EQ(cut.index(), -1);
}

TEST(SymmetryCut, CutVerticesAndCorners)
{
    auto mesh = grid();
    Cut cut(*mesh);
    // One cut along the bottom, one along the left side: 0 turns by a right angle inside the second.
    const int bottom[] = {0, 1, 2};
    ASSERT_TRUE(cut.prepare().ok());
    ASSERT_TRUE(cut.edge_path(3, bottom).ok());
    ASSERT_TRUE(cut.commit().ok());
    const auto& data = *mesh->symmetry_data;
    // Vertex 1 has both its boundary edges, 0-1 and 1-2, in cut 0. Vertex 0 has only 0-1 there,
    // its other edge 0-3 being free, so it is not inside the cut but counts as its end.
    EXPECT_EQ(data.vertex_cut_index(1), 0);
    EXPECT_FALSE(data.is_cut_corner(1)) << "straight boundary, total angle pi";
    EXPECT_EQ(data.vertex_cut_index(0), -1);
    EXPECT_TRUE(data.is_cut_corner(0)) << "end of the cut";
    EXPECT_TRUE(data.is_cut_corner(2));
    EXPECT_EQ(data.vertex_cut_index(4), -1) << "interior vertex";
    EXPECT_FALSE(data.is_cut_corner(4));
    // Neither 6-7 nor 7-8 is in a cut, so both lookups give -1 and the vertex is rejected before
    // any angle is summed.
    EXPECT_FALSE(data.is_cut_corner(7)) << "free boundary";

    // This path takes 0-1 away from cut 0 and adds 0-3. Vertex 0 now lies inside cut 1 and is a
    // corner by its angle alone, while vertex 1 becomes one because 0-1 is in cut 1 and 1-2 still
    // in cut 0.
    const int corner[] = {1, 0, 3};
    ASSERT_TRUE(cut.prepare().ok());
    ASSERT_TRUE(cut.edge_path(3, corner).ok());
    ASSERT_TRUE(cut.commit().ok());
    EXPECT_EQ(mesh->symmetry_data->vertex_cut_index(0), 1);
    EXPECT_TRUE(mesh->symmetry_data->is_cut_corner(0)) << "total angle pi / 2";
    EXPECT_TRUE(mesh->symmetry_data->is_cut_corner(1)) << "between two cuts";
}

} // namespace
