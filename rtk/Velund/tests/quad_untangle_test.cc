#include "Velund/quad_untangle.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

using namespace velcore;

namespace {

constexpr double input_spacing = 0.5;

// The input surface: a height field over [-1, 7] x [-1, 7], flat or bent along x, triangulated with
// spacing 0.5 so that the grid's unit points are input vertices.
double height(double x, bool bent) { return bent ? 0.1 * (x - 3.0) * (x - 3.0) : 0.0; }

// The input surface's height over (x, y): the height field interpolated linearly between the
// triangulation's columns (exact for a height that depends on x alone).
double surface_height(double x, bool bent)
{
    const double cell = std::floor((x + 1.0) / input_spacing);
    const double x0 = -1.0 + cell * input_spacing, x1 = x0 + input_spacing;
    const double t = (x - x0) / input_spacing;
    return (1 - t) * height(x0, bent) + t * height(x1, bent);
}

struct Surface
{
    Eigen::MatrixXi triangles;
    Eigen::MatrixXd positions;
};

Surface make_surface(bool bent)
{
    const int m = 16;
    Surface s;
    s.positions.resize(3, (m + 1) * (m + 1));
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i) {
            const double x = -1.0 + input_spacing * i, y = -1.0 + input_spacing * j;
            s.positions.col(j * (m + 1) + i) = Eigen::Vector3d(x, y, height(x, bent));
        }
    s.triangles.resize(3, 2 * m * m);
    int t = 0;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int a = j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
            s.triangles.col(t++) = Eigen::Vector3i(a, b, c);
            s.triangles.col(t++) = Eigen::Vector3i(a, c, d);
        }
    return s;
}

struct FoldCase
{
    std::string name;
    bool bent;
    int i, j;             // the grid vertex pushed over its neighbour
    Eigen::Vector2d push; // its move in x and y
    bool kept;            // the pushed vertex is held
    bool unfolds;         // no flipped quad is left
};

} // namespace

// A 6 x 6 grid of unit quads on the input with one vertex pushed across its neighbour (the quads around it
// then face down). The untangling moves the vertex back towards its neighbours, on the input surface and by at most about
// an edge, until no quad faces down;
// a held vertex, or one on the grid's open edge, stays where it is.
TEST(QuadUntangle, AVertexPushedOverItsNeighbourIsMovedBackOntoTheSurface)
{
    const std::vector<FoldCase> cases = {
        {"flat", false, 3, 3, {1.4, 1.6}, false, true},
        {"bent", true, 3, 3, {1.4, 1.6}, false, true},
        {"pushed down and right", true, 2, 4, {1.5, -1.4}, false, true},
        {"held vertex", false, 3, 3, {1.4, 1.6}, true, false},
        {"open edge", false, 0, 3, {1.5, 1.5}, false, false},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Surface surface = make_surface(c.bent);
        velund_test::QuadGrid grid = velund_test::make_grid(6, 6);
        for (Eigen::Vector3d& p : grid.positions)
            p.z() = height(p.x(), c.bent);
        const int pushed = c.j * 7 + c.i;
        Eigen::Vector3d& p = grid.positions[pushed];
        p.x() += c.push.x();
        p.y() += c.push.y();
        p.z() = surface_height(p.x(), c.bent);
        const std::vector<Eigen::Vector3d> start = grid.positions;
        std::vector<int> keep(grid.positions.size(), 0);
        keep[pushed] = c.kept ? 1 : 0;

        const int before = untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep},
                                                  QuadUntangleOptions{0, 1.0});
        ASSERT_GT(before, 0);
        ASSERT_EQ(grid.positions, start) << "no sweep, no move";
        const int left = untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep});
        EXPECT_LE(left, before);
        if (c.unfolds) {
            EXPECT_EQ(left, 0);
        }
        if (c.kept || c.i == 0) {
            EXPECT_EQ(grid.positions[pushed], start[pushed]);
        } else {
            EXPECT_NE(grid.positions[pushed], start[pushed]);
        }
        for (std::size_t v = 0; v < grid.positions.size(); ++v) {
            const Eigen::Vector3d& q = grid.positions[v];
            EXPECT_NEAR(q.z(), surface_height(q.x(), c.bent), 1e-9) << "vertex " << v << " off the input";
            EXPECT_LE((q - start[v]).norm(), 1.1) << "vertex " << v << " moved more than an edge";
        }
    }
}

