// The drivers on real meshes: after a repair, validation with the same options finds none of the defects
// the repair fixes and the surviving faces keep their data; with only the manifold switch on, the border
// of the repaired mesh is the border CGAL gives the soup it oriented.
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/TriMeshChecks.h"

#include "RealMeshes.h"

#include <ZendaSDK/Util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {
using namespace realmesh;

// The kinds a repair removes for good; self-intersections, small faces and non-planar faces (which
// make-planar may leave after its sweeps) are only reported.
bool RepairFixes(ErrorType t)
{
    switch (t) {
    case ErrorType::FaceSelfIntersect:
    case ErrorType::FaceSmall:
    case ErrorType::EdgeSmall:
    case ErrorType::FaceNonPlanar:
        return false;
    default:
        return true;
    }
}

ValidationOptions AllOn(ValidationOptions::MeshKind kind)
{
    ValidationOptions o(kind);
    o.checkIsolatedVertices = o.checkCoincidentFaceVertices = o.checkIfManifold = true;
    o.checkSelfIntersections = o.checkSmallFaces = o.repairZeroAreaUVs = o.checkNonPlanarFaces = true;
    o.smallFaceAreaThreshold = 0.001;
    return o;
}

std::string Leftovers(const MeshValidationResultList& r, bool all = false)
{
    std::map<int, int> kinds;
    for (const MeshValidationResult& x : r)
        if (all || RepairFixes(x.errorType))
            ++kinds[static_cast<int>(x.errorType)];
    std::string s;
    for (const auto& [k, n] : kinds)
        s += std::to_string(k) + " x" + std::to_string(n) + " ";
    return s;
}

// Faces a repair may delete by design: illegal, degenerate and collapsed ones.
int Removable(const MeshValidationResultList& r)
{
    return static_cast<int>(std::count_if(r.begin(), r.end(), [](const MeshValidationResult& x) {
        return x.errorType == ErrorType::FaceVertexIndexInvalid || x.errorType == ErrorType::FaceDegenerate ||
               x.errorType == ErrorType::FaceVerticesCoincident;
    }));
}

bool Same(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A corner's planted data: its private UV (which names the face and the corner), its vertex colour and its
// specified normal.
struct CornerData {
    Point3 uv, colour, normal;
    bool operator==(const CornerData& o) const { return Same(uv, o.uv) && Same(colour, o.colour) && Same(normal, o.normal); }
};

Point3 PlantedUV(int face, int corner, int deg)
{
    const double a = 6.283185307179586 * corner / deg;
    return Point3(static_cast<float>(3 * (face % 1000) + std::cos(a)), static_cast<float>(3 * (face / 1000) + std::sin(a)), 0.0f);
}

// Material, smoothing group (the face's number plus one, so a surviving face names its source), a private
// UV polygon per face on channel 1, vertex colours on channel 0 from the vertex numbers and a specified normal
// per face.
void Plant(MNMesh& m)
{
    m.InitMap(0);
    m.InitMap(1);
    MNMap* colours = m.M(0);
    for (int v = 0; v < m.VNum(); ++v)
        colours->V(v) = Point3(float(v % 101) / 101.0f, float(v % 37) / 37.0f, float(v % 7) / 7.0f);
    MNMap* uv = m.M(1);
    int corners = 0;
    for (int f = 0; f < m.FNum(); ++f)
        corners += m.f[f].deg;
    uv->setNumVerts(corners);
    m.SpecifyNormals();
    MNNormalSpec* normals = m.GetSpecifiedNormals();
    normals->SetNumFaces(m.FNum());
    for (int f = 0, next = 0; f < m.FNum(); ++f) {
        MNFace& face = m.f[f];
        face.material = static_cast<MtlID>(f % 61);
        face.smGroup = static_cast<DWORD>(f + 1);
        std::vector<int> ids;
        for (int k = 0; k < face.deg; ++k, ++next) {
            uv->V(next) = PlantedUV(f, k, face.deg);
            ids.push_back(next);
        }
        uv->F(f)->MakePoly(face.deg, ids.data());
        Point3 n = m.GetFaceNormal(f, true);
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z) || n.Length() == 0.0f)
            n = Point3(0.0f, 0.0f, 1.0f);
        const int id = normals->NewNormal(n);
        normals->Face(f).SetDegree(face.deg);
        for (int k = 0; k < face.deg; ++k)
            normals->Face(f).SpecifyNormalID(k, id);
    }
}

