/*
 * Checks the mesh-table routines against small hand-made meshes, whose expected numbers can be
 * worked out on paper, and a few meshes loaded by name. Most tests call edges_of first and hand
 * its four tables on to subdivision, adjacency, vertex areas or normals, which need them to match
 * the same F and V. Half-edges are numbered 3 * face + corner, so edge e starts at F(e % 3, e /
 * 3). Subdivision edits mesh and tables in place, so its tests compare the result with tables
 * rebuilt from scratch. The last test captures standard output and checks the summary lines.
 */
#include "Ostara/adjacency.hh"
#include "Ostara/dedge.hh"
#include "Ostara/mesh_stats.hh"
#include "Ostara/normals.hh"
#include "Ostara/subdivide.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace Ostara;
using ostara_test::Mesh;

namespace {

struct Edges
{
    // outgoing has one half-edge index per vertex, opposite one per half-edge; INVALID in either
    // means there is none.
    VectorXu outgoing, opposite;
    // Both flag tables are indexed by vertex, not by edge.
    VectorXb boundary, non_manifold;
};

Edges edges_of(const MatrixXu& F, const MatrixXf& V)
{
    Edges e;
    build_directed_edges(F, V, e.outgoing, e.opposite, e.boundary, e.non_manifold, true);
    return e;
}

// Positions are random, so only the connectivity means anything. A test that needs geometry
// overwrites V or takes F alone. The index list must hold three entries per face.
Mesh triangle_mesh(std::initializer_list<std::uint32_t> faces, int vertex_count)
{
    Mesh mesh;
    mesh.V = MatrixXf::Random(3, vertex_count);
    std::vector<std::uint32_t> f(faces);
    // The Map only views f's memory; the assignment copies it into mesh.F before f goes out of
    // scope. Each run of three indices becomes one column.
    mesh.F = Eigen::Map<MatrixXu>(f.data(), 3, static_cast<Eigen::Index>(f.size() / 3));
    return mesh;
}

// Every valid opposite entry is an involution joining the same two vertices in reverse.
void expect_consistent_opposites(const MatrixXu& F, const VectorXu& opposite)
{
    for (std::uint32_t e = 0; e < opposite.size(); ++e) {
        const std::uint32_t o = opposite[e];
        // A half-edge on the boundary has no partner to compare, and INVALID must not be used as
        // an index below.
        if (o == INVALID)
            continue;
        // An ASSERT in a helper returns from the helper only; the calling test carries on after a
        // failure here.
        ASSERT_EQ(opposite[o], e);
        // In faces (0,1,2) and (1,0,3), half-edge 0 runs 0 -> 1 and half-edge 3 runs 1 -> 0. For e
        // = 0 and o = 3 this compares F(0, 0) with F(1, 1), both 0.
        EXPECT_EQ(F(e % 3, e / 3), F((o + 1) % 3, o / 3));
        EXPECT_EQ(F((e + 1) % 3, e / 3), F(o % 3, o / 3));
    }
}

} // namespace

TEST(DirectedEdges, SingleTriangleIsAllBoundary)
{
    Mesh mesh = triangle_mesh({0, 1, 2}, 3);
    Edges e = edges_of(mesh.F, mesh.V);
    EXPECT_TRUE((e.opposite.array() == INVALID).all());
    EXPECT_TRUE((e.boundary.array() == 1).all());
    // Corner i of the only face is vertex i, so the half-edge leaving vertex i is number i.
    EXPECT_EQ(e.outgoing, (VectorXu(3) << 0, 1, 2).finished());
}