// Quads that all face the input's way are left exactly where they are, however uneven.
TEST(QuadUntangle, QuadsFacingTheInputAreNotMoved)
{
    const Surface surface = make_surface(true);
    velund_test::QuadGrid grid = velund_test::make_grid(6, 6);
    for (std::size_t v = 0; v < grid.positions.size(); ++v) {
        Eigen::Vector3d& p = grid.positions[v];
        p.x() += 0.3 * std::sin(1.7 * static_cast<double>(v));
        p.y() += 0.3 * std::cos(2.3 * static_cast<double>(v));
        p.z() = surface_height(p.x(), true);
    }
    const std::vector<Eigen::Vector3d> start = grid.positions;
    const std::vector<int> keep;
    EXPECT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep}), 0);
    EXPECT_EQ(grid.positions, start);
}

namespace {

// A closed slab over [-1, 1] x [-1, 1], thinner than a quad: its bottom at z = -0.05, its top on the plane
// z = 0.05 + tilt * y.
Surface make_slab(double tilt)
{
    Surface s;
    s.positions.resize(3, 8);
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        s.positions.col(k) = Eigen::Vector3d(x, y, -0.05);
        s.positions.col(4 + k) = Eigen::Vector3d(x, y, 0.05 + tilt * y);
    }
    s.triangles.resize(3, 12);
    const int faces[12][3] = {{4, 5, 6}, {4, 6, 7}, {0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (int t = 0; t < 12; ++t)
        s.triangles.col(t) = Eigen::Vector3i(faces[t][0], faces[t][1], faces[t][2]);
    return s;
}

struct ThinCase
{
    std::string name;
    double tilt;
    bool reversed; // the quad's corners in the other order
    int flipped;   // the verdict
};

// The open edges of quads and each vertex's valence (its edges), expecting every half-edge used once.
struct EdgeUse
{
    int open_edges = 0;
    std::vector<int> valence;
};

EdgeUse edge_use(const std::vector<Eigen::Vector4i>& quads, std::size_t vertices)
{
    std::map<std::pair<int, int>, int> directed;
    for (const Eigen::Vector4i& q : quads)
        for (int k = 0; k < 4; ++k)
            ++directed[{q[k], q[(k + 1) % 4]}];
    EdgeUse use;
    use.valence.assign(vertices, 0);
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << edge.first << " -> " << edge.second;
        if (directed.count({edge.second, edge.first}) == 0)
            ++use.open_edges;
        if (edge.first < edge.second || directed.count({edge.second, edge.first}) == 0) {
            ++use.valence[edge.first];
            ++use.valence[edge.second];
        }
    }
    return use;
}

} // namespace

// One quad cut through a slab thinner than itself: two corners on the top, two on the bottom, so that
// the normals at its corners cancel, and so do those over its area. What is left of its corners' sum
// (the tilted top's normal leans against the quad) says which way it faces: such a quad counts as
// flipped, the same quad reversed does not, and a quad whose corners' normals sum to nothing is not
// judged either way.
TEST(QuadUntangle, AQuadThroughAPartThinnerThanItselfIsJudgedByWhatIsLeftOfItsCorners)
{
    const std::vector<ThinCase> cases = {
        {"tilted top", 0.04, false, 1},
        {"tilted top, reversed", 0.04, true, 0},
        {"level top", 0.0, false, 0},
        {"level top, reversed", 0.0, true, 0},
    };
    for (const ThinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Surface slab = make_slab(c.tilt);
        const double top = 0.05 - 0.5 * c.tilt;
        std::vector<Eigen::Vector3d> x = {{-0.5, -0.5, top}, {0.5, -0.5, top}, {0.5, 0.5, -0.05}, {-0.5, 0.5, -0.05}};
        const std::vector<Eigen::Vector4i> quads = {c.reversed ? Eigen::Vector4i(3, 2, 1, 0) : Eigen::Vector4i(0, 1, 2, 3)};
        const std::vector<int> keep;
        const std::vector<Eigen::Vector3d> start = x;
        EXPECT_EQ(untangle_flipped_quads({slab.triangles, slab.positions, x, quads, keep}), c.flipped);
        EXPECT_EQ(x, start) << "every corner is on an open edge and stays";
    }
}

