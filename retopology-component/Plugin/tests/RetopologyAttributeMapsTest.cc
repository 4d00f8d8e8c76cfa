// The input's face attributes and maps on the Verrix quads, through zenda-host scripts, checked against the
// input itself: every quad takes the material id and smoothing groups of the input face nearest its centroid,
// every quad corner the planar UV of its nearest input point; no quad spans the seam of a cylindrical map;
// vertex colours travel as map 0; Ostara and Velund quads carry none of it. The fixtures are made here from
// the real meshes: bunny00 (decimated to a quarter) with a planar map and materials by side, and with a
// cylindrical map; bunny00 with vertex colours; fandisk with attributes by patch between its sharp edges.
#include "RetopologyHost.h"

#include "testing/cgal_ref/cgal_ref.hh"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using cgal_ref::Point;
using retopologyhost::HostRun;
using retopologyhost::HostTest;

struct Soup {
    std::vector<Point> points;
    std::vector<cgal_ref::Polygon> faces;
};

// A real mesh as its vertices and faces, optionally decimated by CGAL's edge collapse to `edges` edges.
Soup ReadMesh(const std::string& path, std::size_t edges = 0)
{
    Soup s;
    EXPECT_TRUE(cgal_ref::read_polygon_soup(path, s.points, s.faces)) << path;
    if (edges == 0)
        return s;
    cgal_ref::Surface surface;
    EXPECT_TRUE(surface.assign(s.points, s.faces));
    surface.edge_collapse(edges);
    surface.collect_garbage();
    return {surface.points(), surface.faces()};
}

// What a face carries in an OBJ file: the material id of the last "usemtl" and the bits of the last "s".
struct FaceAttributes {
    int material = 0;
    unsigned long groups = 0;
    bool operator<(const FaceAttributes& o) const { return std::tie(material, groups) < std::tie(o.material, o.groups); }
    bool operator==(const FaceAttributes& o) const { return material == o.material && groups == o.groups; }
};

struct Obj {
    std::vector<Point> v, vt;
    std::vector<std::vector<std::size_t>> f, ft; // ft empty for a face without texture vertices
    std::vector<FaceAttributes> attributes;
};

Obj ReadObj(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    Obj o;
    FaceAttributes now;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "v" || key == "vt") {
            Point p{};
            l >> p[0] >> p[1] >> p[2];
            (key == "v" ? o.v : o.vt).push_back(p);
        } else if (key == "usemtl") {
            l >> now.material;
        } else if (key == "s") {
            l >> now.groups;
        } else if (key == "f") {
            std::vector<std::size_t> f, ft;
            for (std::string c; l >> c;) {
                f.push_back(std::stoul(c.substr(0, c.find('/'))) - 1);
                if (c.find('/') != std::string::npos)
                    ft.push_back(std::stoul(c.substr(c.find('/') + 1)) - 1);
            }
            o.f.push_back(f);
            o.ft.push_back(ft.size() == f.size() ? ft : std::vector<std::size_t>{});
            o.attributes.push_back(now);
        }
    }
    return o;
}

// Writes the soup as an OBJ with per-face attributes and, when `uv` is not empty, per-corner texture vertices
// (`cornerUv[f][k]` indexes `uv`).
void WriteObj(const std::string& path, const Soup& s, const std::vector<FaceAttributes>& attributes,
              const std::vector<Point>& uv, const std::vector<std::vector<std::size_t>>& cornerUv)
{
    std::ofstream out(path);
    out.precision(17);
    for (const Point& p : s.points)
        out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (const Point& t : uv)
        out << "vt " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    FaceAttributes now;
    for (std::size_t f = 0; f < s.faces.size(); ++f) {
        if (attributes[f].material != now.material)
            out << "usemtl " << attributes[f].material << '\n';
        if (attributes[f].groups != now.groups)
            out << "s " << attributes[f].groups << '\n';
        now = attributes[f];
        out << 'f';
        for (std::size_t k = 0; k < s.faces[f].size(); ++k) {
            out << ' ' << s.faces[f][k] + 1;
            if (!uv.empty())
                out << '/' << cornerUv[f][k] + 1;
        }
        out << '\n';
    }
}

Point Centroid(const std::vector<Point>& points, const std::vector<std::size_t>& face)
{
    Point c{};
    for (std::size_t i : face)
        for (std::size_t k = 0; k < 3; ++k)
            c[k] += points[i][k] / static_cast<double>(face.size());
    return c;
}

std::array<double, 6> Box(const std::vector<Point>& points)
{
    std::array<double, 6> b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (const Point& p : points)
        for (std::size_t k = 0; k < 3; ++k)
            b[k] = std::min(b[k], p[k]), b[3 + k] = std::max(b[3 + k], p[k]);
    return b;
}

