// Time and peak memory per million faces of each polygon-mesh check of the validator, detect-only, on
// bunny00 subdivided (each triangle into four, twice) to about 1.2M triangles, and of the small-face repair
// with 1% of the edges shortened to 1e-4 of their length. Baseline in the same run: CGAL's face_area and
// is_degenerate_triangle_face over the same faces. Goal: each detect-only check no slower than the two
// CGAL passes together.
#include "Platform/Process.hh"
#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshUVChecks.h"
#include "test_data.hh"
#include "sanitar_common/subdivide.hh"

#include "cgal_ref.hh"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {
using Soup = std::vector<cgal_ref::Polygon>;
// 20 degrees in radians, the angle named in the labels of the checks that use it.
const float kAngle = 0.34906584f;

// Narrows the positions to float and keeps the order of points and polygons, so indices into the
// input lists also fit the mesh as it is filled here.
MNMesh ToMNMesh(const std::vector<cgal_ref::Point>& points, const Soup& polygons)
{
    MNMesh m;
    m.setNumVerts(static_cast<int>(points.size()));
    for (int i = 0; i < m.VNum(); ++i) {
        const cgal_ref::Point& p = points[static_cast<std::size_t>(i)];
        m.P(i) = Point3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    m.setNumFaces(static_cast<int>(polygons.size()));
    // One buffer serves all faces: it converts each polygon's size_t indices to the ints that
    // MakePoly takes.
    std::vector<int> vv;
    for (int i = 0; i < m.FNum(); ++i) {
        vv.assign(polygons[static_cast<std::size_t>(i)].begin(), polygons[static_cast<std::size_t>(i)].end());
        m.F(i)->MakePoly(static_cast<int>(vv.size()), vv.data());
    }
    // This has to follow the last MakePoly, because it completes the mesh from its faces; main
    // later reads edges that nothing else here sets up.
    m.FillInMesh();
    return m;
}

// The time is the best of the runs, while the record count is that of the last run.
struct Figure {
    double seconds;
    double peakMib; // peak resident memory above the resident size at the start
    std::size_t records;
};

// Resets the peak counter and reads it at once, so the base is the resident size at the start. The
// peak is read again after all three runs and so covers the highest of them, whichever run was the
// fastest.
Figure Measure(const std::function<std::size_t()>& run)
{
    Platform::reset_peak_resident();
    const double base = Platform::peak_resident_mib();
    double best = 1e300;
    std::size_t records = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        records = run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return {best, Platform::peak_resident_mib() - base, records};
}

// Scales time and memory by the face count: 12 ms on 1.2 million faces prints as 10 ms/Mface. The
// record count is left unscaled.
void Print(const char* what, const Figure& f, double millionFaces)
{
    std::printf("%-34s %9.2f ms %9.2f ms/Mface %8.1f MiB/Mface %9zu records\n", what, f.seconds * 1e3,
                f.seconds * 1e3 / millionFaces, f.peakMib / millionFaces, f.records);
}
} // namespace

