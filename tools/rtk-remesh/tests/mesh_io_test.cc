// Reading polygon faces: how the driver's reader splits them into triangles.
#include "mesh_io.hh"
#include "scratch_dir.hh"
#include "test_data.hh"

#include "Verrix/Import/TriangleSoupFile.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Point = std::array<double, 3>;
using Triangle = std::array<int, 3>;

const testdata::ScratchDir& scratch()
{
    static const testdata::ScratchDir dir("mesh-io-test");
    return dir;
}

std::string write_text(const std::string& name, const std::string& text)
{
    const std::string path = scratch().file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Point& a) { return std::sqrt(dot(a, a)); }

// Twice the area vector of a closed polygon (the sum of the cross products of consecutive corners).
Point area_vector(const std::vector<Point>& p)
{
    Point n{0, 0, 0};
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point c = cross(p[i], p[(i + 1) % p.size()]);
        for (int k = 0; k < 3; ++k)
            n[k] += c[k];
    }
    return n;
}

// Twice the area of triangle t, signed along the unit normal.
double signed_area2(const std::vector<Point>& p, const Triangle& t, const Point& normal)
{
    return dot(cross(sub(p[t[1]], p[t[0]]), sub(p[t[2]], p[t[0]])), normal);
}

std::vector<Triangle> fan(int n)
{
    std::vector<Triangle> out;
    for (int i = 1; i + 1 < n; ++i)
        out.push_back({0, i, i + 1});
    return out;
}

// Whether the triangles cover a planar polygon exactly: n - 2 of them over distinct corners, every one
// turning like the polygon (no inverted or folded piece) and their areas adding up to the polygon's.
::testing::AssertionResult covers_exactly(const std::vector<Point>& p, const std::vector<Triangle>& triangles)
{
    const Point a = area_vector(p);
    const Point normal{a[0] / length(a), a[1] / length(a), a[2] / length(a)};
    if (triangles.size() + 2 != p.size())
        return ::testing::AssertionFailure() << triangles.size() << " triangles for " << p.size() << " corners";
    double sum = 0;
    for (const Triangle& t : triangles) {
        for (int c : t)
            if (c < 0 || c >= int(p.size()))
                return ::testing::AssertionFailure() << "corner " << c << " out of range";
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return ::testing::AssertionFailure() << "a triangle repeats a corner";
        const double s = signed_area2(p, t, normal);
        if (!(s > 0))
            return ::testing::AssertionFailure() << "triangle (" << t[0] << ", " << t[1] << ", " << t[2]
                                                 << ") turns against the polygon: " << s;
        sum += s;
    }
    if (std::abs(sum - length(a)) > 1e-9 * length(a))
        return ::testing::AssertionFailure() << "the triangles cover " << sum / 2 << ", the polygon " << length(a) / 2;
    return ::testing::AssertionSuccess();
}

// The L-shaped cap "6  8 6 10 2 1 0" of corner_poly.off (z = 1): its reflex corner is vertex 6 at (1, 1),
// and the fan from vertex 8 at (0, 1) puts triangle (8, 6, 10) into the notch, turned over.
const std::vector<Point> l_hexagon = {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};

// A U: two prongs with a slot between them, in a tilted plane.
std::vector<Point> u_shape()
{
    const std::vector<std::array<double, 2>> uv = {{0, 3}, {0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}};
    std::vector<Point> p;
    for (const auto& q : uv) // the plane spanned by (1, 0, 1) and (0, 1, 0) shifted far from the origin
        p.push_back({1000 + q[0], -500 + q[1], 250 + q[0]});
    return p;
}

