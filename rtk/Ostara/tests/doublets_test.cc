// Doublets (two faces sharing three corners round a vertex of two edges) merged into one face.
#include "Ostara/doublets.hh"

#include "Ostara/bvh.hh"
#include "quiet_console.hh"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

using Ostara::MatrixXu;

MatrixXu face_matrix(const std::vector<std::vector<std::uint32_t>>& list)
{
    MatrixXu faces(4, Eigen::Index(list.size()));
    for (std::size_t f = 0; f < list.size(); ++f)
        for (int k = 0; k < 4; ++k)
            faces(k, Eigen::Index(f)) = list[f][std::min<std::size_t>(std::size_t(k), list[f].size() - 1)];
    return faces;
}

std::set<std::set<std::uint32_t>> corner_sets(const MatrixXu& faces, std::uint32_t count)
{
    std::set<std::set<std::uint32_t>> out;
    for (std::uint32_t f = 0; f < count; ++f)
        out.insert({faces(0, f), faces(1, f), faces(2, f), faces(3, f)});
    return out;
}

// What remove_doublets takes and changes: the faces of a list and a copy of the vertex places with one
// vertex moved.
struct DoubletRun
{
    MatrixXu faces;
    std::uint32_t count;
    Eigen::MatrixXf positions;
};
DoubletRun doublet_run(const std::vector<std::vector<std::uint32_t>>& list, const Eigen::MatrixXf& places,
                       Eigen::Index moved, const Eigen::Vector3f& place)
{
    DoubletRun run{face_matrix(list), std::uint32_t(list.size()), places};
    run.positions.col(moved) = place;
    return run;
}

// The faces of a cube over vertices 0..7, outward.
const std::vector<std::vector<std::uint32_t>> kCube = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                       {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

TEST(Doublets, TheTwoFacesOfAVertexOfTwoEdgesBecomeOne)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<std::uint32_t>> faces;
        std::uint32_t vertices;
        std::size_t dropped;
        std::vector<std::vector<std::uint32_t>> expected;
    };
    // Face (0, 3, 2, 1) of the cube cut along its diagonal 0-2 through a vertex 8 of two edges: two quads.
    std::vector<std::vector<std::uint32_t>> doublet = kCube;
    doublet[0] = {8, 0, 3, 2};
    doublet.push_back({8, 2, 1, 0});
    // The same twice over: vertex 9 splits one of the doublet's quads again, so dropping it leaves vertex 8
    // of two edges in its turn.
    std::vector<std::vector<std::uint32_t>> nested = doublet;
    nested[0] = {9, 8, 0, 3};
    nested.push_back({9, 3, 2, 8});
    // A quad and a triangle round vertex 8: the triangle (0, 3, 2) stays.
    std::vector<std::vector<std::uint32_t>> mixed = kCube;
    mixed[0] = {8, 0, 3, 2};
    mixed.push_back({8, 2, 0});
    mixed.push_back({0, 2, 1});
    std::vector<std::vector<std::uint32_t>> mixed_after = kCube;
    mixed_after[0] = {0, 3, 2};
    mixed_after.push_back({0, 2, 1});
    const std::vector<Case> cases = {
        {"cube", kCube, 8, 0, kCube},
        {"doublet", doublet, 9, 1, kCube},
        {"nested", nested, 10, 2, kCube},
        {"quad and triangle", mixed, 9, 1, mixed_after},
    };
    for (const Case& c : cases) {
        MatrixXu faces = face_matrix(c.faces);
        std::uint32_t count = std::uint32_t(c.faces.size());
        EXPECT_EQ(Ostara::remove_doublets(faces, count, c.vertices), c.dropped) << c.name;
        EXPECT_EQ(count, std::uint32_t(c.expected.size())) << c.name;
        const MatrixXu expected = face_matrix(c.expected);
        EXPECT_EQ(corner_sets(faces, count), corner_sets(expected, std::uint32_t(c.expected.size()))) << c.name;
    }
}

TEST(Doublets, MergedFacesKeepTheirTurningAndBoundaryVerticesStay)
{
    std::vector<std::vector<std::uint32_t>> doublet = kCube;
    doublet[0] = {8, 0, 3, 2};
    doublet.push_back({8, 2, 1, 0});
    MatrixXu faces = face_matrix(doublet);
    std::uint32_t count = 7;
    ASSERT_EQ(Ostara::remove_doublets(faces, count, 9), 1u);
    // Every directed edge of the closed result once, its reverse once.
    std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
    for (std::uint32_t f = 0; f < count; ++f)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(directed.insert({faces(k, f), faces((k + 1) % 4, f)}).second);
    for (const auto& [a, b] : directed)
        EXPECT_TRUE(directed.count({b, a})) << a << "-" << b;

    // Two quads of an open strip: vertices 1 and 2 lie in both, on the boundary: nothing changes.
    MatrixXu strip = face_matrix({{0, 1, 2, 3}, {1, 4, 5, 2}});
    std::uint32_t strip_count = 2;
    EXPECT_EQ(Ostara::remove_doublets(strip, strip_count, 6), 0u);
    EXPECT_EQ(strip_count, 2u);
    // Two quads over the same four corners (a closed pillow): merging would leave two corners.
    MatrixXu pillow = face_matrix({{0, 1, 2, 3}, {3, 2, 1, 0}});
    std::uint32_t pillow_count = 2;
    EXPECT_EQ(Ostara::remove_doublets(pillow, pillow_count, 4), 0u);
    EXPECT_EQ(pillow_count, 2u);
}

