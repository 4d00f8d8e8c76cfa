// The self-intersection search on real meshes against CGAL, against a brute-force search with the same
// predicate, and the triangle predicate against CGAL's exact test on random pairs.
#include "Sanitar/SelfIntersections.h"

#include "Foundation/Geometry/geom_utils.hh"

#include "RealMeshes.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace {
using namespace realmesh;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using GeomUtils::GePoint3;
// The sign of `kRel` matters to the search; `Classify` uses only its magnitude.
const double kCoplanar = 0.001, kRel = -0.005; // the front ends' tolerances

// Also true for a soup without polygons.
bool AllTriangles(const SoupMesh& s)
{
    return std::all_of(s.polygons.begin(), s.polygons.end(), [](const auto& p) { return p.size() == 3; });
}

// One mesh of the test data as Sanitar's polygon mesh, the soup CGAL gets and CGAL's intersecting pairs
// (lower, higher); `compared` is false when the soup is no triangle polygon mesh.
struct CgalSearch {
    MNMesh mesh;
    std::vector<Point> points;
    Soup polygons;
    std::set<std::pair<int, int>> pairs;
    bool compared = false;

    // `mesh`, `points` and `polygons` are filled before the early return, but `pairs` then stays
    // empty. Callers must look at `compared` first, or a skipped mesh would look like one where
    // CGAL finds no intersection.
    explicit CgalSearch(const char* name)
    {
        SoupMesh s = ReadSoup(name);
        mesh = ToMNMesh(s);
        // CGAL's soup is taken from `mesh` and not from `s`, because the two searches are compared
        // by face number.
        LiveSoup(mesh, points, polygons);
        if (!AllTriangles(s) || !cgal_ref::is_polygon_mesh(polygons))
            return;
        cgal_ref::Surface sm;
        sm.assign_soup(points, polygons);
        for (const auto& [f, g] : sm.self_intersections())
            pairs.insert(std::minmax(static_cast<int>(f), static_cast<int>(g)));
        compared = true;
    }
};
} // namespace

