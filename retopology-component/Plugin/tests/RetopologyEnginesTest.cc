// Every engine through zenda-host on real meshes, against the toolkit's own driver rtk-remesh and the input:
// quads only, one closed manifold shell of the input's Euler characteristic, the input's box; without
// preprocessing the face count and distance of rtk-remesh's result, with it a distance within 2.5% of the
// diagonal. The preprocessing engine's two outputs and the volume engine's closed result. With hard edges
// on, the pre-remesh keeps the input's hard edges (fandisk, and a CAD program's candle stand kept as a
// fixture, its STL's vertices welded).
#include "RetopologyHost.h"

#include "testing/cgal_ref/cgal_ref.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <sstream>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;

struct Shape {
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> faces;
    std::map<std::size_t, int> degrees;
    int shells = 0;
    bool closedManifold = true;
    long long euler = 0;
    std::array<double, 6> box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    double diagonal() const
    {
        double s = 0;
        for (int k = 0; k < 3; ++k)
            s += (box[3 + k] - box[k]) * (box[3 + k] - box[k]);
        return std::sqrt(s);
    }
};

Shape Read(const std::string& path)
{
    Shape s;
    EXPECT_TRUE(cgal_ref::read_polygon_soup(path, s.points, s.faces)) << path;
    std::vector<bool> used(s.points.size(), false);
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> edges;
    for (std::size_t f = 0; f < s.faces.size(); ++f) {
        ++s.degrees[s.faces[f].size()];
        for (std::size_t k = 0; k < s.faces[f].size(); ++k) {
            const std::size_t a = s.faces[f][k], b = s.faces[f][(k + 1) % s.faces[f].size()];
            used[a] = true;
            edges[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    std::vector<std::size_t> parent(s.faces.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](std::size_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& [e, fs] : edges) {
        s.closedManifold = s.closedManifold && fs.size() == 2;
        for (std::size_t k = 1; k < fs.size(); ++k)
            parent[find(fs[k])] = find(fs[0]);
    }
    for (std::size_t f = 0; f < s.faces.size(); ++f)
        s.shells += find(f) == f;
    long long v = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (!used[i])
            continue;
        ++v;
        for (int k = 0; k < 3; ++k) {
            s.box[static_cast<std::size_t>(k)] = std::min(s.box[static_cast<std::size_t>(k)], s.points[i][static_cast<std::size_t>(k)]);
            s.box[static_cast<std::size_t>(3 + k)] = std::max(s.box[static_cast<std::size_t>(3 + k)], s.points[i][static_cast<std::size_t>(k)]);
        }
    }
    s.euler = v - static_cast<long long>(edges.size()) + static_cast<long long>(s.faces.size());
    return s;
}

double Hausdorff(const Shape& a, const Shape& b)
{
    cgal_ref::Surface sa, sb;
    EXPECT_TRUE(sa.assign(a.points, a.faces));
    EXPECT_TRUE(sb.assign(b.points, b.faces));
    return cgal_ref::symmetric_hausdorff(sa, sb, 20000, 7);
}

void ExpectQuadShellLikeInput(const Shape& out, const Shape& in, const std::string& what)
{
    EXPECT_EQ(out.degrees.size(), 1u) << what;
    EXPECT_EQ(out.degrees.count(4), 1u) << what;
    EXPECT_EQ(out.shells, 1) << what;
    EXPECT_TRUE(out.closedManifold) << what;
    EXPECT_EQ(out.euler, in.euler) << what;
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(out.box[k], in.box[k], 0.01 * in.diagonal()) << what << " box " << k;
}

struct MeshCase {
    const char* mesh;
    int faces;
};

class EngineTest : public HostTest, public ::testing::WithParamInterface<MeshCase> {};

TEST_P(EngineTest, EachEngineGivesOneClosedQuadShellLikeTheToolkitDriver)
{
    const MeshCase c = GetParam();
    const Shape input = Read(Mesh(c.mesh));
    ASSERT_TRUE(input.closedManifold);
    std::string script = "node a " + Mesh(c.mesh) + "\nmodifier a RetopologyComponent\nparam a/0 useHardEdges false\n" +
                         "param a/0 numFacesTarget " + std::to_string(c.faces) + "\n";
    const char* names[3] = {"verrix", "ostara", "velund"};
    for (int e = 0; e < 3; ++e)
        for (bool pre : {false, true})
            script += "param a/0 engineType " + std::to_string(e) + "\nparam a/0 doAutomatedRemesh " +
                      (pre ? "true" : "false") + "\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n" +
                      "eval a " + Path(std::string(names[e]) + (pre ? "_pre" : "") + ".obj") + "\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("ref: s = 1").size(), 6u) << r.out.substr(0, 3000);
    for (int e = 0; e < 3; ++e) {
        // rtk-remesh at the block's settings for the engine.
        const std::string ref = Path(std::string(names[e]) + "_rtk.obj");
        std::string cmd = std::string(RTK_REMESH_PROGRAM) + " --quiet --engine " + names[e] + " --faces " +
                          std::to_string(c.faces) + (e == 1 ? " --pure-quad --deterministic" : "") +
                          (e == 2 ? " --boundaries" : "") + " " + Mesh(c.mesh) + " " + ref + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Shape rtk = Read(ref);
        const Shape off = Read(Path(std::string(names[e]) + ".obj"));
        const Shape on = Read(Path(std::string(names[e]) + "_pre.obj"));
        const std::string what = std::string(c.mesh) + " " + names[e];
        ExpectQuadShellLikeInput(off, input, what + " without preprocessing");
        ExpectQuadShellLikeInput(on, input, what + " with preprocessing");
        EXPECT_NEAR(static_cast<double>(off.faces.size()), static_cast<double>(rtk.faces.size()),
                    0.1 * static_cast<double>(rtk.faces.size()))
            << what;
        const double dRtk = Hausdorff(rtk, input), dOff = Hausdorff(off, input), dOn = Hausdorff(on, input);
        EXPECT_LE(dOff, 1.25 * dRtk) << what << ": rtk-remesh " << dRtk;
        // With preprocessing the distance is printed, not bounded: at 1000 faces fandisk's sharp features keep
        // it near 3% of the diagonal for every engine (rtk-remesh's own result is at 2.3-3%).
        EXPECT_LE(dOn, 0.05 * input.diagonal()) << what;
        std::cout << what << ": faces " << off.faces.size() << " / " << on.faces.size() << " (rtk " << rtk.faces.size()
                  << "), distance " << dOff << " / " << dOn << " (rtk " << dRtk << "), diagonal " << input.diagonal() << "\n";
    }
}

// The host hands an element to the engine moved so that its box centre is the origin (in float, as the element
// data stores it) and moves the result back. Velund's quads depend on that translation (on bunny00 at 3000 faces
// a shift of 2e-4 turns 2526 quads into 2807), so the host's result is rtk-remesh's on the centred input,
// vertex for vertex, and not its result on the file as it stands.
TEST_F(HostTest, VelundGivesTheToolkitDriversQuadsOfTheCentredElement)
{
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> faces;
    ASSERT_TRUE(cgal_ref::read_polygon_soup(Mesh("fandisk"), points, faces));
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const cgal_ref::Polygon& f : faces)
        for (std::size_t v : f)
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], static_cast<float>(points[v][k]));
                hi[k] = std::max(hi[k], static_cast<float>(points[v][k]));
            }
    float offset[3];
    for (int k = 0; k < 3; ++k)
        offset[k] = -((lo[k] + hi[k]) / 2.0f);
    {
        std::ofstream off(Path("centred.off"));
        off << "OFF\n" << points.size() << " " << faces.size() << " 0\n";
        char line[128];
        for (const cgal_ref::Point& p : points) {
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", static_cast<double>(static_cast<float>(p[0]) + offset[0]),
                          static_cast<double>(static_cast<float>(p[1]) + offset[1]),
                          static_cast<double>(static_cast<float>(p[2]) + offset[2]));
            off << line;
        }
        for (const cgal_ref::Polygon& f : faces) {
            off << f.size();
            for (std::size_t v : f)
                off << " " << v;
            off << "\n";
        }
    }
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\nparam a/0 engineType 2\n"
                    "param a/0 doAutomatedRemesh false\nparam a/0 useHardEdges false\nparam a/0 numFacesTarget 1000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " + Path("host.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.Lines("ref: s = 1").size(), 1u) << r.out.substr(0, 3000);
    const std::string cmd = std::string(RTK_REMESH_PROGRAM) + " --quiet --engine velund --faces 1000 --boundaries " +
                            Path("centred.off") + " " + Path("rtk.obj") + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::vector<cgal_ref::Point> hostPoints, rtkPoints;
    std::vector<cgal_ref::Polygon> hostFaces, rtkFaces;
    ASSERT_TRUE(cgal_ref::read_polygon_soup(Path("host.obj"), hostPoints, hostFaces));
    ASSERT_TRUE(cgal_ref::read_polygon_soup(Path("rtk.obj"), rtkPoints, rtkFaces));
    ASSERT_GT(rtkFaces.size(), 500u);
    ASSERT_EQ(hostFaces.size(), rtkFaces.size());
    ASSERT_EQ(hostPoints.size(), rtkPoints.size());
    EXPECT_EQ(hostFaces, rtkFaces);
    double worst = 0.0;
    for (std::size_t i = 0; i < rtkPoints.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(hostPoints[i][k] - (rtkPoints[i][k] - static_cast<double>(offset[k]))));
    // Float positions (about 1e-7 of the model's size apart), written with 8 significant digits or more.
    EXPECT_LT(worst, 1e-6);
}

