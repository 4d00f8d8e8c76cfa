#include "Decimation/decimate_mesh.hh"

#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <functional>

namespace {

using RTK::GePoint3;
using RTK::MeshDecimationMapping;
using RTK::MeshTopology;

constexpr int N = 4; // a 4 x 4 grid of cells, vertices (i, j) numbered j * 5 + i

int id(int i, int j) { return j * (N + 1) + i; }

// The triangle grid of rtk_test::make_grid with per-corner uv indices and smoothing groups chosen per cell
// (uv(cell_i, cell_j, vertex) and group(cell_i, cell_j, triangle 0 or 1)). Two uvs per vertex: k and
// k + V.
MeshTopology make_attributed_grid(const std::function<int(int, int, int)>& uv,
                                  const std::function<int(int, int, int)>& group)
{
    MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    const int V = (N + 1) * (N + 1);
    for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i)
            mesh.add_vertex(GePoint3<float>(float(i), float(j), 0.0f));
    for (int k = 0; k < 2 * V; ++k)
        mesh.add_uv(RTK::GePoint2<float>(float(k), 0.0f));
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            const int tris[2][3] = {{id(i, j), id(i + 1, j), id(i + 1, j + 1)}, {id(i, j), id(i + 1, j + 1), id(i, j + 1)}};
            for (int t = 0; t < 2; ++t) {
                int uvs[3];
                for (int c = 0; c < 3; ++c)
                    uvs[c] = uv(i, j, tris[t][c]);
                mesh.add_face(3, tris[t], nullptr, uvs, group(i, j, t));
            }
        }
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

std::vector<int> ring_of(const MeshTopology& mesh, int v)
{
    std::vector<int> ring;
    for (const auto& e : mesh.vertex_neighbours(v))
        ring.push_back(e.vertex);
    return ring;
}

int count_required(const RTK::HoleConstraints& matrix)
{
    int count = 0;
    for (const auto& row : matrix)
        for (int e : row)
            count += e == 2;
    return count;
}

const int V = (N + 1) * (N + 1);
auto no_group = [](int, int, int) { return 0; };

TEST(PreservationRules, UvSeams)
{
    // The cells right of x = 2 and below y = 3 use the second uv of each vertex, so a seam runs up x = 2
    // and turns right along y = 3; except that in the cells of row 2 the vertex (2, 3) keeps its first uv,
    // so that on the edge (2, 2)-(2, 3) the two sides agree at (2, 3).
    const auto seam_uv = [](int i, int j, int vertex) {
        if (i < 2 || j >= 3)
            return vertex;
        if (j == 2 && vertex == id(2, 3))
            return vertex;
        return vertex + V;
    };
    const MeshTopology mesh = make_attributed_grid(seam_uv, no_group);
    MeshDecimationMapping mapping;
    mapping.set_preserve_uv_seams(true);
    mapping.attach(&mesh);
    EXPECT_TRUE(mapping.seam_edges().count({id(2, 1), id(2, 2)}));
    EXPECT_TRUE(mapping.seam_edges().count({id(2, 2), id(2, 3)}));
    EXPECT_FALSE(mapping.seam_edges().count({id(2, 3), id(2, 4)}));

    struct Case
    {
        int vertex;
        bool removable;
        const char* why;
    };
    for (const Case& c : {Case{id(2, 1), true, "the seam runs on through both seam neighbours"},
                          Case{id(2, 2), false, "the seam ends at its neighbour (2, 3)"},
                          Case{id(1, 1), true, "no seam edge"},
                          Case{id(2, 0), false, "boundary vertex whose seam edge is not a ring end"},
                          Case{id(3, 3), false, "along y = 3 the seam also ends at (2, 3)"}}) {
        const std::vector<int> ring = ring_of(mesh, c.vertex);
        EXPECT_EQ(mapping.can_remove_vertex(mesh, c.vertex, ring), c.removable) << c.why;
    }

    // Hole constraints of (2, 1): the two seam neighbours are joined by a required diagonal.
    const int v = id(2, 1);
    const std::vector<int> ring = ring_of(mesh, v);
    int a = -1, b = -1;
    ASSERT_TRUE(mapping.find_seam_neighbours(v, ring, a, b));
    EXPECT_EQ(std::min(ring[a], ring[b]), id(2, 0));
    EXPECT_EQ(std::max(ring[a], ring[b]), id(2, 2));
    RTK::HoleConstraints matrix;
    ASSERT_TRUE(RTK::build_hole_constraints(mesh, mapping, v, true, ring, matrix));
    ASSERT_GT(b, a + 1);
    EXPECT_EQ(matrix[a][b], 2);
    EXPECT_EQ(count_required(matrix), 1);

    // The same ring with the seam neighbours moved next to each other needs no diagonal.
    std::vector<int> rotated = ring;
    std::swap(rotated[(a + 1) % rotated.size()], rotated[b]);
    ASSERT_TRUE(mapping.find_seam_neighbours(v, rotated, a, b));
    ASSERT_EQ(b, a + 1);
    ASSERT_TRUE(RTK::build_hole_constraints(mesh, mapping, v, true, rotated, matrix));
    EXPECT_EQ(count_required(matrix), 0);
}

