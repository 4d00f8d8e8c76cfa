// Time (and peak memory per million triangles for the large mesh) of the validator's self-intersection
// search against CGAL's self_intersections over the same faces, on the meshes the tests compare and on
// bunny00 subdivided twice (about 1.2M triangles); then ValidateTriMesh and ValidatePolyMesh of that mesh
// with every switch on, against CGAL's orientation (non-manifold edges and vertices), isolated points,
// degenerate triangles and self-intersections of the same arrays. Goals: the search no slower than
// CGAL's; each whole validation within 1.5x of CGAL's computation.
#include "Foundation/Mesh/bvh.hh"
#include "Platform/Process.hh"
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/SelfIntersections.h"
#include "Sanitar/TriMeshChecks.h"
#include "test_data.hh"
#include "sanitar_common/subdivide.hh"

#include <ZendaSDK/Util.h>

#include "cgal_ref.hh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
using Soup = std::vector<cgal_ref::Polygon>;

double Seconds(const std::function<void()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The soup with float positions (the arrays the validator sees), as MNMesh, Mesh and CGAL soup.
struct Input {
    std::vector<cgal_ref::Point> points;
    Soup polygons;
    MNMesh poly;
    Mesh tri;
};

Input Make(std::vector<cgal_ref::Point> points, Soup polygons)
{
    Input in;
    for (const cgal_ref::Point& p : points)
        in.points.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    in.polygons = std::move(polygons);
    in.poly.setNumVerts(static_cast<int>(in.points.size()));
    for (int v = 0; v < in.poly.VNum(); ++v)
        in.poly.P(v) = Point3(static_cast<float>(in.points[v][0]), static_cast<float>(in.points[v][1]),
                              static_cast<float>(in.points[v][2]));
    std::vector<int> vv;
    for (const auto& p : in.polygons) {
        vv.assign(p.begin(), p.end());
        in.poly.NewFace(static_cast<int>(vv.size()), vv.data());
    }
    in.poly.FillInMesh();
    in.poly.OutToTri(in.tri);
    return in;
}

// CGAL's self-intersections of a triangle soup that is a polygon mesh; -1 when it is none.
long CgalSelfIntersections(const Input& in, double& seconds)
{
    if (!cgal_ref::is_polygon_mesh(in.polygons))
        return -1;
    cgal_ref::Surface sm;
    sm.assign_soup(in.points, in.polygons);
    std::size_t found = 0;
    seconds = Seconds([&] { found = sm.self_intersections().size(); });
    return static_cast<long>(found);
}
} // namespace