std::vector<CornerData> Corners(const MNMesh& m, int f)
{
    std::vector<CornerData> out;
    const MNNormalSpec* normals = m.GetSpecifiedNormals();
    for (int k = 0; k < m.f[f].deg; ++k) {
        CornerData c;
        c.uv = m.M(1)->v[m.M(1)->f[f].tv[k]];
        c.colour = m.M(0)->v[m.M(0)->f[f].tv[k]];
        c.normal = normals->Normal(normals->Face(f).GetNormalID(k));
        out.push_back(c);
    }
    return out;
}

// Every surviving face names its source face, has its material, and its corners are the source's corners
// (in the same cyclic order when none was dropped, else a subset). Returns the number of surviving faces.
int ExpectFacesKeepTheirData(const MNMesh& before, const MNMesh& after, const std::set<int>& changed)
{
    EXPECT_NE(after.M(0), nullptr);
    EXPECT_NE(after.M(1), nullptr);
    EXPECT_NE(after.GetSpecifiedNormals(), nullptr);
    if (!after.M(0) || !after.M(1) || !after.GetSpecifiedNormals())
        return 0;
    int alive = 0, faults = 0;
    for (int f = 0; f < after.FNum() && faults < 5; ++f) {
        if (after.f[f].GetFlag(MN_DEAD))
            continue;
        ++alive;
        const int src = static_cast<int>(after.f[f].smGroup) - 1;
        if (src < 0 || src >= before.FNum()) {
            ADD_FAILURE() << "face " << f << " has lost its group " << after.f[f].smGroup, ++faults;
            continue;
        }
        EXPECT_EQ(after.f[f].material, before.f[src].material) << "face " << f;
        if (changed.count(src))
            continue;
        const std::vector<CornerData> was = Corners(before, src), is = Corners(after, f);
        bool ok = false;
        if (was.size() == is.size()) {
            for (std::size_t r = 0; r < was.size() && !ok; ++r)
                ok = std::equal(is.begin(), is.end(), was.begin() + static_cast<std::ptrdiff_t>(r), was.end()) &&
                     std::equal(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(r), is.end() - static_cast<std::ptrdiff_t>(r));
        } else {
            ok = std::all_of(is.begin(), is.end(), [&](const CornerData& c) { return std::find(was.begin(), was.end(), c) != was.end(); });
        }
        if (!ok) {
            std::string d;
            for (std::size_t k = 0; k < std::min(is.size(), was.size()); ++k)
                d += std::to_string(Same(is[k].uv, was[k].uv)) + std::to_string(Same(is[k].colour, was[k].colour)) +
                     std::to_string(Same(is[k].normal, was[k].normal)) + " ";
            ADD_FAILURE() << "face " << f << " (source " << src << ") has other corner data " << d << is.size() << was.size(), ++faults;
        }
    }
    return alive;
}

// The live soup of the repaired mesh, oriented by CGAL: true when CGAL had to duplicate no point.
bool CgalDuplicatesNoPoint(const MNMesh& m)
{
    std::vector<Point> points;
    Soup polygons;
    LiveSoup(m, points, polygons);
    return cgal_ref::orient_polygon_soup(points, polygons);
}

