// The orientation count of the evaluation's surface comparison.
#include "surface_distance.hh"

#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A closed slab bent like a roof along y: its top sheet rises from (-2, -2) to the ridge (0, 0) and falls
// to (2, -2) in (x, z); the bottom sheet lies `thickness` lower; 0 <= y <= 4. Outward normals.
remesh::TriangleMesh roof_slab(double thickness)
{
    // The cross-section, counter-clockwise seen from -y (x right, z up).
    const double section[6][2] = {{-2, -2 - thickness}, {0, -thickness}, {2, -2 - thickness},
                                  {2, -2},               {0, 0},          {-2, -2}};
    remesh::TriangleMesh m;
    for (double y : {0.0, 4.0})
        for (const auto& p : section)
            m.vertices.push_back({p[0], y, p[1]});
    // Sides: section edge a -> b at y = 0 (vertices a, b) and y = 4 (a + 6, b + 6).
    for (int a = 0; a < 6; ++a) {
        const int b = (a + 1) % 6;
        m.triangles.push_back({a, a + 6, b + 6});
        m.triangles.push_back({a, b + 6, b});
    }
    // End caps: the chevron in two quads (0 1 4 5) and (1 2 3 4), each in two triangles.
    const int caps[4][3] = {{0, 1, 4}, {0, 4, 5}, {1, 2, 3}, {1, 3, 4}};
    for (const auto& t : caps) {
        m.triangles.push_back({t[0], t[2], t[1]}); // y = 0 faces -y
        m.triangles.push_back({t[0] + 6, t[1] + 6, t[2] + 6});
    }
    return m;
}

// One quad with the given corners (in its face order).
remesh::QuadMesh one_quad(const std::array<std::array<float, 3>, 4>& corners)
{
    remesh::QuadMesh q;
    for (const auto& c : corners)
        q.vertices.push_back(c);
    q.faces.push_back({0, 1, 2, 3});
    return q;
}

TEST(SurfaceComparison, FaceOrientationFollowsTheSurfaceAtItsCornersNotAtItsCentroid)
{
    // A quad over the ridge with its corners on the top sheet at x = -1 and x = 1: its centroid lies 1
    // below the ridge, nearer to the bottom sheet (0.1 away) than to the top (0.71). Its corners lie on
    // the top sheet, whose normals point up: the quad, oriented up, is not flipped; reversed, it is.
    const remesh::TriangleMesh slab = roof_slab(1.1);
    const std::array<std::array<float, 3>, 4> up = {{{-1, 1, -1}, {1, 1, -1}, {1, 3, -1}, {-1, 3, -1}}};
    const std::array<std::array<float, 3>, 4> down = {{{-1, 1, -1}, {-1, 3, -1}, {1, 3, -1}, {1, 1, -1}}};
    EXPECT_EQ(remesh_eval::compare_surfaces(slab, one_quad(up), 100).flipped_faces, 0u);
    EXPECT_EQ(remesh_eval::compare_surfaces(slab, one_quad(down), 100).flipped_faces, 1u);

    // A thick slab (the centroid nearest to the top sheet) gives the same verdicts.
    const remesh::TriangleMesh thick = roof_slab(3.0);
    EXPECT_EQ(remesh_eval::compare_surfaces(thick, one_quad(up), 100).flipped_faces, 0u);
    EXPECT_EQ(remesh_eval::compare_surfaces(thick, one_quad(down), 100).flipped_faces, 1u);
}

