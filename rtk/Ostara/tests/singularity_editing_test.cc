// Moving orientation and position singularities across the shared edge of two triangles.
#include "Ostara/dedge.hh"
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/singularities.hh"
#include "Ostara/singularity_editing.hh"

#include "quiet_console.hh"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

using Ostara::Link;
using Ostara::MatrixXf;
using Ostara::MatrixXu;

using ostara_test::QuietConsole;

// Faces 0 = (0, 1, 2) and 1 = (2, 1, 3) share the edge 1-2; face 2 = (3, 4, 5) is apart (it shares
// vertex 3 with face 1 only). Flat, normals +z, orientation along x.
struct TwoTriangles
{
    // A single level is filled by hand. The directed edges come first because
    // build_adjacency_matrix takes the outgoing, opposite and non_manifold arrays they produce.
    TwoTriangles()
    {
        MatrixXu F(3, 3);
        // Eigen's comma initializer fills row by row, so a face is read down a column: the first
        // entries of the three rows, 0, 1 and 2, make face 0. V is laid out the same way, with
        // vertex 3 at (1, 1, 0).
        F << 0, 2, 3, 1, 1, 4, 2, 3, 5;
        MatrixXf V(3, 6);
        V << 0, 1, 0, 1, 2, 2, 0, 0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0;
        Ostara::VectorXu outgoing, opposite;
        Ostara::VectorXb boundary, non_manifold;
        Ostara::build_directed_edges(F, V, outgoing, opposite, boundary, non_manifold, true);
        h.faces = F;
        h.adjacency.push_back(Ostara::build_adjacency_matrix(F, outgoing, opposite, non_manifold));
        h.positions.push_back(V);
        MatrixXf N = MatrixXf::Zero(3, 6), Q = MatrixXf::Zero(3, 6);
        N.row(2).setOnes();
        Q.row(0).setOnes();
        h.normals.push_back(N);
        h.orientation_field.push_back(Q);
    }
    Link& link(std::uint32_t i, std::uint32_t j) { return Ostara::search_adjacency(h.adjacency[0], i, j); }
    // Walks the face's three edges in corner order and sums the change of quarter turn, jumps[1]
    // minus jumps[0], along each. Face 0 crosses the shared edge as 1 -> 2 and face 1 as 2 -> 1,
    // so with mirrored records that edge adds opposite amounts to the two faces.
    int rot_index(std::uint32_t f)
    {
        int s = 0;
        for (int k = 0; k < 3; ++k) {
            const Link& l = link(h.faces(k, f), h.faces((k + 1) % 3, f));
            s += Ostara::jump_rot(l.jumps[1]) - Ostara::jump_rot(l.jumps[0]);
        }
        // In C++ the remainder of a negative sum is negative or zero, so 4 is added before the
        // second remainder: a sum of -1 gives 3, never -1.
        return ((s % 4) + 4) % 4;
    }
    // With every orientation along x, the best quarter turns are all 0.
    Ostara::Vector2i position_index(std::uint32_t f)
    {
        // The translations are summed as they stand, without turning them between edges and
        // without a modulus, so (0, -1) stays distinct from (0, 1).
        Ostara::Vector2i s(0, 0);
        for (int k = 0; k < 3; ++k) {
            const Link& l = link(h.faces(k, f), h.faces((k + 1) % 3, f));
            s += Ostara::jump_translation(l.jumps[1]) - Ostara::jump_translation(l.jumps[0]);
        }
        return s;
    }
    // Writes one word of one directed record. The opposite record j -> i is left alone, so a
    // consistent edge takes a second call with i and j exchanged and the other word.
    void set_translation(std::uint32_t i, std::uint32_t j, int word, int u, int v)
    {
        Ostara::set_jump_translation(link(i, j).jumps[word], u, v);
    }
    // A snapshot of both jump words of all links, taken before a call and compared after it to
    // show that a refused move wrote nothing.
    std::vector<std::uint16_t> words()
    {
        std::vector<std::uint16_t> w;
        const auto& A = h.adjacency[0];
        // The rows lie one after another: A[0] starts the first vertex's links and A[6] ends those
        // of the last of the six vertices.
        for (const Link* l = A[0]; l != A[6]; ++l) {
            w.push_back(l->jumps[0]);
            w.push_back(l->jumps[1]);
        }
        return w;
    }
    Ostara::MultiResolutionHierarchy h;
};

TEST(SingularityEditing, SearchFindsTheLinkOrFails)
{
    TwoTriangles t;
    EXPECT_EQ(Ostara::search_adjacency(t.h.adjacency[0], 1, 2).id, 2u);
    try {
        Ostara::search_adjacency(t.h.adjacency[0], 0, 5);
        // Reached only if the search returns normally, so a missing exception fails the test.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "search_adjacency: failure!");
    }
}

