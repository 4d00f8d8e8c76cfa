/*
 * Checks the vertex hierarchy a Solver builds over a mesh and the direction and position
 * constraints laid on it. Most tests load a generated mesh through the solver's set-up and then
 * read the per-level arrays in its hierarchy; one fills level 0 by hand and calls the downsampling
 * step directly. Level 0 is the input mesh, and the parent and children entries at index l link
 * level l to the coarser level l + 1. Constraints can only be set up after the mesh has been
 * initialised.
 */
#include "Velund/field_math.hh"
#include "Velund/hierarchy.hh"
#include "Velund/solver.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>

using namespace velcore;
using velund_test::from_lists;
using velund_test::Mesh;

namespace {

// The order matters: the mesh is stored first, then scaled, and only then turned into a hierarchy,
// so level 0 holds the normalised coordinates.
void prepare(Solver& s, const Mesh& m, int target = 200)
{
    s.vertices = m.V;
    s.faces = m.F;
    s.normalize_to_unit_box();
    s.initialize_for_face_count(target);
}

// With flag 0 only the direction constrains the vertex and the position is ignored, which is why a
// test can pass an arbitrary position such as (9, 9, 9).
RTK::FieldConstraint record(int vertex, int flag, Eigen::Vector3f p, Eigen::Vector3f d)
{
    RTK::FieldConstraint c;
    c.vertex = vertex;
    c.position_flag = flag;
    for (int k = 0; k < 3; ++k) {
        c.position[k] = p[k];
        c.direction[k] = d[k];
    }
    return c;
}

} // namespace

TEST(Hierarchy, LevelsShrinkToOneVertexAndStartFieldsAreTangent)
{
    Solver s;
    prepare(s, velund_test::icosphere(2));
    const Hierarchy& h = s.hierarchy;
    const int L = h.level_count();
    // Three or more levels guarantee a middle one that has both a finer and a coarser neighbour.
    ASSERT_GT(L, 2);
    EXPECT_EQ(h.positions[static_cast<size_t>(L - 1)].cols(), 1);
    // Links describe steps between levels, so four levels would have three entries, while the
    // fields have one entry per level.
    EXPECT_EQ(h.parent.size(), static_cast<size_t>(L - 1));
    EXPECT_EQ(h.children.size(), static_cast<size_t>(L - 1));
    EXPECT_EQ(h.orientation_field.size(), static_cast<size_t>(L));
    for (int l = 0; l < L; ++l) {
        const size_t ls = static_cast<size_t>(l);
        // Colour classes cover every vertex once and never hold two neighbours.
        std::vector<int> colour(static_cast<size_t>(h.positions[ls].cols()), -1);
        // Storing the class of each vertex exposes both mistakes: a value already set means the
        // vertex is listed twice, and a -1 left over means it is in no class.
        for (size_t c = 0; c < h.colour_classes[ls].size(); ++c)
            for (int v : h.colour_classes[ls][c]) {
                EXPECT_EQ(colour[static_cast<size_t>(v)], -1);
                colour[static_cast<size_t>(v)] = static_cast<int>(c);
            }
        for (size_t v = 0; v < colour.size(); ++v) {
            EXPECT_NE(colour[v], -1);
            for (const Link& link : h.neighbours[ls][v])
                EXPECT_NE(colour[v], colour[static_cast<size_t>(link.id)]);
            const Eigen::Vector3d q = h.orientation_field[ls].col(static_cast<Eigen::Index>(v));
            const Eigen::Vector3d n = h.normals[ls].col(static_cast<Eigen::Index>(v));
            EXPECT_NEAR(q.norm(), 1.0, 1e-9);
            EXPECT_NEAR(q.dot(n), 0.0, 1e-9);
        }
        // The coarsest level has no children entry, so the last index must be left out.
        if (l + 1 < L) {
            // Every coarse vertex has its children, and the children point back at it.
            for (Eigen::Index c = 0; c < h.children[ls].cols(); ++c)
                for (int k = 0; k < 2; ++k)
                    if (h.children[ls](k, c) != -1) {
                        EXPECT_EQ(h.parent[ls][h.children[ls](k, c)], c);
                    }
            // A merged vertex takes the summed area of its children, so the total stays the same
            // from level to level apart from rounding.
            EXPECT_NEAR(h.areas[ls + 1].sum(), h.areas[ls].sum(), 1e-9);
        }
    }
}

