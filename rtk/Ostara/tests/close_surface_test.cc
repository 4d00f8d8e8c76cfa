// The closing step of pure-quad extraction: surplus pieces, fins, pinched vertices and the holes their
// removal opens, on quad boxes made in the test.
#include "Ostara/close_surface.hh"

#include "Ostara/bvh.hh"
#include "quiet_console.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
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
    std::vector<Eigen::Vector3f> normals; // per point; empty: away from the centre of the points' box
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
    std::vector<Eigen::Vector3f> points;       // the output's positions
    std::vector<std::size_t> valence;          // edges at each output vertex
    std::vector<std::uint32_t> added;          // output vertices the step made (not at a corner of the input)
    std::vector<std::uint32_t> held;           // output vertices marked as creases
    std::set<std::pair<std::uint32_t, std::uint32_t>> edge_set; // (lower, higher) vertex
    std::vector<Quad> quads;
    long long euler() const { return (long long)vertices - (long long)edges + (long long)faces; }
};

// Runs the closing step and measures the result: counts, boundary and non-manifold edges. Normals
// point away from the centre of the points' box; surface, when given, is the input the step pulls new
// vertices onto.
Measure close(const QuadMesh& mesh, Ostara::SurfaceShape shape, Ostara::SurfaceClosing* report = nullptr,
              const Ostara::BVH* surface = nullptr, bool inputs_held = true)
{
    Ostara::MatrixXu faces(4, mesh.quads.size());
    for (std::size_t f = 0; f < mesh.quads.size(); ++f)
        for (int k = 0; k < 4; ++k)
            faces(k, Eigen::Index(f)) = mesh.quads[f][std::size_t(k)];
    Eigen::MatrixXf positions(3, mesh.points.size()), normals(3, mesh.points.size());
    Eigen::AlignedBox3f box;
    for (const Eigen::Vector3f& p : mesh.points)
        box.extend(p);
    for (std::size_t v = 0; v < mesh.points.size(); ++v) {
        positions.col(Eigen::Index(v)) = mesh.points[v];
        normals.col(Eigen::Index(v)) =
            mesh.normals.empty() ? Eigen::Vector3f((mesh.points[v] - box.center()).normalized()) : mesh.normals[v];
    }
    std::uint32_t face_count = std::uint32_t(mesh.quads.size()), vertex_count = std::uint32_t(mesh.points.size());
    std::set<std::uint32_t> creases;
    // Every input vertex is marked as a crease unless told otherwise: the marks must follow the vertices'
    // new numbers.
    for (std::uint32_t v = 0; inputs_held && v < vertex_count; ++v)
        creases.insert(v);
    const Ostara::SurfaceClosing r =
        Ostara::close_quad_surface(faces, face_count, positions, normals, vertex_count, creases, shape, surface);
    if (report)
        *report = r;
    EXPECT_EQ(faces.cols(), Eigen::Index(face_count));
    EXPECT_EQ(positions.cols(), Eigen::Index(vertex_count));
    Measure m;
    m.faces = face_count;
    for (std::uint32_t f = 0; f < face_count; ++f)
        m.quads.push_back({faces(0, f), faces(1, f), faces(2, f), faces(3, f)});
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
    m.valence.assign(vertex_count, 0);
    for (const auto& [edge, runs] : edges) {
        m.boundary += runs.size() == 1 ? 1 : 0;
        m.bad_edges += runs.size() > 2 || (runs.size() == 2 && runs[0] == runs[1]) ? 1 : 0;
        ++m.valence[edge.first];
        ++m.valence[edge.second];
        m.edge_set.insert(edge);
    }
    std::set<std::array<float, 3>> input_points; // of the input's faces
    for (const Quad& q : mesh.quads)
        for (std::uint32_t v : q)
            input_points.insert({mesh.points[v].x(), mesh.points[v].y(), mesh.points[v].z()});
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        const Eigen::Vector3f p = positions.col(v);
        m.points.push_back(p);
        if (!input_points.count({p.x(), p.y(), p.z()}))
            m.added.push_back(v);
        if (creases.count(v))
            m.held.push_back(v);
    }
    return m;
}

const Ostara::SurfaceShape kOneClosedPiece{1, true, {}};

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
    EXPECT_EQ(close(two, {2, true, {}}).faces, 56u);
    EXPECT_EQ(close(two, {0, false, {}}).faces, 56u);
}