int main()
{
    SetDebugSink([](const std::wstring&) {});
    std::printf("%-26s %9s %12s %9s %12s %9s\n", "mesh", "faces", "Sanitar ms", "pairs", "CGAL ms", "pairs");
    for (const char* name : {"mannequin-devil", "man", "bones", "mask_cone", "elephant-with-holes", "diplodocus",
                             "cow", "ALSTOM_TEST4", "ChineseDragon-10kv", "camel", "boeing"}) {
        std::vector<cgal_ref::Point> points;
        Soup polygons;
        if (!cgal_ref::read_polygon_soup(testdata::mesh_path(name), points, polygons))
            continue;
        Input in = Make(points, polygons);
        FacePairList ours;
        const double t = Seconds([&] { ours = FindSelfIntersections(in.poly, true, 0.001, -0.005); });
        double tc = 0;
        const long theirs = CgalSelfIntersections(in, tc);
        std::printf("%-26s %9d %12.2f %9zu %12.2f %9ld\n", name, in.poly.FNum(), t * 1e3, ours.size(), tc * 1e3, theirs);
    }

    std::vector<cgal_ref::Point> points;
    Soup triangles;
    if (!cgal_ref::read_polygon_soup(testdata::mesh_path("bunny00"), points, triangles))
        return 1;
    sanitar_bench::Subdivide(points, triangles);
    sanitar_bench::Subdivide(points, triangles);
    Input in = Make(points, triangles);
    const double mtri = in.tri.getNumFaces() / 1e6;
    std::printf("\nbunny00 subdivided: %d vertices, %d triangles\n", in.tri.getNumVerts(), in.tri.getNumFaces());

    FacePairList ours;
    Platform::reset_peak_resident();
    double base = Platform::peak_resident_mib();
    const double ts = Seconds([&] { ours = FindSelfIntersections(in.poly, true, 0.001, -0.005); });
    const double ms = Platform::peak_resident_mib() - base;
    double tcs = 0;
    Platform::reset_peak_resident();
    base = Platform::peak_resident_mib();
    const long theirs = CgalSelfIntersections(in, tcs);
    const double mcs = Platform::peak_resident_mib() - base;
    std::printf("self-intersections  Sanitar %9.1f ms/Mtri %7.1f MiB/Mtri (%zu pairs)   CGAL %9.1f ms/Mtri %7.1f MiB/Mtri (%ld pairs)\n",
                ts * 1e3 / mtri, ms / mtri, ours.size(), tcs * 1e3 / mtri, mcs / mtri, theirs);

    // The share of the search that builds the tree over the face boxes.
    {
        std::vector<RTK::GePoint3<float>> mins, maxs;
        for (int f = 0; f < in.poly.FNum(); ++f) {
            const MNFace& face = in.poly.f[f];
            RTK::GePoint3<float> mn(in.poly.P(face.vtx[0]).x, in.poly.P(face.vtx[0]).y, in.poly.P(face.vtx[0]).z), mx = mn;
            for (int k = 1; k < face.deg; ++k)
                for (int a = 0; a < 3; ++a) {
                    mn[a] = std::min(mn[a], in.poly.P(face.vtx[k])[a]);
                    mx[a] = std::max(mx[a], in.poly.P(face.vtx[k])[a]);
                }
            mins.push_back(mn);
            maxs.push_back(mx);
        }
        const double tb = Seconds([&] { RTK::BVH tree(static_cast<int>(mins.size()), mins.data(), maxs.data(), 5); });
        std::printf("of which tree build %9.1f ms/Mtri\n", tb * 1e3 / mtri);
    }

    ValidationOptions tri(ValidationOptions::MeshKind::Tri), poly;
    for (ValidationOptions* o : {&tri, &poly}) {
        o->checkIsolatedVertices = o->checkCoincidentFaceVertices = o->checkIfManifold = true;
        o->checkSelfIntersections = true;
    }
    poly.checkNonPlanarFaces = true;
    MeshValidationResultList r;
    Platform::reset_peak_resident();
    base = Platform::peak_resident_mib();
    const double tt = Seconds([&] { ValidateTriMesh(tri, in.tri, r); });
    const double mt = Platform::peak_resident_mib() - base;
    const std::size_t triRecords = r.size();
    Platform::reset_peak_resident();
    base = Platform::peak_resident_mib();
    const double tp = Seconds([&] { ValidatePolyMesh(poly, in.poly, r); });
    const double mp = Platform::peak_resident_mib() - base;
    // CGAL's computation of the same kinds: orientation with its non-manifold findings, isolated points,
    // degenerate triangles and self-intersections.
    Platform::reset_peak_resident();
    base = Platform::peak_resident_mib();
    const double tcg = Seconds([&] {
        std::vector<cgal_ref::Point> pts = in.points;
        Soup polys = in.polygons;
        cgal_ref::remove_isolated_points(pts, polys);
        cgal_ref::orient_polygon_soup(pts, polys);
        cgal_ref::Surface sm;
        sm.assign_soup(pts, polys);
        const std::size_t degenerate = sm.degenerate_triangle_faces().size();
        const std::size_t found = sm.self_intersections().size();
        std::printf("CGAL: %zu degenerate, %zu intersecting pairs\n", degenerate, found);
    });
    const double mcg = Platform::peak_resident_mib() - base;
    std::printf("ValidateTriMesh     %9.1f ms/Mtri %7.1f MiB/Mtri (%zu records)\n", tt * 1e3 / mtri, mt / mtri, triRecords);
    std::printf("ValidatePolyMesh    %9.1f ms/Mtri %7.1f MiB/Mtri (%zu records)\n", tp * 1e3 / mtri, mp / mtri, r.size());
    std::printf("CGAL same kinds     %9.1f ms/Mtri %7.1f MiB/Mtri\n", tcg * 1e3 / mtri, mcg / mtri);
    std::printf("ratios: search %.2f (goal <= 1), tri %.2f, poly %.2f (goal <= 1.5)\n", ts / tcs, tt / tcg, tp / tcg);
    return 0;
}
