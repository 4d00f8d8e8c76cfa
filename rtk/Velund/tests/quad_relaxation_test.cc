#include "Velund/quad_relaxation.hh"
#include "Velund/quad_untangle.hh"

#include "Velund/surface_query.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

using namespace velcore;

namespace {

// The triangles of an m x m grid of (m + 1)^2 vertices numbered row by row, two per cell.
Eigen::MatrixXi grid_triangles(int m)
{
    Eigen::MatrixXi triangles(3, 2 * m * m);
    int t = 0;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int a = j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
            triangles.col(t++) = Eigen::Vector3i(a, b, c);
            triangles.col(t++) = Eigen::Vector3i(a, c, d);
        }
    return triangles;
}

// A 4 x 4 quad grid (unit spacing) lying on a planar triangle mesh of spacing 0.5 over the same
// square, with a uniform field along x; each quad vertex holds the input vertex at its corner.
struct RelaxFixture
{
    Eigen::MatrixXi triangles;
    Eigen::MatrixXd positions, normals, orientation;
    velund_test::QuadGrid grid = velund_test::make_grid(4, 4);
    std::vector<std::vector<int>> sets;
    std::vector<int> vertex_halfedge, opposite, status, keep;
    std::vector<Eigen::Vector3d> targets;
    std::map<std::pair<int, int>, int> halfedge_map;
    std::map<int, std::pair<Eigen::Vector3d, Eigen::Vector3d>> constraints;
    std::vector<Eigen::Vector3d> exact;

    RelaxFixture()
    {
        const int m = 8; // input cells per side
        positions.resize(3, (m + 1) * (m + 1));
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= m; ++i)
                positions.col(j * (m + 1) + i) = Eigen::Vector3d(0.5 * i, 0.5 * j, 0.0);
        normals = Eigen::MatrixXd::Zero(3, positions.cols());
        normals.row(2).setOnes();
        orientation = Eigen::MatrixXd::Zero(3, positions.cols());
        orientation.row(0).setOnes();
        triangles = grid_triangles(m);
        for (int v = 0; v < static_cast<int>(grid.positions.size()); ++v)
            sets.push_back({(v / 5) * 2 * (m + 1) + (v % 5) * 2});
        exact = grid.positions;
        opposite = velund_test::opposite_halfedges(grid.quads);
        vertex_halfedge.assign(grid.positions.size(), -1);
        for (int q = 0; q < static_cast<int>(grid.quads.size()); ++q)
            for (int c = 0; c < 4; ++c) {
                const int from = grid.quads[q][c], to = grid.quads[q][(c + 1) % 4];
                vertex_halfedge[from] = 4 * q + c;
                halfedge_map[{from, to}] = 4 * q + c;
                targets.push_back(exact[to] - exact[from]);
            }
        status.assign(targets.size(), 1);
        keep.assign(grid.positions.size(), 1);
    }

    QuadRelaxInput input()
    {
        return {triangles, positions, normals, orientation, sets, grid.positions, grid.quads, vertex_halfedge,
                opposite, targets, status, halfedge_map, keep, constraints};
    }
};

} // namespace

TEST(QuadRelaxation, ExactTargetsAndOnePinnedVertexRecoverTheGrid)
{
    RelaxFixture f;
    f.constraints[0] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    // The pinned vertex keeps its current offsets, so it starts in place; all others are moved.
    for (std::size_t v = 1; v < f.grid.positions.size(); ++v)
        f.grid.positions[v] += Eigen::Vector3d(0.13 * std::sin(3.0 * v), 0.11 * std::cos(5.0 * v), 0.05);
    relax_quad_positions(f.input());
    for (std::size_t v = 0; v < f.exact.size(); ++v)
        EXPECT_LT((f.grid.positions[v] - f.exact[v]).norm(), 1e-9) << v;
}

TEST(QuadRelaxation, ReferenceVertexFollowsTheQuadVertexAcrossTheSurface)
{
    RelaxFixture f;
    QuadRelaxation relaxation(f.input());
    relaxation.track_closest_vertices();
    EXPECT_EQ(relaxation.reference_vertices()[6], f.sets[6][0]);
    // Moved by about one input cell along +x and +y: the walk goes to the closer vertices.
    f.grid.positions[6] += Eigen::Vector3d(0.45, 0.55, 0.0);
    relaxation.track_closest_vertices();
    EXPECT_EQ(relaxation.reference_vertices()[6], f.sets[6][0] + 9 + 1);
}

TEST(QuadRelaxation, MissingTargetsAreInterpolatedAroundTheVertex)
{
    RelaxFixture f;
    QuadRelaxation relaxation(f.input());
    relaxation.track_closest_vertices();
    // Around the interior vertex 12 the leaving half-edges run +x, +y, -x, -y.
    const std::vector<int> hs = relaxation.leaving_halfedges()[12];
    ASSERT_EQ(hs.size(), 4u);
    std::vector<Eigen::Vector3d> expected;
    for (int h : hs)
        expected.push_back(f.targets[h]);
    EXPECT_EQ(expected[0], Eigen::Vector3d(1, 0, 0));
    for (int k : {1, 2}) {
        f.status[hs[k]] = 0;
        f.targets[hs[k]] = Eigen::Vector3d(7, 7, 7);
    }
    relaxation.fill_missing_edge_targets();
    for (int k : {1, 2}) {
        EXPECT_EQ(f.status[hs[k]], 2);
        EXPECT_LT((f.targets[hs[k]] - expected[k]).norm(), 1e-9) << k;
        EXPECT_LT((f.targets[f.opposite[hs[k]]] + expected[k]).norm(), 1e-9) << k;
    }
}

TEST(QuadRelaxation, OnlyIrregularFreeVerticesAreSmoothed)
{
    RelaxFixture f;
    std::fill(f.keep.begin(), f.keep.end(), 0);
    f.keep[0] = 1;
    f.constraints[0] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    QuadRelaxation relaxation(f.input());
    relaxation.track_closest_vertices();
    relaxation.solve_positions(true);
    // Interior vertices have four leaving half-edges and known targets: they stay exact. The corner
    // vertex 4 (two half-edges) is pulled towards the mean of its neighbours.
    EXPECT_LT((f.grid.positions[12] - f.exact[12]).norm(), 1e-9);
    EXPECT_LT((f.grid.positions[0] - f.exact[0]).norm(), 1e-9);
    EXPECT_GT((f.grid.positions[4] - f.exact[4]).norm(), 0.1);
}

