// Closing of a quad-dominant surface: repeated faces, fins, pinched vertices and floating pieces.
#include "Ostara/tidy_surface.hh"

#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Ostara::MatrixXu;

// Faces are columns of four corners; a triangle repeats its third corner in the fourth row. The
// counts are kept beside the matrices because the tidying call takes and updates both.
struct Mesh
{
    MatrixXu faces;
    std::uint32_t face_count = 0, vertex_count = 0;
    Eigen::MatrixXf positions, normals;
};

// Faces as lists of 3 or 4 corners; vertices at the given points, normals up.
Mesh make_mesh(const std::vector<Eigen::Vector3f>& points, const std::vector<std::vector<std::uint32_t>>& list)
{
    Mesh m;
    m.vertex_count = std::uint32_t(points.size());
    m.positions.resize(3, Eigen::Index(points.size()));
    m.normals.setZero(3, Eigen::Index(points.size()));
    m.normals.row(2).setOnes();
    for (std::size_t i = 0; i < points.size(); ++i)
        m.positions.col(Eigen::Index(i)) = points[i];
    m.face_count = std::uint32_t(list.size());
    m.faces.resize(4, Eigen::Index(list.size()));
    // The corner index is held at the last one given, so the triangle (8, 9, 10) is stored as 8,
    // 9, 10, 10.
    for (std::size_t f = 0; f < list.size(); ++f)
        for (int k = 0; k < 4; ++k)
            m.faces(k, Eigen::Index(f)) = list[f][std::min<std::size_t>(std::size_t(k), list[f].size() - 1)];
    return m;
}

// Vertices 0 to 3 go round the square at z = 0 and 4 to 7 round the one at z = 1, so k + 4 lies
// directly above k. Vertex 6 is the corner (x + 1, 1, 1).
std::vector<Eigen::Vector3f> cube_points(float x)
{
    std::vector<Eigen::Vector3f> p;
    for (int z = 0; z < 2; ++z)
        for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}})
            p.emplace_back(x + float(a), float(b), float(z));
    return p;
}

