// Triangle-triangle intersection with relative tolerances, for the self-intersection search.
#include "Foundation/Geometry/geom_utils.hh"

#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace GeomUtils {

namespace {
// Assertion reports of this file name it as "geom_utils" with fixed line numbers.
void check(bool condition, const char* text, int line)
{
    RTK::Message::assert_check(condition, text, "geom_utils", line);
}

// The maximum is held as a float and only then widened, so the thresholds built from it carry
// single-precision rounding.
double longest_edge2(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c)
{
    const float l = std::max({(b - a).length2(), (c - b).length2(), (a - c).length2()});
    return static_cast<double>(l);
}

// Each component is widened before it is multiplied, so the squares keep the digits a float
// product would round away.
double length2d(const GePoint3<float>& v)
{
    return static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
}

GePoint3<float> centroid(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c)
{
    const GePoint3<float> s = a + b + c;
    return GePoint3<float>(static_cast<float>(s.x * 0.33333333333333), static_cast<float>(s.y * 0.33333333333333),
                           static_cast<float>(s.z * 0.33333333333333));
}

// The kept coordinates stay in x, y, z order, so the projection may reverse a triangle's winding.
// The clip allows for this: triangle_clip_planes orients by the third corner and the area takes an
// absolute value.
GePoint2<float> drop_axis(const GePoint3<float>& p, int axis)
{
    switch (axis) {
    case 2:
        return {p.x, p.y};
    case 1:
        return {p.x, p.z};
    default:
        return {p.y, p.z};
    }
}

double plane_value(const GePoint2<float>& p, const TriangleClipPlanes& planes, int k)
{
    const float dot = planes.normal[k][0] * p.x + planes.normal[k][1] * p.y;
    return static_cast<double>(dot) + planes.offset[k];
}
} // namespace

bool polygons_intersect(int nA, const GePoint3<float>* A, int nB, const GePoint3<float>* B,
                        double relative_tolerance_for_planarity, double relative_tolerance, bool skip_coplanar)
{
    if (nA < 3 || nB < 3)
        return false;
    for (int i = 1; i + 1 < nA; ++i)
        for (int j = 1; j + 1 < nB; ++j)
            if (triangles_intersect(A[0], A[i], A[i + 1], B[0], B[j], B[j + 1], relative_tolerance_for_planarity,
                                    relative_tolerance, skip_coplanar))
                return true;
    return false;
}

bool triangles_intersect(const GePoint3<float>& A0, const GePoint3<float>& A1, const GePoint3<float>& A2,
                         const GePoint3<float>& B0, const GePoint3<float>& B1, const GePoint3<float>& B2,
                         double relative_tolerance_for_planarity, double relative_tolerance, bool skip_coplanar)
{
    const double t = relative_tolerance_for_planarity;
    check(t >= 0.0, "relative_tolerance_for_planarity >= 0.0", 497);
    const double LA = longest_edge2(A0, A1, A2), LB = longest_edge2(B0, B1, B2);
    // The cross product's squared length is L h^2, with h the height over the longest edge, so the
    // thin test below amounts to h^2 <= k. k is thus a squared minimum height: with a longest edge
    // of 10 and t = 0.001 it is 1e-4, so the height must exceed 0.01. The constant keeps a minimum
    // of 2e-6 for tiny triangles or t = 0.
    const double kA = std::max(4e-12, t * t * LA), kB = std::max(4e-12, t * t * LB);
    // Only B's size sets this margin, so swapping the two triangles can change the answer.
    const double r = relative_tolerance * std::sqrt(LB);
    const GePoint3<float> nA = (A1 - A0).cross(A2 - A0), nB = (B1 - B0).cross(B2 - B0);
    const double nA2 = length2d(nA), nB2 = length2d(nB);
    // The comparison includes equality so that a triangle collapsed to a point, where both sides
    // are 0, is rejected here.
    if (kA * LA >= nA2 || kB * LB >= nB2)
        return false; // thin or degenerate
    const GePoint3<float> cA = centroid(A0, A1, A2), cB = centroid(B0, B1, B2);
    const double dA = -static_cast<double>(nA.dot(cA)), dB = -static_cast<double>(nB.dot(cB));
    // The normals are not normalised: each value is the signed distance from the other triangle's
    // plane times the length of that plane's normal.
    const double sA[3] = {static_cast<double>(nB.dot(A0)) + dB, static_cast<double>(nB.dot(A1)) + dB,
                          static_cast<double>(nB.dot(A2)) + dB};
    const double sB[3] = {static_cast<double>(nA.dot(B0)) + dA, static_cast<double>(nA.dot(B1)) + dA,
                          static_cast<double>(nA.dot(B2)) + dA};
    const double minA = std::min({sA[0], sA[1], sA[2]}), maxA = std::max({sA[0], sA[1], sA[2]});
    const double minB = std::min({sB[0], sB[1], sB[2]}), maxB = std::max({sB[0], sB[1], sB[2]});
    const bool aLow = minA >= 0 || minA * minA <= nA2 * kB;
    const bool aHigh = maxA <= 0 || maxA * maxA <= nA2 * kB;
    const bool bLow = minB >= 0 || minB * minB <= nB2 * kA;
    const bool bHigh = maxB <= 0 || maxB * maxB <= nB2 * kA;
    // Both flags of one triangle mean that none of its corners leaves the tolerance band on either
    // side. One such triangle is enough to treat the pair as coplanar.
    if ((aLow && aHigh) || (bLow && bHigh)) {
        if (skip_coplanar)
            return false;
        // Dropping the axis of the normal's largest component flattens A least: its projected area
        // stays at least 1/sqrt(3) of the true one. A normal (0, 3, 4) drops z and keeps x and y.
        const int axis = std::fabs(nA.z) > std::fabs(nA.y) ? 2 : (std::fabs(nA.y) > std::fabs(nA.x) ? 1 : 0);
        const GePoint2<float> a[3] = {drop_axis(A0, axis), drop_axis(A1, axis), drop_axis(A2, axis)};
        const GePoint2<float> b[3] = {drop_axis(B0, axis), drop_axis(B1, axis), drop_axis(B2, axis)};
        double area = 0;
        GePoint2<float> overlap[MAX_OUTPUT_SIZE];
        // The sign is turned because a positive margin grows B in the clip, while a positive
        // relative tolerance has to shrink it here.
        return coplanar_triangle_overlap(a, b, -relative_tolerance, area, overlap) > 0;
    }
    // Past this test each triangle has corners strictly on both sides of the other's plane, which
    // is what makes triangle_plane_segment yield two points for each.
    if (aLow || aHigh || bLow || bHigh)
        return false; // one triangle on one side of the other's plane
    GePoint3<float> a0, a1, b0, b1;
    triangle_plane_segment(A0, A1, A2, sA[0], sA[1], sA[2], a0, a1);
    triangle_plane_segment(B0, B1, B2, sB[0], sB[1], sB[2], b0, b1);
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double o = interval_overlap(a0[k], a1[k], b0[k], b1[k], r);
        sum += o * o;
    }
    // One axis with positive overlap is enough. An axis along which A's segment has no extent adds
    // 0, so it cannot produce a hit by itself.
    return sum > 0;
}