TEST(QuadRelaxation, TargetsShorterThanTheSurfaceDoNotPullVerticesAwayFromTheirInput)
{
    // Targets of half the grid's spacing with the vertex at the origin pinned would draw the grid
    // together towards it: the far corner would end about 2.8 from the input vertex it stands for.
    // Each vertex stays within a mean target length (0.5) of it.
    RelaxFixture f;
    f.constraints[0] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    for (Eigen::Vector3d& t : f.targets)
        t *= 0.5;
    relax_quad_positions(f.input());
    for (std::size_t v = 0; v < f.grid.positions.size(); ++v)
        EXPECT_LE((f.grid.positions[v] - f.positions.col(f.sets[v][0])).norm(), 0.5 + 1e-9) << v;
    // Where the bound lets them, the vertices follow the targets: the pinned vertex's neighbour moved in.
    EXPECT_LT(f.grid.positions[1].x(), 1.0 - 0.25);
}

namespace {

struct PullCase
{
    const char* name;
    Eigen::Vector3d goal;      // where the targets around the interior vertex 12, at (2, 2), put it
    bool folds;                // the goal lies past its neighbour (3, 3): its quads would face down
};

// Newell normal's z of quad q: twice its signed area seen from +z.
double signed_area_twice(const std::vector<Eigen::Vector3d>& x, const Eigen::Vector4i& q)
{
    double z = 0;
    for (int k = 0; k < 4; ++k)
        z += x[q[k]].x() * x[q[(k + 1) % 4]].y() - x[q[(k + 1) % 4]].x() * x[q[k]].y();
    return z;
}

} // namespace

// The targets of the half-edges at the interior vertex 12 ask for it at `goal`. Past its neighbour
// (3, 3) that turns its quads over: no round of the relaxation leaves a quad that faced the input facing
// against it, so the vertex stays where it was. A goal within its quads is reached.
TEST(QuadRelaxation, ARoundDoesNotTurnAQuadOver)
{
    const std::vector<PullCase> cases = {
        {"past the neighbour", {3.4, 3.4, 0.0}, true},
        {"within its quads", {2.3, 2.2, 0.0}, false},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.name);
        RelaxFixture f;
        f.constraints[0] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
        // The input vertex under the goal stands for vertex 12 too, so that the goal is near one of its
        // input vertices (the relaxation keeps a vertex within reach of those).
        const int under_goal = static_cast<int>(std::lround(2 * c.goal.y())) * 9 + static_cast<int>(std::lround(2 * c.goal.x()));
        f.sets[12].push_back(under_goal);
        for (const auto& [edge, h] : f.halfedge_map) {
            if (edge.first == 12)
                f.targets[h] = f.exact[edge.second] - c.goal;
            else if (edge.second == 12)
                f.targets[h] = c.goal - f.exact[edge.first];
        }
        relax_quad_positions(f.input());
        for (const Eigen::Vector4i& q : f.grid.quads)
            EXPECT_GT(signed_area_twice(f.grid.positions, q), 0.0) << q.transpose();
        if (c.folds) {
            EXPECT_LT((f.grid.positions[12] - f.exact[12]).norm(), 1e-9);
        } else {
            EXPECT_LT((f.grid.positions[12] - c.goal).norm(), 0.1);
        }
    }
}

namespace {

// A roof: the input is z = -|x - 2| over [-1, 5] x [-1, 5] (a right-angled ridge along x = 2, as a CAD
// part's edge), triangulated with spacing 0.5 so that the ridge is a line of input edges.
struct Roof
{
    Eigen::MatrixXi triangles;
    Eigen::MatrixXd positions;
    velund_test::QuadGrid grid = velund_test::make_grid(4, 4);

    static double height(double x) { return -std::abs(x - 2.0); }

    Roof()
    {
        const int m = 12;
        positions.resize(3, (m + 1) * (m + 1));
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= m; ++i) {
                const double x = -1.0 + 0.5 * i;
                positions.col(j * (m + 1) + i) = Eigen::Vector3d(x, -1.0 + 0.5 * j, height(x));
            }
        triangles = grid_triangles(m);
        for (Eigen::Vector3d& p : grid.positions)
            p.z() = height(p.x());
    }
};

struct OffSurfaceCase
{
    const char* name;
    int vertex;                 // grid vertex (i, j) = 5 j + i, moved to `at`
    Eigen::Vector3d at;
    bool held;
    bool in_a_quad;             // false: the quads that use the vertex are taken out
    Eigen::Vector3d expected;   // where the vertex ends
};

} // namespace

// A vertex the relaxation solved in the tangent plane of one side of a ridge, past the ridge, stands off
// the surface by a good part of an edge; so does one lifted straight over the ridge. Such a vertex moves
// onto the nearest point of the input (here the ridge); one within a quarter of an edge length, a held
// vertex and a vertex no quad uses stay bit for bit, and so does every other vertex.
TEST(QuadRelaxation, AVertexLeftOffTheSurfaceIsPulledOntoIt)
{
    const std::vector<OffSurfaceCase> cases = {
        {"past the ridge in the left side's plane", 12, {2.4, 2.0, 0.4}, false, true, {2.0, 2.0, 0.0}},
        {"lifted over the ridge", 12, {2.0, 2.0, 0.5}, false, true, {2.0, 2.0, 0.0}},
        {"lifted off a side", 11, {1.0, 2.0, -0.5}, false, true, {1.25, 2.0, -0.75}},
        {"within a quarter of an edge", 12, {2.0, 2.0, 0.2}, false, true, {2.0, 2.0, 0.2}},
        {"held", 12, {2.0, 2.0, 0.5}, true, true, {2.0, 2.0, 0.5}},
        {"in no quad", 12, {2.0, 2.0, 0.5}, false, false, {2.0, 2.0, 0.5}},
    };
    for (const OffSurfaceCase& c : cases) {
        Roof roof;
        std::vector<Eigen::Vector4i> quads;
        for (const Eigen::Vector4i& q : roof.grid.quads)
            if (c.in_a_quad || (q.array() != c.vertex).all())
                quads.push_back(q);
        std::vector<Eigen::Vector3d> x = roof.grid.positions;
        x[c.vertex] = c.at;
        std::vector<int> held(x.size(), 0);
        held[c.vertex] = c.held ? 1 : 0;
        const std::vector<Eigen::Vector3d> before = x;
        const int moved = pull_onto_input(roof.triangles, roof.positions, x, quads, held, 1.0);
        const bool moves = !c.expected.isApprox(c.at);
        EXPECT_EQ(moved, moves ? 1 : 0) << c.name;
        EXPECT_LT((x[c.vertex] - c.expected).norm(), 1e-12) << c.name << ": at " << x[c.vertex].transpose();
        for (std::size_t v = 0; v < x.size(); ++v) {
            if (static_cast<int>(v) != c.vertex) {
                EXPECT_EQ(x[v], before[v]) << c.name << ", vertex " << v;
            }
        }
    }
}