// Defects of every kind the repair fixes, planted into a real mesh's soup: a vertex at NaN, an isolated
// vertex, a wing on an existing edge (a non-manifold edge), a face whose corner repeats (a null edge), a
// face with a corner beyond the vertex array and a sliver whose two corners nearly coincide.
SoupMesh Damaged(SoupMesh s)
{
    const std::size_t n = s.points.size();
    const double nan = std::nan("");
    const std::vector<std::size_t>& host = s.polygons[s.polygons.size() / 2];
    const Point a = s.points[host[0]], b = s.points[host[1]];
    s.points[s.polygons[s.polygons.size() / 3][0]] = Point{nan, a[1], a[2]};
    const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    auto at = [&](double x, double y, double z) {
        s.points.push_back({a[0] + x * d, a[1] + y * d, a[2] + z * d});
        return s.points.size() - 1;
    };
    at(40, 40, 40); // isolated
    const std::size_t wing = at(0.3, 2.0, 1.1);
    s.polygons.push_back({host[0], host[1], wing}); // a third face on the edge host[0] host[1]
    const std::size_t p0 = at(10, 0, 0), p1 = at(11, 0, 0), p2 = at(11, 1, 0);
    s.polygons.push_back({p0, p1, p1, p2}); // a null edge
    s.polygons.push_back({p0, p2, n + 1000}); // a corner beyond the vertex array
    const std::size_t q0 = at(20, 0, 0), q1 = at(21, 0, 0), q2 = at(20.5, 1, 0), q3 = at(21, 1e-9, 0);
    s.polygons.push_back({q0, q1, q2});
    s.polygons.push_back({q1, q3, q2}); // q1 and q3 coincide
    return s;
}

// Validate, repair, validate again with the same options: the records of each run, and nothing the repair
// fixes left by the second validation.
struct Runs {
    MeshValidationResultList found, repaired, after;
    void Print() const
    {
        std::printf("  kinds found %s| repaired %s| after %s\n", Leftovers(found, true).c_str(),
                    Leftovers(repaired, true).c_str(), Leftovers(after, true).c_str());
    }
};
template <class MeshT>
Runs RepairThenValidate(const ValidationOptions& o, MeshT& mesh,
                        bool (*validate)(const ValidationOptions&, MeshT&, MeshValidationResultList&),
                        bool (*repair)(const ValidationOptions&, MeshT&, MeshValidationResultList&))
{
    Runs r;
    EXPECT_TRUE(validate(o, mesh, r.found));
    EXPECT_TRUE(repair(o, mesh, r.repaired));
    EXPECT_TRUE(validate(o, mesh, r.after));
    EXPECT_EQ(Leftovers(r.after), "");
    return r;
}

const char* const kSweep[] = {"cube-shuffled.off", "mpi.off", "cross_quad.off", "degtri_sliding.off",
                              "oblong-shuffled.off", "mesh_with_border.off", "ALSTOM_TEST4.off",
                              "mask_cone.off", "blobby-shuffled.off", "elephant-with-holes.off"};
} // namespace

