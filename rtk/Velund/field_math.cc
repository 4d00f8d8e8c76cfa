/*
 * Matches the directions and lattice points of two neighbouring vertices, and rounds, turns and
 * carries vectors in tangent planes. A direction match compares an axis and its in-plane
 * perpendicular from each side by absolute dot product. A position match finds a point shared by
 * both tangent planes, then compares the four cell corners around it on each side, as points or as
 * integer indices. No state is kept between calls; unit normals, unit axes lying in the tangent
 * plane and inverses equal to the reciprocal spacings are taken as given.
 */
#include "Velund/field_math.hh"

#include <cmath>
#include <limits>

namespace velcore {

std::pair<Vector3d, Vector3d> orientation_match_4(const Vector3d& q0, const Vector3d& n0, const Vector3d& q1,
                                                  const Vector3d& n1)
{
    return orientation_match_4_with_tangents(q0, n0.cross(q0), q1, n1.cross(q1));
}

std::pair<Vector3d, Vector3d> orientation_match_4_with_tangents(const Vector3d& q0, const Vector3d& t0,
                                                                const Vector3d& q1, const Vector3d& t1)
{
    const Vector3d a[2] = {q0, t0};
    const Vector3d b[2] = {q1, t1};
    // Minus infinity lets the first pair in. The margin used below then settles near ties by loop
    // order: for two aligned crosses both q0.q1 and t0.t1 are 1 up to rounding, and without it
    // noise could pick either pair.
    double best = -std::numeric_limits<double>::infinity();
    int bi = 0, bj = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double v = std::abs(a[i].dot(b[j]));
            if (v > best + 1e-6) {
                best = v;
                bi = i;
                bj = j;
            }
        }
    const double s = a[bi].dot(b[bj]) < 0 ? -1.0 : 1.0;
    return {a[bi], b[bj] * s};
}

std::pair<int, int> orientation_match_index_4(const Vector3d& qa, const Vector3d& na, const Vector3d& qb,
                                              const Vector3d& nb)
{
    const Vector3d a[2] = {qa, na.cross(qa)};
    const Vector3d b[2] = {qb, nb.cross(qb)};
    double best = -1.0;
    int bi = 0, bj = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double v = std::abs(a[i].dot(b[j]));
            if (v > best) {
                best = v;
                bi = i;
                bj = j;
            }
        }
    // Two more quarter turns negate b[bj] and make the dot positive. With equal normals and qb =
    // -qa, pair (0, 0) has dot -1, so the result is (0, 2).
    if (a[bi].dot(b[bj]) < 0)
        bj += 2;
    return {bi, bj};
}

// Moves the midpoint along n0 and n1 by the amounts that solve both plane equations together. For
// p0 = (0,0,0), n0 = (0,0,1), p1 = (1,0,-1), n1 = (1,0,0): c = 0, g = h = -1, m0 and m1 are about
// -2, and (0.5,0,-0.5) moves to about (1,0,0), which lies in both planes.
Vector3d tangent_middle_point(const Vector3d& p0, const Vector3d& n0, const Vector3d& p1, const Vector3d& n1)
{
    // Parallel normals make 1 - c * c zero; this keeps k finite. For equal normals m0 = -m1, so
    // the corrections cancel and the midpoint remains.
    const double regulariser = static_cast<double>(0.0001f);
    const double c = n0.dot(n1);
    const double g = n0.dot(p1 - p0);
    const double h = n1.dot(p0 - p1);
    const double k = 1.0 / (1.0 - c * c + regulariser);
    const double m0 = 2.0 * (g - h * c) * k;
    const double m1 = 2.0 * (h - g * c) * k;
    return (p0 + p1) * 0.5 - (m0 * n0 + m1 * n1) * 0.25;
}