namespace {

struct SunkenCase
{
    const char* name;
    Eigen::Vector3d at;        // where grid vertex 11, (1, 2) on the roof's left side, is moved
    bool held;
    bool quads_reversed;       // the quads face down, against the roof
    double second_sheet;       // above zero: the roof again, this far higher and facing down
    double stretched_lengths;
    Eigen::Vector3d expected;  // where the vertex ends
};

} // namespace

// A corner sunk under the roof's side (here 0.21 edge lengths, along the side's normal) moves onto the
// nearest point of the side; one within a tenth of an edge length, one standing over the surface, a held
// one, one whose quads face against the surface, one with another sheet facing it within an edge length
// over the side, and one of a quad side longer than the given stretch (its side to the ridge is 1.64 edge
// lengths) stay bit for bit, and so does every other vertex.
TEST(QuadRelaxation, ACornerSunkUnderTheSurfaceIsLiftedOntoIt)
{
    const Eigen::Vector3d sunk(1.0, 2.0, -1.3), lifted(0.85, 2.0, -1.15);
    const std::vector<SunkenCase> cases = {
        {"sunk under the side", sunk, false, false, 0.0, 0.0, lifted},
        {"within a tenth of an edge", {1.0, 2.0, -1.1}, false, false, 0.0, 0.0, {1.0, 2.0, -1.1}},
        {"over the side", {1.0, 2.0, -0.7}, false, false, 0.0, 0.0, {1.0, 2.0, -0.7}},
        {"held", sunk, true, false, 0.0, 0.0, sunk},
        {"its quads facing down", sunk, false, true, 0.0, 0.0, sunk},
        {"a sheet 0.35 edges over the side", sunk, false, false, 0.5, 0.0, sunk},
        {"a sheet 1.13 edges over the side", sunk, false, false, 1.6, 0.0, lifted},
        {"quads longer than 1.2 edges", sunk, false, false, 0.0, 1.2, sunk},
        {"quads no longer than 1.7 edges", sunk, false, false, 0.0, 1.7, lifted},
    };
    constexpr int vertex = 11;
    for (const SunkenCase& c : cases) {
        Roof roof;
        Eigen::MatrixXi triangles = roof.triangles;
        Eigen::MatrixXd positions = roof.positions;
        if (c.second_sheet > 0) {
            const int nv = static_cast<int>(positions.cols()), nf = static_cast<int>(triangles.cols());
            positions.conservativeResize(3, 2 * nv);
            triangles.conservativeResize(3, 2 * nf);
            for (int v = 0; v < nv; ++v)
                positions.col(nv + v) = positions.col(v) + Eigen::Vector3d(0.0, 0.0, c.second_sheet);
            for (int f = 0; f < nf; ++f)
                triangles.col(nf + f) = Eigen::Vector3i(triangles(0, f), triangles(2, f), triangles(1, f)).array() + nv;
        }
        std::vector<Eigen::Vector4i> quads = roof.grid.quads;
        if (c.quads_reversed)
            for (Eigen::Vector4i& q : quads)
                q = Eigen::Vector4i(q[0], q[3], q[2], q[1]);
        std::vector<Eigen::Vector3d> x = roof.grid.positions;
        x[vertex] = c.at;
        std::vector<int> held(x.size(), 0);
        held[vertex] = c.held ? 1 : 0;
        const std::vector<Eigen::Vector3d> before = x;
        const int moved = lift_sunken_corners(triangles, positions, x, quads, held, 1.0, c.stretched_lengths);
        const bool moves = !c.expected.isApprox(c.at);
        EXPECT_EQ(moved, moves ? 1 : 0) << c.name;
        EXPECT_LT((x[vertex] - c.expected).norm(), 1e-12) << c.name << ": at " << x[vertex].transpose();
        for (std::size_t v = 0; v < x.size(); ++v) {
            if (static_cast<int>(v) != vertex) {
                EXPECT_EQ(x[v], before[v]) << c.name << ", vertex " << v;
            }
        }
    }
}

namespace {

struct ThinTipCase
{
    const char* name;
    double horn_length;    // in edge lengths, from the corner out
    bool corner_held;
    bool owner_unused;     // the horn's vertices stand with a quad vertex that no quad uses
    bool surface_between;  // the input's triangles run out along the horn (or only its vertices are there)
    bool moves;
};

// Input columns of the points and triangles.
void input_matrices(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3i>& faces,
                    Eigen::MatrixXd& input, Eigen::MatrixXi& triangles)
{
    input.resize(3, static_cast<Eigen::Index>(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v)
        input.col(static_cast<Eigen::Index>(v)) = points[v];
    triangles.resize(3, static_cast<Eigen::Index>(faces.size()));
    for (std::size_t t = 0; t < faces.size(); ++t)
        triangles.col(static_cast<Eigen::Index>(t)) = faces[t];
}

// Farthest input vertex from the quads.
double farthest_from_quads(const Eigen::MatrixXd& input, const std::vector<Eigen::Vector3d>& x,
                           const std::vector<Eigen::Vector4i>& quads)
{
    double farthest = 0;
    for (int v = 0; v < input.cols(); ++v) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const Eigen::Vector4i& q : quads)
            nearest = std::min(nearest, distance_to_quad(input.col(v), x[q[0]], x[q[1]], x[q[2]], x[q[3]]));
        farthest = std::max(farthest, nearest);
    }
    return farthest;
}

} // namespace

