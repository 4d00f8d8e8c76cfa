// The closing step of pure-quad extraction: surplus pieces, fins, pinched vertices and the holes their
// removal opens, on quad boxes made in the test.
#include "Ostara/close_surface.hh"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

using Quad = std::array<std::uint32_t, 4>;

struct QuadMesh
{
    std::vector<Eigen::Vector3f> points;
    std::vector<Quad> quads;
};

// The surface of the cube [0, n]^3 (shifted by offset) with n x n outward-facing quads per side; its
// lattice vertices are shared between sides.
QuadMesh grid_box(int n, Eigen::Vector3f offset = Eigen::Vector3f::Zero(), QuadMesh into = {})
{
    std::map<std::array<int, 3>, std::uint32_t> index;
    const auto vertex = [&](std::array<int, 3> p) {
        const auto [it, fresh] = index.try_emplace(p, std::uint32_t(into.points.size()));
        if (fresh)
            into.points.push_back(offset + Eigen::Vector3f(float(p[0]), float(p[1]), float(p[2])));
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3; // e_u x e_v = e_axis
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    std::array<std::array<int, 3>, 4> c;
                    const int corner[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                    for (int k = 0; k < 4; ++k) {
                        c[k][axis] = side * n;
                        c[k][u] = corner[k][0];
                        c[k][v] = corner[k][1];
                    }
                    Quad q = {vertex(c[0]), vertex(c[1]), vertex(c[2]), vertex(c[3])};
                    if (side == 0)
                        std::swap(q[1], q[3]); // the low side faces -axis
                    into.quads.push_back(q);
                }
        }
    return into;
}

// A closed pillow of two quads over one square of side 1 at offset (the same corners, opposite turns):
// the smallest closed piece the extraction leaves, with no volume.
QuadMesh pillow(Eigen::Vector3f offset, QuadMesh into)
{
    const std::uint32_t a = std::uint32_t(into.points.size());
    for (const Eigen::Vector3f& corner : {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(1, 1, 0),
                                         Eigen::Vector3f(0, 1, 0)})
        into.points.push_back(offset + corner);
    into.quads.push_back({a, a + 1, a + 2, a + 3});
    into.quads.push_back({a, a + 3, a + 2, a + 1});
    return into;
}

struct Measure
{
    std::size_t faces = 0, vertices = 0, edges = 0, boundary = 0, bad_edges = 0;
    long long euler() const { return (long long)vertices - (long long)edges + (long long)faces; }
};

// Runs the closing step and measures the result: counts, boundary and non-manifold edges.
Measure close(const QuadMesh& mesh, Ostara::SurfaceShape shape, Ostara::SurfaceClosing* report = nullptr)
{
    Ostara::MatrixXu faces(4, mesh.quads.size());
    for (std::size_t f = 0; f < mesh.quads.size(); ++f)
        for (int k = 0; k < 4; ++k)
            faces(k, Eigen::Index(f)) = mesh.quads[f][std::size_t(k)];
    Eigen::MatrixXf positions(3, mesh.points.size()), normals(3, mesh.points.size());
    for (std::size_t v = 0; v < mesh.points.size(); ++v) {
        positions.col(Eigen::Index(v)) = mesh.points[v];
        normals.col(Eigen::Index(v)) = Eigen::Vector3f(0, 0, 1);
    }
    std::uint32_t face_count = std::uint32_t(mesh.quads.size()), vertex_count = std::uint32_t(mesh.points.size());
    std::set<std::uint32_t> creases;
    const Ostara::SurfaceClosing r =
        Ostara::close_quad_surface(faces, face_count, positions, normals, vertex_count, creases, shape);
    if (report)
        *report = r;
    EXPECT_EQ(faces.cols(), Eigen::Index(face_count));
    EXPECT_EQ(positions.cols(), Eigen::Index(vertex_count));
    Measure m;
    m.faces = face_count;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<bool>> edges;
    std::set<std::uint32_t> used;
    for (std::uint32_t f = 0; f < face_count; ++f)
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t a = faces(k, f), b = faces((k + 1) % 4, f);
            used.insert(a);
            edges[{std::min(a, b), std::max(a, b)}].push_back(a < b);
        }
    m.vertices = used.size();
    EXPECT_EQ(m.vertices, vertex_count) << "no unused vertex is kept";
    m.edges = edges.size();
    for (const auto& [edge, runs] : edges) {
        m.boundary += runs.size() == 1 ? 1 : 0;
        m.bad_edges += runs.size() > 2 || (runs.size() == 2 && runs[0] == runs[1]) ? 1 : 0;
    }
    return m;
}

