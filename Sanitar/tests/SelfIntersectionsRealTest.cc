// The self-intersection search on real meshes against CGAL, against a brute-force search with the same
// predicate, and the triangle predicate against CGAL's exact test on random pairs.
#include "Sanitar/SelfIntersections.h"

#include "Foundation/Geometry/geom_utils.hh"

#include "RealMeshes.h"

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace {
using namespace realmesh;
namespace PMP = CGAL::Polygon_mesh_processing;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
using GeomUtils::GePoint3;
const double kCoplanar = 0.001, kRel = -0.005; // the front ends' tolerances

bool AllTriangles(const SoupMesh& s)
{
    return std::all_of(s.polygons.begin(), s.polygons.end(), [](const auto& p) { return p.size() == 3; });
}
} // namespace

TEST(SelfIntersectionsReal, EveryPairIsACgalPair)
{
    int meshes = 0;
    for (const char* name : {"boeing.off", "mannequin-devil.off", "man.off", "bones.off", "mask_cone.off",
                             "elephant-with-holes.off", "diplodocus.off", "cow.off", "ALSTOM_TEST4.off",
                             "ChineseDragon-10kv.off", "camel.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        MNMesh m = ToMNMesh(s);
        std::vector<K::Point_3> points;
        Soup polygons;
        LiveSoup(m, points, polygons);
        if (!AllTriangles(s) || !PMP::is_polygon_soup_a_polygon_mesh(polygons)) {
            std::printf("%s: not a triangle polygon mesh, not compared\n", name);
            continue;
        }
        SurfaceMesh sm;
        PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
        std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> cgal;
        PMP::self_intersections(sm, std::back_inserter(cgal));
        std::set<std::pair<int, int>> theirs;
        for (const auto& [f, g] : cgal)
            theirs.insert(std::minmax(static_cast<int>(f.idx()), static_cast<int>(g.idx())));
        const FacePairList ours = FindSelfIntersections(m, true, kCoplanar, kRel);
        int missing = 0;
        for (const auto& p : ours)
            if (!theirs.count(p)) {
                ++missing;
                ADD_FAILURE() << "pair " << p.first << " " << p.second << " is no CGAL pair";
            }
        std::printf("%s: %zu faces, %zu Sanitar pairs, %zu CGAL pairs, %d Sanitar pairs not CGAL's\n", name,
                    polygons.size(), ours.size(), theirs.size(), missing);
        ++meshes;
    }
    EXPECT_GE(meshes, 6);
}

TEST(SelfIntersectionsReal, TheTreeFindsWhatBruteForceFinds)
{
    for (const char* name : {"cow.off", "camel.off", "bones.off", "mask_cone.off"}) {
        SCOPED_TRACE(name);
        SoupMesh s = ReadSoup(name);
        MNMesh m = ToMNMesh(s);
        const int n = m.FNum();
        std::vector<std::vector<GePoint3<float>>> corners(static_cast<std::size_t>(n));
        std::vector<std::array<float, 6>> box(static_cast<std::size_t>(n));
        for (int f = 0; f < n; ++f) {
            auto& c = corners[static_cast<std::size_t>(f)];
            auto& b = box[static_cast<std::size_t>(f)];
            b = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
            for (int k = 0; k < m.f[f].deg; ++k) {
                const Point3& p = m.P(m.f[f].vtx[k]);
                c.emplace_back(p.x, p.y, p.z);
                for (int a = 0; a < 3; ++a) {
                    b[a] = std::min(b[a], p[a]);
                    b[3 + a] = std::max(b[3 + a], p[a]);
                }
            }
        }
        FacePairList brute;
        for (int f = 0; f < n; ++f)
            for (int g = f + 1; g < n; ++g) {
                const auto &a = box[static_cast<std::size_t>(f)], &b = box[static_cast<std::size_t>(g)];
                if (a[3] < b[0] || b[3] < a[0] || a[4] < b[1] || b[4] < a[1] || a[5] < b[2] || b[5] < a[2])
                    continue;
                const auto &cf = corners[static_cast<std::size_t>(f)], &cg = corners[static_cast<std::size_t>(g)];
                if (GeomUtils::polygons_intersect(int(cf.size()), cf.data(), int(cg.size()), cg.data(), kCoplanar, kRel,
                                                  true) ||
                    GeomUtils::polygons_intersect(int(cg.size()), cg.data(), int(cf.size()), cf.data(), kCoplanar, kRel,
                                                  true))
                    brute.emplace_back(f, g);
            }
        EXPECT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), brute);
        std::printf("%s: %zu pairs\n", name, brute.size());
    }
}

TEST(SelfIntersectionsReal, TrianglePredicateAgreesWithCgalAwayFromTheTolerances)
{
    unsigned x = 2026;
    auto next = [&] {
        x = x * 214013u + 2531011u;
        return static_cast<float>((x >> 16) & 0x7fff) / 32768.0f;
    };
    int compared = 0, hits = 0;
    for (int i = 0; i < 20000; ++i) {
        GePoint3<float> p[6];
        for (auto& q : p)
            q = GePoint3<float>(next(), next(), next());
        auto ours = [&](double planar, double rel) {
            return GeomUtils::triangles_intersect(p[0], p[1], p[2], p[3], p[4], p[5], planar, rel, true);
        };
        // Away from the tolerances: the answer stays under widening and shrinking, and with or without a
        // planarity band.
        const bool answer = ours(0.0, 0.0);
        if (ours(1e-3, 1e-3) != answer || ours(1e-3, -1e-3) != answer || ours(0.0, 1e-3) != answer ||
            ours(0.0, -1e-3) != answer)
            continue;
        auto P = [&](int k) { return K::Point_3(p[k].x, p[k].y, p[k].z); };
        const bool exact = CGAL::do_intersect(K::Triangle_3(P(0), P(1), P(2)), K::Triangle_3(P(3), P(4), P(5)));
        EXPECT_EQ(answer, exact) << "pair " << i;
        ++compared;
        hits += answer;
    }
    std::printf("random pairs: %d compared, %d intersecting\n", compared, hits);
    EXPECT_GT(compared, 15000);
    EXPECT_GT(hits, 500);
}