// A 4 x 3 grid of unit quads on the flat input with vertices (2, 1) and (2, 2) moved so that the quad
// (1, 1) faces down while its neighbours face up. Where the hexagon of that quad and its neighbour across
// an edge is laid out well by another pair of opposite corners, turning the edge there unfolds the quad
// without moving any corner. Where no turn unfolds it, a turn that leaves as many flipped with at most
// half the area facing away is taken (the untangling's corner moves then have a smaller fold to mend).
// Every other quad, the grid's open edges and the orientation stay as they were; an edge whose ends are
// both held is not turned.
TEST(QuadUntangle, AnEdgeOfAQuadFoldedByTheLayoutIsTurnedWithinItsHexagon)
{
    struct Case
    {
        std::string name;
        Eigen::Vector2d moved_7, moved_12; // where vertices (2, 1) and (2, 2) are
        std::vector<int> held;
        int turned, left;
    };
    const std::vector<Case> cases = {
        {"no corner held", {0.83, 0.94}, {0.81, 2.5}, {}, 1, 0},
        {"one end of the edge held", {0.83, 0.94}, {0.81, 2.5}, {7}, 1, 0},
        {"every corner held", {0.83, 0.94}, {0.81, 2.5}, {6, 7, 8, 11, 12, 13}, 0, 1},
        {"no turn unfolds it", {1.73, 0.82}, {0.54, 1.0}, {}, 1, 1},
    };
    const Surface surface = make_surface(false);
    // The area facing down, twice over (the Newell normals' downward parts).
    const auto area_down = [](const velund_test::QuadGrid& grid) {
        double down = 0;
        for (const Eigen::Vector4i& q : grid.quads)
            down += std::max(0.0, -newell_normal(grid.positions, q).z());
        return down;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velund_test::QuadGrid grid = velund_test::make_grid(4, 3);
        grid.positions[7] = Eigen::Vector3d(c.moved_7.x(), c.moved_7.y(), 0.0);
        grid.positions[12] = Eigen::Vector3d(c.moved_12.x(), c.moved_12.y(), 0.0);
        std::vector<int> keep(grid.positions.size(), 0);
        for (int v : c.held)
            keep[v] = 1;
        const std::vector<Eigen::Vector3d> start = grid.positions;
        const std::vector<Eigen::Vector4i> quads = grid.quads;
        const double down_before = area_down(grid);
        const QuadUntangleOptions count_only{0, 1.0};
        ASSERT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep}, count_only), 1);

        const int turned = turn_edges_of_flipped_quads(surface.triangles, surface.positions, grid.positions, grid.quads, keep);
        EXPECT_EQ(turned, c.turned);
        EXPECT_EQ(grid.positions, start);
        ASSERT_EQ(grid.quads.size(), quads.size());
        EXPECT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep}, count_only), c.left);
        if (c.turned == 0) {
            EXPECT_EQ(grid.quads, quads);
            continue;
        }
        EXPECT_LE(area_down(grid), 0.5 * down_before);
        // Two quads changed; each half-edge is still used once, the open edges are the grid's, and every
        // vertex inside keeps three quads or more.
        int changed = 0;
        for (std::size_t q = 0; q < quads.size(); ++q)
            changed += grid.quads[q] == quads[q] ? 0 : 1;
        EXPECT_EQ(changed, 2);
        const EdgeUse use = edge_use(grid.quads, grid.positions.size());
        EXPECT_EQ(use.open_edges, 14);
        for (int v : {6, 7, 8, 11, 12, 13})
            EXPECT_GE(use.valence[v], 3) << "vertex " << v;
    }
}