// A comb of `teeth` teeth on a bar, starting at a tooth's tip so that the fan reaches across the gaps.
std::vector<Point> comb(int teeth)
{
    std::vector<Point> p;
    for (int k = 0; k < teeth; ++k) {
        p.push_back({2.0 * k + 1, 4, 0});
        p.push_back({2.0 * k + 1, 1, 0});
        p.push_back({2.0 * k + 2, 1, 0});
        p.push_back({2.0 * k + 2, 4, 0});
    }
    p.push_back({2.0 * teeth + 1, 4, 0});
    p.push_back({2.0 * teeth + 1, 0, 0});
    p.push_back({0, 0, 0});
    p.push_back({0, 4, 0});
    std::rotate(p.begin(), p.begin() + 3, p.end()); // start on a tooth's tip
    return p;
}

std::vector<Point> reversed(std::vector<Point> p)
{
    std::reverse(p.begin(), p.end());
    return p;
}

TEST(SplitPolygon, NonConvexPolygonsAreCoveredExactlyByTrianglesTurningLikeThem)
{
    struct Case
    {
        const char* name;
        std::vector<Point> corners;
    };
    // A corner of the L lifted a little: the polygon is not planar, its projection still an L.
    std::vector<Point> bent_l = l_hexagon;
    bent_l[4][2] += 0.05;
    const std::vector<Case> cases = {
        {"L hexagon of corner_poly", l_hexagon},
        {"L hexagon turning the other way", reversed(l_hexagon)},
        {"dart started at a convex corner", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}},
        {"U in a tilted plane far from the origin", u_shape()},
        // A small dent in the bottom side: among the near ties of least area, the triangulation with the best
        // smallest angle puts an inverted triangle over the dent.
        {"square with a dent",
         {{0, 0, 0}, {0.27761337249350759, 0, 0}, {0.27766346751960697, 0.00011308560090516942, 0},
          {0.27876188029978044, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"comb of 5 teeth", comb(5)},
        {"comb of 40 teeth", comb(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture shows the fault: the fan folds over it.
        EXPECT_FALSE(covers_exactly(c.corners, fan(int(c.corners.size()))));
        EXPECT_TRUE(covers_exactly(c.corners, remesh::split_polygon(c.corners)));
    }
    const std::vector<Triangle> bent = remesh::split_polygon(bent_l);
    EXPECT_EQ(bent.size(), 4u);
    const Point normal = area_vector(bent_l);
    for (const Triangle& t : bent)
        EXPECT_GT(signed_area2(bent_l, t, normal), 0);
}

TEST(SplitPolygon, TrianglesConvexAndUnsplittablePolygonsKeepTheirFan)
{
    struct Case
    {
        const char* name;
        std::vector<Point> corners;
    };
    std::vector<Point> too_many = comb(int(remesh::max_split_corners / 4));
    ASSERT_GT(too_many.size(), remesh::max_split_corners);
    const std::vector<Case> cases = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"quad whose other diagonal is shorter", {{0, 0, 0}, {4, 0, 0}, {5, 1, 0}, {1, 1, 0}}},
        {"twisted quad", {{0, 0, 0}, {1, 0, 0.3}, {1, 1, 0}, {0, 1, 0.3}}},
        {"regular pentagon", {{1, 0, 0}, {0.309, 0.951, 0}, {-0.809, 0.588, 0}, {-0.809, -0.588, 0}, {0.309, -0.951, 0}}},
        {"square with a straight corner its fan does not cross", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {0, 2, 0}}},
        {"collinear corners", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
        {"needle with a notch, of next to no area",
         {{0, 0, 0}, {1, 0, 0}, {1, 2e-14, 0}, {0.5, 2e-14, 0}, {0.5, 1e-14, 0}, {0.4, 1e-14, 0}, {0.4, 2e-14, 0}, {0, 2e-14, 0}}},
        {"repeated corner", {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 2, 0}}},
        {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"L crossing itself", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0.5, 2, 0}, {0.5, 0.5, 0}}},
        {"L whose edges touch at a corner", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, 1, 0}, {0, 2, 0}}},
        {"L with a spike folding back along its edge",
         {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, 3, 0}, {1, 2.5, 0}, {0, 2, 0}}},
        // Symmetric under a half turn about z, so its plane is z = 0, where its two upright edges collapse.
        {"edges standing upright on the plane",
         {{-2, -1, 0}, {2, -1, 0}, {2, -1, 1}, {1, 0, 1}, {2, 1, 0}, {-2, 1, 0}, {-2, 1, 1}, {-1, 0, 1}}},
        {"comb above the corner limit", too_many},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remesh::split_polygon(c.corners), fan(int(c.corners.size()))) << c.name;
}

