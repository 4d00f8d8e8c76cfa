/*
 * Geometric queries on points, lines, segments, triangles and polygons, with the small equation
 * solvers they rest on. Inputs are mostly float, and many routines widen them to double before
 * subtracting or summing, to keep digits that float would lose. Closest-point queries report
 * parameters along with, or instead of, a distance, and several distances are returned squared.
 * The 2x2 solver drives both the segment-to-segment query and the barycentric transfer, which read
 * its return code to treat parallel or collapsed input separately. The routines keep no state
 * between calls, and degenerate input generally ends in a zero vector, a corner or a return code.
 */
#include "Foundation/Geometry/geom_utils.hh"

#include "Foundation/Math/matrix.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace GeomUtils {

namespace {

// FLT_MAX held as a double, so that quotients can be checked against the float range while still
// in double.
const double kFltMax = 3.4028234663852886e38;

// Widening is exact, so differences taken after it are rounded in double, not in float.
GePoint3<double> to_d(const GePoint3<float>& p) { return {double(p.x), double(p.y), double(p.z)}; }

// num / den lies strictly inside (-FLT_MAX, FLT_MAX), decided before dividing.
bool quotient_in_range(double num, double den)
{
    // Comparing num with limit * den avoids a division that could overflow. A negative den
    // reverses the inequalities, hence the second branch; a zero or NaN den reaches the final
    // false.
    if (den > 0)
        return num < kFltMax * den && num > -kFltMax * den;
    if (den < 0)
        return num > kFltMax * den && num < -kFltMax * den;
    return false;
}

// The clamped barycentric rule set shared by the closest-point variants.
void triangle_rules(double A, double B, double C, double D, double E, double& s, double& t)
{
    // With u = b - a, v = c - a and w = p - a, the arguments are A = u.u, B = u.v, C = v.v, D =
    // u.w, E = v.w. The result is the closest point a + s * u + t * v. Corners are tried first,
    // then edges ab and ac, then bc, then the inside; later branches rely on the earlier ones
    // having returned. This one is corner a: p lies behind it along both edges.
    if (D <= 0 && E <= 0) {
        s = 0;
        t = 0;
        return;
    }
    // G is (p - b).(c - b), expanded in the five products: how far p reaches from b towards c. G
    // <= 0 together with D >= A puts p beyond corner b.
    const double G = E - D + A - B;
    if (D >= A && G <= 0) {
        s = 1;
        t = 0;
        return;
    }
    // L is the squared length of bc; the max removes a small negative value left by rounding.
    const double L = std::max(0.0, C - 2 * B + A);
    if (G >= L && E >= C) {
        s = 0;
        t = 1;
        return;
    }
    // K / Det would be the unclamped t, so K <= 0 puts p on the outer side of edge ab. A > D > 0
    // then places its foot inside the edge and makes the division valid.
    const double K = A * E - B * D;
    if (K <= 0 && D > 0 && A > D) {
        s = D / A;
        t = 0;
        return;
    }
    const double M = C * D - B * E;
    if (M <= 0 && E > 0 && C > E) {
        s = 0;
        t = E / C;
        return;
    }
    // M + K >= Det means s + t >= 1, so p is past edge bc and G / L gives its place on it. For a =
    // (0, 0), b = (1, 0), c = (0, 1), p = (1, 1): M = K = Det = 1, G = 1, L = 2, so s = t = 0.5.
    const double Det = A * C - B * B;
    if (M + K >= Det) {
        if (G <= 0) {
            s = 1;
            t = 0;
        } else if (G >= L) {
            s = 0;
            t = 1;
        } else {
            t = G / L;
            s = 1 - t;
        }
        return;
    }
    // The divisions run only when the numerator is positive and below its Det bound, which implies
    // Det > 0. Limiting t to 1 - s keeps the point inside the triangle despite rounding.
    s = (M <= 0) ? 0 : (M >= Det ? 1 : M / Det);
    t = (K <= 0) ? 0 : (K >= (1 - s) * Det ? 1 - s : K / Det);
}

} // namespace