// A corner sunk 0.3 edge lengths under a plane, at the end of two quads six edge lengths long whose middle
// passes over a pit in the input. Lifted, the corner raises their middle over the pit, farther off its
// walls than anything around it stood before; a grid of five points a side steps over the pit (its points
// lie on the rim) and sees the quads come nearer. The corner stays over a pit 1.5 edge lengths deep and
// moves onto the plane without one or over one only 0.3 deep, where the quads' middle stays nearer the
// walls than the corner stood under the plane. Every other vertex stays bit for bit.
TEST(QuadRelaxation, ACornerOfLongQuadsIsNotLiftedWhereTheirMiddleComesToStandFartherOff)
{
    struct PitCase
    {
        const char* name;
        double pit_depth;
        bool lifted;
    };
    const std::vector<PitCase> cases = {
        {"no pit", 0.0, true},
        {"a pit 0.3 deep", 0.3, true},
        {"a pit 1.5 deep", 1.5, false},
    };
    // The input: the plane z = 0 over a grid with a column and a row through the pit's apex at (3.25, 1),
    // whose square rim [2.5, 4] x [0.25, 1.75] lies between the long quads' grid points along x.
    const std::vector<double> xs{-1, 0, 1, 2, 2.5, 3.25, 4, 5, 6, 7, 8, 9}, ys{-1, 0, 0.25, 1, 1.75, 2, 3, 4};
    const int nx = static_cast<int>(xs.size()), ny = static_cast<int>(ys.size());
    const int apex = 3 * nx + 5;
    std::vector<Eigen::Vector3i> faces;
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
            // Each cell is split along the diagonal through the apex where it has it.
            if (b == apex || d == apex) {
                faces.emplace_back(a, b, d);
                faces.emplace_back(b, c, d);
            } else {
                faces.emplace_back(a, b, c);
                faces.emplace_back(a, c, d);
            }
        }
    // The quads: 3 x 3 over columns x = 0, 1, 7, 8 and rows y = 0, 1, 2, 3 on the plane; vertex 5 at
    // (1, 1) is the sunk corner, of two unit quads and two quads six edge lengths long.
    const std::vector<double> qx{0, 1, 7, 8};
    std::vector<Eigen::Vector3d> grid;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            grid.emplace_back(qx[i], j, 0.0);
    std::vector<Eigen::Vector4i> quads;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            quads.emplace_back(4 * j + i, 4 * j + i + 1, 4 * j + i + 5, 4 * j + i + 4);
    constexpr int corner = 5;
    const Eigen::Vector3d sunk(1.0, 1.0, -0.3), lifted(1.0, 1.0, 0.0);
    for (const PitCase& c : cases) {
        std::vector<Eigen::Vector3d> points;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                points.emplace_back(xs[i], ys[j], j * nx + i == apex ? -c.pit_depth : 0.0);
        Eigen::MatrixXd input;
        Eigen::MatrixXi triangles;
        input_matrices(points, faces, input, triangles);
        std::vector<Eigen::Vector3d> x = grid;
        x[corner] = sunk;
        const std::vector<Eigen::Vector3d> before = x;
        const std::vector<int> held(x.size(), 0);
        const int moved = lift_sunken_corners(triangles, input, x, quads, held, 1.0);
        EXPECT_EQ(moved, c.lifted ? 1 : 0) << c.name;
        EXPECT_LT((x[corner] - (c.lifted ? lifted : sunk)).norm(), 1e-12) << c.name << ": at " << x[corner].transpose();
        for (std::size_t v = 0; v < x.size(); ++v) {
            if (static_cast<int>(v) != corner) {
                EXPECT_EQ(x[v], before[v]) << c.name << ", vertex " << v;
            }
        }
    }
}


// A unit cube of six quads stands for an input with a horn thinner than a quad growing out of corner 7
// (1, 1, 1) along the diagonal: every horn vertex stands with that corner (or, as after the valence repair
// erased the quads it had, with a quad vertex no quad uses). A horn reaching two edge lengths and more out
// ends that far from every quad until the corner moves out to its tip, which brings every input vertex
// within an edge length of the quads; a held corner, a horn shorter than the limit and far vertices with no
// surface between them and the cube (the move would stretch the corner's quads across empty space) leave
// every vertex where it was.
TEST(QuadRelaxation, ACornerThatAThinHornWasCollapsedIntoMovesOutToItsTip)
{
    const std::vector<ThinTipCase> cases = {
        {"horn of three edge lengths", 3.0, false, false, true, true},
        {"horn of four edge lengths", 4.0, false, false, true, true},
        {"horn owned by an erased vertex", 3.0, false, true, true, true},
        {"held corner", 3.0, true, false, true, false},
        {"horn shorter than the limit", 1.25, false, false, true, false},
        {"far vertices with no surface between", 4.0, false, false, false, false},
    };
    const std::vector<Eigen::Vector4i> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const ThinTipCase& c : cases) {
        std::vector<Eigen::Vector3d> x;
        for (int v = 0; v < 8; ++v)
            x.emplace_back(v & 1, (v >> 1) & 1, (v >> 2) & 1);
        x.emplace_back(3.0, 3.0, 3.0); // no quad uses it
        std::vector<Eigen::Vector3d> points(x.begin(), x.begin() + 8);
        std::vector<std::vector<int>> sets(9);
        for (int v = 0; v < 8; ++v)
            sets[v].push_back(v);
        // The face centres stand with a corner of their face.
        for (const Eigen::Vector4i& q : quads) {
            sets[q[0]].push_back(static_cast<int>(points.size()));
            points.push_back((x[q[0]] + x[q[1]] + x[q[2]] + x[q[3]]) / 4);
        }
        const Eigen::Vector3d out = Eigen::Vector3d::Ones().normalized();
        const int horn_owner = c.owner_unused ? 8 : 7;
        for (double t = 0.25; t <= c.horn_length + 1e-9; t += 0.25) {
            sets[horn_owner].push_back(static_cast<int>(points.size()));
            points.push_back(x[7] + t * out);
        }
        // The cube's surface, facing out, and the horn: a thin spike along the diagonal.
        std::vector<Eigen::Vector3i> faces;
        for (const Eigen::Vector4i& q : quads) {
            faces.emplace_back(q[0], q[1], q[2]);
            faces.emplace_back(q[0], q[2], q[3]);
        }
        if (c.surface_between) {
            const int tip = static_cast<int>(points.size()) - 1, base = tip + 1;
            const Eigen::Vector3d side = Eigen::Vector3d(1, -1, 0).normalized(), up = out.cross(side);
            for (int k = 0; k < 3; ++k) {
                const double a = 2.0943951023931953 * k;
                points.push_back(x[7] + 0.05 * (std::cos(a) * side + std::sin(a) * up));
            }
            for (int k = 0; k < 3; ++k)
                faces.emplace_back(base + k, base + (k + 1) % 3, tip);
        }
        Eigen::MatrixXd input;
        Eigen::MatrixXi triangles;
        input_matrices(points, faces, input, triangles);
        std::vector<int> held(x.size(), 0);
        held[7] = c.corner_held ? 1 : 0;
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, quads);

        // Each input vertex's normal points away from the cube's centre.
        Eigen::MatrixXd normals(3, input.cols());
        for (int v = 0; v < input.cols(); ++v)
            normals.col(v) = (input.col(v) - Eigen::Vector3d::Constant(0.5)).normalized();
        const int moved = reach_thin_tips(triangles, input, normals, sets, x, quads, held, 1.0);

        EXPECT_EQ(moved, c.moves ? 1 : 0) << c.name;
        for (int v = 0; v < 9; ++v)
            if (v != 7 || !c.moves) {
                EXPECT_EQ(x[v], before[v]) << c.name << ", vertex " << v;
            }
        if (c.moves) {
            EXPECT_LT((x[7] - (before[7] + c.horn_length * out)).norm(), 1e-12) << c.name;
            EXPECT_NEAR(far_before, c.horn_length, 1e-9) << c.name;
            EXPECT_LT(farthest_from_quads(input, x, quads), 1.0) << c.name;
        }
    }
}