TEST(Hierarchy, SecondSetUpOnOneSolverStartsAFreshHierarchy)
{
    Solver s;
    prepare(s, velund_test::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), 1);
    const int levels = s.hierarchy.level_count();
    // The second mesh needs more levels than the first one left.
    const velund_test::Mesh sphere = velund_test::icosphere(3);
    s.vertices = sphere.V;
    s.faces = sphere.F;
    s.normalize_to_unit_box();
    s.initialize_for_face_count(500);
    EXPECT_GT(s.hierarchy.level_count(), levels);
    // Areas left over from the triangle would have three entries and not match the sphere's vertex
    // count.
    EXPECT_EQ(s.hierarchy.positions[0].cols(), s.hierarchy.areas[0].size());
    EXPECT_EQ(s.hierarchy.positions.back().cols(), 1);
    // Links appended to the old ones instead of replacing them would make this count too large.
    EXPECT_EQ(s.hierarchy.children.size(), static_cast<size_t>(s.hierarchy.level_count() - 1));
}

TEST(Hierarchy, IsolatedVertexKeepsAllLevels)
{
    Mesh m = velund_test::grid(2);
    // The conservative resize keeps the grid's coordinates; a plain resize would not preserve
    // them.
    m.V.conservativeResize(3, m.V.cols() + 1);
    m.V.col(m.V.cols() - 1) = Eigen::Vector3d(0.5, 0.5, 1.0);
    Solver s;
    prepare(s, m, 4);
    // The added vertex belongs to no face and so has no neighbour to merge with. The vertex count
    // never reaches one, and coarsening runs to the level limit with the collapsed grid and the
    // lone vertex left over.
    EXPECT_EQ(s.hierarchy.level_count(), Hierarchy::max_levels);
    EXPECT_EQ(s.hierarchy.positions.back().cols(), 2);
}