double Diagonal(const std::array<double, 6>& b)
{
    return std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[4] - b[1]) * (b[4] - b[1]) + (b[5] - b[2]) * (b[5] - b[2]));
}

std::vector<std::array<Point, 3>> Triangles(const Soup& s, const std::vector<std::size_t>& which)
{
    std::vector<std::array<Point, 3>> t;
    for (std::size_t f : which)
        t.push_back({s.points[s.faces[f][0]], s.points[s.faces[f][1]], s.points[s.faces[f][2]]});
    return t;
}

// Every output face has the attributes of the input face nearest its centroid; when an input face with the
// output face's attributes lies as near (a tie, within `tie` of the distance), those count as well.
void ExpectAttributesOfNearestInputFace(const Soup& input, const std::vector<FaceAttributes>& inputAttributes,
                                        const Obj& out, double tie, const std::string& what)
{
    std::vector<std::size_t> all(input.faces.size());
    std::map<FaceAttributes, std::vector<std::size_t>> byValue;
    for (std::size_t f = 0; f < input.faces.size(); ++f)
        all[f] = f, byValue[inputAttributes[f]].push_back(f);
    const cgal_ref::TriangleTree tree(Triangles(input, all));
    std::map<FaceAttributes, std::unique_ptr<cgal_ref::TriangleTree>> trees;
    for (const auto& [value, faces] : byValue)
        trees[value] = std::make_unique<cgal_ref::TriangleTree>(Triangles(input, faces));
    int wrong = 0;
    for (std::size_t f = 0; f < out.f.size(); ++f) {
        const Point c = Centroid(out.v, out.f[f]);
        const cgal_ref::Nearest n = tree.nearest(c);
        const FaceAttributes& want = inputAttributes[n.primitive];
        const FaceAttributes& got = out.attributes[f];
        if (got == want)
            continue;
        const auto t = trees.find(got);
        if (t != trees.end() && std::sqrt(t->second->squared_distance(c)) <= std::sqrt(n.squared_distance) + tie)
            continue; // a tie between faces of both values
        if (++wrong <= 10)
            ADD_FAILURE() << what << ": face " << f << " has material " << got.material << " and groups " << got.groups
                          << ", its nearest input face " << n.primitive << " material " << want.material
                          << " and groups " << want.groups;
    }
    EXPECT_EQ(wrong, 0) << what << " of " << out.f.size() << " faces";
}

struct BunnyFixture {
    Soup mesh;
    std::array<double, 6> box{};
    std::vector<FaceAttributes> sides;
};

// bunny00 decimated to a quarter of its edges (the transfer does not depend on the input's density, and the
// full mesh takes Verrix minutes); faces left of the box's middle plane x = const have material 1 and group 1,
// the others material 2 and group 4.
const BunnyFixture& Bunny(const std::string& path)
{
    static const BunnyFixture fixture = [&] {
        BunnyFixture b;
        b.mesh = ReadMesh(path, 28000);
        b.box = Box(b.mesh.points);
        const double middle = (b.box[0] + b.box[3]) / 2;
        for (const auto& face : b.mesh.faces) {
            const bool left = Centroid(b.mesh.points, face)[0] < middle;
            b.sides.push_back(left ? FaceAttributes{1, 1} : FaceAttributes{2, 4});
        }
        return b;
    }();
    return fixture;
}

// The planar map: (x, y) over the box, so u and v both run over [0, 1].
Point Planar(const Point& p, const std::array<double, 6>& box)
{
    return {(p[0] - box[0]) / (box[3] - box[0]), (p[1] - box[1]) / (box[4] - box[1]), 0.0};
}

constexpr double kPi = 3.14159265358979323846;

// The cylindrical map about the vertical axis through the box's centre: u the angle around it over [0, 1)
// with the seam where x < centre and z = centre, v the height over the box.
Point Cylindrical(const Point& p, const std::array<double, 6>& box)
{
    const double cx = (box[0] + box[3]) / 2, cz = (box[2] + box[5]) / 2;
    return {std::atan2(p[2] - cz, p[0] - cx) / (2 * kPi) + 0.5, (p[1] - box[1]) / (box[4] - box[1]), 0.0};
}

double AxisDistance(const Point& p, const std::array<double, 6>& box)
{
    return std::hypot(p[0] - (box[0] + box[3]) / 2, p[2] - (box[2] + box[5]) / 2);
}