// A doublet at the tip of a thin part hands its place to a neighbour, which is then held there, so the
// tip stays covered; a flat one, or one where every neighbour's move would turn a face over, keeps the
// positions.
TEST(Doublets, ANeighbourTakesTheDroppedVertexsPlaceUnlessAFaceTurns)
{
    // Unit cube: 0-3 at z = 0 (0 at the origin, counter-clockwise seen from above), 4-7 above them.
    Eigen::MatrixXf cube(3, 9);
    cube << 0, 1, 1, 0, 0, 1, 1, 0, 0.5f, //
        0, 0, 1, 1, 0, 0, 1, 1, 0.5f,     //
        0, 0, 0, 0, 1, 1, 1, 1, 0;
    std::vector<std::vector<std::uint32_t>> doublet = kCube;
    doublet[0] = {8, 0, 3, 2};
    doublet.push_back({8, 2, 1, 0});
    struct Case
    {
        const char* name;
        Eigen::Vector3f tip;              // position of the doublet's vertex 8
        std::set<std::uint32_t> creases;  // before
        std::uint32_t mover;              // the vertex expected at the tip (held as a crease); 9: none moves
    };
    const std::vector<Case> cases = {
        // The tip leans towards 0, whose faces then pass nearer to its old place than 2's would.
        {"tip below the bottom face", {0.45f, 0.45f, -0.5f}, {}, 0},
        // A crease neighbour stays where it is when the tip is not one; the other neighbour moves.
        {"nearer neighbour on a crease", {0.45f, 0.45f, -0.5f}, {0}, 2},
        {"crease tip, crease neighbour", {0.45f, 0.45f, -0.5f}, {0, 8}, 0},
        // On the bottom face, or a tenth of an edge below it: the merged face covers the place.
        {"flat doublet", {0.45f, 0.45f, 0.0f}, {}, 9},
        {"slight bump", {0.45f, 0.45f, -0.1f}, {}, 9},
        // Through the cube and out of its top: either neighbour there would turn a side face over.
        {"spike through the cube", {0.45f, 0.45f, 5.0f}, {}, 9},
    };
    for (const Case& c : cases) {
        auto [faces, count, positions] = doublet_run(doublet, cube, 8, c.tip);
        // Outward at the cube's corners, downward at the doublet's vertex.
        Eigen::MatrixXf normals(3, 9);
        for (int v = 0; v < 8; ++v)
            normals.col(v) = (Eigen::Vector3f(cube.col(v)) - Eigen::Vector3f::Constant(0.5f)).normalized();
        normals.col(8) = Eigen::Vector3f(0.1f, 0.2f, -1.0f).normalized();
        std::set<std::uint32_t> creases = c.creases;
        Ostara::DoubletFrame frame{positions, normals, creases};
        ASSERT_EQ(Ostara::remove_doublets(faces, count, 9, &frame), 1u) << c.name;
        EXPECT_EQ(corner_sets(faces, count), corner_sets(face_matrix(kCube), 6)) << c.name;
        for (std::uint32_t v = 0; v < 8; ++v) {
            const Eigen::Vector3f expected = v == c.mover ? c.tip : Eigen::Vector3f(cube.col(v));
            EXPECT_TRUE(positions.col(v).isApprox(expected)) << c.name << ": vertex " << v;
            if (v == c.mover) {
                EXPECT_TRUE(normals.col(v).isApprox(normals.col(8))) << c.name;
                EXPECT_EQ(creases.count(v), 1u) << c.name;
            }
        }
    }
}