// Scales v to unit length in place and returns the former length. A vector whose squared length is
// zero is left as it was and 0 is returned; since the squares are float, that includes tiny ones
// such as (1e-23, 0, 0).
double normalize(GePoint3<float>& v)
{
    const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    const float len = l2 > 0 ? std::sqrt(l2) : l2;
    if (len != 0) {
        v.x /= len;
        v.y /= len;
        v.z /= len;
    }
    return len;
}

double normalize(GePoint3<double>& v)
{
    const double l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    const double len = l2 > 0 ? std::sqrt(l2) : l2;
    if (len != 0) {
        v.x /= len;
        v.y /= len;
        v.z /= len;
    }
    return len;
}

// Builds unit vectors u and w perpendicular to d and to one another. d need not be unit length,
// and the return value is its length, because w = d x u with u a unit vector. For d = (0, 0, 2): u
// = (0, 1, 0), w = (-1, 0, 0), result 2. A zero d gives zero u, w and result. d is read again
// after u is written, so they must be separate objects.
template <class T>
static double orthonormal_basis_t(const GePoint3<T>& d, GePoint3<T>& u, GePoint3<T>& w)
{
    // Crosses d with the z axis when x is its largest component, otherwise with the x axis. Either
    // way u contains the largest component, so it cannot vanish for a nonzero d.
    if (std::abs(d.x) >= std::abs(d.y) && std::abs(d.x) >= std::abs(d.z))
        u = GePoint3<T>(d.y, -d.x, T(0));
    else
        u = GePoint3<T>(T(0), d.z, -d.y);
    normalize(u);
    w = GePoint3<T>(d.y * u.z - d.z * u.y, d.z * u.x - d.x * u.z, d.x * u.y - d.y * u.x);
    return normalize(w);
}

double orthonormal_basis(const GePoint3<float>& d, GePoint3<float>& u, GePoint3<float>& w)
{
    return orthonormal_basis_t(d, u, w);
}
double orthonormal_basis(const GePoint3<double>& d, GePoint3<double>& u, GePoint3<double>& w)
{
    return orthonormal_basis_t(d, u, w);
}

// The normal follows the right-hand rule for the order a, b, c. Corners whose cross product is
// exactly zero give the zero vector, since normalize leaves it alone. The product is finished
// before n is assigned, so n may be one of the corners.
GePoint3<float>& triangle_normal(GePoint3<float>& n, const GePoint3<float>& a, const GePoint3<float>& b,
                                 const GePoint3<float>& c)
{
    n = (b - a).cross(c - a);
    normalize(n);
    return n;
}

GePoint3<double>& triangle_normal(GePoint3<double>& n, const GePoint3<double>& a, const GePoint3<double>& b,
                                  const GePoint3<double>& c)
{
    n = (b - a).cross(c - a);
    normalize(n);
    return n;
}

GePoint3<float> triangle_normal(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c)
{
    GePoint3<float> n;
    return triangle_normal(n, a, b, c);
}

// Half the length of the edge cross product; the result does not depend on winding, and coincident
// corners give 0.
double triangle_area(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c)
{
    const GePoint3<float> n = (b - a).cross(c - a);
    return 0.5 * double(std::sqrt(n.length2()));
}

GePoint3<float>& polygon_normal(GePoint3<float>& n, int count, const GePoint3<float>* p)
{
    // n is cleared before p is read, so it must not refer to one of the polygon's points. This
    // zero vector is also the answer for fewer than three points and for a vanishing area.
    n = GePoint3<float>();
    if (count < 3)
        return n;
    GePoint3<double> sum;
    const GePoint3<double> p0 = to_d(p[0]);
    // Takes the fan around p[0] two triangles at a time: the cross product of a quad's diagonals
    // is twice its area vector. Five points give the quad 0, 1, 2, 3 here, and the odd count adds
    // the triangle 0, 3, 4 below.
    for (int i = 1; i <= (count - 2) / 2; ++i)
        sum += (to_d(p[2 * i]) - p0).cross(to_d(p[2 * i + 1]) - to_d(p[2 * i - 1]));
    if (count % 2 == 1)
        sum += (to_d(p[count - 2]) - p0).cross(to_d(p[count - 1]) - p0);
    const double len = sum.length();
    // The bound is the smallest normal float; at or below it the direction is treated as
    // undefined, which also avoids dividing by zero.
    if (len <= 1.1754943508222875e-38)
        return n;
    n = GePoint3<float>(float(sum.x / len), float(sum.y / len), float(sum.z / len));
    return n;
}