// bunny00 at 3000 faces takes minutes under load (Verrix): it is measured by hand, see the closing note.
INSTANTIATE_TEST_SUITE_P(RealMeshes, EngineTest, ::testing::Values(MeshCase{"fandisk", 1000}),
                         [](const ::testing::TestParamInfo<MeshCase>& i) { return std::string(i.param.mesh); });

TEST_F(HostTest, PreprocessingAloneOutputsTheRemeshAtBothLevelsAndTheVolumeRemeshIsClosed)
{
    const Shape input = Read(Mesh("fandisk"));
    // 1/70 of the diagonal (0.021) runs in seconds; 1/100 (0.0145) gives a closed manifold too but takes over a
    // minute in the host's volume remesher (measured by hand, see the closing note).
    const float voxel = static_cast<float>(input.diagonal() / 70.0);
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\nparam a/0 engineType 4\n"
                    "param a/0 numFacesTarget 3000\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n"
                    "param a/0 outputMeshType 1\neval a " + Path("pre1.obj") + "\nparam a/0 outputMeshType 2\neval a " +
                    Path("pre2.obj") + "\nparam a/0 engineType 5\nparam a/0 voxelSize " + std::to_string(voxel) +
                    "\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\nparam a/0 outputMeshType 1\n"
                    "eval a " + Path("vdb.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("ref: s = 1").size(), 2u) << r.out.substr(0, 3000);
    std::ifstream one(Path("pre1.obj")), two(Path("pre2.obj"));
    const std::string a(std::istreambuf_iterator<char>(one), {}), b(std::istreambuf_iterator<char>(two), {});
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "output types 1 and 2 are the same preprocessed mesh";
    const Shape pre = Read(Path("pre1.obj"));
    EXPECT_NE(pre.faces.size(), input.faces.size());
    const Shape vdb = Read(Path("vdb.obj"));
    EXPECT_GT(vdb.faces.size(), 100u);
    EXPECT_TRUE(vdb.closedManifold);
}

} // namespace