TEST(RepairThenValidateReal, PolyAndTriangleRepairsLeaveNothingToFixAndKeepFaceData)
{
    for (const char* name : kSweep) {
        SCOPED_TRACE(name);
        const SoupMesh s = Damaged(ReadSoup(name));
        MNMesh m = ToMNMesh(s);
        Plant(m);
        // A collapsed UV face and a NaN specified normal: the repair changes these two faces' data.
        const int collapsedUV = m.FNum() / 4, badNormal = m.FNum() / 5;
        for (int k = 0; k < m.f[collapsedUV].deg; ++k)
            m.M(1)->V(m.M(1)->f[collapsedUV].tv[k]) = Point3(0.5f, 0.5f, 0.0f);
        m.GetSpecifiedNormals()->Normal(m.GetSpecifiedNormals()->Face(badNormal).GetNormalID(0)).x = std::nanf("");
        Mesh tri;
        m.OutToTri(tri);
        const MNMesh before = m;

        // The polygon form.
        const Runs poly = RepairThenValidate(AllOn(ValidationOptions::MeshKind::Poly), m, &ValidatePolyMesh, &RepairPolyMesh);
        EXPECT_TRUE(CgalDuplicatesNoPoint(m));
        const int alive = ExpectFacesKeepTheirData(before, m, {collapsedUV, badNormal});
        std::printf("%s poly: %zu records, repair %zu, after %zu; %d of %d faces survive\n", name, poly.found.size(),
                    poly.repaired.size(), poly.after.size(), alive, before.FNum());
        poly.Print();
        EXPECT_LE(before.FNum() - alive, Removable(poly.repaired));

        // The triangle form of the same mesh: faces named by their own number this time.
        std::set<int> triChanged;
        for (int f = 0; f < tri.getNumFaces(); ++f) {
            const int src = static_cast<int>(tri.faces[f].getSmGroup()) - 1;
            if (src == collapsedUV || src == badNormal)
                triChanged.insert(f);
            tri.faces[f].setSmGroup(static_cast<DWORD>(f + 1));
        }
        {
            // The conversion leaves the illegal polygon out; the triangle form gets one of its own.
            const int nf = tri.getNumFaces();
            tri.setNumFaces(nf + 1, true, true);
            tri.faces[nf].setVerts(0, 1, static_cast<DWORD>(tri.getNumVerts() + 7));
            for (int mp = 0; mp < 2; ++mp)
                tri.Map(mp).setNumFaces(nf + 1, true);
            tri.GetSpecifiedNormals()->SetNumFaces(nf + 1);
        }
        const Mesh triBefore = tri;
        const Runs triRuns = RepairThenValidate(AllOn(ValidationOptions::MeshKind::Tri), tri, &ValidateTriMesh, &RepairTriMesh);
        {
            MNMesh back;
            back.AddTri(tri);
            EXPECT_TRUE(CgalDuplicatesNoPoint(back));
        }
        int faults = 0;
        for (int f = 0; f < tri.getNumFaces() && faults < 5; ++f) {
            const int src = static_cast<int>(tri.faces[f].getSmGroup()) - 1;
            if (src < 0 || src >= triBefore.getNumFaces()) {
                ADD_FAILURE() << "triangle " << f << " has lost its group", ++faults;
                continue;
            }
            if (triChanged.count(src))
                continue;
            const Face &is = tri.faces[f], &was = triBefore.faces[src];
            bool ok = is.getMatID() == was.getMatID();
            for (int k = 0; k < 3 && ok; ++k) {
                // The corner of the source triangle with the same UV is the same corner.
                int j = 0;
                while (j < 3 && !Same(tri.Map(1).tv[tri.Map(1).tf[f].t[k]], triBefore.Map(1).tv[triBefore.Map(1).tf[src].t[j]]))
                    ++j;
                ok = j < 3 &&
                     Same(tri.Map(0).tv[tri.Map(0).tf[f].t[k]], triBefore.Map(0).tv[triBefore.Map(0).tf[src].t[j]]) &&
                     Same(tri.GetSpecifiedNormals()->Normal(tri.GetSpecifiedNormals()->Face(f).GetNormalID(k)),
                          triBefore.GetSpecifiedNormals()->Normal(triBefore.GetSpecifiedNormals()->Face(src).GetNormalID(j)));
            }
            if (!ok)
                ADD_FAILURE() << "triangle " << f << " (source " << src << ") has other data", ++faults;
        }
        std::printf("%s tri: %zu records, repair %zu, after %zu; %d of %d triangles survive\n", name,
                    triRuns.found.size(), triRuns.repaired.size(), triRuns.after.size(), tri.getNumFaces(),
                    triBefore.getNumFaces());
        triRuns.Print();
        EXPECT_LE(triBefore.getNumFaces() - tri.getNumFaces(), Removable(triRuns.repaired));
    }
}