namespace {

// The input plane under a 2 x 2 quad grid of unit cells, in cells half as wide, and the input vertex each
// grid vertex stands for (the one under it).
struct PlaneUnderGrid
{
    static constexpr int cells = 4; // input cells per side
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector3i> faces;
    std::vector<std::vector<int>> sets;
};

// `changes` of the grid's vertices moved from `before` to x, and no quad turned over (facing +z).
void expect_moved_and_facing_up(const std::vector<Eigen::Vector3d>& before, const std::vector<Eigen::Vector3d>& x,
                                const std::vector<Eigen::Vector4i>& quads, int changes, const char* name)
{
    int changed = 0;
    for (std::size_t v = 0; v < x.size(); ++v)
        changed += x[v] != before[v] ? 1 : 0;
    EXPECT_EQ(changed, changes) << name;
    for (const Eigen::Vector4i& q : quads)
        EXPECT_GT(newell_normal(x, q).z(), 0) << name << ", a quad turned over";
}

PlaneUnderGrid plane_under_grid()
{
    PlaneUnderGrid plane;
    const int m = PlaneUnderGrid::cells;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i)
            plane.points.emplace_back(0.5 * i, 0.5 * j, 0.0);
    const Eigen::MatrixXi triangles = grid_triangles(m);
    for (int t = 0; t < triangles.cols(); ++t)
        plane.faces.emplace_back(triangles.col(t));
    for (int v = 0; v < 9; ++v)
        plane.sets.push_back({(v / 3) * 2 * (m + 1) + (v % 3) * 2});
    return plane;
}

// Adds to `plane` a fin of steps strips of two triangles whose two rows of points are at(k, 0.95) and
// at(k, 1.05) for k = 0..steps, its vertices standing with the centre vertex 4; returns the first point's
// index. The strips are wound so that the fin's side the plane's top leads onto faces the same way.
int add_fin(PlaneUnderGrid& plane, int steps, const std::function<Eigen::Vector3d(int, double)>& at)
{
    const int fin = static_cast<int>(plane.points.size());
    for (int k = 0; k <= steps; ++k) {
        plane.points.push_back(at(k, 0.95));
        plane.points.push_back(at(k, 1.05));
        plane.sets[4].push_back(fin + 2 * k);
        plane.sets[4].push_back(fin + 2 * k + 1);
    }
    for (int k = 0; k < steps; ++k) {
        const int a = fin + 2 * k;
        plane.faces.emplace_back(a, a + 2, a + 3);
        plane.faces.emplace_back(a, a + 3, a + 1);
    }
    return fin;
}

// A fin test's case: the fin free to be reached, or every grid corner on its side (x = 2) held.
struct FinCase
{
    const char* name;
    bool fin_side_held;
    bool moves;
};

std::vector<int> held_for(const FinCase& c, std::size_t vertices)
{
    std::vector<int> held(vertices, 0);
    if (c.fin_side_held)
        for (int v : {2, 5, 8})
            held[v] = 1;
    return held;
}

// The plane's input as matrices, every vertex's normal +z.
struct PlaneInput
{
    Eigen::MatrixXd points;
    Eigen::MatrixXi triangles;
    Eigen::MatrixXd normals;
};

PlaneInput plane_input(const PlaneUnderGrid& plane)
{
    PlaneInput in;
    input_matrices(plane.points, plane.faces, in.points, in.triangles);
    in.normals = Eigen::MatrixXd::Zero(3, in.points.cols());
    in.normals.row(2).setOnes();
    return in;
}

} // namespace

// A 2 x 2 quad grid on the plane z = 0 stands for an input with a thin fin running out along y = 1 from
// its right side (x = 2) to x = 4, whose vertices stand with the centre vertex 4 (1, 1) the extraction
// collapsed it into. Moving the centre to the fin's tip would carry it past its right neighbour and turn
// the quads between them over; a corner on the fin's side goes out to the tip instead, which brings every
// input vertex within an edge length of the quads without turning any. With every corner on that side
// held, no corner can take the fin without turning a quad, and nothing moves.
TEST(QuadRelaxation, AThinPartLeavingPastANeighbourIsReachedByTheNeighbour)
{
    const std::vector<FinCase> cases = {
        {"fin past the right neighbour", false, true},
        {"corners on the fin's side held", true, false},
    };
    const velund_test::QuadGrid grid = velund_test::make_grid(2, 2);
    PlaneUnderGrid plane = plane_under_grid();
    // The fin: a strip of triangles 0.1 wide between the rows y = 0.95 and y = 1.05.
    add_fin(plane, 8, [](int k, double y) { return Eigen::Vector3d(2.0 + 0.25 * k, y, 0.0); });
    const std::vector<std::vector<int>>& sets = plane.sets;
    PlaneInput in = plane_input(plane);
    const Eigen::MatrixXd& input = in.points;
    const Eigen::MatrixXi& triangles = in.triangles;
    Eigen::MatrixXd& normals = in.normals;

    for (const FinCase& c : cases) {
        std::vector<Eigen::Vector3d> x = grid.positions;
        const std::vector<int> held = held_for(c, x.size());
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, grid.quads);
        const int moved = reach_thin_tips(triangles, input, normals, sets, x, grid.quads, held, 1.0);

        EXPECT_EQ(moved, c.moves ? 1 : 0) << c.name;
        EXPECT_EQ(x[4], before[4]) << c.name << ": the centre would turn its quads over";
        expect_moved_and_facing_up(before, x, grid.quads, c.moves ? 1 : 0, c.name);
        EXPECT_NEAR(far_before, 2.0, 0.01) << c.name;
        if (c.moves) {
            EXPECT_LT(farthest_from_quads(input, x, grid.quads), 1.0) << c.name;
        }
    }
}