void triangle_plane_segment(const GePoint3<float>& P0, const GePoint3<float>& P1, const GePoint3<float>& P2,
                            double d0, double d1, double d2, GePoint3<float>& p, GePoint3<float>& q)
{
    const GePoint3<float>* P[3] = {&P0, &P1, &P2};
    const double d[3] = {d0, d1, d2};
    int num_points_out = 0;
    auto emit = [&](const GePoint3<float>& x) { (num_points_out++ == 0 ? p : q) = x; };
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ds = d[i], de = d[j];
        // A corner on the plane is emitted only as the start of its edge. The edge ending there
        // has product 0 and emits nothing, so the corner is not doubled.
        if (ds == 0) {
            emit(*P[i]);
        } else if (ds * de < 0) {
            // The signs differ strictly, so the divisor is not zero. Values -1 and 3 give t =
            // 0.25, a point made of 0.25 P[j] and 0.75 P[i].
            const double t = (0 - ds) / (de - ds);
            const float tf = static_cast<float>(t), sf = static_cast<float>(1 - t);
            emit(*P[j] * tf + *P[i] * sf);
        }
    }
    check(num_points_out == 2, "num_points_out == 2", 144);
}

double interval_overlap(double a0, double a1, double b0, double b1, double tolerance)
{
    const double hi = std::max(b0, b1) + tolerance, lo = std::min(b0, b1) - tolerance;
    // [0, 1] against [1, 2] gives 0 with no tolerance, since touching has no length, and 0.1 with
    // tolerance 0.1. A negative tolerance that turns the second interval inside out also gives 0.
    return std::max(0.0, std::min(std::max(a0, a1), hi) - std::max(std::min(a0, a1), lo));
}