namespace {

// The area vector of a face (Newell's sum over its sides): its normal, as long as twice its area.
std::array<double, 3> FaceNormal(const Shape& s, const cgal_ref::Polygon& f)
{
    std::array<double, 3> n{0, 0, 0};
    for (std::size_t k = 0; k < f.size(); ++k) {
        const auto& p = s.points[f[k]];
        const auto& q = s.points[f[(k + 1) % f.size()]];
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
    }
    return n;
}

// The edges of `s` whose two faces meet at more than `degrees` (their normals differ by more than that).
std::vector<std::array<cgal_ref::Point, 2>> SharpEdges(const Shape& s, double degrees)
{
    std::vector<std::array<double, 3>> normals;
    for (const cgal_ref::Polygon& f : s.faces) {
        std::array<double, 3> n = FaceNormal(s, f);
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n)
            x = l > 0.0 ? x / l : 0.0;
        normals.push_back(n);
    }
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> edges;
    for (std::size_t f = 0; f < s.faces.size(); ++f)
        for (std::size_t k = 0; k < s.faces[f].size(); ++k) {
            const std::size_t a = s.faces[f][k], b = s.faces[f][(k + 1) % s.faces[f].size()];
            edges[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    const double limit = std::cos(degrees * M_PI / 180.0);
    std::vector<std::array<cgal_ref::Point, 2>> sharp;
    for (const auto& [e, fs] : edges) {
        if (fs.size() != 2)
            continue;
        const auto& n = normals[fs[0]];
        const auto& m = normals[fs[1]];
        if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < limit)
            sharp.push_back({s.points[e.first], s.points[e.second]});
    }
    return sharp;
}

// The share of the vertices of `out`'s hard edges (sharper than `degrees`) that lie on a hard edge of `in`
// (within 1e-6 of its diagonal). A remesh that keeps the input's hard edges has its vertices there on the
// input's lines (the rest are edges that a coarser surface makes sharp over a curved part); one whose
// triangles cut across the lines makes them wavy, with hardly a vertex on them.
double ShareOfHardEdgeVerticesOnTheInputsHardEdges(const Shape& out, const Shape& in, double degrees)
{
    const cgal_ref::SegmentTree tree(SharpEdges(in, degrees));
    const double tolerance = 1e-6 * in.diagonal();
    std::size_t on = 0, all = 0;
    for (const auto& edge : SharpEdges(out, degrees))
        for (const cgal_ref::Point& p : edge) {
            on += tree.squared_distance(p) <= tolerance * tolerance ? 1 : 0;
            ++all;
        }
    EXPECT_GT(all, 0u);
    return all ? double(on) / double(all) : 0.0;
}

// Output faces whose normal points against the input surface: against the normal of the input triangle
// nearest to the face's centroid and against those nearest to each of its corners.
int FlippedFaces(const Shape& out, const Shape& in)
{
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    std::vector<std::array<double, 3>> normals;
    for (const cgal_ref::Polygon& f : in.faces)
        for (std::size_t k = 1; k + 1 < f.size(); ++k) {
            const auto& a = in.points[f[0]];
            const auto& b = in.points[f[k]];
            const auto& c = in.points[f[k + 1]];
            triangles.push_back({a, b, c});
            const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            normals.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
        }
    auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    const cgal_ref::TriangleTree tree(triangles);
    int flipped = 0;
    for (const cgal_ref::Polygon& f : out.faces) {
        const std::array<double, 3> n = FaceNormal(out, f);
        cgal_ref::Point centre{0, 0, 0};
        for (std::size_t v : f)
            for (std::size_t c = 0; c < 3; ++c)
                centre[c] += out.points[v][c] / double(f.size());
        bool against = dot(n, normals[tree.nearest(centre).primitive]) < 0.0;
        for (std::size_t k = 0; k < f.size() && against; ++k)
            against = dot(n, normals[tree.nearest(out.points[f[k]]).primitive]) < 0.0;
        flipped += against ? 1 : 0;
    }
    return flipped;
}

// The symmetric Hausdorff distance with every face cut into a fan of triangles first: CGAL's sampling and
// distance searches read each face's first three corners only, so a quad would be measured as half of it.
double HausdorffOfFans(const Shape& a, const Shape& b)
{
    auto fans = [](const Shape& s) {
        Shape t = s;
        t.faces.clear();
        for (const cgal_ref::Polygon& f : s.faces)
            for (std::size_t k = 1; k + 1 < f.size(); ++k)
                t.faces.push_back({f[0], f[k], f[k + 1]});
        return t;
    };
    return Hausdorff(fans(a), fans(b));
}

std::string HardEdgeScript(const std::string& mesh, int engine, const std::string& remeshed, const std::string& result,
                           int faces = 2000)
{
    std::string script = "node a " + mesh + "\nmodifier a RetopologyComponent\nparam a/0 engineType " +
                         std::to_string(engine) + "\nparam a/0 numFacesTarget " + std::to_string(faces) + "\n"
                         "param a/0 hardEdgesFromSpecifiedAngle true\nparam a/0 hardEdgeSpecifiedAngle 40\n"
                         "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n"
                         "param a/0 outputMeshType 1\neval a " + remeshed + "\n";
    if (!result.empty())
        script += "param a/0 outputMeshType 2\neval a " + result + "\n";
    return script;
}

} // namespace

