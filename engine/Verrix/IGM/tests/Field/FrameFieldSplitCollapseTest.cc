/*
 * The splitter and collapser of FrameField are run on a small flat grid to check that the field
 * follows changes of the mesh. Each wraps a basic operator that is built first, on the same mesh,
 * and passed in. For a collapse, is_collapse_ok is asked first, then collapse changes mesh and
 * field, and undo takes back the latest one. Snapshots of connectivity, status and field values
 * are compared exactly, so undo has to bring back the saved values and not merely close ones.
 */
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Test/Options.hh"

#include "HierarchyFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

namespace IGM {
namespace {

// A 4 x 4 grid (vertex (i, j) = 5 j + i) with a flat field and a straight feature line along row 2.
struct FlatGrid
{
    // The mesh must stay declared before the field, because members are initialised in the order
    // of declaration and the field is built from the mesh.
    TriMesh mesh = test::make_grid(4, 4);
    FrameField ff {mesh};
    explicit FlatGrid(bool _feature_line = true)
    {
        if (_feature_line)
            for (int i = 0; i < 4; ++i)
                feature(10 + i, 11 + i);
        test::flat_field(mesh, ff);
    }
    // Both this and h below expect vertices joined by an edge. In the numbering used here, 12 is
    // (2, 2), with 11 and 13 beside it in the row and 7 and 17 in the rows next to it.
    void feature(int _a, int _b) { mesh.status(mesh.edge_handle(mesh.find_halfedge(VH(_a), VH(_b)))).set_feature(true); }
    HH h(int _a, int _b) const { return mesh.find_halfedge(VH(_a), VH(_b)); }
};

TEST(FrameFieldSplitter, SplittingEverythingKeepsTheField)
{
    FlatGrid g;
    ASSERT_TRUE(g.ff.is_consistent());
    test::split_everything(g.mesh, g.ff);
}

TEST(FrameFieldSplitter, PeriodJumpsOfTheHalves)
{
    FlatGrid g(false);
    const HH h = g.h(6, 7);
    // A jump of 3 on the edge makes inheritance visible: both halves must carry 3, while the two
    // new edges to the opposite vertices start at 0.
    g.ff.shift_period_jump(h, 3);
    ASSERT_EQ(g.ff.pjump(h), 3.0);
    BasicSplitter basic(g.mesh);
    FrameField::Splitter splitter(g.ff, basic);
    VH n;
    splitter.split_edge(n, h, 0.3);
    EXPECT_EQ(g.ff.pjump(g.h(6, n.idx())), 3.0);
    EXPECT_EQ(g.ff.pjump(g.h(n.idx(), 7)), 3.0);
    for (HH s : g.mesh.voh_range(n)) {
        const int w = g.mesh.to_vertex_handle(s).idx();
        if (w != 6 && w != 7) {
            EXPECT_EQ(g.ff.pjump(s), 0.0) << w;
        }
    }
    EXPECT_TRUE(g.ff.is_consistent());
    VH out;
    // A split parameter of 1.0 is refused with an Error, where 0.3 was accepted.
    EXPECT_THROW(splitter.split_edge(out, h, 1.0), Error);
}

TEST(FrameFieldCollapser, FieldTestRefusals)
{
    struct Case
    {
        const char* what;
        int from, to;
        bool ok;
    };
    // Row 2 (vertices 10 to 14) is a straight feature line; vertex 4 = (4, 0) is a corner of valence 2.
    const Case cases[] = {
        {"interior vertex", 6, 7, true},
        {"along the straight feature line", 12, 13, true},
        {"feature-line vertex along a non-feature edge", 12, 7, false},
        {"valence 2", 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatGrid g;
        BasicCollapser basic(g.mesh);
        FrameField::Collapser collapser(g.ff, basic);
        EXPECT_EQ(collapser.is_collapse_ok(g.h(c.from, c.to)), c.ok);
    }
    {
        SCOPED_TRACE("singular vertex");
        FlatGrid g;
        // Apart from this index the collapse is the one accepted above as "interior vertex", so
        // the refusal comes from the singularity.
        g.ff.stored_index(VH(6)) = 1.0;
        BasicCollapser basic(g.mesh);
        FrameField::Collapser collapser(g.ff, basic);
        EXPECT_FALSE(collapser.is_collapse_ok(g.h(6, 7)));
    }
    {
        SCOPED_TRACE("three feature edges meet");
        FlatGrid g;
        // Vertex 12 now has feature edges to 11, 13 and 17. Removing it in either direction along
        // the row would lose the point where they meet.
        g.feature(12, 17);
        BasicCollapser basic(g.mesh);
        FrameField::Collapser collapser(g.ff, basic);
        EXPECT_FALSE(collapser.is_collapse_ok(g.h(12, 13)));
        EXPECT_FALSE(collapser.is_collapse_ok(g.h(12, 11)));
    }
    {
        SCOPED_TRACE("a bend in the feature line");
        FlatGrid g(false);
        g.feature(11, 12);
        // Here 12 has two feature edges, as on the straight line, but they meet at a right angle,
        // so collapsing along one of them would cut the corner.
        g.feature(12, 17);
        BasicCollapser basic(g.mesh);
        FrameField::Collapser collapser(g.ff, basic);
        EXPECT_FALSE(collapser.is_collapse_ok(g.h(12, 11)));
    }
}

TEST(FrameFieldCollapser, CollapseAndUndoRestoreEveryValue)
{
    // Both directions along the feature line and one interior collapse are covered, with a fresh
    // grid for each.
    for (auto [from, to] : {std::pair {12, 13}, std::pair {6, 7}, std::pair {12, 11}}) {
        SCOPED_TRACE(from);
        FlatGrid g;
        BasicCollapser basic(g.mesh);
        FrameField::Collapser collapser(g.ff, basic);
        const test::MeshSnapshot before(g.mesh, &g.ff);
        const double sum = test::stored_index_sum(g.mesh, g.ff);
        ASSERT_TRUE(collapser.is_collapse_ok(g.h(from, to)));
        collapser.collapse(g.h(from, to));
        EXPECT_TRUE(g.ff.is_consistent());
        // The collapse may not create or lose singularity: the sum of the stored indices has to be
        // the same before and after.
        EXPECT_EQ(test::stored_index_sum(g.mesh, g.ff), sum);
        ASSERT_TRUE(collapser.undo());
        const test::MeshSnapshot after(g.mesh, &g.ff);
        EXPECT_EQ(after.connectivity, before.connectivity);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.field, before.field);
    }
}

TEST(FrameFieldCollapser, UndoWithoutDelegateRecordChangesNothing)
{
    FlatGrid g;
    BasicCollapser basic(g.mesh);
    FrameField::Collapser collapser(g.ff, basic);
    const test::MeshSnapshot before(g.mesh, &g.ff);
    // With nothing collapsed, undo returns false and must not touch the field.
    EXPECT_FALSE(collapser.undo());
    EXPECT_EQ(test::MeshSnapshot(g.mesh, &g.ff).field, before.field);
}

// A delegate that refuses its first collapse with an exception.
class FailingOnceCollapser : public BasicCollapser
{
public:
    using BasicCollapser::BasicCollapser;
    void collapse(HH _h) override
    {
        if (!failed_) {
            // The flag is set before the throw, so the next call goes through. The exception
            // leaves before the base class is reached, hence the mesh is still unchanged.
            failed_ = true;
            throw Error(1);
        }
        BasicCollapser::collapse(_h);
    }

private:
    bool failed_ = false;
};

// A collapse that fails before its delegate collapses leaves no record and no changed value: the next
// collapse and its undo stay paired with the delegate's.
TEST(FrameFieldCollapser, FailedCollapseKeepsTheStacksPaired)
{
    FlatGrid g;
    FailingOnceCollapser basic(g.mesh);
    FrameField::Collapser collapser(g.ff, basic);
    const test::MeshSnapshot before(g.mesh, &g.ff);
    EXPECT_THROW(collapser.collapse(g.h(12, 13)), Error);
    EXPECT_EQ(test::MeshSnapshot(g.mesh, &g.ff).field, before.field);
    // One collapse succeeded, so exactly one undo may succeed. If the failed attempt had left a
    // field record behind, the field and mesh records would no longer match up here.
    collapser.collapse(g.h(6, 7));
    ASSERT_TRUE(collapser.undo());
    EXPECT_FALSE(collapser.undo());
    const test::MeshSnapshot after(g.mesh, &g.ff);
    EXPECT_EQ(after.connectivity, before.connectivity);
    EXPECT_EQ(after.field, before.field);
}

// With ffhr_collapse_update the star of the removed vertex is parametrized on its own: on a flat field the
// local map stays valid through the collapse, the surviving faces get frames from it, and undo still
// restores every value.
TEST(FrameFieldCollapser, LocalUpdate)
{
    const test::Restore<bool> restore(Options::ffhr_collapse_update);
    Options::ffhr_collapse_update = true;
    FlatGrid g;
    BasicCollapser basic(g.mesh);
    FrameField::Collapser collapser(g.ff, basic);
    const test::MeshSnapshot before(g.mesh, &g.ff);
    const HH h = g.h(6, 7);
    EXPECT_TRUE(collapser.is_collapse_ok(h));
    EXPECT_EQ(test::MeshSnapshot(g.mesh, &g.ff).field, before.field); // the test changes nothing
    collapser.collapse(h);
    // Counts the faces around the surviving vertex 7 that have a non-zero u direction. The check
    // asks for at least one of them, not for a frame on every face.
    int fitted = 0;
    for (FH f : g.mesh.vf_range(VH(7)))
        fitted += g.ff.dir_u(f).norm() > 0.0;
    EXPECT_GT(fitted, 0);
    ASSERT_TRUE(collapser.undo());
    EXPECT_EQ(test::MeshSnapshot(g.mesh, &g.ff).field, before.field);
}

} // namespace
} // namespace IGM