// A 4 x 3 grid of unit quads on the flat input whose quads (1, 1) and (2, 1) are tiled anew by three quads
// around a new vertex of valence three, c, placed at `c`. Placed below the hexagon's lower side, c turns the
// quad (c, (1, 1), (2, 1), (3, 1)) over; every edge of that quad ends at a vertex of valence three, so no
// edge turn may be made there. Removing c gives the hexagon back as two quads; of the three ways to split
// it the grid's own (no vertex left irregular) is taken. Where c and the grid's vertex (2, 1) (of valence
// three too, the other corner of the flipped quad that could go) are held, or c's quads all face the
// input, nothing changes.
TEST(QuadUntangle, AFoldedCornerOfValenceThreeIsRemovedAndItsHexagonSplitInTwo)
{
    struct Case
    {
        std::string name;
        Eigen::Vector2d c;
        bool held;
        int removed;
    };
    const std::vector<Case> cases = {
        {"below the hexagon", {2.0, 0.5}, false, 1},
        {"below the hexagon, held", {2.0, 0.5}, true, 0},
        {"inside the hexagon", {2.0, 1.5}, false, 0},
    };
    const Surface surface = make_surface(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velund_test::QuadGrid grid = velund_test::make_grid(4, 3, {{1, 1}, {2, 1}});
        std::vector<Eigen::Vector3d> positions = grid.positions;
        std::vector<Eigen::Vector4i> quads = grid.quads;
        const auto id = [](int i, int j) { return j * 5 + i; };
        const int centre = static_cast<int>(positions.size());
        positions.emplace_back(c.c.x(), c.c.y(), 0.0);
        quads.emplace_back(centre, id(1, 1), id(2, 1), id(3, 1));
        quads.emplace_back(centre, id(3, 1), id(3, 2), id(2, 2));
        quads.emplace_back(centre, id(2, 2), id(1, 2), id(1, 1));
        std::vector<int> keep(positions.size(), 0);
        keep[centre] = keep[id(2, 1)] = c.held ? 1 : 0;
        const std::vector<Eigen::Vector4i> start = quads;
        const QuadUntangleOptions count_only{0, 1.0};
        ASSERT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, positions, quads, keep}, count_only),
                  c.removed == 1 || c.held ? 1 : 0);
        EXPECT_EQ(turn_edges_of_flipped_quads(surface.triangles, surface.positions, positions, quads, keep), 0);

        EXPECT_EQ(remove_folded_valence_three_vertices(surface.triangles, surface.positions, positions, quads, keep),
                  c.removed);
        if (c.removed == 0) {
            EXPECT_EQ(quads, start);
            continue;
        }
        EXPECT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, positions, quads, keep}, count_only), 0);
        // The grid's quads, in the grid's order but for the two new ones where c's first two were.
        std::vector<Eigen::Vector4i> expected = grid.quads;
        expected.emplace_back(id(1, 1), id(2, 1), id(2, 2), id(1, 2));
        expected.emplace_back(id(2, 1), id(3, 1), id(3, 2), id(2, 2));
        const auto rotated_to_least = [](Eigen::Vector4i q) {
            while (q[0] != q.minCoeff())
                q = Eigen::Vector4i(q[1], q[2], q[3], q[0]);
            return q;
        };
        ASSERT_EQ(quads.size(), expected.size());
        std::vector<std::array<int, 4>> got, want;
        for (std::size_t q = 0; q < quads.size(); ++q) {
            const Eigen::Vector4i a = rotated_to_least(quads[q]), b = rotated_to_least(expected[q]);
            got.push_back({a[0], a[1], a[2], a[3]});
            want.push_back({b[0], b[1], b[2], b[3]});
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        for (const Eigen::Vector4i& q : quads)
            EXPECT_TRUE((q.array() != centre).all());
    }
}