// The order matters: the baseline and the detect-only checks need the mesh as loaded, and the edge
// shortening further down changes it in place.
int main()
{
    std::vector<cgal_ref::Point> points;
    Soup triangles;
    const std::string path = testdata::mesh_path("bunny00.off").string();
    if (!cgal_ref::read_polygon_soup(path, points, triangles)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // Each call replaces every triangle by four and appends the midpoints to the points, so two
    // calls multiply the faces by 16.
    sanitar_bench::Subdivide(points, triangles);
    sanitar_bench::Subdivide(points, triangles);
    MNMesh mesh = ToMNMesh(points, triangles);
    mesh.InitMap(1); // UVs: the positions
    const double mfaces = mesh.FNum() / 1e6;
    std::printf("bunny00 subdivided: %d vertices, %d faces, %d edges\n", mesh.VNum(), mesh.FNum(), mesh.ENum());

    // Baseline: CGAL over the same (float) positions.
    cgal_ref::Surface sm;
    {
        // The positions are read back from the mesh, not taken from the double-precision points,
        // so CGAL sees the rounded coordinates that the checks see. The triangle list still fits
        // because the vertex order is the same.
        std::vector<cgal_ref::Point> fp;
        for (int v = 0; v < mesh.VNum(); ++v)
            fp.push_back({mesh.P(v).x, mesh.P(v).y, mesh.P(v).z});
        sm.assign_soup(fp, triangles);
    }
    // CGAL's area is the sum of its face_area over the faces.
    const Figure area = Measure([&] { return static_cast<std::size_t>(sm.area() > 0); });
    const Figure degenerate = Measure([&] { return sm.degenerate_triangle_faces().size(); });
    Print("CGAL face_area", area, mfaces);
    Print("CGAL is_degenerate_triangle_face", degenerate, mfaces);
    // The two best times are added: 10 ms and 15 ms would give each check a limit of 25 ms.
    const double goal = area.seconds + degenerate.seconds;
    std::printf("goal per check: %.2f ms\n", goal * 1e3);

    // Gives checks with different parameter lists one signature, so a single loop can time them
    // all. The mesh is passed as non-const and shared by all checks and runs, so an entry that
    // changed it would alter the input of those after it.
    struct Check {
        const char* name;
        std::function<void(MNMesh&, MeshValidationResultList&)> run;
    };
    // Where a check takes a bool after the mesh, true asks it to detect only; the small-face
    // repair below passes false to the same function.
    const std::vector<Check> checks = {
        {"map channels", [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshMapChannels(m, true, r); }},
        {"vertex positions", [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshVertexPositions(m, true, r); }},
        {"specified normals", [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshSpecifiedNormals(m, true, r); }},
        {"illegal faces", [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshIllegalFaces(m, true, r); }},
        {"null edges", [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshNullEdges(m, r); }},
        {"coincident edges (1e-4)",
         [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshCoincidentEdges(m, true, 1e-4f, r); }},
        {"isolated vertices",
         [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshIsolatedVertices(m, true, r, nullptr); }},
        {"non-planar faces (20 deg)",
         [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshNonPlanarFaces(m, kAngle, r); }},
        {"zero-area UV faces",
         [](MNMesh& m, MeshValidationResultList& r) { CheckPolyMeshZeroAreaUVFaces(m, true, r, kAngle); }},
        {"small faces (0.001, 20 deg)",
         [](MNMesh& m, MeshValidationResultList& r) { FindAndFlagSmallFaces(m, true, 0.001f, kAngle, r); }},
    };
    int slower = 0;
    for (const Check& c : checks) {
        // A new result list per run keeps records from adding up over the three runs. Filling and
        // freeing it are both part of the measured time.
        const Figure f = Measure([&] {
            MeshValidationResultList r;
            c.run(mesh, r);
            return r.size();
        });
        Print(c.name, f, mfaces);
        // Adds 1 only when the check is strictly slower, so a time equal to the goal still meets
        // it.
        slower += f.seconds > goal;
    }
    std::printf("detect-only checks slower than the goal: %d of %zu\n", slower, checks.size());

    // Small-face repair: 1% of the edges, no two sharing a vertex, shrunk to 1e-4 of their length.
    std::vector<char> used(static_cast<std::size_t>(mesh.VNum()), 0);
    int shortened = 0;
    // The stride spreads the short edges over the mesh, and the loop ends at 1% of the edges. With
    // 1.8 million edges it could visit about 48,600 of them and stops once 18,000 are shortened.
    for (int e = 0; e < mesh.ENum() && shortened < mesh.ENum() / 100; e += 37) {
        const int a = mesh.e[e].v1, b = mesh.e[e].v2;
        // Moving a vertex a second time would stretch the edge already shortened there, so edges
        // with a used end are passed over, as are edges without a second face.
        if (used[static_cast<std::size_t>(a)] || used[static_cast<std::size_t>(b)] || mesh.e[e].f2 < 0)
            continue;
        used[static_cast<std::size_t>(a)] = used[static_cast<std::size_t>(b)] = 1;
        // Both values are computed before either end moves. An edge of length 2 gets a half of
        // length 1e-4, so its ends land 2e-4 apart, which is 1e-4 of the old length.
        const Point3 mid = (mesh.P(a) + mesh.P(b)) * 0.5f, half = (mesh.P(b) - mesh.P(a)) * 0.5e-4f;
        mesh.P(a) = mid - half;
        mesh.P(b) = mid + half;
        ++shortened;
    }
    // The search alone on the shortened mesh, where the faces on the short edges are reported.
    const Figure shortSearch = Measure([&] {
        MeshValidationResultList r;
        // Still detect-only, because this mesh is the source that each repair run copies below.
        FindAndFlagSmallFaces(mesh, true, 0.001f, kAngle, r);
        return r.size();
    });
    MNMesh work;
    // The base is taken while the work mesh is still empty, so the repair's memory figure includes
    // the copy of the mesh as well as what the repair itself needs.
    Platform::reset_peak_resident();
    const double base = Platform::peak_resident_mib();
    double best = 1e300;
    std::size_t records = 0, unknown = 0;
    for (int i = 0; i < 3; ++i) {
        // The repair changes its mesh, so each run starts from a new copy, made before the clock
        // starts and therefore not timed. Measure has no place for such a setup step, hence the
        // separate loop.
        work = mesh;
        const auto t0 = std::chrono::steady_clock::now();
        MeshValidationResultList r;
        FindAndFlagSmallFaces(work, false, 0.001f, kAngle, r);
        // The clock is read while the result list still exists, so freeing it is not counted here,
        // unlike in Measure.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        records = r.size();
        // Cleared in each run, so the count belongs to the same last run as the record total it is
        // printed under.
        unknown = 0;
        for (const MeshValidationResult& x : r)
            unknown += x.errorType == ErrorType::Unknown;
    }
    std::printf("%d edges shortened\n", shortened);
    Print("small faces, shortened (detect)", shortSearch, mfaces);
    // Divided by the face count from before the repair, so the figure compares directly with the
    // detect-only line above it.
    Print("small-face repair", Figure{best, Platform::peak_resident_mib() - base, records}, mfaces);
    std::printf("  of which Unknown: %zu\n", unknown);
    return 0;
}