// The fin of the test above, with a second piece of the input five edge lengths to the left: a unit
// square under a quad of its own, whose four corners stand for its vertices. Corner 0 of the grid stands
// for them too, as a quad vertex of a layout can for input vertices its neighbours cover far away. No
// move of a corner on the fin's side brings them nearer, and they lie farther from the grid's quads than
// the fin's tip: were they counted with the fin's, no move would bring the farthest point nearer and the
// fin would be left 2 edge lengths out. A move may only not leave them farther. Held on the fin's side,
// no corner moves.
TEST(QuadRelaxation, VerticesANeighbourStandsForFarAwayDoNotKeepAThinPartFromBeingReached)
{
    const std::vector<FinCase> cases = {
        {"fin past the right neighbour", false, true},
        {"corners on the fin's side held", true, false},
    };
    velund_test::QuadGrid grid = velund_test::make_grid(2, 2);
    PlaneUnderGrid plane = plane_under_grid();
    add_fin(plane, 8, [](int k, double y) { return Eigen::Vector3d(2.0 + 0.25 * k, y, 0.0); });
    const int square = static_cast<int>(plane.points.size()), corner = static_cast<int>(grid.positions.size());
    for (const Eigen::Vector3d& p : {Eigen::Vector3d(-6, 0, 0), Eigen::Vector3d(-5, 0, 0), Eigen::Vector3d(-5, 1, 0),
                                     Eigen::Vector3d(-6, 1, 0)}) {
        plane.sets.push_back({static_cast<int>(plane.points.size())});
        plane.sets[0].push_back(static_cast<int>(plane.points.size()));
        plane.points.push_back(p);
        grid.positions.push_back(p);
    }
    plane.faces.emplace_back(square, square + 1, square + 2);
    plane.faces.emplace_back(square, square + 2, square + 3);
    grid.quads.emplace_back(corner, corner + 1, corner + 2, corner + 3);
    PlaneInput in = plane_input(plane);
    const Eigen::MatrixXd& input = in.points;
    const Eigen::MatrixXi& triangles = in.triangles;
    Eigen::MatrixXd& normals = in.normals;

    for (const FinCase& c : cases) {
        std::vector<Eigen::Vector3d> x = grid.positions;
        const std::vector<int> held = held_for(c, x.size());
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, grid.quads);
        const int moved = reach_thin_tips(triangles, input, normals, plane.sets, x, grid.quads, held, 1.0);

        EXPECT_EQ(moved, c.moves ? 1 : 0) << c.name;
        expect_moved_and_facing_up(before, x, grid.quads, c.moves ? 1 : 0, c.name);
        for (int v = corner; v < corner + 4; ++v)
            EXPECT_EQ(x[v], before[v]) << c.name << ": the other piece's quad moved";
        EXPECT_NEAR(far_before, 2.0, 0.01) << c.name;
        if (c.moves) {
            EXPECT_LT(farthest_from_quads(input, x, grid.quads), 1.0) << c.name;
        }
    }
}

// A 2 x 2 quad grid on the plane z = 0 stands for an input with a thin fin, 0.1 wide along y = 1, that
// leaves the plane at its right side (2, 1, 0) and curls up over it along a half circle of radius 1.5 to
// its tip (2, 1, 3), three edge lengths above the quads; the fin's vertices stand with the centre vertex 4.
// Moved to the tip, any corner would stretch its quads across the open side of the curl (the midpoint of
// its edge to (2, 0, 0) would stand 1.5 from the fin), so that move is refused; a corner moved part of the
// way out, onto the fin, keeps its quads near the fin and brings the tip nearer by a quarter of an edge
// length or more. Held on the fin's side, no corner moves.
TEST(QuadRelaxation, ALongThinPartIsReachedPartOfTheWayWhereItsTipIsNot)
{
    const std::vector<FinCase> cases = {
        {"fin curling over the right side", false, true},
        {"corners on the fin's side held", true, false},
    };
    const velund_test::QuadGrid grid = velund_test::make_grid(2, 2);
    PlaneUnderGrid plane = plane_under_grid();
    const double radius = 1.5, pi = 3.14159265358979323846;
    const Eigen::Vector3d centre(2.0, 0.0, radius);
    const auto on_curl = [&](double angle, double y) {
        return Eigen::Vector3d(centre.x() + radius * std::sin(angle), y, centre.z() - radius * std::cos(angle));
    };
    // Wound so that the fin's side facing the curl's centre faces out, as the plane's top does at its foot.
    const int steps = 24;
    const int fin = add_fin(plane, steps, [&](int k, double y) { return on_curl(pi * k / steps, y); });
    const std::vector<std::vector<int>>& sets = plane.sets;
    PlaneInput in = plane_input(plane);
    const Eigen::MatrixXd& input = in.points;
    const Eigen::MatrixXi& triangles = in.triangles;
    Eigen::MatrixXd& normals = in.normals;
    for (int v = fin; v < input.cols(); ++v) {
        Eigen::Vector3d inward = centre - input.col(v);
        inward.y() = 0;
        normals.col(v) = inward.normalized();
    }
    const Eigen::Vector3d tip = on_curl(pi, 1.0);

    for (const FinCase& c : cases) {
        std::vector<Eigen::Vector3d> x = grid.positions;
        const std::vector<int> held = held_for(c, x.size());
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, grid.quads);
        const int moved = reach_thin_tips(triangles, input, normals, sets, x, grid.quads, held, 1.0);

        EXPECT_EQ(moved, c.moves ? 1 : 0) << c.name;
        expect_moved_and_facing_up(before, x, grid.quads, c.moves ? 1 : 0, c.name);
        EXPECT_NEAR(far_before, 3.0, 0.01) << c.name;
        for (const Eigen::Vector3d& p : x)
            EXPECT_GT((p - tip).norm(), 0.5) << c.name << ": a corner went out to the tip";
        if (c.moves) {
            EXPECT_LT(farthest_from_quads(input, x, grid.quads), far_before - 0.25) << c.name;
            // The corner that moved stands on the fin.
            for (std::size_t v = 0; v < x.size(); ++v)
                if (x[v] != before[v]) {
                    Eigen::Vector3d off = x[v] - centre;
                    off.y() = 0;
                    EXPECT_NEAR(off.norm(), radius, 1e-9) << c.name;
                    EXPECT_NEAR(x[v].y(), 1.0, 0.05 + 1e-9) << c.name;
                }
        }
    }
}