const Ostara::SurfaceShape kOneClosedPiece{1, true};

TEST(CloseQuadSurface, AClosedManifoldBoxIsLeftAsItIs)
{
    Ostara::SurfaceClosing report;
    const Measure m = close(grid_box(2), kOneClosedPiece, &report);
    EXPECT_EQ(m.faces, 24u);
    EXPECT_EQ(m.euler(), 2);
    EXPECT_EQ(report.removed_faces + report.split_vertices + report.filled_holes, 0u);
}

TEST(CloseQuadSurface, SmallFloatingPiecesBeyondTheInputsCountAreRemoved)
{
    const QuadMesh two = pillow(Eigen::Vector3f(5, 0, 0), grid_box(3));
    const Measure one = close(two, kOneClosedPiece);
    EXPECT_EQ(one.faces, 54u) << "the box stays";
    EXPECT_EQ(one.euler(), 2);
    // An input of two pieces keeps both; unknown keeps everything.
    EXPECT_EQ(close(two, {2, true}).faces, 56u);
    EXPECT_EQ(close(two, {0, false}).faces, 56u);
}

TEST(CloseQuadSurface, ALoosePieceIsJoinedToTheSurfaceByARingOfQuads)
{
    // A box beside a 3 x 3 x 3 one (the tip of a limb the extraction cut off covers real surface, even
    // at six faces): both open one face and a ring of four quads joins them.
    for (int n : {1, 2}) {
        const QuadMesh two = grid_box(n, Eigen::Vector3f(5, 0, 0), grid_box(3));
        Ostara::SurfaceClosing report;
        const Measure one = close(two, kOneClosedPiece, &report);
        EXPECT_EQ(report.bridged_pieces, 1u) << n;
        EXPECT_EQ(one.faces, 54u + 6u * std::size_t(n * n) - 2u + 4u) << n;
        EXPECT_EQ(one.vertices, two.points.size()) << "no vertex is added or lost";
        EXPECT_EQ(one.boundary, 0u);
        EXPECT_EQ(one.bad_edges, 0u);
        EXPECT_EQ(one.euler(), 2) << "two spheres joined by a tube are one sphere";
    }
}

TEST(CloseQuadSurface, AFinOnAnEdgeGoesAndTheHoleItLeavesIsClosedWithQuads)
{
    QuadMesh box = grid_box(2);
    // A fin: a closed two-quad flap hanging on an edge of the box (both quads on that edge and two new
    // vertices), so the edge has four faces.
    const Quad& first = box.quads[0];
    const std::uint32_t a = first[0], b = first[1];
    const std::uint32_t p = std::uint32_t(box.points.size()), q = p + 1;
    box.points.push_back(box.points[a] + Eigen::Vector3f(0.3f, 0.3f, 0.3f));
    box.points.push_back(box.points[b] + Eigen::Vector3f(0.3f, 0.3f, 0.3f));
    box.quads.push_back({a, b, q, p});
    box.quads.push_back({b, a, p, q});
    Ostara::SurfaceClosing report;
    const Measure m = close(box, kOneClosedPiece, &report);
    EXPECT_EQ(m.boundary, 0u);
    EXPECT_EQ(m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 2);
    EXPECT_GE(report.removed_faces, 4u);
    EXPECT_EQ(report.filled_holes, 1u);
}