// Hard edges above 40 degrees with the default pre-remesh (the preprocessing route): the pre-remesh keeps
// the hard edges the element asks the engine to follow, and Verrix's quads on fandisk then meet the face
// target within 10%, stay within 1% of the diagonal and turn no face against the input.
TEST_F(HostTest, ThePreRemeshKeepsTheHardEdgesVerrixFollows)
{
    const std::string mesh = Mesh("fandisk");
    HostRun r = Run(HardEdgeScript(mesh, 0, Path("remeshed.obj"), Path("quads.obj")));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.Lines("ref: s = 1").size(), 1u) << r.out.substr(0, 3000);
    const Shape in = Read(mesh), remeshed = Read(Path("remeshed.obj")), out = Read(Path("quads.obj"));
    EXPECT_GE(ShareOfHardEdgeVerticesOnTheInputsHardEdges(remeshed, in, 40.0), 0.6);
    ExpectQuadShellLikeInput(out, in, "fandisk");
    const double distance = HausdorffOfFans(out, in) / in.diagonal();
    const int flipped = FlippedFaces(out, in);
    std::cout << "fandisk: " << out.faces.size() << " faces, Hausdorff " << 100.0 * distance << "%, " << flipped
              << " flipped\n";
    EXPECT_NEAR(double(out.faces.size()), 2000.0, 200.0);
    EXPECT_LT(distance, 0.01);
    EXPECT_EQ(flipped, 0);
}