TEST_F(HostTest, VerrixQuadsTakeTheInputsMaterialsGroupsUvsAndColoursTheOtherEnginesNone)
{
    const BunnyFixture& bunny = Bunny(Mesh("bunny00"));
    const Soup& mesh = bunny.mesh;
    const std::size_t nv = mesh.points.size();
    // Planar: one texture vertex per vertex, no seam.
    {
        std::vector<Point> uv;
        std::vector<std::vector<std::size_t>> corners;
        for (const Point& p : mesh.points)
            uv.push_back(Planar(p, bunny.box));
        for (const auto& face : mesh.faces)
            corners.push_back(face);
        WriteObj(Path("planar.obj"), mesh, bunny.sides, uv, corners);
    }
    // Cylindrical: a face whose corners' angles run across the seam takes u + 1 at its corners below 0.5,
    // through texture vertices of their own, so the map is cut along the seam.
    {
        std::vector<Point> uv;
        for (const Point& p : mesh.points)
            uv.push_back(Cylindrical(p, bunny.box));
        std::map<std::size_t, std::size_t> shifted;
        std::vector<std::vector<std::size_t>> corners;
        for (const auto& face : mesh.faces) {
            double lo = 2, hi = -1;
            for (std::size_t i : face)
                lo = std::min(lo, uv[i][0]), hi = std::max(hi, uv[i][0]);
            std::vector<std::size_t> c(face);
            if (hi - lo > 0.5)
                for (std::size_t& i : c)
                    if (uv[i][0] < 0.5) {
                        auto [it, added] = shifted.emplace(i, uv.size());
                        if (added)
                            uv.push_back({uv[i][0] + 1, uv[i][1], 0.0});
                        i = it->second;
                    }
            corners.push_back(c);
        }
        ASSERT_FALSE(shifted.empty());
        WriteObj(Path("cylinder.obj"), mesh, bunny.sides, uv, corners);
    }
    // Vertex colours: an OFF with a colour per vertex.
    {
        std::ofstream out(Path("colours.off"));
        out.precision(17);
        out << "COFF\n" << nv << ' ' << mesh.faces.size() << " 0\n";
        for (const Point& p : mesh.points) {
            const Point t = Planar(p, bunny.box);
            out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << t[0] << ' ' << t[1] << " 0.5 1\n";
        }
        for (const auto& face : mesh.faces)
            out << "3 " << face[0] << ' ' << face[1] << ' ' << face[2] << '\n';
    }

    // One modifier on the three nodes; Auto Edge with the UV seams of channel 1, no preprocessing.
    std::string script = "node p " + Path("planar.obj") + "\nnode y " + Path("cylinder.obj") + "\nnode c " +
                         Path("colours.off") +
                         "\nmodifier p RetopologyComponent\ninstance y p/0\ninstance c p/0\neval p\neval y\neval c\n"
                         "param p/0 doAutomatedRemesh false\nparam p/0 useHardEdges true\n"
                         "param p/0 hardEdgesFromUVSeams true\nparam p/0 hardEdgeMapChannel 1\n"
                         "param p/0 transferVertexColors true\nparam p/0 distributeTargetFaces false\n"
                         "param p/0 numFacesTarget 1000\n";
    const char* engines[3] = {"verrix", "ostara", "velund"};
    for (int e = 0; e < 3; ++e) {
        script += "param p/0 engineType " + std::to_string(e) +
                  "\ncall p/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n";
        for (const char* n : {"p", "y", "c"})
            script += "eval " + std::string(n) + " " + Path(std::string(engines[e]) + "_" + n + ".obj") + "\n";
    }
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.Lines("ref: s = 3").size(), 3u) << r.out.substr(0, 3000);

    // Verrix: materials and groups of the nearest input face, planar UVs of the nearest input point.
    const double diagonal = Diagonal(bunny.box);
    const Obj planar = ReadObj(Path("verrix_p.obj"));
    ASSERT_GT(planar.f.size(), 500u);
    ExpectAttributesOfNearestInputFace(mesh, bunny.sides, planar, 1e-6 * diagonal, "planar bunny");
    {
        std::vector<std::size_t> all(mesh.faces.size());
        for (std::size_t f = 0; f < all.size(); ++f)
            all[f] = f;
        const cgal_ref::TriangleTree tree(Triangles(mesh, all));
        int wrong = 0;
        std::size_t corners = 0;
        for (std::size_t f = 0; f < planar.f.size(); ++f) {
            ASSERT_EQ(planar.ft[f].size(), planar.f[f].size()) << "face " << f << " has no texture vertices";
            for (std::size_t k = 0; k < planar.f[f].size(); ++k, ++corners) {
                const Point want = Planar(tree.nearest(planar.v[planar.f[f][k]]).point, bunny.box);
                const Point& got = planar.vt[planar.ft[f][k]];
                if ((std::abs(got[0] - want[0]) > 1e-4 || std::abs(got[1] - want[1]) > 1e-4) && ++wrong <= 10)
                    ADD_FAILURE() << "face " << f << " corner " << k << ": uv (" << got[0] << ", " << got[1]
                                  << "), the planar map at the nearest input point (" << want[0] << ", " << want[1] << ")";
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << corners << " corners";
    }
    // Cylindrical: no face spans the seam (near the axis every face spans angles widely, so faces with a
    // corner within 5% of the diagonal of it are left out).
    const Obj cylinder = ReadObj(Path("verrix_y.obj"));
    ASSERT_GT(cylinder.f.size(), 500u);
    ExpectAttributesOfNearestInputFace(mesh, bunny.sides, cylinder, 1e-6 * diagonal, "cylindrical bunny");
    int checked = 0;
    for (std::size_t f = 0; f < cylinder.f.size(); ++f) {
        ASSERT_EQ(cylinder.ft[f].size(), cylinder.f[f].size()) << "face " << f << " has no texture vertices";
        double lo = 1e9, hi = -1e9, axis = 1e9;
        for (std::size_t k = 0; k < cylinder.f[f].size(); ++k) {
            lo = std::min(lo, cylinder.vt[cylinder.ft[f][k]][0]);
            hi = std::max(hi, cylinder.vt[cylinder.ft[f][k]][0]);
            axis = std::min(axis, AxisDistance(cylinder.v[cylinder.f[f][k]], bunny.box));
        }
        if (axis < 0.05 * diagonal)
            continue;
        ++checked;
        EXPECT_LT(hi - lo, 0.5) << "face " << f << " spans u from " << lo << " to " << hi;
    }
    EXPECT_GT(checked, 900);
    // Vertex colours as map 0 beside the UVs of map 1 only on the colour node.
    const std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 12u);
    auto maps = [](const std::string& line) { return line.substr(line.find("\"maps\":"), line.find(",\"materials\"") - line.find("\"maps\":")); };
    EXPECT_EQ(maps(evals[5]), "\"maps\":[0]") << evals[5];
    EXPECT_EQ(maps(evals[3]), "\"maps\":[1]") << evals[3];

    // Ostara and Velund: no material, no map of the input.
    for (int e = 1; e < 3; ++e)
        for (std::size_t n = 0; n < 3; ++n) {
            const std::string& line = evals[static_cast<std::size_t>(3 + 3 * e) + n];
            EXPECT_EQ(maps(line), "\"maps\":[]") << engines[e] << ": " << line;
            EXPECT_NE(line.find("\"materials\":[0],"), std::string::npos) << engines[e] << ": " << line;
            const Obj o = ReadObj(Path(std::string(engines[e]) + "_" + "pyc"[n] + ".obj"));
            EXPECT_FALSE(o.f.empty());
            EXPECT_TRUE(o.vt.empty()) << engines[e];
        }
}