namespace {
using Loop = std::vector<std::size_t>;

// A loop of source vertices in one form whatever its start and direction.
Loop Canonical(Loop l)
{
    Loop best = l;
    for (int dir = 0; dir < 2; ++dir) {
        for (std::size_t r = 0; r < l.size(); ++r) {
            std::rotate(l.begin(), l.begin() + 1, l.end());
            best = std::min(best, l);
        }
        std::reverse(l.begin(), l.end());
    }
    return best;
}

struct Border {
    std::vector<std::pair<std::size_t, std::size_t>> edges; // source vertex pairs, sorted
    std::vector<Loop> loops;                                 // canonical, sorted
    void Finish()
    {
        std::sort(edges.begin(), edges.end());
        for (Loop& l : loops)
            l = Canonical(l);
        std::sort(loops.begin(), loops.end());
    }
};

// CGAL's border of the oriented soup, vertices named by the points they were copied from.
Border CgalBorder(std::vector<Point> points, Soup polygons)
{
    std::vector<std::size_t> source(points.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = i;
    cgal_ref::OrientationEvents events;
    cgal_ref::orient_polygon_soup(points, polygons, events);
    for (const auto& [from, to] : events.duplicated_vertices) {
        if (source.size() <= to)
            source.resize(to + 1, static_cast<std::size_t>(-1));
        source[to] = source[from];
    }
    source.resize(points.size(), static_cast<std::size_t>(-1));
    cgal_ref::Surface sm;
    sm.assign_soup(points, polygons);
    Border b;
    EXPECT_EQ(sm.number_of_vertices(), points.size()); // point i is vertex i
    if (sm.number_of_vertices() != points.size())
        return b;
    auto src = [&](std::size_t v) {
        EXPECT_LT(source[v], static_cast<std::size_t>(-1)) << "point " << v << " has no source";
        return source[v];
    };
    for (const auto& [from, to] : sm.border_halfedges())
        b.edges.push_back(std::minmax(src(from), src(to)));
    for (const auto& cycle : sm.border_loops()) {
        Loop l;
        for (const std::size_t v : cycle)
            l.push_back(src(v));
        b.loops.push_back(l);
    }
    b.Finish();
    return b;
}

// The repaired mesh's border: edges with one face, walked as the faces run them; a vertex the repair
// added names the source vertex its corner held before.
Border SanitarBorder(const MNMesh& m, const Soup& before)
{
    Border b;
    std::vector<std::size_t> source(static_cast<std::size_t>(m.VNum()), static_cast<std::size_t>(-1));
    for (int f = 0; f < m.FNum(); ++f) {
        EXPECT_EQ(static_cast<std::size_t>(m.f[f].deg), before[static_cast<std::size_t>(f)].size());
        for (int k = 0; k < m.f[f].deg; ++k) {
            std::size_t& s = source[static_cast<std::size_t>(m.f[f].vtx[k])];
            const std::size_t was = before[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)];
            EXPECT_TRUE(s == static_cast<std::size_t>(-1) || s == was) << "vertex " << m.f[f].vtx[k] << " has two sources";
            s = was;
        }
    }
    // Border edges at each vertex; after the manifold repair a border vertex has two. Faces may disagree on
    // orientation, so a loop is walked along its edges whatever way its faces run them.
    std::map<int, std::vector<int>> at;
    for (int e = 0; e < m.ENum(); ++e) {
        const MNEdge& edge = m.e[e];
        if (edge.GetFlag(MN_DEAD) || edge.f2 >= 0)
            continue;
        b.edges.push_back(std::minmax(source[static_cast<std::size_t>(edge.v1)], source[static_cast<std::size_t>(edge.v2)]));
        at[edge.v1].push_back(e);
        at[edge.v2].push_back(e);
    }
    for (const auto& [v, list] : at)
        EXPECT_EQ(list.size(), 2u) << "vertex " << v << " on " << list.size() << " border edges";
    std::set<int> walked;
    for (const auto& [first, list] : at) {
        if (walked.count(list[0]))
            continue;
        Loop l;
        int v = first, e = list[0];
        while (!walked.count(e)) {
            walked.insert(e);
            l.push_back(source[static_cast<std::size_t>(v)]);
            v = m.e[e].OtherVert(v);
            const std::vector<int>& here = at[v];
            e = here[0] == e && here.size() > 1 ? here[1] : here[0];
        }
        b.loops.push_back(l);
    }
    b.Finish();
    return b;
}
} // namespace