TEST(CloseQuadSurface, ALoosePieceIsJoinedToTheSurfaceByARingOfQuads)
{
    // A box beside a 3 x 3 x 3 one (the tip of a limb the extraction cut off covers real surface, even
    // at six faces): both open one face and a ring of four quads joins them, whatever the gap, with the
    // facing corners paired (no twist).
    struct Case
    {
        int side;  // of the loose box
        int start; // its lowest x; the large box ends at x = 3
    };
    for (const Case c : {Case{1, 4}, Case{2, 4}, Case{1, 5}, Case{2, 5}, Case{1, 7}}) {
        const QuadMesh two = grid_box(c.side, Eigen::Vector3f(float(c.start), 0, 0), grid_box(3));
        const std::string label = std::to_string(c.side) + " at " + std::to_string(c.start);
        Ostara::SurfaceClosing report;
        const Measure one = close(two, kOneClosedPiece, &report);
        EXPECT_EQ(report.bridged_pieces, 1u) << label;
        EXPECT_EQ(one.faces, 54u + 6u * std::size_t(c.side * c.side) - 2u + 4u) << label;
        EXPECT_EQ(one.vertices, two.points.size()) << label << ": no vertex is added or lost";
        EXPECT_EQ(one.boundary, 0u) << label;
        EXPECT_EQ(one.bad_edges, 0u) << label;
        EXPECT_EQ(one.euler(), 2) << label << ": two spheres joined by a tube are one sphere";
        // A unit box opens its face at x = start over [0, 1]^2, the large box the face under it: the
        // four ring edges between them run along x.
        std::size_t along_x = 0;
        for (const auto& [v, w] : one.edge_set) {
            const Eigen::Vector3f d = one.points[w] - one.points[v];
            along_x += std::abs(std::abs(d.x()) - float(c.start - 3)) < 1e-6f && d.y() == 0.0f && d.z() == 0.0f &&
                               std::min(one.points[v].x(), one.points[w].x()) == 3.0f
                           ? 1
                           : 0;
        }
        if (c.side == 1) {
            EXPECT_EQ(along_x, 4u) << label << ": the facing corners are paired";
        }
    }
}

TEST(CloseQuadSurface, SeveralLoosePiecesAreEachJoinedByARing)
{
    // Unit boxes two units off two sides of a 3 x 3 x 3 box: the second ring is laid after the first
    // one's quads exist.
    QuadMesh three = grid_box(1, Eigen::Vector3f(5, 1, 1), grid_box(3));
    three = grid_box(1, Eigen::Vector3f(1, 5, 1), three);
    Ostara::SurfaceClosing report;
    const Measure m = close(three, kOneClosedPiece, &report);
    EXPECT_EQ(report.bridged_pieces, 2u);
    EXPECT_EQ(m.added.size(), 0u);
    EXPECT_EQ(m.faces, 54u + 2u * (6u - 2u + 4u));
    EXPECT_EQ(m.boundary + m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 2);
}