// A cube of six quads over a unit cube's twelve triangles, with corner 7 pulled in along its face x = 1
// to (1, 0.8, 0.6): its quads cut the input's corner (1, 1, 1), where three sharp edges meet, and the
// sharp edges along it. Within reach of the corner (an edge length of 1) the vertex goes back onto it;
// with only a sharp edge within reach (an edge length of 0.25 reaches 0.375: the corner is 0.45 away,
// the edge 0.2) it goes onto the edge's nearest point; held, or with nothing sharp within reach, it
// stays. An input point that no move of the vertex brings nearer (one of a neighbour's members, 0.87 from
// the quads, farther than any point the vertex cuts off) does not keep the vertex from the corner.
TEST(QuadRelaxation, AVertexNearASharpCornerOrEdgeOfTheInputIsPlacedOnIt)
{
    struct Case
    {
        const char* name;
        bool held;
        double edge_length;
        bool far_member; // vertex 3 also stands for an input point at (-0.5, -0.5, -0.5)
        Eigen::Vector3d place; // where corner 7 ends
    };
    const Eigen::Vector3d pulled(1.0, 0.8, 0.6);
    const std::vector<Case> cases = {
        {"corner within reach", false, 1.0, false, Eigen::Vector3d(1.0, 1.0, 1.0)},
        {"only an edge within reach", false, 0.25, false, Eigen::Vector3d(1.0, 1.0, 0.6)},
        {"held corner", true, 1.0, false, pulled},
        {"nothing sharp within reach", false, 0.12, false, pulled},
        {"the corner an edge length and a half away", false, 0.32, false, Eigen::Vector3d(1.0, 1.0, 1.0)},
        {"two edges within reach, the farther better", false, 0.28, false, Eigen::Vector3d(1.0, 0.8, 1.0)},
        {"corner within reach, a farther point elsewhere", false, 1.0, true, Eigen::Vector3d(1.0, 1.0, 1.0)},
    };
    const std::vector<Eigen::Vector4i> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // The cube's corners, and the point off it that vertex 3 may stand for (no triangle uses it).
    Eigen::MatrixXd input(3, 9);
    for (int v = 0; v < 8; ++v)
        input.col(v) = Eigen::Vector3d(v & 1, (v >> 1) & 1, (v >> 2) & 1);
    input.col(8) = Eigen::Vector3d(-0.5, -0.5, -0.5);
    const Eigen::MatrixXd corners = input.leftCols(8);
    Eigen::MatrixXi triangles(3, 12);
    for (int f = 0; f < 6; ++f) {
        triangles.col(2 * f) = Eigen::Vector3i(quads[f][0], quads[f][1], quads[f][2]);
        triangles.col(2 * f + 1) = Eigen::Vector3i(quads[f][0], quads[f][2], quads[f][3]);
    }
    for (const Case& c : cases) {
        std::vector<Eigen::Vector3d> x;
        for (int v = 0; v < 8; ++v)
            x.emplace_back(input.col(v));
        x[7] = pulled;
        std::vector<int> held(8, 0);
        held[7] = c.held ? 1 : 0;
        const std::vector<Eigen::Vector3d> before = x;
        std::vector<std::vector<int>> sets;
        for (int v = 0; v < 8; ++v)
            sets.push_back({v});
        if (c.far_member)
            sets[3].push_back(8);
        const int moved = snap_to_sharp_features(triangles, input, sets, x, quads, held, c.edge_length);

        const bool moves = c.place != pulled;
        EXPECT_EQ(moved, moves ? 1 : 0) << c.name;
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(x[v], before[v]) << c.name << ", vertex " << v;
        EXPECT_LT((x[7] - c.place).norm(), 1e-12) << c.name;
        const double far_before = farthest_from_quads(corners, before, quads);
        EXPECT_GT(far_before, 0.1) << c.name;
        if (moves) {
            EXPECT_LT(farthest_from_quads(corners, x, quads), far_before - 0.05) << c.name;
        }
    }
}

// A 2 x 2 quad grid on the plane z = 0 stands for an input plane with a tent over the grid's first quad:
// its top (0.5, 0.5, height) stands with corner 0 and lies about an edge length from every quad vertex,
// under the thin tips' reach, so only the bump pass takes it. A corner moves to the top and brings it onto
// the quads without turning any. A top under the gap lies off every corner too, but near the quads' plane,
// and nothing moves for it.
TEST(QuadRelaxation, TheTopOfABumpTheQuadsCutAcrossIsReached)
{
    struct Case
    {
        const char* name;
        double height;
        double far_lengths;
        double gap_lengths;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"bump of an edge length, thin tips' reach", 1.0, thin_tip_lengths, 0.0, false},
        {"bump of an edge length, bump pass", 1.0, bump_lengths, bump_gap_lengths, true},
        {"bump under the gap, bump pass", 0.4, bump_lengths, bump_gap_lengths, false},
    };
    const velund_test::QuadGrid grid = velund_test::make_grid(2, 2);
    const PlaneUnderGrid plane = plane_under_grid();
    const std::vector<Eigen::Vector3i>& faces = plane.faces;
    std::vector<std::vector<int>> sets = plane.sets;
    const int top = PlaneUnderGrid::cells + 2; // the input vertex at (0.5, 0.5)
    sets[0].push_back(top);

    for (const Case& c : cases) {
        std::vector<Eigen::Vector3d> points = plane.points;
        points[top].z() = c.height;
        Eigen::MatrixXd input;
        Eigen::MatrixXi triangles;
        input_matrices(points, faces, input, triangles);
        Eigen::MatrixXd normals = Eigen::MatrixXd::Zero(3, input.cols());
        normals.row(2).setOnes();

        std::vector<Eigen::Vector3d> x = grid.positions;
        const std::vector<int> held(x.size(), 0);
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, grid.quads);
        const int moved =
            reach_thin_tips(triangles, input, normals, sets, x, grid.quads, held, 1.0, c.far_lengths, c.gap_lengths);

        EXPECT_NEAR(far_before, c.height, 1e-12) << c.name;
        EXPECT_EQ(moved, c.moves ? 1 : 0) << c.name;
        expect_moved_and_facing_up(before, x, grid.quads, c.moves ? 1 : 0, c.name);
        if (c.moves) {
            EXPECT_LT(farthest_from_quads(input, x, grid.quads), 0.5 * far_before) << c.name;
        }
    }
}