// A 4 x 4 grid of unit quads on the flat input whose vertex (2, 2) is moved towards (1, 1): at (0.95, 0.95)
// the quad (1, 1) is a sliver of a twentieth of the area facing down, with its neighbours facing up. Such a
// crushed quad at a fold goes: two opposite corners of it become one, and no quad is left flipped. A held
// corner stays where it is, and a quad whose diagonals both end at held corners stays; a crushed quad at
// no fold (the sliver facing up) and a flipped quad of the usual area are left as they are.
TEST(QuadUntangle, ACrushedQuadAtAFoldIsCollapsedAlongADiagonal)
{
    struct Case
    {
        std::string name;
        Eigen::Vector2d moved; // where vertex (2, 2) is
        std::vector<int> held;
        int collapsed, left;
    };
    const std::vector<Case> cases = {
        {"crushed and flipped", {0.95, 0.95}, {}, 1, 0},
        {"one end of each diagonal held", {0.95, 0.95}, {6, 7}, 1, 0},
        {"both ends of each diagonal held", {0.95, 0.95}, {6, 7, 11, 12}, 0, 1},
        {"crushed, facing the input", {1.05, 1.05}, {}, 0, 0},
        {"flipped with half the area", {0.5, 0.5}, {}, 0, 1},
    };
    const Surface surface = make_surface(false);
    const QuadUntangleOptions count_only{0, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velund_test::QuadGrid grid = velund_test::make_grid(4, 4);
        grid.positions[12] = Eigen::Vector3d(c.moved.x(), c.moved.y(), 0.0);
        std::vector<int> keep(grid.positions.size(), 0);
        for (int v : c.held)
            keep[v] = 1;
        const std::vector<Eigen::Vector3d> start = grid.positions;
        const std::vector<Eigen::Vector4i> quads = grid.quads;
        const int flipped = untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep},
                                                   count_only);
        ASSERT_EQ(flipped, c.moved.x() < 1.0 ? 1 : 0);

        EXPECT_EQ(collapse_crushed_quads_at_folds(surface.triangles, surface.positions, grid.positions, grid.quads, keep),
                  c.collapsed);
        EXPECT_EQ(untangle_flipped_quads({surface.triangles, surface.positions, grid.positions, grid.quads, keep}, count_only),
                  c.left);
        for (int v : c.held)
            EXPECT_EQ(grid.positions[v], start[v]) << "vertex " << v;
        if (c.collapsed == 0) {
            EXPECT_EQ(grid.quads, quads);
            EXPECT_EQ(grid.positions, start);
            continue;
        }
        ASSERT_EQ(grid.quads.size(), quads.size() - 1);
        // No quad repeats a corner, each half-edge is used once, the open edges are the grid's 16, and
        // every vertex inside keeps three quads or more.
        for (const Eigen::Vector4i& q : grid.quads)
            for (int k = 0; k < 4; ++k)
                for (int j = k + 1; j < 4; ++j)
                    EXPECT_NE(q[k], q[j]);
        const EdgeUse use = edge_use(grid.quads, grid.positions.size());
        EXPECT_EQ(use.open_edges, 16);
        for (int v : {6, 7, 8, 11, 12, 13, 16, 17, 18})
            EXPECT_TRUE(use.valence[v] == 0 || use.valence[v] >= 3)
                << "vertex " << v << " of valence " << use.valence[v];
    }
}