TEST(CloseQuadSurface, LoosePiecesInARowAreJoinedEachToTheNextNearerOne)
{
    // A limb the extraction lost between the surface and its tip leaves a row of loose pieces: a unit
    // box two units off a 3 x 3 x 3 box, and beyond it a larger box two units further. The nearer piece
    // is joined first and the far one to it, so no ring spans the whole gap (joining the larger piece
    // first, to the 3 x 3 x 3 box, lays a ring five units long past the unit box).
    struct Case
    {
        int far_side; // of the far box, whose lowest x is 8
        int near_y;   // lowest y of the unit box, whose lowest x is 5
    };
    for (const Case c : {Case{2, 0}, Case{2, 1}, Case{1, 0}}) {
        QuadMesh row = grid_box(1, Eigen::Vector3f(5, float(c.near_y), 0), grid_box(3));
        row = grid_box(c.far_side, Eigen::Vector3f(8, 0, 0), row);
        const std::string label = std::to_string(c.far_side) + ", unit box at y = " + std::to_string(c.near_y);
        Ostara::SurfaceClosing report;
        const Measure m = close(row, kOneClosedPiece, &report);
        EXPECT_EQ(report.bridged_pieces, 2u) << label;
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << label;
        EXPECT_EQ(m.euler(), 2) << label;
        float longest = 0.0f;
        for (const auto& [v, w] : m.edge_set)
            longest = std::max(longest, (m.points[w] - m.points[v]).norm());
        EXPECT_LE(longest, 2.0f + 1e-5f) << label << ": every ring joins neighbours two units apart";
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
    const Measure both = close(two, {2, true, {}});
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
    // One quad: closed by one quad. Two neighbours (a hole of 6 edges): two quads, cut along its middle.
    for (const Case& c : std::vector<Case>{{{0}, 24}, {{0, 1}, 24}}) {
        QuadMesh box = grid_box(2);
        for (auto it = c.removed.rbegin(); it != c.removed.rend(); ++it)
            box.quads.erase(box.quads.begin() + std::ptrdiff_t(*it));
        const Measure closed = close(box, kOneClosedPiece);
        EXPECT_EQ(closed.faces, c.faces_after);
        EXPECT_EQ(closed.boundary, 0u);
        EXPECT_EQ(closed.bad_edges, 0u);
        EXPECT_EQ(closed.euler(), 2);
        const Measure open = close(box, {1, false, {}});
        EXPECT_EQ(open.faces, 24 - c.removed.size());
        EXPECT_GT(open.boundary, 0u);
    }
}

// Quads of grid_box(n)'s top side (z = n) over x in [x0, x0 + rows), y in [y0, y0 + cols).
std::vector<std::size_t> top_block(int n, int x0, int y0, int rows, int cols)
{
    std::vector<std::size_t> block;
    for (int i = x0; i < x0 + rows; ++i)
        for (int j = y0; j < y0 + cols; ++j)
            block.push_back(std::size_t(5 * n * n + i * n + j));
    return block;
}

QuadMesh without(QuadMesh mesh, std::vector<std::size_t> faces)
{
    std::sort(faces.rbegin(), faces.rend());
    for (std::size_t f : faces)
        mesh.quads.erase(mesh.quads.begin() + std::ptrdiff_t(f));
    return mesh;
}

TEST(CloseQuadSurface, RectangularHolesAreRefilledAsGrids)
{
    // Cutting along the narrowest chords, divided into edges of the hole's own length, gives back the
    // lattice: rows x cols quads, (rows - 1)(cols - 1) new vertices of four edges each, all in the plane.
    struct Case
    {
        int rows, cols;
    };
    for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 2}, Case{1, 7}, Case{2, 5}, Case{4, 4}, Case{3, 6}}) {
        const int n = 8;
        const QuadMesh holed = without(grid_box(n), top_block(n, 0, 1, c.rows, c.cols));
        Ostara::SurfaceClosing report;
        const Measure m = close(holed, kOneClosedPiece, &report);
        const std::string label = std::to_string(c.rows) + " x " + std::to_string(c.cols);
        EXPECT_EQ(m.faces, std::size_t(6 * n * n)) << label;
        EXPECT_EQ(m.added.size(), std::size_t((c.rows - 1) * (c.cols - 1))) << label;
        EXPECT_EQ(report.added_vertices, m.added.size()) << label;
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << label;
        EXPECT_EQ(m.euler(), 2) << label;
        for (std::uint32_t v : m.added) {
            EXPECT_EQ(m.valence[v], 4u) << label;
            EXPECT_NEAR(m.points[v].z(), float(n), 1e-5f) << label;
        }
    }
}

TEST(CloseQuadSurface, IrregularHolesCloseWithoutFans)
{
    // An L-shaped hole, a cross-shaped one and a U whose prongs lie one quad apart on the top side:
    // closed, manifold, no new vertex is the centre of a fan, and the quads on the top cover the side
    // once, all facing up (no chord runs over the surface between the prongs).
    const int n = 8;
    std::vector<std::size_t> ell = top_block(n, 1, 1, 5, 2), cross = top_block(n, 3, 1, 2, 6);
    for (std::size_t f : top_block(n, 5, 3, 1, 4))
        ell.push_back(f);
    for (std::size_t f : top_block(n, 1, 3, 6, 2))
        if (std::find(cross.begin(), cross.end(), f) == cross.end())
            cross.push_back(f);
    std::vector<std::size_t> u = top_block(n, 1, 1, 1, 6);
    for (std::size_t f : top_block(n, 3, 1, 1, 6))
        u.push_back(f);
    u.push_back(top_block(n, 2, 1, 1, 1)[0]);
    for (const auto& hole : {ell, cross, u}) {
        const Measure m = close(without(grid_box(n), hole), kOneClosedPiece);
        EXPECT_EQ(m.boundary + m.bad_edges, 0u);
        EXPECT_EQ(m.euler(), 2);
        EXPECT_GE(m.faces + hole.size() / 2, std::size_t(6 * n * n)) << "the hole is covered by quads of about its edges' size";
        for (std::uint32_t v : m.added) {
            EXPECT_LE(m.valence[v], 5u);
            EXPECT_NEAR(m.points[v].z(), float(n), 1e-5f);
        }
        float covered = 0.0f, unsigned_cover = 0.0f;
        for (const Quad& q : m.quads) {
            if (std::any_of(q.begin(), q.end(), [&](std::uint32_t v) { return m.points[v].z() != float(n); }))
                continue;
            const Eigen::Vector3f up = (m.points[q[2]] - m.points[q[0]]).cross(m.points[q[3]] - m.points[q[1]]);
            covered += 0.5f * up.z();
            unsigned_cover += 0.5f * std::abs(up.z());
        }
        EXPECT_NEAR(covered, float(n * n), 1e-3f);
        EXPECT_NEAR(unsigned_cover, float(n * n), 1e-3f);
    }
}