namespace {

// lattice_floor with the lattice's second axis t = n x q given.
Vector3d lattice_floor_in_frame(const Vector3d& o, const Vector3d& q, const Vector3d& t, const Vector3d& p, double sx,
                                double sy, double ix, double iy)
{
    const Vector3d d = p - o;
    // Flooring also holds for negative offsets: with spacing 0.5 and inverse 2, -0.3 gives
    // floor(-0.6) = -1 and a corner at -0.5.
    const double a = std::floor(q.dot(d) * ix);
    const double b = std::floor(t.dot(d) * iy);
    return o + q * (a * sx) + t * (b * sy);
}

} // namespace

Vector3d lattice_floor(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p, double sx,
                       double sy, double ix, double iy)
{
    return lattice_floor_in_frame(o, q, n.cross(q), p, sx, sy, ix, iy);
}

std::pair<Vector3d, Vector3d> position_match_4(const Vector3d& p0, const Vector3d& n0, const Vector3d& q0,
                                               const Vector3d& o0, const Vector3d& p1, const Vector3d& n1,
                                               const Vector3d& q1, const Vector3d& o1, double sx0, double sy0,
                                               double ix0, double iy0, double sx1, double sy1, double ix1,
                                               double iy1)
{
    return position_match_4_at(tangent_middle_point(p0, n0, p1, n1), q0, n0.cross(q0), o0, q1, n1.cross(q1), o1, sx0,
                               sy0, ix0, iy0, sx1, sy1, ix1, iy1);
}

std::pair<Vector3d, Vector3d> position_match_4_at(const Vector3d& m, const Vector3d& q0, const Vector3d& t0,
                                                  const Vector3d& o0, const Vector3d& q1, const Vector3d& t1,
                                                  const Vector3d& o1, double sx0, double sy0, double ix0, double iy0,
                                                  double sx1, double sy1, double ix1, double iy1)
{
    const Vector3d b0 = lattice_floor_in_frame(o0, q0, t0, m, sx0, sy0, ix0, iy0);
    const Vector3d b1 = lattice_floor_in_frame(o1, q1, t1, m, sx1, sy1, ix1, iy1);
    // The four lattice corners around m on each side, computed once instead of once per pairing.
    Vector3d us[4], ws[4];
    // Bit 0 of i steps along the first axis, bit 1 along the second.
    for (int i = 0; i < 4; ++i) {
        us[i] = b0 + (i & 1) * sx0 * q0 + ((i >> 1) & 1) * sy0 * t0;
        ws[i] = b1 + (i & 1) * sx1 * q1 + ((i >> 1) & 1) * sy1 * t1;
    }
    double best = std::numeric_limits<double>::infinity();
    int bi = -1, bj = -1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double d = (us[i] - ws[j]).squaredNorm();
            if (d < best) {
                best = d;
                bi = i;
                bj = j;
            }
        }
    // Reached when no distance compares below infinity, as with NaN input; the floor corners are
    // returned instead of indexing with -1.
    if (bi < 0)
        return {b0, b1};
    return {us[bi], ws[bj]};
}

Vector3d lattice_round(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p, double sx,
                       double sy, double ix, double iy)
{
    // As q and t are perpendicular, rounding each coordinate separately gives the nearest lattice
    // point.
    const Vector3d t = n.cross(q);
    const Vector3d d = p - o;
    const double a = std::round(q.dot(d) * ix);
    const double b = std::round(t.dot(d) * iy);
    return o + q * (a * sx) + t * (b * sy);
}

// Unlike in rotate_int_quarter_turns, k is not reduced and must be 0 to 3, the range
// orientation_match_index_4 returns.
Vector3d rotate_quarter_turns(const Vector3d& q, const Vector3d& n, int k)
{
    const Vector3d r = (k % 2 != 0) ? Vector3d(n.cross(q)) : q;
    return k >= 2 ? Vector3d(-r) : r;
}

Vector2i rotate_int_quarter_turns(const Vector2i& v, int k)
{
    // The remainder of a negative k is negative or zero, hence the added 4: k = -1 becomes 3 and
    // turns (1, 2) into (2, -1).
    k = ((k % 4) + 4) % 4;
    Vector2i r = (k % 2 != 0) ? Vector2i(-v.y(), v.x()) : v;
    if (k >= 2)
        r = -r;
    return r;
}