// A convex polygon whose first corner lies on the line of a later side: the fan from it holds a triangle of
// no area there (mpi.off has such quads); the fan from another corner covers the polygon with triangles of area.
TEST(SplitPolygon, ConvexPolygonsWhoseFanHoldsATriangleOfNoAreaAreFannedFromAnotherCorner)
{
    struct Case
    {
        const char* name;
        std::vector<Point> corners;
    };
    const std::vector<Case> cases = {
        {"quad with its last corner straight", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}}},
        {"square with its second corner straight", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
        {"rectangle with two straight corners, tilted in space",
         {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {2, 1, 2}, {1, 1, 1}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(covers_exactly(c.corners, fan(int(c.corners.size()))));
        EXPECT_TRUE(covers_exactly(c.corners, remesh::split_polygon(c.corners)));
    }
}

// Adjacent triangles (sharing an edge) whose normals point apart: a fold in the read surface.
std::size_t folded_neighbours(const remesh::TriangleMesh& mesh)
{
    const auto normal = [&](const std::array<int, 3>& t) {
        const Point n = cross(sub(mesh.vertices[t[1]], mesh.vertices[t[0]]), sub(mesh.vertices[t[2]], mesh.vertices[t[0]]));
        return Point{n[0] / length(n), n[1] / length(n), n[2] / length(n)};
    };
    std::map<std::pair<int, int>, std::vector<std::size_t>> edges;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    std::size_t folds = 0;
    for (const auto& [edge, triangles] : edges)
        if (triangles.size() == 2 && dot(normal(mesh.triangles[triangles[0]]), normal(mesh.triangles[triangles[1]])) < -0.5)
            ++folds;
    return folds;
}

TEST(ReadTriangleMesh, CornerPolyReadsWithoutFoldsAndItsCapsFacingOut)
{
    remesh::TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(remesh::read_triangle_mesh(testdata::mesh_path("corner_poly").string(), mesh, error)) << error;
    ASSERT_EQ(mesh.vertices.size(), 12u);
    ASSERT_EQ(mesh.triangles.size(), 20u); // two hexagons (4 triangles each) and six quads (2 each)
    EXPECT_EQ(folded_neighbours(mesh), 0u);
    // The flat sides: the caps at z = +1 and z = -1 face up and down, and the sides of the prism are
    // cut into triangles facing out of its middle.
    std::size_t up = 0, down = 0;
    for (const auto& t : mesh.triangles) {
        const Point n = cross(sub(mesh.vertices[t[1]], mesh.vertices[t[0]]), sub(mesh.vertices[t[2]], mesh.vertices[t[0]]));
        const double z = mesh.vertices[t[0]][2];
        if (z == mesh.vertices[t[1]][2] && z == mesh.vertices[t[2]][2]) {
            EXPECT_GT(n[2] * z, 0) << "a cap triangle at z = " << z << " faces in";
            (z > 0 ? up : down) += 1;
        }
    }
    EXPECT_EQ(up, 4u);
    EXPECT_EQ(down, 4u);
}

TEST(ReadTriangleMesh, EveryPolygonFormatSplitsTheLHexagonWithoutAFold)
{
    // The L cap and a triangle hanging below its edge (2, 3), which must keep its place after the cap.
    const std::string off = "OFF\n7 2 0\n0 1 0\n1 1 0\n1 0 0\n2 0 0\n2 2 0\n0 2 0\n2 0 -1\n"
                            "6 0 1 2 3 4 5\n3 2 6 3\n";
    const std::string obj = "v 0 1 0\nv 1 1 0\nv 1 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nv 2 0 -1\n"
                            "f 1 2 3 4 5 6\nf 3 7 4\n";
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 7\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 1 0\n1 1 0\n1 0 0\n2 0 0\n2 2 0\n0 2 0\n2 0 -1\n6 0 1 2 3 4 5\n3 2 6 3\n";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"l.off", off}, {"l.obj", obj}, {"l.ply", ply}}) {
        remesh::TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(remesh::read_triangle_mesh(write_text(name, text), mesh, error)) << error;
        ASSERT_EQ(mesh.triangles.size(), 5u) << name;
        std::vector<Triangle> cap(mesh.triangles.begin(), mesh.triangles.begin() + 4);
        std::vector<Point> corners(mesh.vertices.begin(), mesh.vertices.begin() + 6);
        EXPECT_TRUE(covers_exactly(corners, cap)) << name;
        EXPECT_EQ(mesh.triangles[4], (std::array<int, 3>{2, 6, 3})) << name;
    }
}

