// The mesh-repair remesh's edge length from constrained edges, on a planar grid of unit quads; the spacing
// of hard-edge lines and the preprocessing remesh's target from it, on a planar strip of triangles.
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"

#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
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

// A strip of triangles in z = 0 between three rows of `n` + 1 vertices: row A at y = 0, row B at y = `gap`
// (column `narrow` at y = `narrowGap` instead when it is 0 or more) and a free row at y = gap + 1. Between
// A and B each unit column holds (A_i, A_i+1, B_i) and (A_i+1, B_i+1, B_i). Its hard edges are chosen from
// the rows A and B and the rungs A_i B_i.
struct Strip {
    int n = 20;
    float gap = 0.3f;
    int narrow = -1;
    float narrowGap = 0.0f;
    RetopologyComponentData data;
    MNMesh Mesh() const
    {
        std::vector<Point3> points;
        for (int i = 0; i <= n; ++i)
            points.push_back(Point3(float(i), 0.0f, 0.0f));
        for (int i = 0; i <= n; ++i)
            points.push_back(Point3(float(i), i == narrow ? narrowGap : gap, 0.0f));
        for (int i = 0; i <= n; ++i)
            points.push_back(Point3(float(i), gap + 1.0f, 0.0f));
        std::vector<std::vector<int>> faces;
        for (int i = 0; i < n; ++i) {
            const int a = i, b = n + 1 + i, c = 2 * (n + 1) + i;
            faces.push_back({a, a + 1, b});
            faces.push_back({a + 1, b + 1, b});
            faces.push_back({b, b + 1, c});
            faces.push_back({b + 1, c + 1, c});
        }
        return remesh_fixtures::make(points, faces);
    }
    void Load() { data.SetInputMergedMesh(Mesh(), nullptr, Matrix3(), true, false, false); }
    Tab<int> Edges(bool rowA, bool rowB, bool rungs) const
    {
        const MNMesh& m = *data.GetElementMesh(0, 0, false);
        Tab<int> edges;
        auto add = [&](int a, int b) {
            const int ei = remesh_fixtures::findEdge(m, a, b);
            if (ei >= 0)
                edges.Append(1, &ei);
        };
        for (int i = 0; i < n; ++i) {
            if (rowA)
                add(i, i + 1);
            if (rowB)
                add(n + 1 + i, n + 2 + i);
        }
        for (int i = 0; rungs && i <= n; ++i)
            add(i, n + 1 + i);
        return edges;
    }
};

// Two lines `gap` apart give that spacing; a line with no other line across, or lines joined by rungs into
// corners (every triangle then has two sides on lines), give none; one narrow column among sixty (2 of
// 120 triangles 0.01 apart, one 0.29) does not set it.
TEST(RetopologyRemeshSpacing, HardEdgeLinesAreAsFarApartAsTheBandBetweenThem)
{
    struct Case {
        const char* name;
        float gap;
        int n, narrow;
        bool rowB, rungs;
        float expected;
    };
    for (const Case& c : {Case{"two lines 0.3 apart", 0.3f, 20, -1, true, false, 0.3f},
                          Case{"two lines 2 apart", 2.0f, 20, -1, true, false, 2.0f},
                          Case{"one line", 0.3f, 20, -1, false, false, FLT_MAX},
                          Case{"lines joined by rungs", 0.3f, 20, -1, true, true, FLT_MAX},
                          Case{"one narrow column", 0.3f, 60, 7, true, false, 0.3f}}) {
        SCOPED_TRACE(c.name);
        Strip strip;
        strip.gap = c.gap;
        strip.n = c.n;
        strip.narrow = c.narrow;
        strip.narrowGap = 0.01f;
        strip.Load();
        ASSERT_EQ(strip.data.GetElementCount(), 1);
        EXPECT_NEAR(strip.data.ComputeHardEdgeLineSpacing(strip.Edges(true, c.rowB, c.rungs), 0), c.expected, 1e-5f);
    }
    RetopologyComponentData empty;
    empty.SetElementCount(1);
    EXPECT_EQ(empty.ComputeHardEdgeLineSpacing(Tab<int>(), 0), FLT_MAX);
}

// The preprocessing target: raised only when the lines lie closer than the edge length root(area /
// target), then to an edge length of half the spacing, eight times finer at most; four times when half the
// spacing lies below an eighth of the edge length; the target itself when the lines are not kept or there
// are none.
TEST(RetopologyRemeshSpacing, ThePreprocessingTargetFollowsTheSpacingOfCloseLines)
{
    Strip strip;
    strip.gap = 0.3f;
    strip.Load();
    const Tab<int> lines = strip.Edges(true, true, false);
    const double area = 20.0 * 1.3;
    auto target = [&](int t, bool keep = true) { return strip.data.ComputePreprocessTargetForHardEdges(lines, 0, t, keep); };
    // Edge length root(26 / 10) = 1.61 and root(26 / 100) = 0.51 are above the spacing 0.3: edge 0.15.
    EXPECT_NEAR(target(100), std::ceil(area / (0.15 * 0.15)), 2.0);
    EXPECT_EQ(target(10), 160); // 0.15 is below an eighth of 1.61: a quarter, 16 times
    // Edge length root(26 / 20) = 1.14: 0.15 lies between an eighth and a quarter of it, and holds.
    EXPECT_EQ(target(20), 1156);
    // Edge length root(26 / 400) = 0.255 is below the spacing already.
    EXPECT_EQ(target(400), 400);
    EXPECT_EQ(target(100, false), 100);
    EXPECT_EQ(strip.data.ComputePreprocessTargetForHardEdges(Tab<int>(), 0, 100, true), 100);
    EXPECT_EQ(strip.data.ComputePreprocessTargetForHardEdges(strip.Edges(true, false, false), 0, 100, true), 100);
}

} // namespace