TEST(SurfaceComparison, AFoldedQuadAmongGoodOnesIsCounted)
{
    // Three quads in a strip on the top sheet's right half, the middle one with its corners in reverse
    // order.
    const remesh::TriangleMesh slab = roof_slab(1.1);
    remesh::QuadMesh q;
    // Points on the top sheet's right half: z = -x.
    for (float y : {0.5f, 1.5f, 2.5f, 3.5f})
        for (float x : {0.5f, 1.5f})
            q.vertices.push_back({x, y, -x});
    // Row k: vertices 2k (x 0.5) and 2k + 1 (x 1.5). Outward (up and right) is counter-clockwise seen
    // from above: (0.5, y) -> (1.5, y) -> (1.5, y + 1) -> (0.5, y + 1).
    q.faces.push_back({0, 1, 3, 2});
    q.faces.push_back({2, 4, 5, 3}); // reversed
    q.faces.push_back({4, 5, 7, 6});
    remesh_eval::SurfaceComparison c = remesh_eval::compare_surfaces(slab, q, 100);
    EXPECT_EQ(c.flipped_faces, 1u);
    ASSERT_EQ(c.flipped.size(), 1u);
    EXPECT_EQ(c.flipped[0].face, 1u);
    EXPECT_FALSE(c.flipped[0].undecided);

    // The outer two reversed instead: both named, in face order.
    q.faces = {{0, 2, 3, 1}, {2, 3, 5, 4}, {4, 6, 7, 5}};
    c = remesh_eval::compare_surfaces(slab, q, 100);
    EXPECT_EQ(c.flipped_faces, 2u);
    ASSERT_EQ(c.flipped.size(), 2u);
    EXPECT_EQ(c.flipped[0].face, 0u);
    EXPECT_EQ(c.flipped[1].face, 2u);
}

