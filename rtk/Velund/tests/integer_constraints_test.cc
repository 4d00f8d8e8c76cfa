#include "Velund/connectivity.hh"
#include "Velund/disjoint_sets.hh"
#include "Velund/field_math.hh"
#include "Velund/solver.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

using namespace velcore;
using velund_test::from_lists;

namespace {

// A solver holding two triangles (0 1 2) and (2 1 3) with a constant field and given corner offsets.
void two_triangles(Solver& s)
{
    const velund_test::Mesh m = from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    Hierarchy& h = s.hierarchy;
    h.triangles = m.F;
    h.positions[0] = m.V;
    h.normals[0] = Eigen::MatrixXd::Zero(3, 4);
    h.normals[0].row(2).setOnes();
    h.orientation_field.assign(1, Eigen::MatrixXd::Zero(3, 4));
    h.orientation_field[0].row(0).setOnes();
    Eigen::VectorXi vertex_halfedge, boundary, non_manifold;
    build_triangle_connectivity(m.V, m.F, vertex_halfedge, h.opposite_half_edge, boundary, non_manifold);
    s.sharp_halfedges.assign(6, 0);
    s.corner_rotation = Eigen::MatrixXi::Zero(3, 2);
    s.corner_offset = Eigen::MatrixXi::Zero(6, 2);
}

} // namespace

TEST(IntegerEdgeGraph, SharedEdgeTakesTheLaterFaceUnlessSingular)
{
    for (const bool singular : {false, true}) {
        Solver s;
        two_triangles(s);
        // Side 1 of face 0 runs 1 -> 2 with offset (1, 0); side 0 of face 1 runs 2 -> 1 with offset (0, 3).
        s.corner_offset(2, 0) = 1;
        s.corner_offset(1, 1) = 3;
        if (singular)
            s.singularities[1] = 1;
        s.build_edge_graph();
        ASSERT_EQ(s.edge_vertices.size(), 5u);
        const int shared = s.face_edge_ids[0][1];
        EXPECT_EQ(s.face_edge_ids[1][0], shared);
        EXPECT_EQ(s.edge_vertices[static_cast<size_t>(shared)], Eigen::Vector2i(1, 2));
        // From face 1 the edge runs from the larger vertex: its offset is negated.
        EXPECT_EQ(s.edge_diff[static_cast<size_t>(shared)], singular ? Eigen::Vector2i(1, 0) : Eigen::Vector2i(0, -3));
    }
}

TEST(IntegerEdgeGraph, RotationsVariablesAndFixedComponents)
{
    Solver s;
    two_triangles(s);
    s.corner_offset(0, 0) = 1; // edge 0 -> 1 of face 0 is (1, 0); the faces do not close
    s.build_edge_graph();
    const EdgePairs before = s.edge_diff;
    s.allow_change.assign(2 * s.edge_diff.size(), 0);
    s.build_integer_constraints();
    // Face 0 has v0 < v1 < v2: rotations (0, r1, 2) with r1 = 0 for a constant field.
    EXPECT_EQ(s.face_edge_rotations[0], Eigen::Vector3i(0, 0, 2));
    // Fixed components are never moved.
    EXPECT_TRUE(s.edge_diff == before);
    // A boundary edge's variables have one equation and a sign sum of +-1; the shared edge's two.
    for (size_t e = 0; e < s.edge_diff.size(); ++e)
        for (int c = 0; c < 2; ++c) {
            const Eigen::Vector3i& entry = s.edge_variables[2 * e + static_cast<size_t>(c)];
            if (static_cast<int>(e) == s.face_edge_ids[0][1]) {
                EXPECT_NE(entry[1], -1);
                EXPECT_EQ(entry[2], 0);
            } else {
                EXPECT_EQ(entry[1], -1);
                EXPECT_EQ(std::abs(entry[2]), 1);
            }
        }

    // With every component free the balancing and the flow close both faces.
    s.edge_diff = before;
    s.allow_change.assign(2 * s.edge_diff.size(), 1);
    s.build_integer_constraints();
    s.solve_integer_flow();
    EXPECT_EQ(velund_test::open_faces(s), 0);
}