TEST_F(HostTest, VerrixQuadsOnFandiskTakeTheMaterialAndGroupsOfTheirPatch)
{
    // Patches: the regions between the edges CGAL finds sharp at 45 degrees; smoothing groups
    // 1 << (patch mod 32), material patch mod 3.
    const Soup mesh = ReadMesh(Mesh("fandisk"));
    cgal_ref::Surface surface;
    ASSERT_TRUE(surface.assign(mesh.points, mesh.faces));
    const cgal_ref::Surface::SharpComponents patches = surface.sharp_components(45.0);
    ASSERT_GT(patches.count, 10u);
    std::vector<FaceAttributes> attributes;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::size_t patch = patches.component[f];
        attributes.push_back({static_cast<int>(patch % 3), 1ul << (patch % 32)});
    }
    WriteObj(Path("fandisk.obj"), mesh, attributes, {}, {});
    HostRun r = Run("node a " + Path("fandisk.obj") + "\nmodifier a RetopologyComponent\n"
                    "param a/0 doAutomatedRemesh false\nparam a/0 useHardEdges true\n"
                    "param a/0 hardEdgesFromUVSeams true\nparam a/0 hardEdgeMapChannel 1\n"
                    "param a/0 numFacesTarget 1000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " + Path("out.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.Lines("ref: s = 1").size(), 1u) << r.out.substr(0, 3000);
    const Obj out = ReadObj(Path("out.obj"));
    ASSERT_GT(out.f.size(), 500u);
    ExpectAttributesOfNearestInputFace(mesh, attributes, out, 1e-6 * Diagonal(Box(mesh.points)), "fandisk");
    std::set<FaceAttributes> seen(out.attributes.begin(), out.attributes.end());
    EXPECT_GT(seen.size(), patches.count / 2) << "the quads cover most patches";
}

} // namespace