// The corners are wound so that the faces look outwards, which makes neighbouring faces run their
// common edge in opposite directions. The offset o is added to each index to address a cube stored
// later in the point list.
std::vector<std::vector<std::uint32_t>> cube_faces(std::uint32_t o)
{
    const std::vector<std::vector<std::uint32_t>> cube = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                          {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::vector<std::vector<std::uint32_t>> out;
    for (auto f : cube) {
        for (auto& v : f)
            v += o;
        out.push_back(f);
    }
    return out;
}

// A closed, manifold result has no open and no repeated half-edges. The Euler number is vertices
// minus edges plus faces, 8 - 12 + 6 = 2 for a cube, and adds up over separate pieces.
struct Shape
{
    std::size_t open_half_edges = 0, repeated_half_edges = 0, repeated_faces = 0, pieces = 0;
    std::size_t shared_triples = 0; // three corners in more than one face
    long long euler = 0;
};

Shape shape_of(const Mesh& m)
{
    Shape s;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::set<std::set<std::uint32_t>> corner_sets;
    std::map<std::set<std::uint32_t>, int> triples;
    std::set<std::uint32_t> used;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::uint32_t> parent(m.vertex_count);
    for (std::uint32_t v = 0; v < m.vertex_count; ++v)
        parent[v] = v;
    // Finds the root of a vertex's piece, pointing the vertices it passes at their grandparents so
    // that later searches are shorter.
    auto find = [&](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::uint32_t f = 0; f < m.face_count; ++f) {
        std::vector<std::uint32_t> c;
        // Drops the repeated fourth corner of a triangle, which would otherwise add an edge from a
        // vertex to itself.
        for (int k = 0; k < 4; ++k)
            if (k < 3 || m.faces(3, f) != m.faces(2, f))
                c.push_back(m.faces(k, f));
        // Corner sets ignore order and winding, so (8, 9, 10) and (8, 10, 9) count as a repeated
        // face although their half-edges pair up properly.
        s.repeated_faces += corner_sets.insert(std::set<std::uint32_t>(c.begin(), c.end())).second ? 0 : 1;
        // Leaving out each corner in turn gives a quad's four triples; a triangle has just one,
        // hence the break.
        for (std::size_t skip = 0; skip < c.size(); ++skip) {
            std::set<std::uint32_t> three(c.begin(), c.end());
            if (c.size() == 4)
                three.erase(c[skip]);
            // Counts a triple once, when its second face turns up; further faces on it add
            // nothing.
            s.shared_triples += ++triples[three] == 2 ? 1 : 0;
            if (c.size() == 3)
                break;
        }
        for (std::size_t k = 0; k < c.size(); ++k) {
            const std::uint32_t a = c[k], b = c[(k + 1) % c.size()];
            ++directed[{a, b}];
            edges.insert({std::min(a, b), std::max(a, b)});
            used.insert(a);
            parent[find(a)] = find(b);
        }
    }
    for (const auto& [e, count] : directed) {
        s.repeated_half_edges += count > 1 ? 1 : 0;
        s.open_half_edges += directed.count({e.second, e.first}) ? 0 : 1;
    }
    // Only used vertices are joined, so each piece has exactly one used vertex that is its own
    // root.
    for (const std::uint32_t v : used)
        s.pieces += find(v) == v ? 1 : 0;
    // Vertices without a face are left out, as they would raise the number without belonging to
    // the surface.
    s.euler = (long long)used.size() - (long long)edges.size() + (long long)m.face_count;
    return s;
}

TEST(TidyQuadDominantSurface, ClosedInputsComeOutClosedAndManifold)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        std::size_t pieces;
        long long euler;
    };
    std::vector<Case> cases;
    {
        // Two triangles back to back floating beside the cube: a piece of its own, over repeated corners.
        std::vector<Eigen::Vector3f> p = cube_points(0);
        p.insert(p.end(), {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}});
        std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
        f.push_back({8, 9, 10});
        f.push_back({8, 10, 9});
        // The pair is closed by itself and would add a second piece and 2 to the Euler number.
        // Expecting 1 and 2 means it has to be removed.
        cases.push_back({"back to back", make_mesh(p, f), 1, 2});
    }
    {
        // A fin: a third face on the cube's edge 0-1, reaching outwards.
        std::vector<Eigen::Vector3f> p = cube_points(0);
        p.insert(p.end(), {{1, -1, -1}, {0, -1, -1}});
        std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
        // This runs 0 -> 1 in the same direction as the cube's face (0, 1, 5, 4), a repeated
        // half-edge, and leaves the fin's other three edges open. The expected numbers are those
        // of the bare cube.
        f.push_back({0, 1, 8, 9});
        cases.push_back({"fin", make_mesh(p, f), 1, 2});
    }
    {
        // Two cubes meeting at one vertex (6 of the first is 0 of the second, shifted to meet it).
        std::vector<Eigen::Vector3f> p = cube_points(0);
        for (const Eigen::Vector3f& q : cube_points(0))
            p.push_back(q + Eigen::Vector3f(1, 1, 1));
        std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
        for (auto face : cube_faces(8)) {
            for (auto& v : face)
                v = v == 8 ? 6 : v;
            f.push_back(face);
        }
        // Joined at vertex 6, the cubes form one piece with 15 - 24 + 12 = 3. Giving each its own
        // copy of the vertex yields two pieces and 16 - 24 + 12 = 4.
        cases.push_back({"pinched", make_mesh(p, f), 2, 4});
    }
    {
        // Two quads over one cube face, sharing three of its corners round a vertex of two edges: they
        // overlap on the triangle of those corners.
        std::vector<Eigen::Vector3f> p = cube_points(0);
        p.push_back({0.5f, 0.5f, 0});
        std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
        f[0] = {8, 0, 3, 2};
        f.push_back({8, 2, 1, 0});
        // All half-edges already pair up and 9 - 14 + 7 is 2, so the input differs from the goal
        // only in the triple 0, 2, 8 that both quads contain.
        cases.push_back({"folded quads", make_mesh(p, f), 1, 2});
    }
    {
        // A cube with one face missing: the hole is filled.
        std::vector<Eigen::Vector3f> p = cube_points(0);
        std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
        f.erase(f.begin());
        cases.push_back({"hole", make_mesh(p, f), 1, 2});
    }
    for (Case& c : cases) {
        std::set<std::uint32_t> creases;
        Ostara::SurfaceShape input;
        input.pieces = c.pieces;
        input.closed = true;
        Mesh& m = c.mesh;
        // The mesh is changed in place, counts included, and its matrices must come back trimmed
        // to those counts; shape_of then measures the result.
        Ostara::tidy_quad_dominant_surface(m.faces, m.face_count, m.positions, m.normals, m.vertex_count, creases,
                                           input);
        ASSERT_EQ(m.faces.cols(), Eigen::Index(m.face_count)) << c.name;
        ASSERT_EQ(m.positions.cols(), Eigen::Index(m.vertex_count)) << c.name;
        const Shape s = shape_of(m);
        EXPECT_EQ(s.open_half_edges, 0u) << c.name;
        EXPECT_EQ(s.repeated_half_edges, 0u) << c.name;
        EXPECT_EQ(s.repeated_faces, 0u) << c.name;
        EXPECT_EQ(s.shared_triples, 0u) << c.name;
        EXPECT_EQ(s.pieces, c.pieces) << c.name;
        EXPECT_EQ(s.euler, c.euler) << c.name;
    }
}