// A closed square pyramid: base [-1, 1]^2 at z = 0, apex (0, 0, 3); outward normals.
remesh::TriangleMesh pyramid()
{
    remesh::TriangleMesh m;
    m.vertices = {{1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {0, 0, 3}};
    for (int i = 0; i < 4; ++i)
        m.triangles.push_back({4, i, (i + 1) % 4});
    m.triangles.push_back({0, 3, 2});
    m.triangles.push_back({0, 2, 1});
    return m;
}

TEST(SurfaceComparison, ACornerOnAnInputVertexTakesTheSurfaceNormalThere)
{
    // A skew quad with one corner at the pyramid's apex and one on each of three side faces. Summed with
    // the normals of the three side faces, the normal at the apex decides: the side face at +x would make
    // it flipped, any other side face not, the surface normal at the apex (straight up, the mean of the
    // four) not. Its four copies turned by quarter turns about the axis share the apex, where a search
    // for the nearest triangle reports the same side face for all: with that face's normal exactly one
    // copy was counted, whichever face it was. None may be.
    const double corners[4][3] = {{0, 0, 3},
                                  {0.18234434171756175, 0.8184519592494822, 0.5446441222515533},
                                  {-0.8956300999665023, 0.715617872849206, 0.31310970010049316},
                                  {0.48977942574491085, 0.21612981784670293, 1.5306617227652675}};
    remesh::QuadMesh q;
    for (int turn = 0; turn < 4; ++turn) {
        for (const auto& c : corners) {
            double x = c[0], y = c[1];
            for (int k = 0; k < turn; ++k)
                std::tie(x, y) = std::make_pair(-y, x);
            q.vertices.push_back({float(x), float(y), float(c[2])});
        }
        const int b = 4 * turn;
        q.faces.push_back({b, b + 1, b + 2, b + 3});
    }
    EXPECT_EQ(remesh_eval::compare_surfaces(pyramid(), q, 100).flipped_faces, 0u);

    // The same quads reversed are all flipped.
    for (auto& f : q.faces)
        std::swap(f[1], f[3]);
    EXPECT_EQ(remesh_eval::compare_surfaces(pyramid(), q, 100).flipped_faces, 4u);
}

// A closed block x in [-4, 0], y in [0, 4], from z = 0 up to a top sloping down as z = 4 - 0.7 y, like the
// fluke of an anchor: bottom normal -z, top normal (0, 0.57, 0.82), the rim wall at x = 0 facing +x.
remesh::TriangleMesh sloped_block()
{
    remesh::TriangleMesh m;
    m.vertices = {{-4, 0, 0}, {0, 0, 0}, {0, 4, 0}, {-4, 4, 0}, {-4, 0, 4}, {0, 0, 4}, {0, 4, 1.2}, {-4, 4, 1.2}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {1, 2, 6, 5}, {0, 4, 7, 3}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    for (const auto& q : quads) {
        m.triangles.push_back({q[0], q[1], q[2]});
        m.triangles.push_back({q[0], q[2], q[3]});
    }
    return m;
}

TEST(SurfaceComparison, AFaceWrappedAroundARimFacesTheRimBetweenItsCorners)
{
    // Faces standing just inside the rim wall, with their lower corners on the bottom and their upper ones
    // on the sloping top, tilted a tenth towards -y: their normals face the wall (+x). The normals at
    // their corners nearly cancel; what is left of their sum points along (0, 0.57, -0.18), so its sign
    // against a face normal is decided by the tilt: both the faces and their reversed copies were judged
    // wrongly by it (fails with the corner sum alone: 1 and 0). The wall under the faces decides.
    const remesh::TriangleMesh block = sloped_block();
    const std::array<float, 3> p[5] = {
        {-0.3f, 1.5f, 0.0f}, {-0.2f, 2.5f, 0.0f}, {-0.2f, 2.5f, 2.25f}, {-0.3f, 1.5f, 2.95f}, {-0.25f, 2.0f, 2.6f}};
    struct Case
    {
        const char* name;
        std::array<int, 4> corners; // indices into p; a triangle repeats its last corner
        std::array<int, 4> reversed;
    };
    const Case facing[] = {{"quad", {0, 1, 2, 3}, {3, 2, 1, 0}}, {"triangle", {0, 1, 4, 4}, {1, 0, 4, 4}}};
    for (const Case& k : facing) {
        SCOPED_TRACE(k.name);
        remesh::QuadMesh q;
        q.vertices.assign(std::begin(p), std::end(p));
        q.faces.push_back(k.corners);
        EXPECT_EQ(remesh_eval::compare_surfaces(block, q, 100).flipped_faces, 0u);
        q.faces.front() = k.reversed;
        EXPECT_EQ(remesh_eval::compare_surfaces(block, q, 100).flipped_faces, 1u);
    }
}

TEST(SurfaceComparison, AFaceAcrossAPartThinnerThanItselfIsJudgedByItsCornersAndNamedUndecided)
{
    // A slab 0.1 thick whose top rises by 0.02 per unit of y, and quads crossing it from the bottom
    // (y = -1) to the top (y = 1): the normals at the corners cancel, and so do those over the area
    // (half of it nearest to the bottom, half to the top). The corners' residue, (0, -0.04, 0), decides
    // as before: the quad facing up is not flipped, its reversed copy is, and that one is named
    // undecided. A flipped quad lying on the top is flipped but not undecided.
    remesh::TriangleMesh slab;
    slab.vertices = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {-2, -2, 0.06}, {2, -2, 0.06}, {2, 2, 0.14}, {-2, 2, 0.14}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {1, 2, 6, 5}, {0, 4, 7, 3}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    for (const auto& q : quads) {
        slab.triangles.push_back({q[0], q[1], q[2]});
        slab.triangles.push_back({q[0], q[2], q[3]});
    }
    remesh::QuadMesh q;
    q.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0.12f}, {-1, 1, 0.12f}};
    q.faces.push_back({0, 1, 2, 3});
    remesh_eval::SurfaceComparison c = remesh_eval::compare_surfaces(slab, q, 100);
    EXPECT_EQ(c.flipped_faces, 0u);
    EXPECT_EQ(c.undecided_flipped, 0u);
    EXPECT_TRUE(c.flipped.empty());

    q.faces.front() = {3, 2, 1, 0};
    c = remesh_eval::compare_surfaces(slab, q, 100);
    EXPECT_EQ(c.flipped_faces, 1u);
    EXPECT_EQ(c.undecided_flipped, 1u);
    ASSERT_EQ(c.flipped.size(), 1u);
    EXPECT_TRUE(c.flipped[0].undecided);

    q.vertices = {{-1, -1, 0.08f}, {1, -1, 0.08f}, {1, 1, 0.12f}, {-1, 1, 0.12f}};
    c = remesh_eval::compare_surfaces(slab, q, 100);
    EXPECT_EQ(c.flipped_faces, 1u);
    EXPECT_EQ(c.undecided_flipped, 0u);
    ASSERT_EQ(c.flipped.size(), 1u);
    EXPECT_FALSE(c.flipped[0].undecided);
}

} // namespace