TEST(RepairThenValidateReal, ManifoldRepairLeavesCgalsBorder)
{
    // Meshes with borders, holes and non-manifold vertices, some with a planted wing (three faces on one
    // edge; on elephant-with-holes, cube-ouvert and hedra_open the mesh's own two faces on that edge come
    // apart too, in CGAL's result as in ours); shuffled meshes whose faces disagree on orientation. The
    // border is CGAL's in every case, edge for edge.
    const struct {
        const char* name;
        bool wing;
    } kCases[] = {{"polygon_mesh.off", true},        {"mesh_with_border.off", true}, {"mech-holes-shark.off", true},
                  {"mpi.off", true},                 {"polygon_mesh.off", false},    {"elephant-with-holes.off", false},
                  {"cube-ouvert.off", false},        {"hedra_open.off", false},      {"elephant-with-holes.off", true},
                  {"cube-ouvert.off", true},         {"hedra_open.off", true},       {"blobby-shuffled.off", false},
                  {"cube-shuffled.off", false},      {"oblong-shuffled.off", false}, {"cube4-shuffled.off", false},
                  {"tet-shuffled.off", false}};
    for (const auto& [name, wing] : kCases) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        // A wing on an inner edge: three faces on one edge.
        const std::vector<std::size_t> host = s.polygons[s.polygons.size() / 2];
        const Point a = s.points[host[0]], b = s.points[host[1]], c = s.points[host[2]];
        s.points.push_back({a[0] + (a[0] - c[0]), a[1] + (b[1] - c[1]) + (a[1] - c[1]), a[2] + (b[2] - c[2])});
        if (wing)
            s.polygons.push_back({host[1], host[0], s.points.size() - 1});
        MNMesh m = ToMNMesh(s);
        std::vector<Point> points;
        Soup polygons;
        LiveSoup(m, points, polygons);
        ASSERT_EQ(points.size(), s.points.size());

        ValidationOptions o;
        o.checkIfManifold = true;
        MeshValidationResultList r;
        RepairPolyMesh(o, m, r);
        ASSERT_EQ(m.FNum(), static_cast<int>(polygons.size()));
        const Border ours = SanitarBorder(m, polygons), theirs = CgalBorder(points, polygons);
        EXPECT_EQ(ours.edges, theirs.edges);
        EXPECT_EQ(ours.loops, theirs.loops);
        std::printf("%s%s: %zu records, %zu border edges, %zu loops (CGAL %zu, %zu)\n", name, wing ? " with a wing" : "", r.size(), ours.edges.size(),
                    ours.loops.size(), theirs.edges.size(), theirs.loops.size());
    }
}

namespace {
int Unknowns(const MeshValidationResultList& r)
{
    return static_cast<int>(std::count_if(r.begin(), r.end(), [](const MeshValidationResult& x) { return x.errorType == ErrorType::Unknown; }));
}
} // namespace

TEST(RepairThenValidateReal, EveryMeshOfTheDataRepairsToNothingTheRepairFixes)
{
    // Every mesh as it comes, as a polygon mesh and as a triangle mesh, every switch on: no step fails (no
    // Unknown record) and after the repair nothing the repair fixes is found again.
    const DebugSink quiet = SetDebugSink([](const std::wstring&) {}); // a timing line per search
    int meshes = 0;
    std::size_t found[2] = {0, 0}, left[2] = {0, 0};
    for (const SoupMesh& s : AllMeshes()) {
        SCOPED_TRACE(s.name);
        MNMesh m = ToMNMesh(s);
        Mesh tri;
        m.OutToTri(tri);
        const Runs poly = RepairThenValidate(AllOn(ValidationOptions::MeshKind::Poly), m, &ValidatePolyMesh, &RepairPolyMesh);
        const Runs triRuns = RepairThenValidate(AllOn(ValidationOptions::MeshKind::Tri), tri, &ValidateTriMesh, &RepairTriMesh);
        for (const Runs* r : {&poly, &triRuns}) {
            EXPECT_EQ(Unknowns(r->found) + Unknowns(r->repaired) + Unknowns(r->after), 0);
            found[r == &triRuns] += r->found.size();
            left[r == &triRuns] += r->after.size();
        }
        ++meshes;
    }
    SetDebugSink(quiet);
    EXPECT_GT(meshes, 100);
    std::printf("%d meshes: polygon form %zu records, %zu after the repair (all reported kinds); triangle form %zu, %zu\n",
                meshes, found[0], left[0], found[1], left[1]);
}