// grid_box(n) scaled by size / n and pushed out onto the sphere around the box's centre.
QuadMesh quad_sphere(int n, float size)
{
    QuadMesh sphere = grid_box(n);
    const Eigen::Vector3f centre = Eigen::Vector3f::Constant(0.5f * size);
    for (Eigen::Vector3f& p : sphere.points)
        p = centre + 0.5f * size * (p * (size / float(n)) - centre).normalized();
    return sphere;
}

// The triangles of quad spheres (a second one inside the first makes a thin shell, its faces turned
// inwards) with the search tree over them.
struct TriangleSurface
{
    Ostara::MatrixXu triangles;
    Eigen::MatrixXf points, normals;
    std::unique_ptr<Ostara::BVH> tree;

    explicit TriangleSurface(const std::vector<std::pair<QuadMesh, bool>>& spheres)
    {
        std::vector<std::array<std::uint32_t, 3>> tris;
        std::vector<Eigen::Vector3f> all;
        for (const auto& [sphere, inwards] : spheres) {
            const std::uint32_t base = std::uint32_t(all.size());
            all.insert(all.end(), sphere.points.begin(), sphere.points.end());
            for (Quad q : sphere.quads) {
                if (inwards)
                    std::swap(q[1], q[3]);
                tris.push_back({base + q[0], base + q[1], base + q[2]});
                tris.push_back({base + q[0], base + q[2], base + q[3]});
            }
        }
        triangles.resize(3, Eigen::Index(tris.size()));
        for (std::size_t f = 0; f < tris.size(); ++f)
            triangles.col(Eigen::Index(f)) << tris[f][0], tris[f][1], tris[f][2];
        points.resize(3, Eigen::Index(all.size()));
        Ostara::AABB box = Ostara::AABB::empty();
        for (std::size_t v = 0; v < all.size(); ++v) {
            points.col(Eigen::Index(v)) = all[v];
            box.expand(all[v].data());
        }
        normals = Eigen::MatrixXf::Zero(3, points.cols());
        tree = std::make_unique<Ostara::BVH>(&triangles, &points, &normals, box);
        ostara_test::QuietConsole quiet;
        tree->build();
    }
};

TEST(CloseQuadSurface, NewVerticesOfAHoleInACurvedSurfaceLieOnTheInput)
{
    // A 4 x 4 hole in a sphere of radius 4 made of 8 x 8 quads per cube side; the input surface is a
    // finer sphere of triangles, alone or as the outside of a shell 0.15 thick. The chords' vertices are
    // pulled onto the outside (the shell's inside, nearer to some of them, faces the other way); with no
    // input they stay on the chords, below the surface.
    QuadMesh inner = quad_sphere(32, 7.7f);
    for (Eigen::Vector3f& p : inner.points)
        p += Eigen::Vector3f::Constant(0.15f);
    const TriangleSurface sphere({{quad_sphere(32, 8.0f), false}});
    const TriangleSurface shell({{quad_sphere(32, 8.0f), false}, {inner, true}});
    const QuadMesh holed = without(quad_sphere(8, 8.0f), top_block(8, 2, 2, 4, 4));
    const Eigen::Vector3f centre = Eigen::Vector3f::Constant(4.0f);
    const auto farthest_from_sphere = [&](const Ostara::BVH* surface) {
        const Measure m = close(holed, kOneClosedPiece, nullptr, surface);
        EXPECT_EQ(m.boundary + m.bad_edges, 0u);
        EXPECT_EQ(m.euler(), 2);
        EXPECT_EQ(m.added.size(), 9u);
        float worst = 0.0f;
        for (std::uint32_t v : m.added)
            worst = std::max(worst, std::abs((m.points[v] - centre).norm() - 4.0f));
        return worst;
    };
    EXPECT_LT(farthest_from_sphere(sphere.tree.get()), 0.01f) << "on the input, up to the fine sphere's own sag";
    EXPECT_LT(farthest_from_sphere(shell.tree.get()), 0.01f) << "on the shell's outside";
    EXPECT_GT(farthest_from_sphere(nullptr), 0.1f) << "the chords cut below the sphere";
}