double polygon_area(int count, const GePoint3<float>* p)
{
    // Sums p[i] x p[i + 1] around the loop, the modulo closing it back to p[0]; the parts that
    // depend on the origin cancel. The unit square at the origin sums to 2 and so returns 1. An
    // empty polygon returns 0.
    GePoint3<double> sum;
    for (int i = 0; i < count; ++i) {
        const GePoint3<float> c = p[i].cross(p[(i + 1) % count]);
        sum += to_d(c);
    }
    return 0.5 * sum.length();
}

GePoint3<float>& polygon_centroid(GePoint3<float>& c, int count, const GePoint3<float>* p)
{
    // The mean of the vertices, not weighted by area: the square (0, 0), (2, 0), (2, 2), (0, 2)
    // has centre (1, 1), but an extra vertex at (1, 0) moves it to (1, 0.8).
    if (count <= 0) {
        c = GePoint3<float>();
        return c;
    }
    GePoint3<double> sum;
    for (int i = 0; i < count; ++i)
        sum += to_d(p[i]);
    c = GePoint3<float>(float(sum.x) / float(count), float(sum.y) / float(count), float(sum.z) / float(count));
    return c;
}

void bounding_box(int count, const GePoint3<float>* p, GePoint3<float>& min, GePoint3<float>& max)
{
    RTK_CHECK(count > 0, "n > 0");
    // Without points there is no p[0] to start from, so min and max are left untouched.
    if (count <= 0)
        return;
    min = max = p[0];
    for (int i = 1; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[i][k]);
            max[k] = std::max(max[k], p[i][k]);
        }
}

double point_box_distance2(const GePoint3<float>& p, const GePoint3<float>& min, const GePoint3<float>& max)
{
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        // An axis on which p lies within the box contributes no gap, so inner points return 0. For
        // the box from 0 to 1 and p = (3, 0, 5) the gaps are 2, 0, 4 and the result is 20. Needs
        // min <= max on the three axes.
        float gap = 0;
        if (p[k] < min[k])
            gap = min[k] - p[k];
        else if (p[k] > max[k])
            gap = p[k] - max[k];
        sum += double(gap) * double(gap);
    }
    return sum;
}

double min_angle_cos2(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c)
{
    // Squared cosine of the smallest angle, which faces the shortest edge. By the law of cosines w
    // is the sum of the two other squared lengths minus the shortest, and w * w / v is the squared
    // cosine without a square root. An equilateral triangle gives 0.25; thinner ones come closer
    // to 1.
    const double l0 = double((b - a).length2());
    const double l1 = double((c - b).length2());
    const double l2 = double((a - c).length2());
    double w, v;
    if (l0 <= l1 && l0 <= l2) {
        w = l1 + l2 - l0;
        v = 4 * l1 * l2;
    } else if (l1 <= l2) {
        w = l0 + l2 - l1;
        v = 4 * l0 * l2;
    } else {
        w = l0 + l1 - l2;
        v = 4 * l0 * l1;
    }
    // Collapsed triangles, including those with v = 0, end here as angle zero, so the division
    // below has a positive divisor.
    if (w * w >= v)
        return 1.0;
    return w * w / v;
}

double point_line_distance(const GePoint3<float>& p, const GePoint3<float>& o, const GePoint3<float>& dir)
{
    const GePoint3<double> w = to_d(p) - to_d(o);
    const double dd = double(dir.length2());
    const GePoint3<double> dd3 = to_d(dir);
    const double dw = dd3.dot(w);
    // |w|^2 * |dir|^2 - (dir.w)^2 is the squared length of dir x w, so dividing by |dir|^2 gives
    // the squared distance and dir need not be unit length. The test for q > 0 absorbs negative
    // rounding, and makes a zero dir return 0.
    double q = w.length2() * dd - dw * dw;
    q = q > 0 ? q / dd : 0;
    return std::sqrt(q);
}

// Same formula as point_line_distance, but in double throughout and without the square root: the
// result is squared.
double point_line_distance2(const GePoint3<double>& p, const GePoint3<double>& o, const GePoint3<double>& dir)
{
    const GePoint3<double> w = p - o;
    const double dd = dir.length2();
    const double dw = dir.dot(w);
    const double q = w.length2() * dd - dw * dw;
    return q > 0 ? q / dd : 0;
}