TEST(DirectedEdges, ClosedTetrahedronUsesSmallestOutgoingEdge)
{
    Mesh mesh = ostara_test::make_tetrahedron();
    Edges e = edges_of(mesh.F, mesh.V);
    EXPECT_TRUE((e.boundary.array() == 0).all());
    EXPECT_TRUE((e.opposite.array() != INVALID).all());
    expect_consistent_opposites(mesh.F, e.opposite);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // INVALID is the starting value for the minimum, so it has to compare above the twelve
        // real indices.
        std::uint32_t smallest = INVALID;
        // Four faces give half-edges 0 to 11; a brute-force scan finds the lowest one that starts
        // at vertex i.
        for (std::uint32_t edge = 0; edge < 12; ++edge)
            if (mesh.F(edge % 3, edge / 3) == i)
                smallest = std::min(smallest, edge);
        EXPECT_EQ(e.outgoing[i], smallest) << i;
    }
}

TEST(DirectedEdges, NonManifoldIsolatedAndDegenerateCases)
{
    // Three triangles on edge 0-1, an isolated vertex 5, and a face with a repeated corner.
    Mesh mesh = triangle_mesh({0, 1, 2, 1, 0, 3, 0, 1, 4, 6, 6, 7}, 8);
    Edges e = edges_of(mesh.F, mesh.V);
    // Half-edges 0, 3 and 6 all join vertices 0 and 1. Three faces on one edge flag both of its
    // ends, while 2, 3 and 4 lie on one face each and stay unflagged.
    EXPECT_TRUE(e.non_manifold[0] && e.non_manifold[1]);
    EXPECT_FALSE(e.non_manifold[2] || e.non_manifold[3] || e.non_manifold[4]);
    // INVALID in outgoing covers both non-manifold and isolated vertices; only the non_manifold
    // flag tells them apart.
    EXPECT_EQ(e.outgoing[0], INVALID);
    EXPECT_EQ(e.outgoing[1], INVALID);
    EXPECT_EQ(e.outgoing[5], INVALID); // isolated
    EXPECT_EQ(e.opposite[9], INVALID); // corner 6 -> 6 skipped
}

TEST(DirectedEdges, OutOfBoundsVertexThrows)
{
    // With three vertices the valid indices are 0 to 2, so 3 is the first one out of range.
    Mesh mesh = triangle_mesh({0, 1, 3}, 3);
    VectorXu outgoing, opposite;
    VectorXb boundary, non_manifold;
    // The inner catch checks the message and then rethrows, because EXPECT_THROW sees only the
    // type and needs the exception to reach it.
    EXPECT_THROW(
        {
            try {
                build_directed_edges(mesh.F, mesh.V, outgoing, opposite, boundary, non_manifold, true);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Mesh data contains an out-of-bounds vertex reference!");
                throw;
            }
        },
        std::runtime_error);
}

TEST(Subdivision, SplitsLongestEdgesUntilNoneIsLonger)
{
    Mesh mesh;
    mesh.V.resize(3, 3);
    // The comma initialiser fills row by row, so the rows are x, y and z and each column is a
    // vertex: (0,0,0), (4,0,0) and (0,3,0), a 3-4-5 triangle.
    mesh.V << 0, 4, 0, //
        0, 0, 3,       //
        0, 0, 0;
    mesh.F = (MatrixXu(3, 1) << 0, 1, 2).finished();
    Edges e = edges_of(mesh.F, mesh.V);
    subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 1.0f, true);
    ASSERT_GT(mesh.F.cols(), 1);
    // Splitting appends vertices and leaves the first three with their indices and exact
    // positions.
    EXPECT_EQ(mesh.V.leftCols(3), (MatrixXf(3, 3) << 0, 4, 0, 0, 0, 3, 0, 0, 0).finished());
    // The first split is the longest edge (1 -> 2, length 5): its midpoint is vertex 3.
    EXPECT_TRUE(mesh.V.col(3).isApprox(Vector3f(2.0f, 1.5f, 0.0f)));
    // Edge 1 -> 2 has a face on one side only, so its midpoint lies on the boundary too.
    EXPECT_TRUE(e.boundary[3]);
    // Every edge of every final face is measured; the 1e-6 slack allows for rounding in the norm.
    for (Eigen::Index f = 0; f < mesh.F.cols(); ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_LE((mesh.V.col(mesh.F(k, f)) - mesh.V.col(mesh.F((k + 1) % 3, f))).norm(), 1.0f + 1e-6f);
    expect_consistent_opposites(mesh.F, e.opposite);
    // The maintained tables agree with a rebuild.
    Edges rebuilt = edges_of(mesh.F, mesh.V);
    EXPECT_EQ(rebuilt.opposite, e.opposite);
    EXPECT_EQ(rebuilt.boundary, e.boundary);
}