TEST(CloseQuadSurface, NewVerticesOnAThinPlateSettleOnTheSideTheirQuadsFace)
{
    // A 4 x 4 hole in the top of a plate 8 x 8 x 0.2, far thinner than its 1 x 1 quads; the vertex
    // normals point down, as a field gives them on a part thinner than an edge. Searched along those
    // normals, the chords' vertices land on the bottom, under quads facing up; settled, they lie on the
    // top they cover, and are held there for smoothing.
    QuadMesh plate = grid_box(8);
    for (Eigen::Vector3f& p : plate.points)
        p.z() *= 0.025f;
    const TriangleSurface input({{plate, false}});
    QuadMesh holed = without(plate, top_block(8, 2, 2, 4, 4));
    holed.normals.assign(holed.points.size(), -Eigen::Vector3f::UnitZ());
    Ostara::SurfaceClosing report;
    const Measure m = close(holed, kOneClosedPiece, &report, input.tree.get());
    EXPECT_EQ(m.boundary + m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 2);
    ASSERT_FALSE(m.added.empty());
    EXPECT_EQ(report.against_input, 0u);
    const std::set<std::uint32_t> held(m.held.begin(), m.held.end());
    for (std::uint32_t v : m.added) {
        EXPECT_NEAR(m.points[v].z(), 0.2f, 1e-4f) << "vertex " << v;
        EXPECT_TRUE(held.count(v)) << "vertex " << v;
    }
    for (const Quad& q : m.quads) {
        const Eigen::Vector3f normal = (m.points[q[2]] - m.points[q[0]]).cross(m.points[q[3]] - m.points[q[1]]);
        if (std::all_of(q.begin(), q.end(), [&](std::uint32_t v) { return m.points[v].z() > 0.19f; })) {
            EXPECT_GE(normal.z(), 0.0f) << "no quad on the top faces down";
        }
    }
}

// A plate [0, n] x [0, n] x [0, thickness] of unit quads on its top and bottom and one row round its
// sides, all facing out; the quads listed in lost (by the cell (x, y) they cover; cells with x < 0 are
// the side x = 0 at y) are left out.
QuadMesh thin_plate(int n, float thickness, const std::set<std::array<int, 3>>& lost)
{
    QuadMesh plate;
    std::map<std::array<int, 3>, std::uint32_t> index;
    const auto vertex = [&](int x, int y, int top) {
        const auto [it, fresh] = index.try_emplace({x, y, top}, std::uint32_t(plate.points.size()));
        if (fresh)
            plate.points.push_back(Eigen::Vector3f(float(x), float(y), top ? thickness : 0.0f));
        return it->second;
    };
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (!lost.count({x, y, 1}))
                plate.quads.push_back(
                    {vertex(x, y, 1), vertex(x + 1, y, 1), vertex(x + 1, y + 1, 1), vertex(x, y + 1, 1)});
            if (!lost.count({x, y, 0}))
                plate.quads.push_back(
                    {vertex(x, y, 0), vertex(x, y + 1, 0), vertex(x + 1, y + 1, 0), vertex(x + 1, y, 0)});
        }
    for (int k = 0; k < n; ++k) {
        if (!lost.count({-1, k, 0}))
            plate.quads.push_back({vertex(0, k, 0), vertex(0, k, 1), vertex(0, k + 1, 1), vertex(0, k + 1, 0)}); // -x
        plate.quads.push_back({vertex(n, k, 0), vertex(n, k + 1, 0), vertex(n, k + 1, 1), vertex(n, k, 1)});     // +x
        plate.quads.push_back({vertex(k, 0, 0), vertex(k + 1, 0, 0), vertex(k + 1, 0, 1), vertex(k, 0, 1)});     // -y
        plate.quads.push_back({vertex(k, n, 0), vertex(k, n, 1), vertex(k + 1, n, 1), vertex(k + 1, n, 0)});     // +y
    }
    return plate;
}