// Returns the squared distance and puts the position of the closest point, from 0 at a to 1 at b,
// in t.
double closest_point_on_segment(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                                double& t)
{
    const GePoint3<float> e = b - a;
    const double k = double((p - a).dot(e));
    const double len2 = double(e.length2());
    // A zero-length segment has k = 0 and returns here with t = 0, so the division further down
    // sees len2 > k > 0.
    if (k <= 0) {
        t = 0;
        return double((a - p).length2());
    }
    if (k >= len2) {
        t = 1;
        return double((b - p).length2());
    }
    t = k / len2;
    const float wa = float(1 - t), wb = float(t);
    const GePoint3<float> q = a * wa + b * wb;
    return double((q - p).length2());
}

// Like closest_point_on_segment, but works in double and hands back the point, not its parameter.
double point_segment_distance2(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                               GePoint3<float>& q)
{
    const GePoint3<double> pd = to_d(p), ad = to_d(a), bd = to_d(b);
    const GePoint3<double> e = bd - ad;
    const double k = (pd - ad).dot(e);
    const double len2 = e.length2();
    if (k <= 0) {
        q = a;
        return (ad - pd).length2();
    }
    if (k >= len2) {
        q = b;
        return (bd - pd).length2();
    }
    const double t = k / len2;
    const GePoint3<double> qd = ad * (1 - t) + bd * t;
    q = GePoint3<float>(float(qd.x), float(qd.y), float(qd.z));
    // Measured to the rounded q, so the distance agrees with the point the caller receives.
    return double((q - p).length2());
}

namespace {
double segment_points_distance2(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& q0,
                                const GePoint3<float>& q1, double s, double t)
{
    const GePoint3<float> a = p0 * float(1 - s) + p1 * float(s);
    const GePoint3<float> b = q0 * float(1 - t) + q1 * float(t);
    return (to_d(a) - to_d(b)).length2();
}
} // namespace