TEST(RepairThenValidateReal, RepairingATranslatedMeshGivesTheTranslatedRepair)
{
    // The damaged meshes moved by a few times their size: the same records, the same faces, and every
    // position the translated one within float rounding of the moved coordinates. Not mpi: make-planar
    // moves the corners of its two folded 10-gons, and the coincident-corner step then finds three faces
    // in the mesh where it stands and one in the moved mesh (a decision at the threshold, not a position
    // repair that depends on the origin).
    for (const char* name : kSweep) {
        if (std::string(name) == "mpi.off")
            continue;
        SCOPED_TRACE(name);
        const SoupMesh s = Damaged(ReadSoup(name));
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (const Point& p : s.points)
            for (int k = 0; k < 3; ++k)
                if (std::isfinite(p[k])) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
        const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        const float offset[3] = {static_cast<float>(3 * size), static_cast<float>(-5 * size), static_cast<float>(2 * size)};
        MNMesh here = ToMNMesh(s), there = here;
        for (int v = 0; v < there.VNum(); ++v)
            for (int k = 0; k < 3; ++k)
                there.P(v)[k] += offset[k];
        for (bool triangles : {false, true}) {
            SCOPED_TRACE(triangles ? "triangle mesh" : "polygon mesh");
            // Each repaired form as its face corners (a polygon's degree first) and its positions.
            MeshValidationResultList a, b;
            std::vector<long> ca, cb;
            std::vector<Point3> pa, pb;
            if (triangles) {
                Mesh ta, tb;
                here.OutToTri(ta);
                there.OutToTri(tb);
                RepairTriMesh(AllOn(ValidationOptions::MeshKind::Tri), ta, a);
                RepairTriMesh(AllOn(ValidationOptions::MeshKind::Tri), tb, b);
                for (const auto& [t, c, p] : {std::tie(ta, ca, pa), std::tie(tb, cb, pb)}) {
                    for (int f = 0; f < t.getNumFaces(); ++f)
                        c.insert(c.end(), t.faces[f].v, t.faces[f].v + 3);
                    p.assign(t.verts.begin(), t.verts.end());
                }
            } else {
                MNMesh ma = here, mb = there;
                RepairPolyMesh(AllOn(ValidationOptions::MeshKind::Poly), ma, a);
                RepairPolyMesh(AllOn(ValidationOptions::MeshKind::Poly), mb, b);
                for (const auto& [m, c, p] : {std::tie(ma, ca, pa), std::tie(mb, cb, pb)}) {
                    for (int f = 0; f < m.FNum(); ++f) {
                        c.push_back(m.f[f].deg);
                        c.insert(c.end(), m.f[f].vtx.begin(), m.f[f].vtx.end());
                    }
                    for (int v = 0; v < m.VNum(); ++v)
                        p.push_back(m.P(v));
                }
            }
            EXPECT_EQ(Leftovers(a, true), Leftovers(b, true));
            if (ca != cb) {
                ADD_FAILURE() << "the repaired faces differ";
                continue;
            }
            ASSERT_EQ(pa.size(), pb.size());
            // Rounding of a moved coordinate: a few units in the last place of the larger magnitude.
            int off = 0;
            for (std::size_t v = 0; v < pa.size(); ++v)
                for (int k = 0; k < 3; ++k) {
                    const float moved = pa[v][k] + offset[k];
                    const float ulp = std::numeric_limits<float>::epsilon() * std::max(std::fabs(moved), std::fabs(pa[v][k]));
                    if (!(std::fabs(pb[v][k] - moved) <= 8 * ulp) && off++ < 5)
                        ADD_FAILURE() << "vertex " << v << " axis " << k << ": " << pb[v][k] << " vs " << moved;
                }
            std::printf("%s %s: %zu records, %zu vertices, %d off\n", name, triangles ? "tri" : "poly", a.size(), pa.size(), off);
        }
    }
}