TEST(CloseQuadSurface, AHoleRoundTheEdgeOfAThinPlateIsClosedWithNoQuadFacingAgainstIt)
{
    // A plate 8 x 8 x 0.2, open where the extraction lost a stretch of its edge at x = 0: quads of the top
    // and the bottom next to it (reaching in unequally far) and of the side between. The rim runs along
    // the top, round the edge and back along the bottom, and the shortest chords go straight through the
    // plate. Cut only by the usual rule, one quad on the top or bottom of each of the uneven holes faces
    // into the plate; of the two closings the one with none is kept. (Quads still stand across the plate
    // between top and bottom: neither rule lays the fill round the edge.)
    const int n = 8;
    const TriangleSurface input({{thin_plate(n, 0.2f, {}), false}});
    struct Case
    {
        int y0, width, top, bottom; // the hole over y in [y0, y0 + width), reaching so many quads in from x = 0
    };
    for (const Case c : {Case{2, 4, 1, 1}, Case{2, 4, 3, 1}, Case{1, 5, 3, 1}, Case{1, 6, 1, 3}, Case{1, 6, 3, 2}}) {
        std::set<std::array<int, 3>> lost;
        for (int y = c.y0; y < c.y0 + c.width; ++y) {
            lost.insert({-1, y, 0});
            for (int x = 0; x < c.top; ++x)
                lost.insert({x, y, 1});
            for (int x = 0; x < c.bottom; ++x)
                lost.insert({x, y, 0});
        }
        const std::string label =
            std::to_string(c.width) + " x " + std::to_string(c.top) + " / " + std::to_string(c.bottom);
        const Measure m = close(thin_plate(n, 0.2f, lost), kOneClosedPiece, nullptr, input.tree.get());
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << label;
        EXPECT_EQ(m.euler(), 2) << label;
        for (const Quad& q : m.quads) {
            const Eigen::Vector3f normal = (m.points[q[2]] - m.points[q[0]]).cross(m.points[q[3]] - m.points[q[1]]);
            const Eigen::Vector3f centre = 0.25f * (m.points[q[0]] + m.points[q[1]] + m.points[q[2]] + m.points[q[3]]);
            if (centre.x() < 1e-4f) {
                EXPECT_LT(normal.x(), 0.0f) << label << ": a quad on the side at " << centre.transpose();
            } else if (centre.z() > 0.2f - 1e-4f) {
                EXPECT_GT(normal.z(), 0.0f) << label << ": a quad on the top at " << centre.transpose();
            } else if (centre.z() < 1e-4f) {
                EXPECT_LT(normal.z(), 0.0f) << label << ": a quad on the bottom at " << centre.transpose();
            }
        }
    }
}

TEST(CloseQuadSurface, RimsOfClosedHolesAndEndsOfJoiningRingsAreHeldForSmoothing)
{
    // Holes in the top of an 8 x 8 x 8 box, nothing held on the way in: the vertices around each hole come
    // back held, so that smoothing does not draw the rim over the new quads; every other vertex stays free
    // (with no input surface to settle on, also those placed inside the hole).
    struct Case
    {
        int x0, y0, rows, cols;
    };
    const int n = 8;
    for (const Case c : {Case{3, 3, 1, 1}, Case{2, 2, 3, 3}, Case{0, 1, 2, 5}}) {
        const Measure m = close(without(grid_box(n), top_block(n, c.x0, c.y0, c.rows, c.cols)), kOneClosedPiece,
                                nullptr, nullptr, false);
        const std::string label = std::to_string(c.rows) + " x " + std::to_string(c.cols);
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << label;
        std::set<std::uint32_t> expected;
        for (std::uint32_t v = 0; v < m.points.size(); ++v) {
            const Eigen::Vector3f& p = m.points[v];
            const bool on_rim = p.z() == float(n) && p.x() >= float(c.x0) && p.x() <= float(c.x0 + c.rows) &&
                                p.y() >= float(c.y0) && p.y() <= float(c.y0 + c.cols) &&
                                (p.x() == float(c.x0) || p.x() == float(c.x0 + c.rows) || p.y() == float(c.y0) ||
                                 p.y() == float(c.y0 + c.cols));
            if (on_rim)
                expected.insert(v);
        }
        EXPECT_EQ(expected.size(), 2u * std::size_t(c.rows + c.cols)) << label;
        EXPECT_EQ(std::set<std::uint32_t>(m.held.begin(), m.held.end()), expected) << label;
    }
    // A loose unit box joined by a ring to the face of a 3 x 3 x 3 box under it: both ends of the ring
    // are held, nothing else.
    const Measure joined = close(grid_box(1, Eigen::Vector3f(5, 1, 1), grid_box(3)), kOneClosedPiece, nullptr,
                                 nullptr, false);
    EXPECT_EQ(joined.boundary + joined.bad_edges, 0u);
    ASSERT_EQ(joined.held.size(), 8u);
    for (std::uint32_t v : joined.held) {
        const Eigen::Vector3f& p = joined.points[v];
        EXPECT_TRUE((p.x() == 3.0f || p.x() == 5.0f) && p.y() >= 1.0f && p.y() <= 2.0f && p.z() >= 1.0f &&
                    p.z() <= 2.0f)
            << "vertex at " << p.transpose();
    }
}