// A doublet whose merged quad would face against the input is merged the other way: the corner opposite
// the dropped vertex in one of its faces moves to the vertex's place or half-way there, where that turns
// the quad back and keeps the corner's old place covered. So is one at a tip that no neighbour can take.
TEST(Doublets, AMergedQuadFacingAgainstTheInputTakesTheShapeOfTheOtherFace)
{
    // Input: the plane z = 0 facing up, as two triangles.
    Ostara::MatrixXu triangles(3, 2);
    triangles << 0, 0, 1, 2, 2, 3;
    Eigen::MatrixXf plane(3, 4);
    plane << -10, 10, 10, -10, //
        -10, -10, 10, 10,      //
        0, 0, 0, 0;
    const Eigen::MatrixXf plane_normals = Eigen::MatrixXf::Zero(3, 4);
    Ostara::AABB box = Ostara::AABB::empty();
    for (int v = 0; v < 4; ++v)
        box.expand(Eigen::Vector3f(plane.col(v)).data());
    Ostara::BVH input(&triangles, &plane, &plane_normals, box);
    {
        ostara_test::QuietConsole quiet;
        input.build();
    }

    // A 3 x 3 grid of unit cells over vertices 0..15 (i + 4 j at (i, j)) facing up; its middle cell
    // (5, 6, 10, 9) is cut into a doublet by vertex 16 joined to 5 and 10.
    std::vector<std::vector<std::uint32_t>> list;
    for (std::uint32_t j = 0; j < 3; ++j)
        for (std::uint32_t i = 0; i < 3; ++i)
            if (i != 1 || j != 1)
                list.push_back({i + 4 * j, i + 1 + 4 * j, i + 5 + 4 * j, i + 4 + 4 * j});
    list.push_back({16, 5, 6, 10});
    list.push_back({16, 10, 9, 5});
    Eigen::MatrixXf grid(3, 17);
    for (int v = 0; v < 16; ++v)
        grid.col(v) << float(v % 4), float(v / 4), 0.0f;
    const Eigen::Vector3f flat(1.4f, 1.6f, 0.0f);

    struct Case
    {
        const char* name;
        Eigen::Vector3f doublet;          // where the doublet's vertex 16 lies
        Eigen::Vector3f corner_6;         // where the doublet's corner 6 (opposite 16 across 5-10) lies
        std::set<std::uint32_t> creases;  // before
        bool with_input;
        std::uint32_t taker;              // the vertex expected to move towards the doublet; 99: none moves
    };
    const std::vector<Case> cases = {
        // 6 folded over the diagonal 5-10, so that (16, 5, 6, 10) faces down more than (16, 10, 9, 5)
        // faces up: the merged quad (5, 6, 10, 9) would face down; 6 moves towards 16.
        {"folded corner", flat, {0.9f, 2.0f, 0.0f}, {}, true, 6},
        // 9 moving there would leave the quad facing down: nothing moves.
        {"folded corner on a crease", flat, {0.9f, 2.0f, 0.0f}, {6}, true, 99},
        {"folded corner, no input given", flat, {0.9f, 2.0f, 0.0f}, {}, false, 99},
        // In place, the merged quad faces up.
        {"corner in place", flat, {2.0f, 1.0f, 0.0f}, {}, true, 99},
        // 16 is a tip half an edge under the plane, but 5 or 10 at its place would leave the merged quad
        // facing down: neither takes it, and 6 moves towards it as for a flat doublet.
        {"folded corner under a tip", {1.4f, 1.6f, -0.5f}, {0.9f, 2.0f, 0.0f}, {}, true, 6},
        // 6 lifted over the plane, 16 a tip a unit under it: 6 at 16's place passes farther than a quarter
        // edge from where 6 stood, but nearer than the merged quad passes to the tip, and moves there.
        {"lifted corner over a deep tip", {1.4f, 1.6f, -1.0f}, {0.9f, 2.0f, 0.6f}, {}, true, 6},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXf places = grid;
        places.col(16) = c.doublet;
        auto [faces, count, positions] = doublet_run(list, places, 6, c.corner_6);
        Eigen::MatrixXf normals(3, 17);
        normals.colwise() = Eigen::Vector3f::UnitZ();
        normals.col(16) = Eigen::Vector3f(0.1f, 0.0f, 1.0f).normalized();
        const Eigen::MatrixXf start = positions;
        std::set<std::uint32_t> creases = c.creases;
        Ostara::DoubletFrame frame{positions, normals, creases};
        if (c.with_input)
            frame.input = &input;
        ASSERT_EQ(Ostara::remove_doublets(faces, count, 17, &frame), 1u) << c.name;
        ASSERT_EQ(count, 9u) << c.name;
        EXPECT_EQ(creases, c.creases) << c.name;
        for (std::uint32_t v = 0; v < 16; ++v) {
            if (v != c.taker) {
                EXPECT_TRUE(positions.col(v).isApprox(start.col(v))) << c.name << ": vertex " << v;
            }
        }
        if (c.taker != 99) {
            // On the way from its place to the doublet's, half-way or all of it.
            const Eigen::Vector3f from = start.col(c.taker), moved = positions.col(c.taker);
            EXPECT_TRUE(moved.isApprox(c.doublet) || moved.isApprox(0.5f * (from + c.doublet))) << c.name;
            // Every face then faces up.
            for (std::uint32_t f = 0; f < count; ++f) {
                const Eigen::Vector3f p0 = positions.col(faces(0, f)), p1 = positions.col(faces(1, f));
                const Eigen::Vector3f p2 = positions.col(faces(2, f)), p3 = positions.col(faces(3, f));
                EXPECT_GT((p2 - p0).cross(p3 - p1).z(), 0.0f) << c.name << ": face " << f;
            }
        }
    }
}

} // namespace
