// The mesh-repair remesh's edge length from constrained edges, on a planar grid of unit quads.
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"

#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The element data of a 20 x 20 grid of unit quads, and the edges of horizontal lines at the given rows
// (x from 5 to 15).
struct Grid {
    RetopologyComponentData data;
    // The edges of a vertical line at column x from row 10 to row 15.
    Tab<int> Column(int x) const
    {
        const MNMesh& m = *data.GetElementMesh(0, 0, false);
        Tab<int> edges;
        for (int row = 10; row < 15; ++row) {
            const int a = row * 21 + x, b = a + 21;
            for (int ei = 0; ei < m.ENum(); ++ei)
                if ((m.e[ei].v1 == a && m.e[ei].v2 == b) || (m.e[ei].v1 == b && m.e[ei].v2 == a))
                    edges.Append(1, &ei);
        }
        return edges;
    }
    Tab<int> Lines(const std::vector<int>& rows, int copies = 1) const
    {
        const MNMesh& m = *data.GetElementMesh(0, 0, false);
        Tab<int> edges;
        for (int copy = 0; copy < copies; ++copy)
            for (int row : rows)
                for (int x = 5; x < 15; ++x) {
                    const int a = row * 21 + x, b = a + 1;
                    for (int ei = 0; ei < m.ENum(); ++ei)
                        if ((m.e[ei].v1 == a && m.e[ei].v2 == b) || (m.e[ei].v1 == b && m.e[ei].v2 == a))
                            edges.Append(1, &ei);
                }
        return edges;
    }
};

TEST(RetopologyRemeshSpacing, CloserParallelLinesGiveAShorterLengthWithinItsBounds)
{
    Grid grid;
    grid.data.SetInputMergedMesh(remesh_fixtures::grid(20, 20), nullptr, Matrix3(), true, false, false);
    ASSERT_EQ(grid.data.GetElementCount(), 1);
    auto spacing = [&](const Tab<int>& edges, float minFactor = 0.1f) {
        return grid.data.ComputeTargetRemeshSpacingFromConstrainedEdges(edges, 0, 1.0f, 2, 1, 45.0f, 0.5f, minFactor);
    };
    struct Case {
        const char* name;
        std::vector<int> rows;
        float expected;
    };
    // One row apart: half the distance (0.5) and half the root of the unit faces between them (0.5).
    // Two rows apart: the distance alone, 2 x 0.5 = 1, which is the length scale.
    for (const Case& c : {Case{"no edges", {}, 1.0f}, Case{"one line", {10}, 1.0f},
                          Case{"one row apart", {10, 11}, 0.5f}, Case{"two rows apart", {10, 12}, 1.0f},
                          Case{"three rows apart", {10, 13}, 1.0f}}) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(spacing(grid.Lines(c.rows)), c.expected, 1e-5f);
    }
    EXPECT_LT(spacing(grid.Lines({10, 11})), spacing(grid.Lines({10, 12})));
    // A right-angled corner of the line and a column: the corner face alone, half the root of its area.
    Tab<int> corner = grid.Lines({10});
    const Tab<int> column = grid.Column(5);
    corner.Append(column.Count(), column.Addr(0));
    EXPECT_NEAR(spacing(corner), 0.5f, 1e-5f);
    // Listed twice, an edge counts once; the lower bound is the length scale times minFactor.
    EXPECT_FLOAT_EQ(spacing(grid.Lines({10, 11}, 2)), spacing(grid.Lines({10, 11})));
    EXPECT_FLOAT_EQ(spacing(grid.Lines({10, 11}), 0.9f), 0.9f);
    // An element without input mesh gets the length scale.
    RetopologyComponentData empty;
    empty.SetElementCount(1);
    EXPECT_EQ(empty.ComputeTargetRemeshSpacingFromConstrainedEdges(grid.Lines({10, 11}), 0, 2.0f, 2, 1, 45.f, 0.5f, 0.1f),
              2.0f);
}

} // namespace