TEST(Subdivision, SharedLongEdgeMakesFourFacesAroundInteriorVertex)
{
    Mesh mesh;
    mesh.V.resize(3, 4);
    // The shared edge 0-1 has length 2 and the four outer edges sqrt(1.25), about 1.118. A limit
    // of 1.2 therefore splits the shared edge once, and the new edges of length 1 and 0.5 need no
    // more work.
    mesh.V << 0, 2, 1, 1, //
        0, 0, 0.5, -0.5,  //
        0, 0, 0, 0;
    // Only the faces are taken; the random positions of the temporary mesh are dropped.
    mesh.F = triangle_mesh({0, 1, 2, 1, 0, 3}, 4).F;
    Edges e = edges_of(mesh.F, mesh.V);
    subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 1.2f, true);
    ASSERT_EQ(mesh.F.cols(), 4);
    ASSERT_EQ(mesh.V.cols(), 5);
    EXPECT_FALSE(e.boundary[4]);
    for (Eigen::Index f = 0; f < 4; ++f)
        EXPECT_EQ(mesh.F(0, f), 4u); // every new face starts at the new vertex
    expect_consistent_opposites(mesh.F, e.opposite);
    // Four faces have 12 half-edges. The four on the outline have no partner, which leaves two for
    // each of the four spokes at vertex 4.
    EXPECT_EQ((e.opposite.array() != INVALID).count(), 8);
}

TEST(Subdivision, NothingChangesWhenNoEdgeIsTooLong)
{
    Mesh mesh = ostara_test::make_tetrahedron();
    const Mesh before = mesh;
    Edges e = edges_of(mesh.F, mesh.V);
    // No edge exceeds the limit, so faces and positions must come back exactly equal, not just
    // close.
    subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 2.0f, false);
    EXPECT_EQ(mesh.F, before.F);
    EXPECT_EQ(mesh.V, before.V);
}

TEST(Subdivision, RejectsBadLengthsAndExplosiveRefinement)
{
    Mesh mesh = ostara_test::make_tetrahedron();
    const Mesh before = mesh;
    Edges e = edges_of(mesh.F, mesh.V);
    // NaN fails every ordered comparison, so a check written only as "length <= 0" would let it
    // through; it is listed for that reason.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_THROW(subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, bad, true),
                     std::invalid_argument);
    // The length 1e-5 is positive and passes the argument check, so the refusal comes as a
    // runtime_error, which is a separate branch from invalid_argument.
    EXPECT_THROW(subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 1e-5f, true),
                 std::runtime_error);
    // A refused call must leave the faces as they were.
    EXPECT_EQ(mesh.F, before.F);
}

TEST(Subdivision, RealMeshTablesStayValid)
{
    Mesh mesh = ostara_test::read_off("fandisk");
    Edges e = edges_of(mesh.F, mesh.V);
    const Eigen::Index n = mesh.V.cols();
    subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 0.01f, true);
    EXPECT_GT(mesh.V.cols(), n);
    Edges rebuilt = edges_of(mesh.F, mesh.V);
    EXPECT_EQ(rebuilt.opposite, e.opposite);
    expect_consistent_opposites(mesh.F, e.opposite);
}

