/*
 * Compares the triangulation code with slower answers computed here by simpler means: full
 * recursion for the least area, dense sampling for a diagonal's deviation, evaluation at every
 * candidate for the envelope, and a plain greedy split for the deviation form. The greedy
 * reference calls diagonal_deviation itself, so it relies on the sampling test for that function.
 * Random input comes from fixed seeds, and the trial number in a failure message identifies the
 * polygon. Smaller tests pin exact triangle lists for ties, angle limits, forbidden or required
 * diagonals and faces with repeated corners. Those lists are compared in order, so a change in
 * output order fails too.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"
#include "Foundation/Geometry/triangulator.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using rtk_test::make_mesh;
using RTK::MeshTopology;
using P = RTK::GePoint3<float>;
using Tri = std::array<int, 3>;

// Adds half the length of each triangle's cross product. The length has no sign, so a flipped or
// overlapping triangle adds area instead of cancelling some.
double total_area(const std::vector<P>& p, const std::vector<Tri>& tris)
{
    double sum = 0;
    for (const Tri& t : tris)
        sum += double((p[t[1]] - p[t[0]]).cross(p[t[2]] - p[t[0]]).length()) * 0.5;
    return sum;
}

// True when corners a and b are neighbours on a loop of n corners. The second test covers the
// wrap: with n = 5, corners 0 and 4 differ by n - 1.
bool is_side(int a, int b, int n) { return std::abs(a - b) == 1 || std::abs(a - b) == n - 1; }

// Least total area over every triangulation of the loop that uses allowed diagonals only; -1 when none.
double exhaustive_minimum(const std::vector<P>& p, const RTK::DiagonalBits& allowed)
{
    const int n = int(p.size());
    // best(i, j) handles the corners i to j closed by the chord i-j. Each k between them is tried
    // as the third corner of the triangle on that chord, and the two remaining parts are solved
    // the same way. For a quad, best(0, 3) tries k = 1, which uses diagonal 1-3, and k = 2, which
    // uses 0-2.
    std::function<double(int, int)> best = [&](int i, int j) -> double {
        if (j - i < 2)
            return 0;
        // A value of -1 means that no split is possible. It has to differ from 0, the valid area
        // of a part without triangles.
        double result = -1;
        for (int k = i + 1; k < j; ++k) {
            // Only the two new chords are tested: i-j was accepted one level up, or is the side 0
            // to n - 1 at the top. Sides need no permission.
            if ((!is_side(i, k, n) && !allowed[i][k]) || (!is_side(k, j, n) && !allowed[k][j]))
                continue;
            const double left = best(i, k), right = best(k, j);
            if (left < 0 || right < 0)
                continue;
            const double a = double((p[k] - p[i]).cross(p[j] - p[i]).length()) * 0.5 + left + right;
            if (result < 0 || a < result)
                result = a;
        }
        return result;
    };
    return best(0, n - 1);
}

TEST(OptimalTriangulation, AreaFormReachesTheExhaustiveMinimum)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> coord(-1, 1), radius(0.3f, 1.5f);
    int feasible = 0, infeasible = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Sizes run from 3 to 9, small enough for the reference, which repeats its sub-problems
        // without storing them.
        const int n = 3 + trial % 7;
        std::vector<P> p;
        for (int i = 0; i < n; ++i) {
            // The angles increase evenly and only the radius varies, so the outline seen from
            // above does not cross itself, while it may be strongly concave. The heights make it
            // non-planar.
            const float a = 6.2831853f * i / n, r = radius(rng);
            p.emplace_back(r * std::cos(a), r * std::sin(a), 0.4f * coord(rng));
        }
        RTK::DiagonalBits allowed(n, std::vector<bool>(n, true));
        // Odd trials forbid about a third of the diagonals, in both directions alike. Entries for
        // sides are drawn as well but have no effect on the checks, which test is_side first.
        if (trial % 2)
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    allowed[i][j] = allowed[j][i] = (rng() % 3) != 0;
        for (bool angle : {false, true}) {
            std::vector<Tri> tris;
            const bool ok = RTK::triangulate_polygon_optimal(n, {}, p, allowed, angle, 0.0001, tris);
            const double minimum = exhaustive_minimum(p, allowed);
            // Both must agree on whether a triangulation exists at all before areas are compared.
            ASSERT_EQ(ok, minimum >= 0) << trial;
            if (!ok) {
                ++infeasible;
                continue;
            }
            ++feasible;
            // A loop of n corners splits into n - 2 triangles.
            ASSERT_EQ(int(tris.size()), n - 2);
            for (const Tri& t : tris)
                for (int e = 0; e < 3; ++e) {
                    const int a = t[e], b = t[(e + 1) % 3];
                    EXPECT_TRUE(is_side(a, b, n) || allowed[a][b]) << trial;
                }
            const double area = total_area(p, tris);
            // With the angle preference a slightly larger area may win at each choice, and these
            // gains multiply. For 9 corners the factor is about 1.0009. Without it the minimum
            // itself must be reached, up to float rounding.
            if (angle)
                EXPECT_LE(area, minimum * std::pow(1.0001, n) * (1 + 1e-5) + 1e-6) << trial; // slack per nested choice
            else
                EXPECT_NEAR(area, minimum, 1e-5 * (1 + minimum)) << trial;
        }
    }
    // These counts make sure that the random permissions produced both solvable and unsolvable
    // loops.
    EXPECT_GT(feasible, 100);
    EXPECT_GT(infeasible, 5);
}

TEST(OptimalTriangulation, AreaFormTiesAndPermissions)
{
    const std::vector<P> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Tri> tris;
    // The empty index list stands for corners 0 to n - 1 and the empty permissions allow every
    // diagonal. Both splits of the square have area 1 and a smallest angle of 45 degrees, so the
    // expected lists pin which one each mode picks in a tie.
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(4, {}, square, {}, false, 0.0001, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(4, {}, square, {}, true, 0.0001, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{0, 1, 3}, {1, 2, 3}}));
    // A planar rhombus: the preference picks the split with the larger smallest angle (the short diagonal).
    const std::vector<P> rhombus = {{0, 0, 0}, {2, -0.6f, 0}, {4, 0, 0}, {2, 0.6f, 0}};
    // Along the short diagonal 1-3 the smallest angle is about 33 degrees, along 0-2 about 17.
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(4, {}, rhombus, {}, true, 0.0001, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{0, 1, 3}, {1, 2, 3}}));

    std::vector<P> pentagon;
    for (int i = 0; i < 5; ++i)
        pentagon.emplace_back(std::cos(1.2566f * i), std::sin(1.2566f * i), 0);
    RTK::DiagonalBits allowed(5, std::vector<bool>(5, false));
    // Only the fan from corner 0 remains possible. A pentagon needs two diagonals, so taking 0-3
    // away below leaves no solution.
    allowed[0][2] = allowed[2][0] = allowed[0][3] = allowed[3][0] = true;
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(5, {}, pentagon, allowed, false, 0.0001, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{0, 1, 2}, {2, 3, 0}, {3, 4, 0}}));
    allowed[0][3] = allowed[3][0] = false;
    EXPECT_FALSE(RTK::triangulate_polygon_optimal(5, {}, pentagon, allowed, false, 0.0001, tris));
    // Points read and triangles written through vertex indices.
    const std::vector<P> many = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // The triangle is reported as 3, 1, 2, the vertex indices that were passed in, not as
    // positions 0, 1, 2 in that list.
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(3, {3, 1, 2}, many, {}, false, 0.0001, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{3, 1, 2}}));
}

TEST(OptimalTriangulation, DeviationMatchesDenseSampling)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> coord(-1, 1);
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 4 + trial % 5;
        std::vector<P> ring;
        for (int i = 0; i < n; ++i)
            ring.emplace_back(std::cos(6.2831853f * i / n) + 0.3f * coord(rng), std::sin(6.2831853f * i / n) + 0.3f * coord(rng),
                              0.5f * coord(rng));
        const P centre(0.1f * coord(rng), 0.1f * coord(rng), 0.5f * coord(rng));
        // Every third ring is open: the triangle between its last and first point is left out of
        // the surface around the centre.
        const bool closed = trial % 3 != 0;
        const int a = 0, b = 2;
        const double exact = RTK::diagonal_deviation(ring[a], ring[b], ring, centre, closed);
        // For each of 2001 points on the diagonal, d becomes the least squared distance to the
        // centre, the ring points and the fan triangles. The largest of these least distances is
        // the sampled deviation.
        double sampled = 0;
        const int sides = closed ? n : n - 1;
        for (int s = 0; s <= 2000; ++s) {
            const float t = s / 2000.0f;
            const P x = ring[a] + (ring[b] - ring[a]) * t;
            double d = double((x - centre).length2());
            for (const P& q : ring)
                d = std::min(d, double((x - q).length2()));
            for (int i = 0; i < sides; ++i) {
                P c;
                d = std::min(d, GeomUtils::point_triangle_distance2(x, centre, ring[i], ring[(i + 1) % n], c));
            }
            sampled = std::max(sampled, std::sqrt(d));
        }
        // Samples can miss the peak but not exceed it, so the exact value may be lower only by
        // rounding. In the other direction, the distance changes no faster than the position:
        // samples L/2000 apart miss at most L/4000, which is below 0.001 for diagonals of this
        // size.
        EXPECT_GE(exact, sampled - 1e-4) << trial;
        EXPECT_LE(exact, sampled + 2e-3) << trial;
    }
}

// The envelope's maximum by evaluating it at every candidate: 0, 1, every interval end and every crossing
// of two pieces inside their overlap.
double exhaustive_envelope_maximum(const std::vector<RTK::DistancePiece>& pieces)
{
    // Between two neighbouring candidates a single piece is the lowest, and a parabola that opens
    // upward is largest at the ends of an interval. The maximum of the envelope therefore lies at
    // one of these values.
    std::vector<double> ts = {0.0, 1.0};
    for (const auto& piece : pieces) {
        ts.push_back(piece.t0);
        ts.push_back(piece.t1);
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const auto& p = pieces[i];
            const auto& q = pieces[j];
            const double lo = std::max(p.t0, q.t0), hi = std::min(p.t1, q.t1);
            // Pieces that do not overlap, or only touch at one point, add no crossing; their ends
            // are candidates already.
            if (!(lo < hi))
                continue;
            double roots[2];
            // Two pieces are equal where the difference of their coefficients gives a quadratic
            // with value 0, so its roots inside the overlap are the crossings.
            const int count = GeomUtils::solve_quadratic_in_interval(p.a - q.a, p.b - q.b, p.c - q.c, lo, hi, roots, 0.0);
            ts.insert(ts.end(), roots, roots + count);
        }
    double best = 0;
    for (double t : ts) {
        double env = std::numeric_limits<double>::infinity();
        // Intervals include both ends, so where two pieces meet the lower one counts.
        for (const auto& piece : pieces)
            if (piece.t0 <= t && t <= piece.t1)
                env = std::min(env, piece.at(t));
        // Where no piece covers t the envelope is still infinite, and such a gap is left out
        // instead of becoming the maximum.
        if (env != std::numeric_limits<double>::infinity())
            best = std::max(best, env);
    }
    return best;
}

// The pruned envelope gives the exhaustive maximum bit for bit, also for pieces that cross in clusters,
// share their leading term (point features), touch only at interval ends or came out slightly concave;
// with a floor it is exact above the floor and at most the floor below it.
TEST(OptimalTriangulation, EnvelopeMaximumEqualsExhaustiveEvaluation)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(0, 1);
    using Make = std::function<RTK::DistancePiece(int)>;
    const double lead = 2.5;
    // Each entry builds one piece from its index i. Some kinds use the index to place the piece,
    // others ignore it.
    const std::vector<std::pair<const char*, Make>> kinds = {
        {"random parabolas", [&](int) {
             double t0 = u(rng), t1 = u(rng);
             if (t1 < t0)
                 std::swap(t0, t1);
             if (u(rng) < 0.3)
                 t0 = 0, t1 = 1;
             // The interval is at least 1e-3 wide, so no piece is empty.
             return RTK::DistancePiece{2 * u(rng), 2 * u(rng) - 1, u(rng), t0, std::max(t1, t0 + 1e-3)};
         }},
        {"point features", [&](int) {
             const double m = u(rng);
             // This is lead * (t - m)^2 plus a small height, multiplied out: the squared distance
             // to a point beside position m. All such pieces share the first coefficient, so the
             // difference of two is linear and they cross at most once, unless they are equal.
             return RTK::DistancePiece{lead, -2 * lead * m, lead * m * m + 0.2 * u(rng), 0.0, 1.0};
         }},
        {"clustered crossings", [&](int i) {
             const double e = 1e-12 * (u(rng) - 0.5);
             return RTK::DistancePiece{1.0 + e * (i % 3), -1.0 + e, 0.3 + e * i, 0.0, 1.0};
         }},
        {"shared interval ends", [&](int i) {
             // Quarters are exact in binary, so the end of one piece and the start of the next are
             // the same number. With fewer than four pieces part of the range stays uncovered.
             const double k = (i % 4) / 4.0;
             return RTK::DistancePiece{u(rng), u(rng) - 0.5, 0.1 + 0.1 * u(rng), k, k + 0.25};
         }},
        {"slightly concave", [&](int) {
             return RTK::DistancePiece{-1e-15 * u(rng), 0.2 * (u(rng) - 0.5), 0.05 + 0.1 * u(rng), 0.0, 1.0};
         }},
    };
    // One scratch object serves all calls, so nothing left in it by an earlier set may change a
    // later result.
    RTK::EnvelopeScratch scratch;
    for (const auto& [name, make] : kinds)
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<RTK::DistancePiece> pieces;
            // Sets have 1 to 30 pieces. Every fourth trial adds five more, and since there are
            // five kinds, i + trial picks each of them once.
            const int count = 1 + trial % 30;
            for (int i = 0; i < count; ++i)
                pieces.push_back(make(i));
            // Mixed sets: a few pieces of another kind on top.
            if (trial % 4 == 3)
                for (int i = 0; i < 5; ++i)
                    pieces.push_back(kinds[(i + trial) % kinds.size()].second(i));
            const double exact = exhaustive_envelope_maximum(pieces);
            EXPECT_EQ(RTK::envelope_maximum(pieces, 0.0, scratch), exact) << name << " " << trial;
            // The floor lies just below the maximum in odd trials, where the exact value must come
            // back, and just above it in even ones, where a result up to the floor is enough.
            const double floor = exact * (trial % 2 ? 0.999 : 1.001);
            const double floored = RTK::envelope_maximum(pieces, floor, scratch);
            if (exact > floor)
                EXPECT_EQ(floored, exact) << name << " " << trial;
            else
                EXPECT_LE(floored, floor) << name << " " << trial;
            // A ceiling below the maximum stops at an envelope value above it (no larger than the
            // maximum); a ceiling at or above the maximum changes nothing.
            for (const double ceiling : {exact * 0.5, exact * (1 - 1e-9), exact, exact * 1.5}) {
                // Starts as true, so the false expected for a high ceiling must have been written
                // by the call.
                bool stopped = true;
                const double capped = RTK::envelope_maximum(pieces, 0.0, scratch, ceiling, &stopped);
                if (exact > ceiling) {
                    EXPECT_TRUE(stopped) << name << " " << trial;
                    EXPECT_GT(capped, ceiling) << name << " " << trial;
                    EXPECT_LE(capped, exact) << name << " " << trial;
                } else {
                    EXPECT_FALSE(stopped) << name << " " << trial;
                    EXPECT_EQ(capped, exact) << name << " " << trial;
                }
            }
        }
}

// The deviation form without an angle limit, as a plain greedy split: every diagonal of the sub-loop is
// measured exactly, the least max(eps, deviation) wins, then the shorter, then the first in scan order;
// the outer part is split before the inner one.
std::vector<Tri> greedy_deviation_split(const std::vector<P>& ring, const P& centre, bool closed)
{
    const int n = int(ring.size());
    P mn = ring[0], mx = ring[0];
    for (const P& q : ring) {
        mn = P(std::min(mn.x, q.x), std::min(mn.y, q.y), std::min(mn.z, q.z));
        mx = P(std::max(mx.x, q.x), std::max(mx.y, q.y), std::max(mx.z, q.z));
    }
    // The tolerance is 1e-4 of the diagonal of the ring's bounding box, about 3e-4 for a ring of
    // radius 1. Deviations below it are raised to it and so compare as equal, which lets the
    // length decide.
    const double eps = 1.0e-4 * (RTK::GePoint3<double>(mx) - RTK::GePoint3<double>(mn)).length();
    std::vector<Tri> out;
    // Splits one loop of ring indices along its best diagonal and repeats this for both parts
    // until triangles are left. Each part has fewer corners than the loop, so this ends.
    std::function<void(const std::vector<int>&)> split = [&](const std::vector<int>& s) {
        const int m = int(s.size());
        if (m == 3) {
            out.push_back({s[0], s[1], s[2]});
            return;
        }
        int bx = -1, by = -1;
        double best_value = 0;
        float best_length = 0;
        for (int x = 0; x <= m - 3; ++x)
            for (int y = x + 2; y <= (x == 0 ? m - 2 : m - 1); ++y) {
                const double value = std::max(eps, RTK::diagonal_deviation(ring[s[x]], ring[s[y]], ring, centre, closed));
                const float length = (ring[s[y]] - ring[s[x]]).length();
                // Strict comparisons keep the diagonal found first when value and length are both
                // equal.
                if (bx < 0 || value < best_value || (value == best_value && length < best_length)) {
                    bx = x, by = y;
                    best_value = value;
                    best_length = length;
                }
            }
        // Both parts keep the two ends of the diagonal. With five corners, bx = 1 and by = 3, the
        // outer part is 0, 1, 3, 4 and the inner one 1, 2, 3.
        std::vector<int> outer(s.begin(), s.begin() + bx + 1);
        outer.insert(outer.end(), s.begin() + by, s.end());
        split(outer);
        split(std::vector<int>(s.begin() + bx, s.begin() + by + 1));
    };
    std::vector<int> loop(n);
    for (int i = 0; i < n; ++i)
        loop[i] = i;
    split(loop);
    return out;
}

// The search measures only what it must (bounds, diagonals dropped once they are beaten, a candidate known
// to stay below every rival) and still picks what measuring every diagonal picks: rings in space, nearly
// flat rings (deviations near the tolerance) and flat rings (all deviations below it: lengths decide).
TEST(OptimalTriangulation, DeviationFormPicksWhatMeasuringEveryDiagonalPicks)
{
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> u(-1, 1);
    // The second number scales the heights. At 2e-4 the deviations are close to the tolerance of
    // roughly 3e-4, so some count as equal and some do not.
    const std::vector<std::pair<const char*, float>> kinds = {{"in space", 0.5f}, {"nearly flat", 2e-4f}, {"flat", 0.0f}};
    for (const auto& [name, height] : kinds)
        for (int trial = 0; trial < 150; ++trial) {
            const int n = 4 + trial % 9;
            std::vector<P> ring;
            for (int i = 0; i < n; ++i)
                ring.emplace_back(std::cos(6.2831853f * i / n) + 0.3f * u(rng), std::sin(6.2831853f * i / n) + 0.3f * u(rng),
                                  height * u(rng));
            const P centre(0.2f * u(rng), 0.2f * u(rng), height * u(rng));
            const bool closed = trial % 4 != 0;
            std::vector<int> ids(n);
            for (int i = 0; i < n; ++i)
                ids[i] = i;
            std::vector<Tri> tris;
            // An angle limit of 0 and an empty matrix leave every diagonal open, which is the case
            // the reference covers.
            ASSERT_TRUE(RTK::triangulate_polygon_optimal(ids, ring, centre, closed, {}, 0.0, tris)) << name << " " << trial;
            EXPECT_EQ(tris, greedy_deviation_split(ring, centre, closed)) << name << " " << trial;
        }
}

TEST(OptimalTriangulation, DeviationFormAngleLimitRequiredDiagonalsAndBudget)
{
    const std::vector<int> ids = {10, 11, 12, 13};
    // In-plane ring around the centre: every deviation is 0, so the shorter diagonal (0, 2) comes first;
    // it needs the sliver (0, 1, 2) with an angle of about 0.57 degrees.
    const std::vector<P> ring = {{-1, 0, 0}, {0, -0.01f, 0}, {1, 0, 0}, {0, 5, 0}};
    const P centre(0, 1, 0);
    std::vector<Tri> tris;
    // A limit of 2 degrees rules out the sliver and leaves diagonal 1-3. At 0.5 degrees the sliver
    // passes and 0-2 wins, with the outer triangle listed before the inner one. The results hold
    // the ids 10 to 13, not ring positions.
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(ids, ring, centre, true, {}, 2.0, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{10, 11, 13}, {11, 12, 13}}));
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(ids, ring, centre, true, {}, 0.5, tris));
    EXPECT_EQ(tris, (std::vector<Tri>{{10, 12, 13}, {10, 11, 12}}));
    // An entry of 1 permits a diagonal, 2 demands it and 0 forbids it; the entries changed here
    // have the smaller position first. Demanding 0-2 contradicts the 2 degree limit and fails.
    // Forbidding it leaves 1-3, and forbidding both leaves nothing.
    std::vector<std::vector<int>> matrix(4, std::vector<int>(4, 1));
    matrix[0][2] = 2;
    EXPECT_FALSE(RTK::triangulate_polygon_optimal(ids, ring, centre, true, matrix, 2.0, tris));
    matrix[0][2] = 0;
    ASSERT_TRUE(RTK::triangulate_polygon_optimal(ids, ring, centre, true, matrix, 2.0, tris));
    matrix[1][3] = 0;
    EXPECT_FALSE(RTK::triangulate_polygon_optimal(ids, ring, centre, true, matrix, 2.0, tris));

    // A long, nearly straight ring: every triangle is a sliver, so the search runs into its budget.
    const int n = 14;
    std::vector<int> long_ids(n);
    std::vector<P> line;
    for (int i = 0; i < n; ++i) {
        long_ids[i] = i;
        // The first seven points run from x = 0 to 6, the other seven come back 0.001 above them.
        line.emplace_back(float(i < n / 2 ? i : n - 1 - i), i < n / 2 ? 0.0f : 0.001f, 0.0f);
    }
    int attempts = 0;
    EXPECT_FALSE(RTK::triangulate_polygon_optimal(long_ids, line, P(3, 0.0005f, 0), true, {}, 2.0, tris, &attempts));
    // The search gives up after about 10000 attempts, and the count may pass that by no more than
    // n.
    EXPECT_GE(attempts, 10000);
    EXPECT_LE(attempts, 10000 + n);
    // A short one fails well within the budget.
    const std::vector<P> flat = {{0, 0, 0}, {1, 0.001f, 0}, {2, 0, 0}, {3, 0.001f, 0}, {4, 0, 0}};
    EXPECT_FALSE(RTK::triangulate_polygon_optimal({0, 1, 2, 3, 4}, flat, P(2, -1, 0), false, {}, 2.0, tris, &attempts));
    // The counter still held the larger number from the call before, so this also shows that each
    // call sets it anew instead of adding to it.
    EXPECT_LT(attempts, 10000);
}

TEST(Triangulator, FaceCases)
{
    // Vertices 0..5 on a plane; faces listed per case.
    const std::vector<P> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}};
    // The edge set holds diagonals that are already taken, as vertex pairs. Expected triangles
    // hold positions in the face, not vertices, which matters when a vertex appears twice.
    struct Case
    {
        std::vector<int> face;
        MeshTopology::EdgeSet edges;
        std::vector<Tri> expected;
    };
    // Taken diagonals are avoided while another split exists; when both diagonals of the quad are
    // taken, it is still triangulated. In 0, 0, 1, 2 one of the equal neighbours is dropped, so
    // one triangle with positions 0, 2, 3 remains. The face 0, 1, 0 encloses nothing and gives
    // none. The face that passes twice through vertex 0 separates there into two triangles.
    const Case cases[] = {
        {{0, 1, 2}, {}, {{0, 1, 2}}},
        {{0, 1, 2, 3}, {{0, 2}}, {{0, 1, 3}, {1, 2, 3}}},
        {{0, 1, 2, 3}, {{1, 3}}, {{0, 1, 2}, {0, 2, 3}}}, // 0-2 is the only free diagonal
        {{0, 1, 2, 3}, {{0, 2}, {1, 3}}, {{0, 1, 3}, {1, 2, 3}}},
        {{0, 0, 1, 2}, {}, {{0, 2, 3}}},
        {{0, 1, 0}, {}, {}},
        {{0, 1, 2, 0, 4, 5}, {}, {{0, 1, 2}, {3, 4, 5}}},
        {{0, 1, 0, 3}, {}, {{0, 1, 3}, {1, 2, 3}}},
    };
    for (const Case& c : cases) {
        MeshTopology mesh = make_mesh(pts, {c.face});
        RTK::Triangulator triangulator;
        // The vector starts with a false triangle, so old content must not show up among the
        // results.
        std::vector<Tri> out(1, Tri{7, 7, 7});
        const int count = triangulator.triangulate_face(mesh, 0, c.edges, out);
        ASSERT_EQ(count, int(c.expected.size())) << ::testing::PrintToString(c.face);
        // The vector may be longer than the returned count, and only its first count entries are
        // valid. For 0, 1, 0 it has room for a triangle although the count is 0.
        EXPECT_GE(int(out.size()), int(c.face.size()) - 2);
        EXPECT_EQ(std::vector<Tri>(out.begin(), out.begin() + count), c.expected) << ::testing::PrintToString(c.face);
    }
}

TEST(Triangulator, LaterFacesAvoidEarlierDiagonals)
{
    // Two quads on the same four vertices: the second must not repeat the first one's diagonal.
    const std::vector<P> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.1f}, {0, 1, 0}};
    MeshTopology mesh = make_mesh(pts, {{0, 1, 2, 3}, {0, 1, 2, 3}});
    const auto tris = mesh.compute_face_triangulations();
    ASSERT_EQ(tris.size(), 2u);
    ASSERT_EQ(tris[0].size(), 2u);
    ASSERT_EQ(tris[1].size(), 2u);
    // Names the diagonal by the first triangle: 0, 1, 2 means the split along 0-2, anything else
    // the one along 1-3. The sizes are checked first, so t[0] exists.
    auto diagonal = [](const std::vector<Tri>& t) { return t[0] == Tri{0, 1, 2} ? 0 : 1; };
    EXPECT_NE(diagonal(tris[0]), diagonal(tris[1]));
}

} // namespace