TEST(SelfIntersectionsReal, EveryPairIsACgalPair)
{
    int meshes = 0;
    for (const char* name : {"boeing.off", "mannequin-devil.off", "man.off", "bones.off", "mask_cone.off",
                             "elephant-with-holes.off", "diplodocus.off", "cow.off", "ALSTOM_TEST4.off",
                             "ChineseDragon-10kv.off", "camel.off"}) {
        SCOPED_TRACE(name);
        const CgalSearch c(name);
        const MNMesh& m = c.mesh;
        const Soup& polygons = c.polygons;
        const std::set<std::pair<int, int>>& theirs = c.pairs;
        // Skipping is no failure by itself; the count of compared meshes at the end keeps the test
        // from passing when too many of the eleven are skipped.
        if (!c.compared) {
            std::printf("%s: not a triangle polygon mesh, not compared\n", name);
            continue;
        }
        const FacePairList ours = FindSelfIntersections(m, true, kCoplanar, kRel);
        int missing = 0;
        // Only one direction is checked here: each Sanitar pair must be CGAL's. Pairs that only
        // CGAL has are allowed, and a later test sorts them by cause.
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
        // Entries 0 to 2 hold the lowest x, y and z, entries 3 to 5 the highest.
        std::vector<std::array<float, 6>> box(static_cast<std::size_t>(n));
        for (int f = 0; f < n; ++f) {
            auto& c = corners[static_cast<std::size_t>(f)];
            auto& b = box[static_cast<std::size_t>(f)];
            // The box starts inside out so that the first corner replaces all six values. A face
            // without corners keeps it and is rejected by the overlap test below.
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
        // Visiting g > f in rising order gives each pair once, lower face first and sorted, the
        // order in which the search must return its own pairs for the comparison below to hold.
        for (int f = 0; f < n; ++f)
            for (int g = f + 1; g < n; ++g) {
                const auto &a = box[static_cast<std::size_t>(f)], &b = box[static_cast<std::size_t>(g)];
                // The comparisons are strict, so boxes that merely touch still go on to the
                // predicate.
                if (a[3] < b[0] || b[3] < a[0] || a[4] < b[1] || b[4] < a[1] || a[5] < b[2] || b[5] < a[2])
                    continue;
                const auto &cf = corners[static_cast<std::size_t>(f)], &cg = corners[static_cast<std::size_t>(g)];
                // The predicate is asked with the faces in both orders and one hit is enough,
                // since its tolerances need not treat the two polygons alike.
                if (GeomUtils::polygons_intersect(int(cf.size()), cf.data(), int(cg.size()), cg.data(), kCoplanar, kRel,
                                                  true) ||
                    GeomUtils::polygons_intersect(int(cg.size()), cg.data(), int(cf.size()), cf.data(), kCoplanar, kRel,
                                                  true))
                    brute.emplace_back(f, g);
            }
        // Compares order and repeats as well as content, so a pair found twice by the search would
        // fail.
        EXPECT_EQ(FindSelfIntersections(m, true, kCoplanar, kRel), brute);
        std::printf("%s: %zu pairs\n", name, brute.size());
    }
}

TEST(SelfIntersectionsReal, TrianglePredicateAgreesWithCgalAwayFromTheTolerances)
{
    // The fixed seed makes the number sequence repeat from run to run.
    unsigned x = 2026;
    auto next = [&] {
        // Unsigned overflow wraps by definition and is part of the generator. Bits 16 to 30 are
        // used, giving 0 to 32767; divided by 32768 that is at least 0 and at most about 0.99997,
        // exact in a float.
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
        // Float to double loses nothing, so both predicates see the same triangles.
        auto P = [&](int k) { return K::Point_3(p[k].x, p[k].y, p[k].z); };
        const bool exact = CGAL::do_intersect(K::Triangle_3(P(0), P(1), P(2)), K::Triangle_3(P(3), P(4), P(5)));
        EXPECT_EQ(answer, exact) << "pair " << i;
        ++compared;
        hits += answer;
    }
    std::printf("random pairs: %d compared, %d intersecting\n", compared, hits);
    // Guards against an empty success: the filter above may drop fewer than 5000 of the 20000
    // pairs, and more than 500 must intersect, so that agreement is not just a long row of "no".
    EXPECT_GT(compared, 15000);
    EXPECT_GT(hits, 500);
}

namespace {
using EK = CGAL::Exact_predicates_exact_constructions_kernel;
using Q = EK::FT;

// Why CGAL names a pair the search leaves out, decided exactly: the classes the search's tolerances make.
enum PairClass { Degenerate, Thin, OneSidedExactly, OneSidedInBand, ShortCrossing, Leftover, ClassCount };
// Indexed by `PairClass`, so the order and number of names must follow the enum.
const char* const kClassNames[] = {"degenerate face", "thin triangle", "one-sided exactly", "one-sided in band",
                                   "short crossing", "left over"};

// Lengths are compared as squares throughout, which avoids roots and keeps the arithmetic exact.
Q Squared(const EK::Vector_3& v) { return v * v; }

// The first matching class wins, so each pair is counted once and the later tests may rely on the
// earlier ones having failed. `same` marks a face paired with itself.
PairClass Classify(const std::array<EK::Point_3, 3>& A, const std::array<EK::Point_3, 3>& B, bool same)
{
    if (same || CGAL::collinear(A[0], A[1], A[2]) || CGAL::collinear(B[0], B[1], B[2]))
        return Degenerate;
    const Q t = kCoplanar, t2 = t * t;
    auto longest = [](const std::array<EK::Point_3, 3>& P) {
        return std::max({Squared(P[1] - P[0]), Squared(P[2] - P[1]), Squared(P[0] - P[2])});
    };
    const Q LA = longest(A), LB = longest(B);
    // The tolerance is squared: 0.001 times the longest edge, but no less than 4e-12. The floor
    // takes over for edges shorter than 0.002.
    const Q kA = std::max(Q(4e-12), t2 * LA), kB = std::max(Q(4e-12), t2 * LB);
    const EK::Vector_3 nA = CGAL::cross_product(A[1] - A[0], A[2] - A[0]), nB = CGAL::cross_product(B[1] - B[0], B[2] - B[0]);
    const Q nA2 = Squared(nA), nB2 = Squared(nB);
    // The squared normal equals longest edge squared times height squared, so this asks whether
    // the height over the longest edge is within the tolerance. With a longest edge of 1, a height
    // of 0.001 or less counts as thin.
    if (kA * LA >= nA2 || kB * LB >= nB2)
        return Thin;
    // True when no two corners of P lie strictly on opposite sides of R's plane. A corner on the
    // plane fits either side, so triangles that only touch are one-sided too.
    auto sides = [](const std::array<EK::Point_3, 3>& P, const std::array<EK::Point_3, 3>& R) {
        std::array<CGAL::Orientation, 3> o;
        for (int i = 0; i < 3; ++i)
            o[i] = CGAL::orientation(R[0], R[1], R[2], P[i]);
        return (o[0] >= 0 && o[1] >= 0 && o[2] >= 0) || (o[0] <= 0 && o[1] <= 0 && o[2] <= 0);
    };
    if (sides(A, B) || sides(B, A))
        return OneSidedExactly;
    // The search's planarity band around each plane (through the centroid), evaluated exactly.
    auto band = [](const std::array<EK::Point_3, 3>& P, const std::array<EK::Point_3, 3>& R,
                   const EK::Vector_3& nR, const Q& own, const Q& k) {
        const EK::Point_3 c = CGAL::centroid(R[0], R[1], R[2]);
        Q lo = 0, hi = 0;
        for (int i = 0; i < 3; ++i) {
            const Q s = nR * (P[i] - c);
            // The first corner sets both bounds, so the initial zeros never count as a corner.
            lo = i == 0 ? s : std::min(lo, s);
            hi = i == 0 ? s : std::max(hi, s);
        }
        return lo * lo <= own * k || hi * hi <= own * k;
    };
    if (band(A, B, nB, nA2, kB) || band(B, A, nA, nB2, kA))
        return OneSidedInBand;
    // A crossing whose exact segment spans at most 2|relTol| times the longer longest edge on every axis.
    const auto hit = CGAL::intersection(EK::Triangle_3(A[0], A[1], A[2]), EK::Triangle_3(B[0], B[1], B[2]));
    // With no exact intersection there is no tolerance to blame, so the pair is left over and
    // fails the test.
    if (!hit)
        return Leftover;
    // The pointer form of `get` gives null for another type. A single point has no extent and
    // counts as short; an overlap with area is left over.
    const EK::Segment_3* seg = boost::get<EK::Segment_3>(&*hit);
    if (!seg)
        return boost::get<EK::Point_3>(&*hit) ? ShortCrossing : Leftover;
    // The factor is 2 * 0.005 = 0.01, so with a longest edge of 4 the segment may span up to 0.04
    // on an axis.
    const Q rel = 2 * std::fabs(kRel), limit2 = rel * rel * std::max(LA, LB);
    // Each axis is held to the limit separately, not the segment's length; one axis beyond it is
    // enough to leave the pair unexplained.
    for (int a = 0; a < 3; ++a) {
        const Q span = seg->source()[a] - seg->target()[a];
        if (span * span > limit2)
            return Leftover;
    }
    return ShortCrossing;
}
} // namespace

TEST(SelfIntersectionsReal, EveryCgalPairTheSearchLacksFallsInAToleranceClass)
{
    for (const char* name : {"boeing.off", "mannequin-devil.off", "bones.off", "mask_cone.off", "elephant-with-holes.off",
                             "cow.off", "ALSTOM_TEST4.off", "camel.off"}) {
        SCOPED_TRACE(name);
        const CgalSearch c(name);
        if (!c.compared)
            continue;
        const MNMesh& m = c.mesh;
        const std::vector<Point>& points = c.points;
        const Soup& polygons = c.polygons;
        const FacePairList found = FindSelfIntersections(m, true, kCoplanar, kRel);
        const std::set<std::pair<int, int>> ours(found.begin(), found.end());
        std::array<int, ClassCount> counts{};
        // Reading exactly three corners relies on `compared`, which is only set for soups made of
        // triangles.
        auto corners = [&](int f) {
            std::array<EK::Point_3, 3> c;
            for (int k = 0; k < 3; ++k) {
                const Point& p = points[polygons[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)]];
                c[static_cast<std::size_t>(k)] = EK::Point_3(p[0], p[1], p[2]);
            }
            return c;
        };
        for (const std::pair<int, int>& p : c.pairs) {
            if (ours.count(p))
                continue;
            // From here to the end of the loop body `c` is the class and hides the mesh data of
            // the same name.
            const PairClass c = Classify(corners(p.first), corners(p.second), p.first == p.second);
            ++counts[c];
            // Only this class fails the test; the other counts are just printed.
            if (c == Leftover)
                ADD_FAILURE() << "CGAL pair " << p.first << " " << p.second << " is in no class";
        }
        std::printf("%s: %zu CGAL pairs, %zu Sanitar pairs; lacking:", name, c.pairs.size(), found.size());
        for (int c = 0; c < ClassCount; ++c)
            std::printf(" %s %d%s", kClassNames[c], counts[static_cast<std::size_t>(c)], c + 1 < ClassCount ? "," : "\n");
    }
}