void triangle_clip_planes(TriangleClipPlanes& planes, const GePoint2<float>& a, const GePoint2<float>& b,
                          const GePoint2<float>& c, double margin)
{
    const GePoint2<float>* corner[3] = {&a, &b, &c};
    GePoint2<float> mid[3], normal[3];
    for (int k = 0; k < 3; ++k) {
        const GePoint2<float>& p = *corner[k];
        const GePoint2<float>& q = *corner[(k + 1) % 3];
        mid[k] = GePoint2<float>((p.x + q.x) / 2, (p.y + q.y) / 2);
        normal[k] = GePoint2<float>(-(q.y - p.y), q.x - p.x);
    }
    // The edges run round the triangle in one direction, so the side of c from edge ab settles the
    // sign for all three normals.
    const float s = (c - mid[0]).dot(normal[0]) >= 0 ? 1.0f : -1.0f;
    for (int k = 0; k < 3; ++k) {
        const GePoint2<float> n = normal[k] * s;
        const float n2 = n.dot(n);
        const double length = n2 > 0 ? std::sqrt(static_cast<double>(n2)) : 0.0;
        planes.normal[k][0] = n.x;
        planes.normal[k][1] = n.y;
        // The normal is as long as its edge, so the margin is scaled by that length to act as a
        // distance. An edge of zero length gives a zero normal and offset, a half-plane that keeps
        // every point.
        planes.offset[k] = length * margin - static_cast<double>(n.dot(mid[k]));
    }
}

int clip_polygon_by_plane(const TriangleClipPlanes& planes, int k, int n_in, const GePoint2<float>* in,
                          GePoint2<float>* out)
{
    int n_out = 0;
    auto emit = [&](const GePoint2<float>& x) {
        if (n_out < MAX_OUTPUT_SIZE)
            out[n_out] = x;
        // The count goes on past the capacity without writing, so the caller can detect an
        // overflow.
        ++n_out;
    };
    if (n_in <= 0)
        return 0;
    // Starting from the last point makes the closing edge the first one handled.
    GePoint2<float> prev = in[n_in - 1];
    double vp = plane_value(prev, planes, k);
    for (int i = 0; i < n_in; ++i) {
        const GePoint2<float> cur = in[i];
        const double vc = plane_value(cur, planes, k);
        // Both signs must be strict: a point exactly on the boundary is emitted once as a corner,
        // not again as a crossing. The crossing goes out before the current point to keep the
        // polygon's order.
        if ((vp < 0 && vc > 0) || (vp > 0 && vc < 0)) {
            const double t = (0 - vp) / (vc - vp);
            emit(prev + (cur - prev) * static_cast<float>(t));
        }
        if (vc >= 0)
            emit(cur);
        prev = cur;
        vp = vc;
    }
    return n_out;
}

int coplanar_triangle_overlap(const GePoint2<float> A[3], const GePoint2<float> B[3], double tolerance, double& area,
                              GePoint2<float> out[MAX_OUTPUT_SIZE])
{
    area = 0;
    auto box = [](const GePoint2<float> T[3], float lo[2], float hi[2]) {
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min({T[0][a], T[1][a], T[2][a]});
            hi[a] = std::max({T[0][a], T[1][a], T[2][a]});
        }
    };
    float aLo[2], aHi[2], bLo[2], bHi[2];
    box(A, aLo, aHi);
    box(B, bLo, bHi);
    const double e = std::max({static_cast<double>(aHi[0] - aLo[0]), static_cast<double>(aHi[1] - aLo[1]),
                               static_cast<double>(bHi[0] - bLo[0]), static_cast<double>(bHi[1] - bLo[1])});
    double m = e * tolerance;
    // Extent 10 with tolerance -0.001 gives -0.01; extent 0.001 would give -1e-6 and is held at
    // -2e-6. A tolerance of zero takes the first branch and moves the planes outward by 2e-6.
    m = tolerance >= 0 ? std::max(2e-6, m) : std::min(-2e-6, m);
    for (int a = 0; a < 2; ++a)
        if (bLo[a] > aHi[a] + m || aLo[a] > bHi[a] + m)
            return 0;
    TriangleClipPlanes planes;
    triangle_clip_planes(planes, B[0], B[1], B[2], m);
    // A step can write two points after reading one, so input and output need separate buffers,
    // swapped after each plane.
    GePoint2<float> buffers[2][MAX_OUTPUT_SIZE];
    int n = 3;
    check(n + N_CLIP_PLANES <= MAX_OUTPUT_SIZE, "n_in + N_CLIP_PLANES <= MAX_OUTPUT_SIZE", 470);
    std::copy(A, A + 3, buffers[0]);
    int from = 0;
    for (int k = 0; k < N_CLIP_PLANES && n >= 2; ++k) {
        n = clip_polygon_by_plane(planes, k, n, buffers[from], buffers[1 - from]);
        from = 1 - from;
    }
    check(n <= 6, "n_out <= 6", 631);
    n = std::min(n, MAX_OUTPUT_SIZE);
    if (n < 3)
        return 0;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        out[i] = buffers[from][i];
    // The fan from out[0] sums twice the signed area, whose sign follows A's winding in the
    // projection.
    for (int i = 1; i + 1 < n; ++i) {
        const GePoint2<float> u = out[i] - out[0], w = out[i + 1] - out[0];
        sum += static_cast<double>(u.x) * w.y - static_cast<double>(u.y) * w.x;
    }
    area = 0.5 * std::fabs(sum);
    return n;
}

} // namespace GeomUtils