TEST(Adjacency, RunsFollowTheFanOrder)
{
    Mesh tri = triangle_mesh({0, 1, 2}, 3);
    Edges e = edges_of(tri.F, tri.V);
    AdjacencyMatrix adj = build_adjacency_matrix(tri.F, e.outgoing, e.opposite, e.non_manifold);
    // Three vertices with two neighbours each give six links.
    ASSERT_EQ(adj.link_count(), 6u);
    // Vertex 0: the vertex before it (2), then the head of its outgoing edge (1).
    ASSERT_EQ(adj[1] - adj[0], 2);
    EXPECT_EQ(adj[0][0].id, 2u);
    EXPECT_EQ(adj[0][1].id, 1u);

    Mesh grid = ostara_test::make_grid(4, 4);
    e = edges_of(grid.F, grid.V);
    adj = build_adjacency_matrix(grid.F, e.outgoing, e.opposite, e.non_manifold);
    // A 4 x 4 grid has 5 vertices per row, 25 in all, so row 2, column 2 is vertex 12.
    const std::uint32_t centre = 2 * 5 + 2; // interior vertex with 6 triangles
    std::set<std::uint32_t> ring;
    for (const Link* l = adj[centre]; l != adj[centre + 1]; ++l) {
        ring.insert(l->id);
        // A freshly built matrix has unit weights and zero jumps in both words of each link.
        EXPECT_EQ(l->weight, 1.0f);
        EXPECT_EQ(l->jumps[0] | l->jumps[1], 0);
    }
    EXPECT_EQ(adj[centre + 1] - adj[centre], 6);
    // The run and the set both hold six entries, so no neighbour of the closed fan is listed
    // twice.
    EXPECT_EQ(ring.size(), 6u);
    // A corner with one triangle (open fan of 1) lists 2 neighbours, a corner with two lists 3.
    EXPECT_EQ(adj[5] - adj[4], 2);
    EXPECT_EQ(adj[25] - adj[24], 3);

    VectorXu none;
    VectorXb no_flags;
    AdjacencyMatrix empty = build_adjacency_matrix(MatrixXu(3, 0), none, none, no_flags);
    // Even without faces or vertices adj[0] can be read and marks an empty run at the start of the
    // pool.
    EXPECT_EQ(empty[0], empty.pool());
    EXPECT_EQ(empty.link_count(), 0u);
}

TEST(Adjacency, NonManifoldVertexHasEmptyRunButStaysListed)
{
    Mesh mesh = triangle_mesh({0, 1, 2, 1, 0, 3, 0, 1, 4}, 5);
    Edges e = edges_of(mesh.F, mesh.V);
    AdjacencyMatrix adj = build_adjacency_matrix(mesh.F, e.outgoing, e.opposite, e.non_manifold);
    // Edge 0-1 carries three faces, so vertices 0 and 1 have no single fan to walk and their runs
    // stay empty.
    EXPECT_EQ(adj[1] - adj[0], 0);
    EXPECT_EQ(adj[2] - adj[1], 0);
    // Links need not be symmetric: vertex 2 still names 0 as a neighbour although 0 lists nobody.
    bool lists_zero = false;
    for (const Link* l = adj[2]; l != adj[3]; ++l)
        lists_zero |= l->id == 0;
    EXPECT_TRUE(lists_zero);
}

TEST(JumpWords, FieldsRoundTripAndSaturate)
{
    struct Case
    {
        int u, v, expected_u, expected_v;
    };
    // Each translation component holds -64 to 63. Values beyond that are clamped, not wrapped: 64
    // becomes 63 and -65 becomes -64.
    const Case cases[] = {{0, 0, 0, 0}, {5, -3, 5, -3}, {-64, 63, -64, 63}, {64, -65, 63, -64}, {1000, -1000, 63, -64}};
    for (const Case& c : cases) {
        std::uint16_t word = 2; // rot bits survive a translation write
        set_jump_translation(word, c.u, c.v);
        EXPECT_EQ(jump_translate_u(word), c.expected_u);
        EXPECT_EQ(jump_translate_v(word), c.expected_v);
        EXPECT_EQ(jump_rot(word), 2);
        // The rotation, unlike the translation, wraps modulo 4, so 5 is stored as 1. The
        // translation read back afterwards shows that this write leaves the other fields alone.
        set_jump_rot(word, 5);
        EXPECT_EQ(jump_rot(word), 1);
        EXPECT_EQ(jump_translation(word), Vector2i(c.expected_u, c.expected_v));
    }
}