// A 3 x 3 grid of quads two edge lengths wide on the plane z = 0 (a coarse patch: stretched quads) stands
// for an input plane with a cone 0.6 edge lengths high and 0.9 wide at its foot over the middle quad, in
// triangles 0.4 edge lengths wide. The middle quad's corner 5 stands for the cone's top alone, which lies
// more than bump_lengths from every quad vertex and more than the gap over the quads, so the bump pass
// takes it; the other corners stand for the input vertices under them, and corner 6 also for those of a
// unit square ten edge lengths to the left under a quad of its own, which stay the ring's farthest
// points whatever corner moves, so that a move counts only by the top (set apart, they need only end no
// farther) and is checked for quads bent back. Where the top lies on corner 5's
// side of the middle quad's diagonal, corner 5 moves to it. Where it lies past that diagonal, corner 5
// moved there would stand beyond its two neighbours of that quad, so that the quad bends back over itself
// at it, though it still faces up, leans less than bump_lean_cosine allows and brings the top onto the
// quads: with only corner 5 free, the top is left where it is; with every corner free, another corner
// takes it without bending a quad back.
TEST(QuadRelaxation, ABumpMoveDoesNotBendAQuadBackAtTheMovedCorner)
{
    struct Case
    {
        const char* name;
        Eigen::Vector2d top;
        bool only_corner_free;
        bool corner_moves;
        bool top_reached;
    };
    const std::vector<Case> cases = {
        {"top on the corner's side of the diagonal", {1.4, 1.4}, true, true, true},
        {"top past the diagonal", {1.8, 1.6}, true, false, false},
        {"top past the diagonal, every corner free", {1.8, 1.6}, false, false, true},
    };
    velund_test::QuadGrid grid = velund_test::make_grid(3, 3);
    constexpr int corner = 5, cells = 15;
    constexpr double edge_length = 0.5, height = 0.3, foot = 0.45;
    std::vector<Eigen::Vector3i> faces;
    {
        const Eigen::MatrixXi triangles = grid_triangles(cells);
        for (int t = 0; t < triangles.cols(); ++t)
            faces.emplace_back(triangles.col(t));
    }
    for (const Case& c : cases) {
        std::vector<Eigen::Vector3d> points;
        int top = -1;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i) {
                const Eigen::Vector2d p(3.0 * i / cells, 3.0 * j / cells);
                const double r = (p - c.top).norm();
                if (r < 1e-9)
                    top = static_cast<int>(points.size());
                points.emplace_back(p.x(), p.y(), height * std::max(0.0, 1 - r / foot));
            }
        ASSERT_GE(top, 0) << c.name;
        std::vector<std::vector<int>> sets;
        for (int v = 0; v < 16; ++v)
            sets.push_back({(v / 4) * (cells / 3) * (cells + 1) + (v % 4) * (cells / 3)});
        sets[corner] = {top};
        // The other piece: its corners stand for its vertices, and so does corner 6, a neighbour of
        // corner 5, far from them.
        std::vector<Eigen::Vector3i> all_faces = faces;
        std::vector<Eigen::Vector3d> x = grid.positions;
        std::vector<Eigen::Vector4i> quads = grid.quads;
        const int square = static_cast<int>(points.size()), other = static_cast<int>(x.size());
        for (const Eigen::Vector3d& p : {Eigen::Vector3d(-6, 0, 0), Eigen::Vector3d(-5, 0, 0),
                                         Eigen::Vector3d(-5, 1, 0), Eigen::Vector3d(-6, 1, 0)}) {
            sets.push_back({static_cast<int>(points.size())});
            sets[6].push_back(static_cast<int>(points.size()));
            points.push_back(p);
            x.push_back(p);
        }
        all_faces.emplace_back(square, square + 1, square + 2);
        all_faces.emplace_back(square, square + 2, square + 3);
        quads.emplace_back(other, other + 1, other + 2, other + 3);
        Eigen::MatrixXd input;
        Eigen::MatrixXi triangles;
        input_matrices(points, all_faces, input, triangles);
        Eigen::MatrixXd normals = Eigen::MatrixXd::Zero(3, input.cols());
        normals.row(2).setOnes();

        std::vector<int> held(x.size(), c.only_corner_free ? 1 : 0);
        held[corner] = 0;
        const std::vector<Eigen::Vector3d> before = x;
        const double far_before = farthest_from_quads(input, x, quads);
        const int moved = reach_thin_tips(triangles, input, normals, sets, x, quads, held, edge_length,
                                          bump_lengths, bump_gap_lengths);

        EXPECT_NEAR(far_before, height, 1e-12) << c.name;
        EXPECT_EQ(moved, c.top_reached ? 1 : 0) << c.name;
        EXPECT_EQ(x[corner] != before[corner], c.corner_moves) << c.name;
        expect_moved_and_facing_up(before, x, quads, c.top_reached ? 1 : 0, c.name);
        for (int v = other; v < other + 4; ++v)
            EXPECT_EQ(x[v], before[v]) << c.name << ": the other piece's quad moved";
        // Every quad turns the same way about each of its corners as about its own normal.
        for (const Eigen::Vector4i& q : quads)
            for (int j = 0; j < 4; ++j) {
                const Eigen::Vector3d& at = x[q[j]];
                const Eigen::Vector3d turn = (x[q[(j + 1) % 4]] - at).cross(x[q[(j + 3) % 4]] - at);
                EXPECT_GT(turn.dot(newell_normal(x, q)), 0) << c.name << ": a quad bends back at vertex " << q[j];
            }
        if (c.top_reached) {
            double top_apart = std::numeric_limits<double>::infinity();
            for (const Eigen::Vector4i& q : quads)
                top_apart = std::min(top_apart, distance_to_quad(input.col(top), x[q[0]], x[q[1]], x[q[2]], x[q[3]]));
            EXPECT_LT(top_apart, 1e-12) << c.name;
        }
    }
}