TEST(CloseQuadSurface, ALoosePieceIsNotJoinedByARingFacingIntoTheInput)
{
    // The input: a 3 x 3 x 3 box, a unit box at [5, 6] x [1, 2] x [1, 2] and, under that one, a bar
    // [3, 6] x [0.7, 2.3] x [-0.3, 1] joining them, which the extraction lost. A ring from the unit box's
    // face at x = 5 to the large box's nearest face, at x = 3 over [1, 2]^2, would lie on the bar's top
    // with its lower quad facing down into the bar. The ring is laid elsewhere: that face stays whole.
    QuadMesh bar = grid_box(3);
    for (Eigen::Vector3f& p : bar.points)
        p = Eigen::Vector3f(3.0f + p.x(), 0.7f + 1.6f * p.y() / 3.0f, -0.3f + 1.3f * p.z() / 3.0f);
    const TriangleSurface input({{grid_box(3), false}, {grid_box(1, Eigen::Vector3f(5, 1, 1)), false}, {bar, false}});
    Ostara::SurfaceClosing report;
    const Measure m = close(grid_box(1, Eigen::Vector3f(5, 1, 1), grid_box(3)), kOneClosedPiece, &report,
                            input.tree.get());
    EXPECT_EQ(report.bridged_pieces, 1u);
    EXPECT_EQ(m.boundary + m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 2);
    const auto nearest_face_whole = std::any_of(m.quads.begin(), m.quads.end(), [&](const Quad& q) {
        return std::all_of(q.begin(), q.end(), [&](std::uint32_t v) {
            const Eigen::Vector3f& p = m.points[v];
            return p.x() == 3.0f && (p.y() == 1.0f || p.y() == 2.0f) && (p.z() == 1.0f || p.z() == 2.0f);
        });
    });
    EXPECT_TRUE(nearest_face_whole);
    for (const Quad& q : m.quads) {
        const Eigen::Vector3f normal = (m.points[q[2]] - m.points[q[0]]).cross(m.points[q[3]] - m.points[q[1]]);
        const Eigen::Vector3f centre = 0.25f * (m.points[q[0]] + m.points[q[1]] + m.points[q[2]] + m.points[q[3]]);
        const bool on_bar_top = centre.z() == 1.0f && centre.x() > 3.0f && centre.x() < 5.0f;
        EXPECT_FALSE(on_bar_top && normal.z() < 0.0f) << "a quad at " << centre.transpose() << " faces into the bar";
    }
}

struct Torus
{
    QuadMesh mesh;
    float major = 0;
};

Torus quad_torus(int around, int across, bool pinched, bool cut)
{
    const ostara_test::QuadTorus t = ostara_test::make_quad_torus(around, across, cut, pinched);
    return {{t.points, t.quads, {}}, t.major};
}

// Triangles of a quad mesh, as the input a closing is measured against.
Ostara::MatrixXu triangles_of(const QuadMesh& mesh)
{
    Ostara::MatrixXu tris(3, Eigen::Index(2 * mesh.quads.size()));
    for (std::size_t f = 0; f < mesh.quads.size(); ++f) {
        const Quad& q = mesh.quads[f];
        tris.col(Eigen::Index(2 * f)) << q[0], q[1], q[2];
        tris.col(Eigen::Index(2 * f + 1)) << q[0], q[2], q[3];
    }
    return tris;
}

TEST(CloseQuadSurface, AHandleTheInputHasIsGivenBackAsATube)
{
    // A torus whose tube the extraction drew to a point or cut through: with the input's Euler
    // characteristic 0 the pinch's fans or the two holes are replaced by a ring of quads (8 around, with
    // rungs between corners of the same angle across: no twist), facing out of the tube; with a sphere's 2
    // or unknown the pinch is split and the holes closed with disks, as before. With -2 (a second handle
    // lost without a trace) the one tube there is a place for is still made: it lowers the gap.
    struct Case
    {
        bool pinched;
        std::optional<long> input_euler;
        long euler;
        std::size_t tubes;
    };
    const int around = 12, across = 8;
    for (const Case c : {Case{true, 0, 0, 1}, Case{true, -2, 0, 1}, Case{true, 2, 2, 0}, Case{true, std::nullopt, 2, 0},
                         Case{false, 0, 0, 1}, Case{false, -2, 0, 1}, Case{false, 2, 2, 0},
                         Case{false, std::nullopt, 2, 0}}) {
        const Torus torus = quad_torus(around, across, c.pinched, !c.pinched);
        const std::string label = std::string(c.pinched ? "pinched" : "banded") + " torus, input Euler " +
                                  (c.input_euler ? std::to_string(*c.input_euler) : "unknown");
        Ostara::SurfaceShape shape{1, true, c.input_euler};
        Ostara::SurfaceClosing report;
        const Measure m = close(torus.mesh, shape, &report);
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << label;
        EXPECT_EQ(m.euler(), c.euler) << label;
        EXPECT_EQ(report.tubes, c.tubes) << label;
        if (c.tubes == 0)
            continue;
        EXPECT_EQ(m.faces, std::size_t((around - 1) * across)) << label << ": the ring's 8 quads replace the fans";
        // The ring joins rings 1 and -1 (angle +-2 pi / 12 about the axis): its rungs cross y = 0 and
        // pair corners at the same height and distance from the axis.
        std::size_t rungs = 0;
        for (const auto& [v, w] : m.edge_set) {
            const Eigen::Vector3f a = m.points[v], b = m.points[w];
            if (a.y() * b.y() >= 0.0f || a.x() < 0.0f)
                continue;
            ++rungs;
            EXPECT_NEAR(a.z(), b.z(), 1e-5f) << label;
            EXPECT_NEAR(a.head<2>().norm(), b.head<2>().norm(), 1e-5f) << label;
        }
        EXPECT_EQ(rungs, std::size_t(across)) << label;
        for (const Quad& q : m.quads) {
            const Eigen::Vector3f centre = 0.25f * (m.points[q[0]] + m.points[q[1]] + m.points[q[2]] + m.points[q[3]]);
            const Eigen::Vector3f core = torus.major * Eigen::Vector3f(centre.x(), centre.y(), 0.0f).normalized();
            const Eigen::Vector3f normal = (m.points[q[2]] - m.points[q[0]]).cross(m.points[q[3]] - m.points[q[1]]);
            EXPECT_GT(normal.dot(centre - core), 0.0f)
                << label << ": the quad at " << centre.transpose() << " faces into the tube";
        }
    }
}