TEST(SingularityEditing, OrientationSingularityMovesToTheNeighbourFace)
{
    TwoTriangles t;
    QuietConsole quiet;
    // Not a singularity: nothing changes.
    const auto before = t.words();
    EXPECT_FALSE(Ostara::move_orientation_singularity(t.h, 0, 1));
    EXPECT_EQ(t.words(), before);
    EXPECT_NE(quiet.text().find("Warning: Starting point was not a singularity!"), std::string::npos);

    // Index 1 on face 0 (one quarter turn on its edge 0 -> 1).
    Ostara::set_jump_rot(t.link(0, 1).jumps[1], 1);
    // The same turn seen from vertex 1 sits in the other word. Face 0 reads only 0 -> 1, where 1 -
    // 0 gives index 1, but both records are set to keep the edge symmetric.
    Ostara::set_jump_rot(t.link(1, 0).jumps[0], 1);
    ASSERT_EQ(t.rot_index(0), 1);
    EXPECT_TRUE(Ostara::move_orientation_singularity(t.h, 0, 1));
    EXPECT_NE(quiet.text().find("Singularity index is 1"), std::string::npos);
    EXPECT_EQ(t.rot_index(0), 0);
    // Only a nonzero index is required of the receiving face; its exact value is left open.
    EXPECT_NE(t.rot_index(1), 0);
    // The shared edge's two records mirror each other.
    EXPECT_EQ(Ostara::jump_rot(t.link(1, 2).jumps[0]), Ostara::jump_rot(t.link(2, 1).jumps[1]));
    EXPECT_EQ(Ostara::jump_rot(t.link(1, 2).jumps[1]), Ostara::jump_rot(t.link(2, 1).jumps[0]));

    // Faces that share a single vertex.
    try {
        Ostara::move_orientation_singularity(t.h, 1, 2);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "move_orientation_singularity: invalid argument");
    }
}

TEST(SingularityEditing, PositionSingularityOfOneStepMovesAndOthersStay)
{
    struct Case
    {
        int u, v;
        bool moves;
    };
    // A single step along one axis can move, whatever its sign. (1, 1) is a step on both axes and
    // (0, 0) is no singularity, so these two must return false and leave the words as they were.
    for (const Case c : {Case{1, 0, true}, Case{0, -1, true}, Case{1, 1, false}, Case{0, 0, false}}) {
        // Each case starts from a new mesh, since a successful move rewrites the jumps.
        TwoTriangles t;
        QuietConsole quiet;
        t.set_translation(0, 1, 1, c.u, c.v);
        t.set_translation(1, 0, 0, c.u, c.v);
        ASSERT_EQ(t.position_index(0), Ostara::Vector2i(c.u, c.v));
        const auto before = t.words();
        EXPECT_EQ(Ostara::move_position_singularity(t.h, 0, 1), c.moves) << c.u << "," << c.v;
        if (c.moves) {
            EXPECT_EQ(t.position_index(0), Ostara::Vector2i(0, 0));
            EXPECT_NE(t.position_index(1), Ostara::Vector2i(0, 0));
            EXPECT_NE(quiet.text().find("Afterwards = "), std::string::npos);
        } else {
            EXPECT_EQ(t.words(), before);
        }
    }
}

TEST(SingularityEditing, PositionMoveRejectsAsymmetricEdgesAndUnrelatedFaces)
{
    TwoTriangles t;
    QuietConsole quiet;
    // Index (1, 0) carried by the shared edge's record 1 -> 2 only, its mirror 2 -> 1 left at 0.
    t.set_translation(1, 2, 1, 1, 0);
    // Face 0 reads the record 1 -> 2, so it does show a one-step index. The move therefore cannot
    // be turned down for lack of a singularity, and the exception has to come from the mismatch
    // with 2 -> 1.
    ASSERT_EQ(t.position_index(0), Ostara::Vector2i(1, 0));
    const auto before = t.words();
    try {
        Ostara::move_position_singularity(t.h, 0, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-symmetry detected!");
    }
    // The mismatch must be found before anything is written.
    EXPECT_EQ(t.words(), before);

    // Face 2 shares no vertex with face 0.
    TwoTriangles apart;
    // Face 0 gets a valid, symmetric index of (1, 0), which leaves the choice of target face as
    // the reason for the exception.
    apart.set_translation(0, 1, 1, 1, 0);
    apart.set_translation(1, 0, 0, 1, 0);
    try {
        Ostara::move_position_singularity(apart.h, 0, 2);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Internal error!");
    }
}

} // namespace