// The balancing nudges boundary or seam components to bring a region's residual to zero, and the flow then
// carries every open face's residual to a nudged edge. On a flat grid with one open corner face the nudge
// must land next to that face: a nudge across the grid leaves a path of changed differences behind.
TEST(IntegerEdgeGraph, TheBalancingNudgesAnEdgeNextToTheOpenFace)
{
    const int n = 8;
    const velund_test::Mesh m = velund_test::grid(n);
    const int nv = static_cast<int>(m.V.cols()), nf = static_cast<int>(m.F.cols());
    // Open faces at either end of the grid's first row, either component.
    struct Case
    {
        int face;
        int side;
        Eigen::Vector2i diff;
    };
    for (const Case& c : {Case{0, 0, {1, 0}}, Case{0, 0, {0, -1}}, Case{2 * n - 2, 0, {-1, 0}}, Case{2 * n - 2, 0, {0, 1}}}) {
        Solver s;
        Hierarchy& h = s.hierarchy;
        h.triangles = m.F;
        h.positions[0] = m.V;
        h.normals[0] = Eigen::MatrixXd::Zero(3, nv);
        h.normals[0].row(2).setOnes();
        h.orientation_field.assign(1, Eigen::MatrixXd::Zero(3, nv));
        h.orientation_field[0].row(0).setOnes();
        Eigen::VectorXi vertex_halfedge, boundary, non_manifold;
        build_triangle_connectivity(m.V, m.F, vertex_halfedge, h.opposite_half_edge, boundary, non_manifold);
        s.sharp_halfedges.assign(static_cast<size_t>(3 * nf), 0);
        s.corner_rotation = Eigen::MatrixXi::Zero(3, nf);
        s.corner_offset = Eigen::MatrixXi::Zero(6, nf);
        s.build_edge_graph();
        const size_t edge = static_cast<size_t>(s.face_edge_ids[static_cast<size_t>(c.face)][c.side]);
        ASSERT_EQ(h.opposite_half_edge[3 * c.face + c.side], -1) << "the changed side lies on the boundary";
        s.edge_diff[edge] = c.diff;
        s.allow_change.assign(2 * s.edge_diff.size(), 1);
        s.build_integer_constraints();
        s.solve_integer_flow();
        EXPECT_EQ(velund_test::open_faces(s), 0);
        int changed = 0;
        for (const Eigen::Vector2i& d : s.edge_diff)
            changed += d != Eigen::Vector2i(0, 0) ? 1 : 0;
        EXPECT_LE(changed, 2) << "face " << c.face << " diff " << c.diff.transpose();
    }
}

TEST(DisjointSets, UnionBySizeAndNumbering)
{
    DisjointSets sets(6);
    sets.merge(4, 5);
    sets.merge(1, 4); // 1 joins the larger set of 4 and 5
    sets.merge(2, 3); // equal sizes: 3's root goes under 2
    EXPECT_EQ(sets.find(1), 4);
    EXPECT_EQ(sets.find(3), 2);
    sets.number_components();
    EXPECT_EQ(sets.component_count, 3);
    EXPECT_EQ(sets.component_id, (std::vector<int>{0, 2, 1, 1, 2, 2}));

    // Oriented sets carry the quarter turns between frames.
    OrientedDisjointSets frames(3);
    frames.merge(0, 1, 1, 0); // 0 under 1 with rotation 1
    frames.merge(2, 0, 0, 3); // 2 (size 1) goes under the root 1
    EXPECT_EQ(frames.find(0), 1);
    EXPECT_EQ(frames.orientation(0), 1);
    EXPECT_EQ(frames.find(2), 1);
    EXPECT_EQ(frames.orientation(2), (0 + 1 - 0 - 3 + 8) % 4);
}

TEST(FieldSingularities, SmoothFieldAndAQuarterTurn)
{
    Solver s;
    s.vertices = velund_test::grid(4).V;
    s.faces = velund_test::grid(4).F;
    s.normalize_to_unit_box();
    s.initialize_for_face_count(8);
    Hierarchy& h = s.hierarchy;
    h.orientation_field[0].setZero();
    h.orientation_field[0].row(0).setOnes();
    s.find_orientation_singularities();
    EXPECT_TRUE(s.singularities.empty());

    // Corners at 0, 30 and 60 degrees: going round the triangle the cross turns by a quarter, so the
    // quarter-turn indices sum to 1 and the face is recorded as valence 3.
    const int f = 0;
    const double pi = 3.141592653589793;
    for (int k = 0; k < 3; ++k)
        h.orientation_field[0].col(h.triangles(k, f)) = Eigen::Vector3d(std::cos(pi * k / 6), std::sin(pi * k / 6), 0);
    s.find_orientation_singularities();
    ASSERT_TRUE(s.singularities.count(f));
    EXPECT_EQ(s.singularities.at(f), 1);
}