TEST(PreservationRules, DecimationKeepsTheSeam)
{
    // A straight seam up x = 2: with seams kept, no new triangle takes uvs from both sides and the seam's
    // vertices keep a seam edge on each side; without, the flat grid collapses across it.
    const auto seam_uv = [](int i, int, int vertex) { return i < 2 ? vertex : vertex + V; };
    const MeshTopology mesh = make_attributed_grid(seam_uv, no_group);
    for (bool keep : {true, false}) {
        MeshDecimationMapping mapping;
        mapping.set_preserve_uv_seams(keep);
        mapping.attach(&mesh);
        MeshTopology working = mesh;
        RTK::decimate(mesh, working, true, 4, 0, 2.0, nullptr, mapping);
        SCOPED_TRACE(keep);
        EXPECT_LE(working.num_faces(), 4);
        int mixed = 0, straddling = 0;
        for (int f = 0; f < working.num_faces(); ++f) {
            int right = 0, left_of_line = 0, right_of_line = 0;
            for (int c = 0; c < 3; ++c) {
                right += working.face_uv_index(f, c) >= V;
                const float x = working.vertex(working.face_vertex_index(f, c)).x;
                left_of_line += x < 2.0f;
                right_of_line += x > 2.0f;
            }
            mixed += right != 0 && right != 3;
            straddling += left_of_line > 0 && right_of_line > 0;
        }
        if (keep) {
            EXPECT_EQ(mixed, 0) << "faces taking uvs from both sides of the seam";
            EXPECT_EQ(straddling, 0) << "faces across the seam line";
        } else {
            EXPECT_GT(straddling, 0);
        }
    }
}

TEST(PreservationRules, UvSeamsAreIgnoredUnlessKept)
{
    const auto seam_uv = [](int i, int, int vertex) { return i < 2 ? vertex : vertex + V; };
    const MeshTopology mesh = make_attributed_grid(seam_uv, no_group);
    MeshDecimationMapping mapping;
    mapping.attach(&mesh);
    EXPECT_TRUE(mapping.seam_edges().empty());
    int a = -1, b = -1;
    EXPECT_FALSE(mapping.find_seam_neighbours(id(2, 2), ring_of(mesh, id(2, 2)), a, b));
    EXPECT_TRUE(mapping.can_remove_vertex(mesh, id(2, 2), ring_of(mesh, id(2, 2))));
}

TEST(PreservationRules, SmoothingGroups)
{
    // Groups 1 left of x = 2 and 2 right of it; the lower triangle of cell (2, 2) gets group 3.
    const auto groups = [](int i, int j, int t) {
        if (i == 2 && j == 2 && t == 0)
            return 3;
        return i < 2 ? 1 : 2;
    };
    const auto plain_uv = [](int, int, int vertex) { return vertex; };
    const MeshTopology mesh = make_attributed_grid(plain_uv, groups);
    MeshDecimationMapping mapping;
    mapping.set_preserve_smoothing_groups(true);
    mapping.attach(&mesh);
    struct Case
    {
        int vertex;
        bool removable;
        const char* why;
    };
    for (const Case& c : {Case{id(1, 1), true, "one group"}, Case{id(2, 1), true, "a border with two transitions"},
                          Case{id(3, 2), false, "a one-face sliver of group 3"},
                          Case{id(2, 2), false, "three groups around it"},
                          Case{id(2, 0), false, "boundary vertex between two groups"},
                          Case{id(1, 0), true, "boundary vertex inside one group"}}) {
        EXPECT_EQ(mapping.can_remove_vertex(mesh, c.vertex, ring_of(mesh, c.vertex)), c.removable) << c.why;
    }
    const int v = id(2, 1);
    const std::vector<int> ring = ring_of(mesh, v);
    RTK::HoleConstraints matrix;
    ASSERT_TRUE(RTK::build_hole_constraints(mesh, mapping, v, true, ring, matrix));
    EXPECT_EQ(count_required(matrix), 1);
    for (int i = 0; i < int(matrix.size()); ++i)
        for (int l = 0; l < int(matrix.size()); ++l)
            if (matrix[i][l] == 2) {
                EXPECT_EQ(std::min(ring[i], ring[l]), id(2, 0));
                EXPECT_EQ(std::max(ring[i], ring[l]), id(2, 2));
            }
}

} // namespace