TEST(MeshStats, SingleTriangleAndPointCloud)
{
    Mesh mesh;
    mesh.V.resize(3, 4);
    mesh.V << 0, 1, 0, 5, //
        0, 0, 1, 5,       //
        0, 0, 0, 5;
    mesh.F = (MatrixXu(3, 1) << 0, 1, 2).finished();
    MeshStats stats = measure_mesh(mesh.F, mesh.V, true);
    // Vertices (0,0,0), (1,0,0) and (0,1,0) give area 0.5 and edge lengths 1, 1 and sqrt(2).
    EXPECT_NEAR(stats.surface_area, 0.5, 1e-7);
    EXPECT_NEAR(stats.maximum_edge_length, std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(stats.average_edge_length, (2 + std::sqrt(2.0)) / 3, 1e-6);
    EXPECT_TRUE(stats.weighted_center.isApprox(Vector3f(1.0f / 3, 1.0f / 3, 0), 1e-6f));
    EXPECT_EQ(stats.bounds.max(), Vector3f(1, 1, 0)); // the unused vertex 3 is not visited

    // Without faces every vertex counts equally: x is (0 + 1 + 0 + 5) / 4 = 1.5 and z is 5 / 4 =
    // 1.25.
    MeshStats cloud = measure_mesh(MatrixXu(3, 0), mesh.V, false);
    EXPECT_EQ(cloud.bounds.max(), Vector3f(5, 5, 5));
    EXPECT_TRUE(cloud.weighted_center.isApprox(Vector3f(1.5f, 1.5f, 1.25f)));
    EXPECT_EQ(cloud.surface_area, 0.0);
    // There are no edges to average, and the result must be 0, not the NaN of 0 / 0.
    EXPECT_EQ(cloud.average_edge_length, 0.0);
}

TEST(MeshStats, OutOfBoundsFaceIsRejectedBeforeReading)
{
    MatrixXf V = MatrixXf::Zero(3, 3);
    MatrixXu F = (MatrixXu(3, 1) << 0, 1, 1000000).finished();
    EXPECT_THROW(measure_mesh(F, V, true), std::runtime_error);
}

TEST(MeshStats, DualAreasSumToSurfaceArea)
{
    for (const char* name : {"sphere", "fandisk"}) {
        Mesh mesh = ostara_test::read_off(name);
        Edges e = edges_of(mesh.F, mesh.V);
        VectorXf areas;
        compute_vertex_areas(mesh.F, mesh.V, e.outgoing, e.opposite, e.non_manifold, areas);
        MeshStats stats = measure_mesh(mesh.F, mesh.V, true);
        // The areas are floats but are summed in double, so that adding many small values does not
        // eat up the relative tolerance of 1e-4.
        EXPECT_NEAR(areas.cast<double>().sum(), stats.surface_area, 1e-4 * stats.surface_area) << name;
    }
    Mesh tri = triangle_mesh({0, 1, 2}, 3);
    tri.V << 0, 1, 0, 0, 0, 1, 0, 0, 0;
    Edges e = edges_of(tri.F, tri.V);
    VectorXf areas;
    // The triangle's area of 0.5 is shared equally among its corners, 1/6 each.
    compute_vertex_areas(tri.F, tri.V, e.outgoing, e.opposite, e.non_manifold, areas);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(areas[i], 1.0f / 6, 1e-6f);
}

TEST(MeshStats, DeterministicModeIsBitIdentical)
{
    Mesh mesh = ostara_test::read_off("fandisk");
    MeshStats a = measure_mesh(mesh.F, mesh.V, true), b = measure_mesh(mesh.F, mesh.V, true);
    // Floating-point sums depend on the order of the additions, so exact equality holds only if
    // both runs add up in the same order.
    EXPECT_EQ(a.surface_area, b.surface_area);
    EXPECT_EQ(a.average_edge_length, b.average_edge_length);
    EXPECT_EQ(a.weighted_center, b.weighted_center);
}

namespace {

// A closed box [0,2]^3 whose faces are 2 x 2 grids (so each side has a middle vertex).
Mesh make_box()
{
    Mesh mesh;
    std::vector<Vector3f> points;
    std::vector<std::uint32_t> tris;
    // Returns the index of a point already stored within 1e-6, or appends it. Sides of the box
    // thus share their rim vertices; without this each side would be a separate sheet with its own
    // boundary.
    auto vertex = [&](const Vector3f& p) {
        for (std::uint32_t i = 0; i < points.size(); ++i)
            if ((points[i] - p).norm() < 1e-6f)
                return i;
        points.push_back(p);
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return static_cast<std::uint32_t>(points.size() - 1);
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // Taking the next two axes in cyclic order makes u x v point along +axis, which the
            // winding below relies on.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    std::uint32_t c[4];
                    // The offsets go round the cell: (0,0), (1,0), (1,1), (0,1).
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; ++k) {
                        Vector3f p;
                        p[axis] = 2.0f * side;
                        p[u] = float(i + di[k]);
                        p[v] = float(j + dj[k]);
                        c[k] = vertex(p);
                    }
                    // The corner order turns counter-clockwise seen from +axis, which faces
                    // outwards at coordinate 2. The side at 0 needs the reverse order to face
                    // outwards as well.
                    if (side == 1)
                        tris.insert(tris.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
                    else
                        tris.insert(tris.end(), {c[0], c[2], c[1], c[0], c[3], c[2]});
                }
        }
    mesh.V.resize(3, static_cast<Eigen::Index>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
        mesh.V.col(static_cast<Eigen::Index>(i)) = points[i];
    mesh.F = Eigen::Map<MatrixXu>(tris.data(), 3, static_cast<Eigen::Index>(tris.size() / 3));
    return mesh;
}

} // namespace

TEST(Normals, BoxCreasesSplitOffFlatSides)
{
    Mesh box = make_box();
    Edges e = edges_of(box.F, box.V);
    ASSERT_TRUE((e.boundary.array() == 0).all());
    MatrixXf N;
    std::set<std::uint32_t> creases;
    // The sides meet at 90 degrees, well above the 30 degree threshold, while triangles within one
    // side are coplanar.
    compute_vertex_crease_normals(box.F, box.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 30.0f, N, creases);
    for (std::uint32_t i = 0; i < box.V.cols(); ++i) {
        const Vector3f p = box.V.col(i);
        // Counts coordinates lying on the box surface: 1 in the middle of a side, 2 on a box edge,
        // 3 at a corner. Coordinates are exactly 0, 1 or 2, so comparing with == works.
        const int on_faces = int((p.array() == 0.0f || p.array() == 2.0f).count());
        EXPECT_EQ(creases.count(i) == 1, on_faces >= 2) << i;
        // Every normal is an axis direction: the normal of one adjoining flat side.
        EXPECT_NEAR(N.col(i).cwiseAbs().maxCoeff(), 1.0f, 1e-5f) << i;
    }

    MatrixXf smooth, wide;
    compute_vertex_normals(box.F, box.V, e.outgoing, e.opposite, e.non_manifold, smooth);
    // No angle between faces exceeds 180 degrees, so nothing splits. The set still holds the
    // creases of the first call, and finding it empty shows that the call clears it.
    compute_vertex_crease_normals(box.F, box.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 180.0f, wide,
                                  creases);
    EXPECT_TRUE(creases.empty());
    EXPECT_EQ(wide, smooth);
    // A box corner's smooth normal points along the diagonal.
    EXPECT_TRUE(smooth.col(0).cwiseAbs().isApprox(Vector3f::Constant(1.0f / std::sqrt(3.0f)), 1e-3f));
}

TEST(Normals, DegenerateIsolatedAndNonManifoldVertices)
{
    Mesh mesh;
    mesh.V.resize(3, 9);
    mesh.V << 0, 1, 2, 0, 1, 0, 3, 0, 0, //
        0, 0, 0, 1, 1, 0, 3, 0, 0,       //
        0, 0, 0, 0, 0, 1, 3, 1, -1;
    // Face 0 has zero area (collinear corners); vertex 6 is isolated; edge 3-4 carries three faces.
    mesh.F = triangle_mesh({0, 1, 2, 3, 4, 5, 4, 3, 7, 3, 4, 8}, 9).F;
    Edges e = edges_of(mesh.F, mesh.V);
    MatrixXf N;
    compute_vertex_normals(mesh.F, mesh.V, e.outgoing, e.opposite, e.non_manifold, N);
    // Vertices 3 and 4 are non-manifold and 6 has no face, so none has a fan to average; they get
    // the fixed x direction.
    for (int i : {3, 4, 6})
        EXPECT_EQ(N.col(i), Vector3f::UnitX()) << i;
    // Vertices 0 to 2 belong only to the zero-area face, where normalising a zero vector would
    // give NaN.
    EXPECT_TRUE(N.allFinite());
}

TEST(Normals, ApproxAcosIsCloseAndRejectsOutOfRange)
{
    // The step 0.125 is exact in binary, so the loop reaches 1.0 itself and checks both ends of
    // the domain.
    for (float x = -1.0f; x <= 1.0f; x += 0.125f)
        EXPECT_NEAR(approx_acos(x), std::acos(x), 1e-4f) << x;
    EXPECT_TRUE(std::isnan(approx_acos(1.0001f)));
    EXPECT_TRUE(std::isnan(approx_acos(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ConsoleLines, CountsAppearOnlyWhenNonZero)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        const char* expected;
    };
    // Expected texts stop at "took " because the time varies. In the three sheets, 0 and 1 count
    // as non-manifold only, which leaves 2, 3 and 4 as the boundary vertices.
    const Case cases[] = {
        {"triangle", triangle_mesh({0, 1, 2}, 3), "done. (3 boundary vertices, took "},
        {"tetrahedron", ostara_test::make_tetrahedron(), "done. (took "},
        {"isolated vertex", triangle_mesh({0, 1, 2}, 4), "done. (3 boundary vertices, 1 isolated vertices, took "},
        {"three sheets", triangle_mesh({0, 1, 2, 1, 0, 3, 0, 1, 4}, 5),
         "done. (2 non-manifold vertices, 3 boundary vertices, took "},
    };
    for (const Case& c : cases) {
        VectorXu outgoing, opposite;
        VectorXb boundary, non_manifold;
        // Only one capture can be active at a time, so each must be collected before the next
        // begins.
        testing::internal::CaptureStdout();
        build_directed_edges(c.mesh.F, c.mesh.V, outgoing, opposite, boundary, non_manifold, false);
        const std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(out.rfind("Building a directed edge data structure .. ", 0), 0u) << c.name;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ": " << out;
    }

    Mesh mesh = ostara_test::make_tetrahedron();
    Edges e = edges_of(mesh.F, mesh.V);
    testing::internal::CaptureStdout();
    // The limit is longer than any edge, so the summary must still be printed with zero splits and
    // unchanged counts.
    subdivide_edges(mesh.F, mesh.V, e.outgoing, e.opposite, e.boundary, e.non_manifold, 5.0f, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("done. (split 0 edges, took "), std::string::npos) << out;
    EXPECT_NE(out.find(", new V=4, F=4, took "), std::string::npos) << out;
}