// Two untanglings of a 6 x 6 grid of unit quads lying on the flat input are compared where they part
// (corners placed apart, or quads one has and the other lacks), each by how far it stands off the input
// there. Where one lifts a corner 0.8 off the input, the vertex under it stands 0.53 from that one's
// quads and the lifted corner itself 0.8 from the input, so 0.8 counts; the other, on the input, stands
// off by nothing. Where they do not part, nothing is measured; where both lift the corner but split the
// quads beside it differently, they part there and both are measured.
TEST(QuadUntangle, TwoUntanglingsAreComparedWhereTheyPart)
{
    struct Case
    {
        std::string name;
        double lift_a, lift_b; // the lift of corner (3, 3) in each
        bool turn_b;           // b's quads around (3, 3) split the other way (an edge turned)
        double low_a, high_a, low_b, high_b;
    };
    const std::vector<Case> cases = {
        {"the same", 0.0, 0.0, false, 0.0, 0.0, 0.0, 0.0},
        {"b lifts a corner", 0.0, 0.8, false, 0.0, 1e-12, 0.75, 0.85},
        {"a lifts a corner", 0.8, 0.0, false, 0.75, 0.85, 0.0, 1e-12},
        {"the same lifted corner, another split of b's quads", 0.8, 0.8, true, 0.75, 0.85, 0.75, 0.85},
    };
    const Surface surface = make_surface(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velund_test::QuadGrid a = velund_test::make_grid(6, 6), b = a;
        const int corner = 3 * 7 + 3;
        a.positions[corner].z() = c.lift_a;
        b.positions[corner].z() = c.lift_b;
        if (c.turn_b) {
            // The quad (3, 3)-(4, 3)-(4, 4)-(3, 4) and its right neighbour become the two quads of their
            // hexagon split from (3, 3) to (5, 4).
            const Eigen::Vector4i left(corner, corner + 1, corner + 8, corner + 7);
            const Eigen::Vector4i right(corner + 1, corner + 2, corner + 9, corner + 8);
            const auto l = std::find(b.quads.begin(), b.quads.end(), left);
            const auto r = std::find(b.quads.begin(), b.quads.end(), right);
            ASSERT_NE(l, b.quads.end());
            ASSERT_NE(r, b.quads.end());
            *l = Eigen::Vector4i(corner, corner + 1, corner + 2, corner + 9);
            *r = Eigen::Vector4i(corner, corner + 9, corner + 8, corner + 7);
        }
        const std::pair<double, double> farthest =
            farthest_where_apart(surface.triangles, surface.positions, a.positions, a.quads, b.positions, b.quads, 1.0);
        EXPECT_GE(farthest.first, c.low_a);
        EXPECT_LE(farthest.first, c.high_a);
        EXPECT_GE(farthest.second, c.low_b);
        EXPECT_LE(farthest.second, c.high_b);
    }
}

// A quad over the flat input stood up about its edge along x, its far edge at height 1 and offset by
// `lean` in y: its side against the input is lean over the Newell normal's length, so a quad leaning
// 0.01 is counted at a share of 0.02 and not at zero, one leaning -0.01 faces away and counts at both,
// and one leaning 0.5 counts at neither. The flat grid beside it counts at neither.
TEST(QuadUntangle, QuadsStandingAlmostSidewaysToTheInputAreCountedWithTheFlippedOnes)
{
    struct Case
    {
        std::string name;
        double lean;
        int at_zero, at_share; // quads counted with share 0 and 0.02 (the grid's 36 quads never count)
    };
    const std::vector<Case> cases = {
        {"leaning well over", 0.5, 0, 0},
        {"almost upright", 0.01, 0, 1},
        {"almost upright, facing away", -0.01, 1, 1},
    };
    const Surface surface = make_surface(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velund_test::QuadGrid grid = velund_test::make_grid(6, 6);
        const int first = static_cast<int>(grid.positions.size());
        grid.positions.emplace_back(2.0, 2.0, 0.0);
        grid.positions.emplace_back(3.0, 2.0, 0.0);
        grid.positions.emplace_back(3.0, 2.0 + c.lean, 1.0);
        grid.positions.emplace_back(2.0, 2.0 + c.lean, 1.0);
        grid.quads.emplace_back(first, first + 1, first + 2, first + 3);
        EXPECT_EQ(quads_barely_facing_the_input(surface.triangles, surface.positions, grid.positions, grid.quads, 0.0),
                  c.at_zero);
        EXPECT_EQ(quads_barely_facing_the_input(surface.triangles, surface.positions, grid.positions, grid.quads, 0.02),
                  c.at_share);
    }
}