double segment_segment_distance2(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& q0,
                                 const GePoint3<float>& q1, double& s, double& t)
{
    // Setting both derivatives of |r + s * d1 - t * d2|^2 to zero gives the 2x2 system below. A
    // unique solution inside the unit square of (s, t) is the minimum.
    const GePoint3<double> d1 = to_d(p1 - p0), d2 = to_d(q1 - q0), r = to_d(p0 - q0);
    double out[3] = {0, 0, 0};
    const int kind = solve_linear_2x2(d1.length2(), -d1.dot(d2), -d1.dot(r), -d1.dot(d2), d2.length2(), d2.dot(r), out);
    if (kind == 0 && out[0] >= 0 && out[0] <= 1 && out[1] >= 0 && out[1] <= 1) {
        s = std::clamp(out[0], 0.0, 1.0);
        t = std::clamp(out[1], 0.0, 1.0);
        return segment_points_distance2(p0, p1, q0, q1, s, t);
    }
    // Otherwise the squared distance, being convex, has its minimum on the border of that square,
    // where one parameter is 0 or 1. Those four sides are the four endpoint-to-segment queries.
    // best is a copy of one of them, so the equality tests are exact, and ties go to the earliest.
    double tW, tX, sY, sZ;
    const double W = closest_point_on_segment(p0, q0, q1, tW);
    const double X = closest_point_on_segment(p1, q0, q1, tX);
    const double Y = closest_point_on_segment(q0, p0, p1, sY);
    const double Z = closest_point_on_segment(q1, p0, p1, sZ);
    const double best = std::min({W, X, Y, Z});
    if (W == best) {
        s = 0;
        t = tW;
    } else if (X == best) {
        s = 1;
        t = tX;
    } else if (Y == best) {
        s = sY;
        t = 0;
    } else {
        s = sZ;
        t = 1;
    }
    double result = best;
    // For parallel segments the solver returns a line of equally good (s, t) pairs. Its crossings
    // with the border of the unit square are averaged, which gives the middle of the overlap; that
    // pair is taken only if it is strictly closer than the endpoints.
    if (kind == 1) {
        auto f = [&](double x, double y) { return out[0] * x + out[1] * y + out[2]; };
        const double cs[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        double sum_s = 0, sum_t = 0;
        int crossings = 0;
        for (int side = 0; side < 4; ++side) {
            const double fa = f(cs[side][0], cs[side][1]);
            const double fb = f(cs[side + 1][0], cs[side + 1][1]);
            // A line through a corner is counted on the side that starts there, not on the one
            // that ends there, so a corner enters the average once. Otherwise u is the zero of f
            // along the side: fa = -1 and fb = 3 give u = 0.25.
            if (fa == 0) {
                sum_s += cs[side][0];
                sum_t += cs[side][1];
                ++crossings;
            } else if ((fa < 0 && fb > 0) || (fa > 0 && fb < 0)) {
                const double u = -fa / (fb - fa);
                sum_s += cs[side][0] + u * (cs[side + 1][0] - cs[side][0]);
                sum_t += cs[side][1] + u * (cs[side + 1][1] - cs[side][1]);
                ++crossings;
            }
        }
        if (crossings > 0) {
            const double cs_s = sum_s / crossings, cs_t = sum_t / crossings;
            const double d2c = segment_points_distance2(p0, p1, q0, q1, cs_s, cs_t);
            if (d2c < result) {
                result = d2c;
                s = cs_s;
                t = cs_t;
            }
        }
    }
    return result;
}

// s weights b and t weights c, so the closest point is a + s * (b - a) + t * (c - a). The three
// overloads feed the same rules; this one widens first.
void closest_point_on_triangle(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c,
                               const GePoint3<float>& p, double& s, double& t)
{
    closest_point_on_triangle(to_d(a), to_d(b), to_d(c), to_d(p), s, t);
}

void closest_point_on_triangle(const GePoint2<double>& a, const GePoint2<double>& b, const GePoint2<double>& c,
                               const GePoint2<double>& p, double& s, double& t)
{
    const GePoint2<double> u = b - a, v = c - a, w = p - a;
    triangle_rules(u.dot(u), u.dot(v), v.dot(v), u.dot(w), v.dot(w), s, t);
}

void closest_point_on_triangle(const GePoint3<double>& a, const GePoint3<double>& b, const GePoint3<double>& c,
                               const GePoint3<double>& p, double& s, double& t)
{
    const GePoint3<double> u = b - a, v = c - a, w = p - a;
    triangle_rules(u.dot(u), u.dot(v), v.dot(v), u.dot(w), v.dot(w), s, t);
}

// Goes through the same regions as triangle_rules, but also builds the point, in float. q is
// computed from the rounded s and t, so that st and q describe the same place.
GePoint3<float>& project_point_to_triangle(GePoint3<float>& q, const GePoint3<float>& a, const GePoint3<float>& b,
                                           const GePoint3<float>& c, const GePoint3<float>& p, float st[2])
{
    const GePoint3<float> u = b - a, v = c - a, w = p - a;
    const double A = u.dot(u), B = u.dot(v), C = v.dot(v), D = u.dot(w), E = v.dot(w);
    auto set = [&](float s, float t, const GePoint3<float>& point) -> GePoint3<float>& {
        st[0] = s;
        st[1] = t;
        q = point;
        return q;
    };
    if (D <= 0 && E <= 0)
        return set(0, 0, a);
    const double G = E - D + A - B;
    if (D >= A && G <= 0)
        return set(1, 0, b);
    const double L = std::max(0.0, C - 2 * B + A);
    if (G >= L && E >= C)
        return set(0, 1, c);
    const double K = A * E - B * D;
    if (K <= 0 && D > 0 && A > D) {
        const float s = float(D / A);
        return set(s, 0, a + u * s);
    }
    const double M = C * D - B * E;
    if (M <= 0 && E > 0 && C > E) {
        const float t = float(E / C);
        return set(0, t, a + v * t);
    }
    const double Det = A * C - B * B;
    if (M + K >= Det) {
        // G is strictly between 0 and L here, so L > 0; a zero-length edge bc only reaches this with
        // G <= 0 or G >= L, which the corner rules above already took.
        const float t = L > 0 ? float(G / L) : 0.0f;
        return set(1 - t, t, b + (c - b) * t);
    }
    // The negated test also catches a NaN determinant; corner a is returned instead of dividing.
    if (!(Det > 0))
        return set(0, 0, a);
    const float s = float(M / Det), t = float(K / Det);
    return set(s, t, a + u * s + v * t);
}

double point_triangle_distance2(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                                const GePoint3<float>& c, GePoint3<float>& q)
{
    float st[2];
    project_point_to_triangle(q, a, b, c, p, st);
    return double((p - q).length2());
}

// Solves a * x + b * y = c and d * x + e * y = f. Returns 0 with x and y in out[0] and out[1], or
// 1 when the rows are close to parallel, with the line out[0] * x + out[1] * y + out[2] = 0. Codes
// 2 and 3 mean that no usable line was found, with a zero or nonzero right side; out then holds no
// solution.
int solve_linear_2x2(double a, double b, double c, double d, double e, double f, double out[3])
{
    const double det = a * e - b * d;
    const double largest = std::max({std::abs(a), std::abs(b), std::abs(d), std::abs(e)});
    if (std::abs(det) > 1e-5 * largest) {
        const double nx = c * e - b * f, ny = a * f - c * d;
        if (quotient_in_range(nx, det) && quotient_in_range(ny, det)) {
            out[0] = nx / det;
            out[1] = ny / det;
            return 0;
        }
    }
    double p, q, r;
    // Rows that point the same way are added and opposed ones subtracted, so they reinforce each
    // other instead of cancelling. (1, 1, 2) and (-1, -1, -2) become (2, 2, 4), that is x + y - 2
    // = 0.
    if (a * d + b * e + c * f >= 0) {
        p = a + d;
        q = b + e;
        r = c + f;
    } else {
        p = a - d;
        q = b - e;
        r = c - f;
    }
    bool ok;
    // Dividing by the larger coefficient makes it 1 and keeps the other within -1 to 1.
    if (std::abs(p) > std::abs(q)) {
        ok = quotient_in_range(q, p) && quotient_in_range(-r, p);
        out[0] = 1;
        if (ok) {
            out[1] = q / p;
            out[2] = -r / p;
        }
    } else {
        ok = quotient_in_range(p, q) && quotient_in_range(-r, q);
        out[1] = 1;
        if (ok) {
            out[0] = p / q;
            out[2] = -r / q;
        }
    }
    if (ok)
        return 1;
    return r == 0 ? 2 : 3;
}

bool root_in_interval(double num, double den, double lo, double hi, double& out, double tol)
{
    // Tests num / den against the widened interval by multiplying, with the inequalities reversed
    // for a negative den; a zero den is refused and out stays untouched. An accepted value is
    // clamped: 2.0001 / 2 with interval 0 to 1 and tol 0.001 yields 1.
    bool accept = false;
    if (den > 0)
        accept = (lo - tol) * den <= num && num <= (hi + tol) * den;
    else if (den < 0)
        accept = (lo - tol) * den >= num && num >= (hi + tol) * den;
    if (!accept)
        return false;
    out = std::clamp(num / den, lo, hi);
    return true;
}

int solve_quadratic_in_interval(double a, double b, double c, double lo, double hi, double roots[2], double tol)
{
    // A constant that is zero within tol holds on the whole interval: the ends go into roots, yet
    // the count returned is still 0.
    if (a == 0 && b == 0) {
        if (std::abs(c) <= tol) {
            roots[0] = lo;
            roots[1] = hi;
        }
        return 0;
    }
    if (a == 0)
        return root_in_interval(-c, b, lo, hi, roots[0], tol) ? 1 : 0;
    // Scaling the largest coefficient to 1 leaves the roots alone and gives tol the same meaning
    // for the discriminant whatever the size of the input. A discriminant between -tol and 0
    // counts as one double root.
    const double scale = 1.0 / std::max({std::abs(a), std::abs(b), std::abs(c)});
    a *= scale;
    b *= scale;
    c *= scale;
    const double disc = b * b - 4 * a * c;
    if (disc < -tol)
        return 0;
    if (disc <= 0)
        return root_in_interval(-b, 2 * a, lo, hi, roots[0], tol) ? 1 : 0;
    const double sq = std::sqrt(disc);
    int count = 0;
    if (root_in_interval(-b - sq, 2 * a, lo, hi, roots[count], tol))
        ++count;
    // Writes at roots[count], so when the first root was rejected this one takes slot 0. A
    // negative a produces the larger root first, hence the swap.
    if (root_in_interval(sq - b, 2 * a, lo, hi, roots[count], tol))
        ++count;
    if (count == 2 && roots[1] < roots[0])
        std::swap(roots[0], roots[1]);
    return count;
}

bool clip_line_segment_to_unit_box(const GePoint2<float>& p0, const GePoint2<float>& p1, double& t0, double& t1)
{
    t0 = 0;
    t1 = 1;
    // A point is inside a side when n.p >= k; the pairs stand for x >= 0, x <= 1, y >= 0, y <= 1.
    const float n[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    const float k[4] = {0, -1, 0, -1};
    const GePoint2<float> dp = p1 - p0;
    for (int side = 0; side < 4; ++side) {
        // Inside needs t * den >= num, so a positive den raises t0 and a negative one lowers t1.
        // From (-1, 0.5) to (3, 0.5) the x sides give t0 = 1 / 4 and t1 = -2 / -4, leaving 0.25 to
        // 0.5. A segment that merely touches the box is a hit.
        const double num = double(k[side] - (n[side][0] * p0.x + n[side][1] * p0.y));
        const double den = double(n[side][0] * dp.x + n[side][1] * dp.y);
        if (den == 0) {
            if (num > 0)
                return false;
        } else if (den > 0) {
            if (num > den * t1) {
                t0 = 0;
                t1 = -1;
                return false;
            }
            if (num > den * t0)
                t0 = num / den;
        } else {
            if (num > den * t0) {
                t0 = 0;
                t1 = -1;
                return false;
            }
            if (num > den * t1)
                t1 = num / den;
        }
    }
    return t1 >= t0;
}

GePoint2<double> transfer_barycentric(const GePoint2<double>& t0, const GePoint2<double>& t1,
                                      const GePoint2<double>& t2, const GePoint2<double>& u0,
                                      const GePoint2<double>& u1, const GePoint2<double>& u2,
                                      const GePoint2<double>& r)
{
    // Finds the weights x and y of r in triangle t0, t1, t2, then applies them to u0, u1, u2. If
    // neither branch below sets them, they stay 0, which stands for u0.
    double out[3] = {0, 0, 0};
    const int kind = solve_linear_2x2(t1.x - t0.x, t2.x - t0.x, r.x - t0.x, t1.y - t0.y, t2.y - t0.y, r.y - t0.y, out);
    double x = 0, y = 0;
    if (kind == 0) {
        x = out[0];
        y = out[1];
    } else if (kind == 1) {
        // A collapsed triangle leaves a line of possible weights. base is where it meets an axis,
        // chosen by the larger coefficient so the divisor is not zero, and dir runs along the
        // line.
        GePoint2<double> base = std::abs(out[0]) > std::abs(out[1]) ? GePoint2<double>(-out[2] / out[0], 0)
                                                                     : GePoint2<double>(0, -out[2] / out[1]);
        const GePoint2<double> dir(out[1], -out[0]);
        double lower = -std::numeric_limits<double>::infinity();
        double upper = std::numeric_limits<double>::infinity();
        const double values[3] = {base.y, base.x, 1 - base.x - base.y};
        const double changes[3] = {dir.y, dir.x, -dir.x - dir.y};
        // The three weights must stay nonnegative along base + m * dir: a growing one bounds m
        // from below, a shrinking one from above. Their changes add up to zero and dir is not
        // zero, so both bounds become finite and their midpoint exists.
        for (int i = 0; i < 3; ++i) {
            const double num = -values[i], den = changes[i];
            if (den > 0)
                lower = std::max(lower, num / den);
            else if (den < 0)
                upper = std::min(upper, num / den);
        }
        if (upper >= lower) {
            const double m = (lower + upper) / 2;
            x = base.x + dir.x * m;
            y = base.y + dir.y * m;
        } else {
            // The bounds contradict each other, so the corner where the line equation has the
            // smallest absolute value is used.
            const double l0 = std::abs(out[2]), l1 = std::abs(out[0] + out[2]), l2 = std::abs(out[1] + out[2]);
            if (l0 <= l1 && l0 <= l2) {
                x = 0;
                y = 0;
            } else if (l1 <= l2) {
                x = 1;
                y = 0;
            } else if (l2 < l1) {
                x = 0;
                y = 1;
            } else {
                RTK_CHECK(false, "false");
            }
        }
    } else {
        RTK_CHECK(false, "false");
    }
    const double tol = verification_tol;
    RTK_CHECK(-tol <= x && x <= 1.0 + tol, "-verification_tol <= x && x <= 1.0 + verification_tol");
    RTK_CHECK(-tol <= y && y <= 1.0 + tol, "-verification_tol <= y && y <= 1.0 + verification_tol");
    RTK_CHECK(-tol <= x + y && x + y <= 1.0 + tol, "-verification_tol <= x+y && x+y <= 1.0 + verification_tol");
    // Removes the overshoot that the checks tolerate. y is limited by the clamped x, so the
    // weights cannot sum to more than 1; the result is treated likewise, being a pair of weights
    // itself.
    const double xc = std::clamp(x, 0.0, 1.0);
    const double yc = std::clamp(y, 0.0, 1.0 - xc);
    const double x_out = u0.x + xc * (u1.x - u0.x) + yc * (u2.x - u0.x);
    const double y_out = u0.y + xc * (u1.y - u0.y) + yc * (u2.y - u0.y);
    RTK_CHECK(-tol <= x_out && x_out <= 1.0 + tol, "-verification_tol <= x_out && x_out <= 1.0 + verification_tol");
    RTK_CHECK(-tol <= y_out && y_out <= 1.0 + tol, "-verification_tol <= y_out && y_out <= 1.0 + verification_tol");
    RTK_CHECK(-tol <= x_out + y_out && x_out + y_out <= 1.0 + tol,
              "-verification_tol <= x_out+y_out && x_out+y_out <= 1.0 + verification_tol");
    const double xr = std::clamp(x_out, 0.0, 1.0);
    return GePoint2<double>(xr, std::clamp(y_out, 0.0, 1.0 - xr));
}

bool fit_plane(int count, const GePoint3<float>* p, GePoint3<float>& normal, double& d, double& residual)
{
    if (count <= 0)
        return false;
    GePoint3<double> sum;
    for (int i = 0; i < count; ++i)
        sum += to_d(p[i]);
    // Coordinates relative to the mean stay small, which preserves digits in the products. The
    // mean is rounded to float, and the fourth component of v lets the fit absorb the remaining
    // offset.
    const GePoint3<float> m(float(sum.x) / float(count), float(sum.y) / float(count), float(sum.z) / float(count));
    double M[16] = {0};
    for (int i = 0; i < count; ++i) {
        const GePoint3<float> diff = p[i] - m;
        const double v[4] = {diff.x, diff.y, diff.z, 1.0};
        for (int r = 0; r < 4; ++r)
            for (int c = r; c < 4; ++c)
                M[r * 4 + c] += v[r] * v[c];
    }
    // The loop above filled the upper half only. M[15] is a sum of ones and so equals count.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < r; ++c)
            M[r * 4 + c] = M[c * 4 + r];
    double x[4];
    if (!RTK::null_vector_4x4(M, x))
        return false;
    GePoint3<float> n{float(x[0]), float(x[1]), float(x[2])};
    const float len = n.length();
    n = n / len;
    // x describes the plane relative to m; subtracting m.n moves it to the original origin, giving
    // n.p + d = 0.
    double dd = x[3] / len - double(m.dot(n));
    GePoint3<float> pn;
    polygon_normal(pn, count, p);
    // Turns the normal to agree with the winding of the points. Negating both parts keeps the same
    // plane; with fewer than three points pn is zero and nothing is flipped.
    if (n.dot(pn) < 0) {
        n = -n;
        dd = -dd;
    }
    double xmx = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            xmx += x[r] * M[r * 4 + c] * x[c];
    normal = n;
    d = dd;
    // The product of x, M and x is the sum of squared plane offsets, scaled by len squared;
    // dividing by that and the count gives the root mean square distance. The max guards the root
    // against a slightly negative rounding result.
    residual = std::sqrt(std::max(0.0, xmx) / (double(len) * double(len) * M[15]));
    return true;
}

} // namespace GeomUtils