Vector2i floor_lattice_index(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p,
                             double inv_sx, double inv_sy)
{
    const Vector3d d = p - o;
    return Vector2i(static_cast<int>(std::floor(q.dot(d) * inv_sx)),
                    static_cast<int>(std::floor(n.cross(q).dot(d) * inv_sy)));
}

std::pair<Vector2i, Vector2i> match_lattice_indices(const Vector3d& pa, const Vector3d& na, const Vector3d& qa,
                                                    const Vector3d& oa, const Vector3d& pb, const Vector3d& nb,
                                                    const Vector3d& qb, const Vector3d& ob, double sxa,
                                                    double sya, double inv_sxa, double inv_sya, double sxb,
                                                    double syb, double inv_sxb, double inv_syb, double* error)
{
    const Vector3d m = tangent_middle_point(pa, na, pb, nb);
    const Vector2i ca = floor_lattice_index(oa, qa, na, m, inv_sxa, inv_sya);
    const Vector2i cb = floor_lattice_index(ob, qb, nb, m, inv_sxb, inv_syb);
    const Vector3d ta = na.cross(qa), tb = nb.cross(qb);
    double best = std::numeric_limits<double>::infinity();
    // These stay the result if no distance compares below infinity; *error is then infinity.
    Vector2i ra = ca, rb = cb;
    for (int i = 0; i < 4; ++i) {
        const Vector2i ia(ca.x() + (i & 1), ca.y() + (i >> 1));
        const Vector3d pa_i = oa + qa * (sxa * ia.x()) + ta * (sya * ia.y());
        for (int j = 0; j < 4; ++j) {
            const Vector2i ib(cb.x() + (j & 1), cb.y() + (j >> 1));
            const Vector3d pb_j = ob + qb * (sxb * ib.x()) + tb * (syb * ib.y());
            const double d = (pa_i - pb_j).squaredNorm();
            if (d < best) {
                best = d;
                ra = ia;
                rb = ib;
            }
        }
    }
    if (error)
        *error = best;
    return {ra, rb};
}

Vector3d turn_into_plane(const Vector3d& q, const Vector3d& n_from, const Vector3d& n_to)
{
    // Near-parallel normals would make the divisor a.dot(a) below almost zero. Normals within
    // about 0.8 degrees therefore leave q unchanged, and nearly opposite ones negate it.
    const double limit = static_cast<double>(0.9999f);
    const double c = n_from.dot(n_to);
    if (c >= limit)
        return q;
    if (c < -limit)
        return -q;
    const Vector3d a = n_from.cross(n_to);
    return c * q + a.cross(q) + a * (a.dot(q) * (1.0 - c) / a.dot(a));
}

Vector3d nearest_cross_direction(const Vector3d& n, const Vector3d& q, const Vector3d& r)
{
    const Vector3d t = n.cross(q);
    const double s = q.dot(r);
    const double u = t.dot(r);
    // Equal magnitudes go to the n x q branch, where u = 0 yields -t.
    if (std::abs(s) > std::abs(u))
        return s > 0 ? q : Vector3d(-q);
    return u > 0 ? t : Vector3d(-t);
}

double fast_acos(double x)
{
    const double a = std::abs(x);
    const double c0 = static_cast<double>(-0.018729299306869507f);
    const double c1 = static_cast<double>(0.07426100224256516f);
    const double c2 = static_cast<double>(-0.2121143937110901f);
    const double c3 = static_cast<double>(1.5707287788391113f);
    // The polynomial covers |x|, and acos(-x) = pi - acos(x) gives the negative half. The root
    // makes x = 1 return exactly 0, while |x| > 1 gives NaN, so callers must clamp rounding
    // overshoot first.
    const double r = std::sqrt(1.0 - a) * (((c0 * a + c1) * a + c2) * a + c3);
    return x >= 0 ? r : 3.141592653589793 - r;
}

} // namespace velcore