TEST(CloseQuadSurface, BoxesMeetingAtOneVertexAreSplitAndJoinedByARing)
{
    // The second box's corner (0, 0, 0) + (2, 2, 2) is the first box's corner (2, 2, 2).
    QuadMesh two = grid_box(2);
    const std::size_t first_points = two.points.size();
    two = grid_box(1, Eigen::Vector3f(2, 2, 2), two);
    std::uint32_t shared = 0, duplicate = 0;
    for (std::uint32_t v = 0; v < first_points; ++v)
        if (two.points[v] == Eigen::Vector3f(2, 2, 2))
            shared = v;
    for (std::uint32_t v = std::uint32_t(first_points); v < two.points.size(); ++v)
        if (two.points[v] == Eigen::Vector3f(2, 2, 2))
            duplicate = v;
    for (Quad& quad : two.quads)
        for (std::uint32_t& c : quad)
            if (c == duplicate)
                c = shared; // pinched: one vertex with two fans
    Ostara::SurfaceClosing report;
    const Measure m = close(two, kOneClosedPiece, &report);
    EXPECT_EQ(report.split_vertices, 1u);
    EXPECT_EQ(report.bridged_pieces, 1u);
    EXPECT_EQ(m.faces, 24u + 6u - 2u + 4u);
    EXPECT_EQ(m.boundary + m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 2);
    // Two pieces wanted: both stay, as two separate closed boxes.
    const Measure both = close(two, {2, true});
    EXPECT_EQ(both.faces, 30u);
    EXPECT_EQ(both.euler(), 4);
    EXPECT_EQ(both.bad_edges, 0u);
}

TEST(CloseQuadSurface, HolesOfAClosedInputAreClosedThoseOfAnOpenInputStay)
{
    struct Case
    {
        std::vector<std::size_t> removed; // quads taken out of a 2 x 2 x 2 box
        std::size_t faces_after;          // quads after closing
    };
    // One quad: closed by one quad. Two neighbours (a hole of 6 edges): three quads around a new centre.
    for (const Case& c : std::vector<Case>{{{0}, 24}, {{0, 1}, 25}}) {
        QuadMesh box = grid_box(2);
        for (auto it = c.removed.rbegin(); it != c.removed.rend(); ++it)
            box.quads.erase(box.quads.begin() + std::ptrdiff_t(*it));
        const Measure closed = close(box, kOneClosedPiece);
        EXPECT_EQ(closed.faces, c.faces_after);
        EXPECT_EQ(closed.boundary, 0u);
        EXPECT_EQ(closed.bad_edges, 0u);
        EXPECT_EQ(closed.euler(), 2);
        const Measure open = close(box, {1, false});
        EXPECT_EQ(open.faces, 24 - c.removed.size());
        EXPECT_GT(open.boundary, 0u);
    }
}

TEST(CloseQuadSurface, InputShapeCountsPiecesAndBoundary)
{
    Ostara::MatrixXu tetra(3, 4);
    tetra << 0, 0, 0, 1, 2, 1, 3, 2, 1, 3, 2, 3;
    const Ostara::SurfaceShape closed = Ostara::measure_surface_shape(tetra, 4);
    EXPECT_EQ(closed.pieces, 1u);
    EXPECT_TRUE(closed.closed);
    Ostara::MatrixXu open = tetra.leftCols(3);
    Ostara::MatrixXu two(3, 5);
    two << tetra, Ostara::MatrixXu::Constant(3, 1, 0);
    two.col(4) << 4, 5, 6;
    EXPECT_FALSE(Ostara::measure_surface_shape(open, 4).closed);
    EXPECT_EQ(Ostara::measure_surface_shape(two, 7).pieces, 2u);
}

} // namespace