TEST(ReadTriangleMesh, ConvexPolygonMeshesReadAsTheirFans)
{
    for (const char* name : {"cube_poly", "prim", "mesh_with_colors", "torus_quad", "cross_quad", "P"}) {
        const std::string path = testdata::mesh_path(name).string();
        std::vector<double> coords;
        std::vector<unsigned> fans;
        ASSERT_TRUE(Verrix::Tools::read_triangle_soup(path.c_str(), coords, fans).ok()) << name;
        remesh::TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(remesh::read_triangle_mesh(path, mesh, error)) << error;
        ASSERT_EQ(mesh.triangles.size() * 3, fans.size()) << name;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(unsigned(mesh.triangles[t][k]), fans[3 * t + std::size_t(k)]) << name << " triangle " << t;
    }
}

TEST(ReadTriangleMesh, ASplitThatWouldRepeatATriangleLeavesTheFansAndTheFileReadable)
{
    // The L cap and, as a face of its own, a triangle its split makes but its fan does not: split, the
    // file would hold that triangle twice, which the reader refuses.
    const std::vector<Triangle> split = remesh::split_polygon(l_hexagon);
    const std::vector<Triangle> l_fan = fan(6);
    Triangle extra{};
    for (const Triangle& t : split) {
        std::array<int, 3> sorted = t;
        std::sort(sorted.begin(), sorted.end());
        if (std::find(l_fan.begin(), l_fan.end(), sorted) == l_fan.end())
            extra = t;
    }
    ASSERT_NE(extra, (Triangle{0, 0, 0}));
    std::string off = "OFF\n6 2 0\n";
    for (const Point& p : l_hexagon)
        off += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
    off += "6 0 1 2 3 4 5\n3 " + std::to_string(extra[2]) + " " + std::to_string(extra[1]) + " " +
           std::to_string(extra[0]) + "\n";
    remesh::TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(remesh::read_triangle_mesh(write_text("l_and_repeat.off", off), mesh, error)) << error;
    ASSERT_EQ(mesh.triangles.size(), 5u);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mesh.triangles[std::size_t(t)], l_fan[std::size_t(t)]);
}

TEST(ReadPolygonSoup, GivesEveryPolygonsCornerCountInFileOrder)
{
    const std::string obj = write_text("counts.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 2 0\nv 1 3 0\n"
                                                     "f 1 2 3 4\nf 2 5 3\nf 3 5 6 7 4\n");
    std::vector<double> coords;
    std::vector<unsigned> indices, counts{99};
    ASSERT_TRUE(Verrix::Tools::read_polygon_soup(obj.c_str(), coords, indices, &counts).ok());
    EXPECT_EQ(counts, (std::vector<unsigned>{4, 3, 5}));
    EXPECT_EQ(indices.size(), 3u * (2 + 1 + 3));
    ASSERT_TRUE(Verrix::Tools::read_polygon_soup(testdata::mesh_path("sphere.stl").c_str(), coords, indices, &counts).ok());
    EXPECT_EQ(counts, std::vector<unsigned>(indices.size() / 3, 3u));
}

} // namespace