TEST(Hierarchy, MergesWithoutAreaAndWithOppositeNormals)
{
    Hierarchy h;
    // Eigen fills the matrix row by row, so the columns are the points (0, 0, 0) and (2, 0, 0),
    // with normals (0, 0, 1) and (0, 0, -1).
    h.positions[0] = (Eigen::MatrixXd(3, 2) << 0, 2, 0, 0, 0, 0).finished();
    h.normals[0] = (Eigen::MatrixXd(3, 2) << 0, 0, 0, 0, 1, -1).finished();
    h.areas[0] = Eigen::VectorXd::Zero(2);
    h.neighbours[0] = {{{1, 1.0}}, {{0, 1.0}}};
    h.downsample_vertices(0);
    ASSERT_EQ(h.positions[1].cols(), 1);
    // Zero areas give no usable weights, so the plain midpoint is expected: (0 + 2) / 2 = 1. The
    // opposite normals cancel to zero, and a fixed unit vector takes their place.
    EXPECT_EQ(Eigen::Vector3d(h.positions[1].col(0)), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(Eigen::Vector3d(h.normals[1].col(0)), Eigen::Vector3d(1, 0, 0));
    EXPECT_TRUE(h.neighbours[1][0].empty());
}

TEST(Hierarchy, RepeatedRunsAreIdentical)
{
    Solver a, b;
    prepare(a, velund_test::torus(24, 10));
    prepare(b, velund_test::torus(24, 10));
    ASSERT_EQ(a.hierarchy.level_count(), b.hierarchy.level_count());
    for (int l = 0; l < a.hierarchy.level_count(); ++l) {
        const size_t ls = static_cast<size_t>(l);
        // Equality is exact here, without a tolerance, so even a different summation order between
        // runs could make the test fail.
        EXPECT_EQ(a.hierarchy.colour_classes[ls], b.hierarchy.colour_classes[ls]);
        EXPECT_EQ(a.hierarchy.orientation_field[ls], b.hierarchy.orientation_field[ls]);
        EXPECT_EQ(a.hierarchy.position_field[ls], b.hierarchy.position_field[ls]);
    }
}

TEST(Constraints, BoundaryConstraints)
{
    {
        // A closed mesh: cleared and propagated, but nothing constrained.
        Solver s;
        prepare(s, velund_test::icosphere(1), 40);
        s.preserve_boundary = 1;
        // The boundary option alone makes the call return true, even with no records and no
        // boundary to constrain.
        EXPECT_TRUE(s.set_up_constraints({}));
        for (int l = 0; l < s.hierarchy.level_count(); ++l) {
            EXPECT_EQ(s.hierarchy.direction_weights[static_cast<size_t>(l)].sum(), 0.0);
            EXPECT_EQ(s.hierarchy.position_weights[static_cast<size_t>(l)].sum(), 0.0);
        }
    }
    {
        // A strip: every boundary vertex is constrained to its own position and a boundary direction; a
        // vertex on two boundary edges keeps the edge of the higher half-edge index.
        Solver s;
        prepare(s, velund_test::grid(3), 8);
        s.preserve_boundary = 1;
        EXPECT_TRUE(s.set_up_constraints({}));
        const Hierarchy& h = s.hierarchy;
        const Eigen::MatrixXd& V = h.positions[0];
        // Half-edge e belongs to triangle e / 3 and runs from corner e % 3 to the next one: e = 5
        // is triangle 1, from corner 2 to corner 0. Visiting e in ascending order lets a later
        // boundary edge overwrite an earlier one at both its end vertices.
        std::vector<int> last_edge(static_cast<size_t>(V.cols()), -1);
        for (Eigen::Index e = 0; e < h.opposite_half_edge.size(); ++e)
            if (h.opposite_half_edge[e] == -1) {
                last_edge[static_cast<size_t>(h.triangles(e % 3, e / 3))] = static_cast<int>(e);
                last_edge[static_cast<size_t>(h.triangles((e + 1) % 3, e / 3))] = static_cast<int>(e);
            }
        for (Eigen::Index v = 0; v < V.cols(); ++v) {
            const int e = last_edge[static_cast<size_t>(v)];
            EXPECT_EQ(h.direction_weights[0][v], e == -1 ? 0.0 : 1.0);
            if (e == -1)
                continue;
            // The direction follows the half-edge from start to end. Its sign counts, since a
            // reversed unit vector would differ by a norm of 2.
            const Eigen::Vector3d d = (V.col(h.triangles((e + 1) % 3, e / 3)) - V.col(h.triangles(e % 3, e / 3))).normalized();
            EXPECT_NEAR((Eigen::Vector3d(h.direction_constraints[0].col(v)) - d).norm(), 0.0, 1e-12) << v;
            EXPECT_EQ(Eigen::Vector3d(h.position_constraints[0].col(v)), Eigen::Vector3d(V.col(v)));
        }
    }
}

TEST(Constraints, CallerRecords)
{
    Solver s;
    prepare(s, velund_test::grid(3), 8);
    const Hierarchy& h = s.hierarchy;
    // Positions arrive in the caller's frame: the grid spans 0..1, normalised to -1..1.
    const std::vector<RTK::FieldConstraint> records = {
        record(2, 1, {0.5f, 0.25f, 0.0f}, {1, 0, 0}),
        record(2, 0, {0.0f, 0.0f, 0.0f}, {0, 1, 0}), // later record wins; flag 0 keeps the position
        record(5, 0, {9, 9, 9}, {1, 0, 0}),
        record(-1, 1, {0, 0, 0}, {1, 0, 0}), // no such vertex: skipped
        record(1 << 20, 1, {0, 0, 0}, {1, 0, 0}),
    };
    EXPECT_TRUE(s.set_up_constraints(records));
    EXPECT_EQ(Eigen::Vector3d(h.direction_constraints[0].col(2)), Eigen::Vector3d(0, 1, 0));
    // The weight comes from the first record for vertex 2; the later one replaces the direction
    // but does not clear the position.
    EXPECT_EQ(h.position_weights[0][2], 1.0);
    // Normalising maps x and y by 2p - 1, so (0.5, 0.25) becomes (0, -0.5), and the flat grid
    // stays at z = 0.
    EXPECT_NEAR((Eigen::Vector3d(h.position_constraints[0].col(2)) - Eigen::Vector3d(0, -0.5, 0)).norm(), 0.0, 1e-7);
    EXPECT_EQ(h.direction_weights[0][5], 1.0);
    EXPECT_EQ(h.position_weights[0][5], 0.0);
    // Only vertices 2 and 5 count: weights are set, not added up, so the repeated record for
    // vertex 2 contributes nothing more.
    EXPECT_EQ(h.direction_weights[0].sum(), 2.0);

    // Coarse levels: a constrained vertex is unit length and tangent; a free one is zero with weight 0.
    for (int l = 1; l < h.level_count(); ++l) {
        const size_t ls = static_cast<size_t>(l);
        for (Eigen::Index c = 0; c < h.positions[ls].cols(); ++c) {
            const Eigen::Vector3d d = h.direction_constraints[ls].col(c);
            const double w = h.direction_weights[ls][c];
            const int i = h.children[ls - 1](0, c), j = h.children[ls - 1](1, c);
            // The first child slot is filled for each coarse vertex, but the second is -1 when a
            // vertex was carried up alone, so it must be tested before it is used as an index.
            const bool any = h.direction_weights[ls - 1][i] != 0 || (j != -1 && h.direction_weights[ls - 1][j] != 0);
            EXPECT_EQ(w, any ? 1.0 : 0.0);
            if (any) {
                EXPECT_NEAR(d.norm(), 1.0, 1e-9);
                EXPECT_NEAR(d.dot(Eigen::Vector3d(h.normals[ls].col(c))), 0.0, 1e-9);
            } else {
                EXPECT_EQ(d, Eigen::Vector3d::Zero());
            }
        }
    }

    // Without the boundary option and without records nothing changes.
    Solver untouched;
    prepare(untouched, velund_test::grid(3), 8);
    EXPECT_FALSE(untouched.set_up_constraints({}));
    // Size zero shows that the weights were not even allocated, unlike a call that clears them to
    // zero.
    EXPECT_EQ(untouched.hierarchy.direction_weights[0].size(), 0);
}