TEST(CloseQuadSurface, HolesOfDifferentSizesAreJoinedByOneRing)
{
    // A 3 x 3 x 3 box with one quad gone from its top and two from its bottom, standing for a solid with
    // a hole through it (Euler characteristic 0): the holes of 4 and 6 edges are joined by a ring of
    // four quads with an edge of each and one with two edges of the larger.
    QuadMesh box = grid_box(3);
    std::vector<std::size_t> gone;
    for (std::size_t f = 0; f < box.quads.size(); ++f) {
        Eigen::Vector3f c = Eigen::Vector3f::Zero();
        for (std::uint32_t v : box.quads[f])
            c += 0.25f * box.points[v];
        const bool top = c.z() == 3.0f && c.x() == 1.5f && c.y() == 1.5f;
        const bool bottom = c.z() == 0.0f && c.y() == 1.5f && (c.x() == 0.5f || c.x() == 1.5f);
        if (top || bottom)
            gone.push_back(f);
    }
    ASSERT_EQ(gone.size(), 3u);
    Ostara::SurfaceClosing report;
    const Measure m = close(without(box, gone), {1, true, 0}, &report);
    EXPECT_EQ(report.tubes, 1u);
    EXPECT_EQ(m.faces, 54u - 3u + 5u);
    EXPECT_EQ(m.boundary + m.bad_edges, 0u);
    EXPECT_EQ(m.euler(), 0);
    EXPECT_EQ(m.added.size(), 0u);
    std::size_t vertical = 0;
    for (const auto& [v, w] : m.edge_set)
        vertical += std::abs(m.points[v].z() - m.points[w].z()) == 3.0f ? 1 : 0;
    EXPECT_EQ(vertical, 5u) << "five rungs run from the top hole to the bottom one";
}

TEST(CloseQuadSurface, HolesFarApartForTheirSizeAreClosedWithDisks)
{
    // One quad gone from the middle of the top and of the bottom of an n x n x n box, the input a solid
    // with a hole through it: the unit holes (mean radius 0.71) are joined across n = 5 (3.5 times the sum
    // of their radii) but not across n = 6 (4.2 times): a ring that long spans the part rather than
    // following a handle, and without it the input's Euler characteristic cannot be had, so both holes
    // get disks.
    for (const int n : {5, 6}) {
        QuadMesh box = grid_box(n);
        std::vector<std::size_t> gone;
        const float middle = float(n / 2) + 0.5f;
        for (std::size_t f = 0; f < box.quads.size(); ++f) {
            Eigen::Vector3f c = Eigen::Vector3f::Zero();
            for (std::uint32_t v : box.quads[f])
                c += 0.25f * box.points[v];
            if ((c.z() == 0.0f || c.z() == float(n)) && c.x() == middle && c.y() == middle)
                gone.push_back(f);
        }
        ASSERT_EQ(gone.size(), 2u) << n;
        Ostara::SurfaceClosing report;
        const Measure m = close(without(box, gone), {1, true, 0}, &report);
        EXPECT_EQ(m.boundary + m.bad_edges, 0u) << n;
        EXPECT_EQ(report.tubes, n == 5 ? 1u : 0u) << n;
        EXPECT_EQ(m.euler(), n == 5 ? 0 : 2) << n;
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
    EXPECT_EQ(closed.euler, 2);
    EXPECT_EQ(Ostara::measure_surface_shape(open, 4).euler, 1);
    EXPECT_EQ(Ostara::measure_surface_shape(two, 7).euler, 3) << "a tetrahedron and a triangle";
    EXPECT_EQ(Ostara::measure_surface_shape(triangles_of(quad_torus(6, 4, false, false).mesh), 24).euler, 0);
}

} // namespace