namespace {

// Each undirected edge of the triangles with the number of triangles on it.
std::map<std::pair<unsigned, unsigned>, int> edge_uses(const std::vector<unsigned>& indices)
{
    std::map<std::pair<unsigned, unsigned>, int> uses;
    for (std::size_t t = 0; 3 * t < indices.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const unsigned a = indices[3 * t + std::size_t(k)], b = indices[3 * t + std::size_t((k + 1) % 3)];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    return uses;
}

} // namespace

TEST(ReadPolygonSoup, FacesSharingThreeCornersAreReadWithoutARepeatedTriangle)
{
    // Two quads on either side of corner 4, whose valence is two: their fans from the first corner,
    // (1 2 3)(1 3 4) and (1 4 3)(1 3 5), would hold the same triangle twice and put four triangles on
    // edge 1-3. They are different faces, so the file is read, and no edge is used more than twice.
    const std::string obj = write_text("three_corners.obj", "v 0 0 0\nv 1 -1 0\nv 2 0 0\nv 1 0.2 0\nv 1 1 0\n"
                                                            "f 1 2 3 4\nf 1 4 3 5\n");
    std::vector<double> coords;
    std::vector<unsigned> indices, counts;
    const Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_polygon_soup(obj.c_str(), coords, indices, &counts);
    ASSERT_TRUE(verdict.ok()) << verdict.message;
    EXPECT_EQ(counts, (std::vector<unsigned>{4, 4}));
    ASSERT_EQ(indices.size(), 12u);
    EXPECT_TRUE(Verrix::Tools::find_repeated_triangle(indices).ok());
    for (const auto& [edge, uses] : edge_uses(indices))
        EXPECT_LE(uses, 2) << edge.first << "-" << edge.second;
    // Every face's triangles still give its corners back in order (turned to start where its fan starts).
    const std::vector<std::vector<unsigned>> faces = {{0, 1, 2, 3}, {0, 3, 2, 4}};
    for (std::size_t f = 0; f < 2; ++f) {
        std::vector<unsigned> loop = {indices[6 * f], indices[6 * f + 1], indices[6 * f + 2], indices[6 * f + 5]};
        std::rotate(loop.begin(), std::find(loop.begin(), loop.end(), faces[f][0]), loop.end());
        EXPECT_EQ(loop, faces[f]) << "face " << f + 1;
    }
    // The driver's reader takes the file too.
    remesh::TriangleMesh mesh;
    std::string error;
    EXPECT_TRUE(remesh::read_triangle_mesh(obj, mesh, error)) << error;
    EXPECT_EQ(mesh.triangles.size(), 4u);
}

TEST(ReadPolygonSoup, ARepeatedFaceIsNamedAsAFace)
{
    struct Case
    {
        const char* name;
        const char* faces;
        const char* message;
    };
    const Case cases[] = {
        {"same quad turned", "f 1 2 3 4\nf 3 4 1 2\n", "face 2 repeats face 1"},
        {"same quad reversed", "f 1 2 3 4\nf 4 3 2 1\n", "face 2 repeats face 1"},
        {"triangle repeated after a quad", "f 1 2 3 4\nf 1 2 5\nf 5 2 1\n", "face 3 repeats face 2"},
    };
    for (const Case& c : cases) {
        const std::string obj = write_text("repeated_face.obj", std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n") + c.faces);
        std::vector<double> coords;
        std::vector<unsigned> indices;
        const Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_triangle_soup(obj.c_str(), coords, indices);
        EXPECT_EQ(verdict.kind, Verrix::Tools::SoupVerdict::REPEATED_FACE) << c.name;
        EXPECT_EQ(verdict.message, c.message) << c.name;
    }
}