TEST(TidyQuadDominantSurface, AHandleTheInputHasIsGivenBackAsATube)
{
    // A torus whose tube was cut through (two holes) or drawn to a point: with the input's Euler
    // characteristic 0 a ring of faces joins the two rims; with a sphere's 2 the holes are filled and
    // the pinch split.
    struct Case
    {
        bool pinched;
        long input_euler;
        long long euler;
        std::size_t tubes;
    };
    // The same damaged torus is paired with two input Euler numbers, showing that this number
    // decides between joining the rims and closing them separately.
    for (const Case c : {Case{false, 0, 0, 1}, Case{false, 2, 2, 0}, Case{true, 0, 0, 1}, Case{true, 2, 2, 0}}) {
        const ostara_test::QuadTorus torus = ostara_test::make_quad_torus(12, 8, !c.pinched, c.pinched);
        std::vector<std::vector<std::uint32_t>> faces;
        for (const auto& q : torus.quads)
            faces.push_back({q[0], q[1], q[2], q[3]});
        Mesh m = make_mesh(torus.points, faces);
        const std::string label = std::string(c.pinched ? "pinched" : "cut") + ", input Euler " +
                                  std::to_string(c.input_euler);
        std::set<std::uint32_t> creases;
        Ostara::SurfaceShape input;
        input.pieces = 1;
        input.closed = true;
        input.euler = c.input_euler;
        const Ostara::SurfaceTidying report = Ostara::tidy_quad_dominant_surface(
            m.faces, m.face_count, m.positions, m.normals, m.vertex_count, creases, input);
        const Shape s = shape_of(m);
        EXPECT_EQ(report.tubes, c.tubes) << label;
        EXPECT_EQ(s.open_half_edges + s.repeated_half_edges, 0u) << label;
        EXPECT_EQ(s.pieces, 1u) << label;
        // The cut tube alone has Euler number 0. A ring of quads between the rims keeps it there,
        // while filling each of the two holes adds 1 and gives 2.
        EXPECT_EQ(s.euler, c.euler) << label;
        if (c.tubes > 0) {
            // Leaving out 2 of the 12 rings of quads keeps 10 x 8 = 80, and the joining ring
            // brings 8 more. In the pinched case the 8 fan quads have to go, or the count would be
            // 96.
            EXPECT_EQ(m.face_count, 11u * 8u) << label << ": 80 quads of the torus and 8 of the ring";
            // Two rims of 8 vertices each make 16.
            EXPECT_EQ(creases.size(), 16u) << label << ": both rims are held";
        }
    }
}

TEST(TidyQuadDominantSurface, HolesOfAnOpenInputStay)
{
    std::vector<std::vector<std::uint32_t>> f = cube_faces(0);
    f.erase(f.begin());
    Mesh m = make_mesh(cube_points(0), f);
    std::set<std::uint32_t> creases;
    Ostara::SurfaceShape input;
    input.pieces = 1;
    // The same five-sided cube as in the hole case above, but the input is declared open, so the
    // gap counts as intended: the five faces and the four unpaired half-edges round it must
    // remain.
    input.closed = false;
    const Ostara::SurfaceTidying report =
        Ostara::tidy_quad_dominant_surface(m.faces, m.face_count, m.positions, m.normals, m.vertex_count, creases, input);
    EXPECT_EQ(report.filled_holes, 0u);
    EXPECT_EQ(m.face_count, 5u);
    EXPECT_EQ(shape_of(m).open_half_edges, 4u);
}

} // namespace