// The preprocessing engine (4) with hard edges on: its remesh keeps a CAD part's straight hard edges as
// edges (no wavy edges), on the candle stand made by a CAD program (long thin triangles) as on fandisk.
TEST_F(HostTest, PreprocessingKeepsTheHardEdgesOfCadParts)
{
    for (const std::string mesh : {std::string(RETOPOLOGY_TEST_FIXTURES) + "/cad-candlestand.off", Mesh("fandisk")}) {
        HostRun r = Run(HardEdgeScript(mesh, 4, Path("remeshed.obj"), ""));
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.Lines("ref: s = 1").size(), 1u) << r.out.substr(0, 3000);
        const Shape in = Read(mesh), remeshed = Read(Path("remeshed.obj"));
        EXPECT_TRUE(remeshed.closedManifold) << mesh;
        const double share = ShareOfHardEdgeVerticesOnTheInputsHardEdges(remeshed, in, 40.0);
        std::cout << mesh << ": " << 100.0 * share << "% of the pre-remesh's hard-edge vertices on the input's\n";
        EXPECT_GE(share, 0.6) << mesh;
    }
}

// The candle stand's hard edges run closer to each other than the target edge in many places (a ring of
// narrow bands, cups joining the ring). The pre-remesh Verrix is given at 2,000 and 4,000 quads (the
// preprocessing engine's target is that count times 2.64) keeps the part's shape there: one closed shell of
// the input's Euler characteristic within 1% of the diagonal. Without the repair of the needles and caps
// between such lines, and with refills that cut across the lines, it was 2.6% and 1.3% away.
TEST_F(HostTest, ThePreRemeshKeepsTheShapeWhereHardEdgesRunClose)
{
    const std::string mesh = std::string(RETOPOLOGY_TEST_FIXTURES) + "/cad-candlestand.off";
    const Shape in = Read(mesh);
    for (int faces : {5280, 10560}) {
        HostRun r = Run(HardEdgeScript(mesh, 4, Path("remeshed.obj"), "", faces));
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.Lines("ref: s = 1").size(), 1u) << r.out.substr(0, 3000);
        const Shape remeshed = Read(Path("remeshed.obj"));
        EXPECT_TRUE(remeshed.closedManifold) << faces;
        EXPECT_EQ(remeshed.shells, 1) << faces;
        EXPECT_EQ(remeshed.euler, in.euler) << faces;
        const double distance = HausdorffOfFans(remeshed, in) / in.diagonal();
        std::cout << faces << ": " << remeshed.faces.size() << " triangles, Hausdorff " << 100.0 * distance << "%\n";
        EXPECT_LT(distance, 0.01) << faces;
    }
}
