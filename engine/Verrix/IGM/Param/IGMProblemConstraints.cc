// The per-triangle constraint families of IGM::IGMProblem: sector rows around the mapped Fermat point,
// distortion polygons and cone triples on the complex derivatives of the affine map, and the slack rows
// of the L1 direction energy.
#include "Verrix/IGM/Param/IGMProblem.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <iostream>

namespace IGM {

namespace {

using SVec = TAVIS::LinearConstraint::SVectorNC;

// Turns the shape of a reference triangle into rows that are linear in the mapped corner
// coordinates, where corner index i owns the unknowns 2i and 2i + 1. The sector path splits a
// clearly obtuse triangle, finds a Fermat point for each piece and writes six rows around it. The
// distortion and cone paths both start from complex_derivative_rows and limit the anti-holomorphic
// part of the map by its holomorphic part. The slack rows come from the stored direction terms
// instead, and their addresses go into the problem's constraint list.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }
Vec2 quarter(const Vec2& _a) { return Vec2(-_a[1], _a[0]); }
Vec2 turn(const Vec2& _a, double _c, double _s) { return Vec2(_c * _a[0] - _s * _a[1], _s * _a[0] + _c * _a[1]); }

// Smallest vector length that holds both unknowns of the largest corner index: {3, 7, 5} gives 16,
// so index 15 still fits.
int dimension(const std::array<int, 3>& _t) { return 2 * std::max({_t[0], _t[1], _t[2]}) + 2; }

// Adds `_v` to the entry `_i` of `_row`, keeping the entries in increasing index order; a new entry starts
// at zero (as a sparse vector's coeffRef does).
void add_entry(SectorRow& _row, int _i, double _v)
{
    int k = 0;
    while (k < _row.count && _row.index[k] < _i)
        ++k;
    if (k == _row.count || _row.index[k] != _i) {
        // Later entries move up one place, because make_sector_constraints copies the row with
        // insertBack, which needs increasing indices. Corners {7, 2, 5} end up as 4, 5, 10, 11,
        // 14, 15.
        for (int m = _row.count; m > k; --m) {
            _row.index[m] = _row.index[m - 1];
            _row.coefficient[m] = _row.coefficient[m - 1];
        }
        _row.index[k] = _i;
        _row.coefficient[k] = 0.0;
        ++_row.count;
    }
    _row.coefficient[k] += _v;
}

// The six rows of one sub-triangle (C0, C1, C2) whose corners have barycentric rows rho over the corners
// of the whole triangle.
void sub_triangle_rows(const std::array<int, 3>& _tri, const Vec2 _c[3], const Eigen::Vector3d _rho[3], double _sigma,
                       SectorRow _rows[6])
{
    const Vec2 X = IGMProblem::fermat_point(_c[0], _c[1], _c[2]);
    Eigen::Matrix3d m;
    for (int k = 0; k < 3; ++k)
        m.col(k) = Eigen::Vector3d(_c[k][0], _c[k][1], 1.0);
    const Eigen::Vector3d b = m.inverse() * Eigen::Vector3d(X[0], X[1], 1.0);
    // Weights of X over the whole triangle. An affine map preserves them, so the image of X is
    // this mix of the mapped corners and needs no unknowns of its own.
    const Eigen::Vector3d beta = b[0] * _rho[0] + b[1] * _rho[1] + b[2] * _rho[2];
    Vec2 d = _c[0] - X;
    if (d.sqrnorm() > 1e-16)
        d /= d.norm();
    const double c60 = 0.5, s60 = std::sqrt(3.0) / 2, c120 = -0.5, s120 = std::sqrt(3.0) / 2;
    Vec2 h[3];
    // Around the Fermat point of a counterclockwise triangle the corners lie at 0, 120 and 240
    // degrees from d, so these rays at 60, 180 and 300 degrees separate neighbouring corners.
    h[0] = turn(d, c60, s60);
    h[1] = turn(h[0], c120, s120);
    h[2] = turn(h[1], c120, s120);
    const Vec2 q[3] = {quarter(h[0]), quarter(h[1]), quarter(h[2])};
    // Ends as the smallest distance from a corner to the line of a ray beside it. Dividing by it
    // keeps the row values unchanged when the reference and its image are scaled together.
    double kappa = 3.4028234663852886e38;
    for (const double v : {std::fabs((_c[0] - X) | q[0]), std::fabs((_c[1] - X) | q[0]), std::fabs((_c[1] - X) | q[1]),
                           std::fabs((_c[2] - X) | q[1]), std::fabs((_c[2] - X) | q[2]), std::fabs((_c[0] - X) | q[2])})
        kappa = std::min(kappa, v);
    const double eps = kappa * _sigma / std::sqrt(3.0);
    for (int S = 0; S < 3; ++S) {
        // Corner V has to stay between the rays h[S] and h[V]: row 2S tests the side of h[V], row
        // 2S + 1 the side of h[S]. For S = 0 that is corner 1 between 60 and 180 degrees.
        const int V = (S + 1) % 3, W = (S + 2) % 3;
        // Both weight rows sum to one, so delta sums to zero and translating the image does not
        // change the row.
        const Eigen::Vector3d delta = _rho[V] - beta;
        for (int which = 0; which < 2; ++which) {
            const Vec2& qq = which == 0 ? q[V] : q[S];
            const double sign = which == 0 ? -1.0 : 1.0;
            SectorRow& row = _rows[2 * S + which];
            row = SectorRow();
            for (int j = 0; j < 3; ++j) {
                add_entry(row, 2 * _tri[j], sign * delta[j] * qq[0] / kappa);
                add_entry(row, 2 * _tri[j] + 1, sign * delta[j] * qq[1] / kappa);
            }
            // h[W] points away from the sector, so the constant is negative and moves the sector's
            // tip inward by eps. The signed dot product is -sqrt(3)/2, which makes the constant
            // -_sigma / 2 whatever kappa is: 0.1 gives -0.05.
            row.constant = sign * (h[W] | qq) * eps / kappa;
        }
    }
}

// The sub-triangles of the sector rows: the triangle itself, or its halves at the foot Q of the height
// from a corner G whose angle is obtuse enough, with the corners' barycentric rows over the triangle.
struct SectorSplit
{
    // 0 if a side is too short to give a direction, 1 for the unsplit triangle, 2 for the halves;
    // entries from `count` on are not filled.
    int count = 0;
    Vec2 c[2][3];
    Eigen::Vector3d rho[2][3];
};

void split_for_sectors(const std::array<Vec2, 3>& _corners, SectorSplit& _s)
{
    _s.count = 0;
    const Vec2* P = _corners.data();
    const double l01 = (P[1] - P[0]).norm(), l12 = (P[2] - P[1]).norm(), l20 = (P[0] - P[2]).norm();
    if (l01 < 1e-9 || l12 < 1e-9 || l20 < 1e-9)
        return;
    const Vec2 d01 = (P[1] - P[0]) / l01, d12 = (P[2] - P[1]) / l12, d20 = (P[0] - P[2]) / l20;
    // The dot product of consecutive edge directions is minus the cosine of the angle between
    // them, so 0.2 selects angles above about 101.5 degrees. Only one corner can be that wide, so
    // the order of the tests does not matter.
    int G = -1;
    if ((d12 | d01) > 0.2)
        G = 1;
    else if ((d20 | d12) > 0.2)
        G = 2;
    else if ((d20 | d01) > 0.2)
        G = 0;
    const Eigen::Vector3d r[3] = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1)};
    if (G < 0) {
        _s.count = 1;
        for (int k = 0; k < 3; ++k) {
            _s.c[0][k] = P[k];
            _s.rho[0][k] = r[k];
        }
        return;
    }
    const int I = (G + 1) % 3, J = (G + 2) % 3;
    const Vec2 e = (P[J] - P[I]).normalized();
    const double m = e | (P[G] - P[I]);
    const Vec2 Q = P[I] + m * e;
    const double t = m / (P[J] - P[I]).norm();
    Eigen::Vector3d rq = Eigen::Vector3d::Zero();
    rq[I] = 1 - t;
    rq[J] = t;
    _s.count = 2;
    // Both halves keep the orientation of the triangle and have a right angle at Q, so neither has
    // an angle wide enough to trigger the centroid fallback of fermat_point.
    const Vec2 c[2][3] = {{P[G], P[I], Q}, {P[G], Q, P[J]}};
    const Eigen::Vector3d rho[2][3] = {{r[G], r[I], rq}, {r[G], rq, r[J]}};
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 3; ++k) {
            _s.c[s][k] = c[s][k];
            _s.rho[s][k] = rho[s][k];
        }
}

void set_row(TAVIS::LinearConstraint& _row, const SVec& _coefficients, double _constant,
             TAVIS::LinearConstraint::ConstraintType _type)
{
    _row.coefficients() = _coefficients;
    _row.constant() = _constant;
    _row.type() = _type;
}

// Encodes _factor * expression - _margin >= 0. The margin is not scaled: with factor 10 and margin
// 0.01 the expression itself has to reach 0.001.
TAVIS::LinearConstraint polygon_row(const SVec& _expression, double _factor, double _margin)
{
    return TAVIS::LinearConstraint(SVec(_factor * _expression), -_margin, TAVIS::LinearConstraint::GREATER_EQUAL);
}

} // namespace

// Intersects two lines, each from a corner to the apex of an equilateral triangle erected on the
// opposite side. The corners must be counterclockwise, since only then does rot send the apexes
// outward.
Vec2 IGMProblem::fermat_point(const Vec2& _c0, const Vec2& _c1, const Vec2& _c2)
{
    const Vec2 centroid = (_c0 + _c1 + _c2) / 3.0;
    const Vec2 a = _c1 - _c0, b = _c2 - _c1, c = _c0 - _c2;
    // True once an angle exceeds about 119.3 degrees. From 120 degrees on the intersection is no
    // longer inside the triangle, so the centroid takes over shortly before.
    if ((b | a) > 0.49 * b.norm() * a.norm() || (b | c) > 0.49 * b.norm() * c.norm() ||
        (a | c) > 0.49 * c.norm() * a.norm())
        return centroid;
    auto rot = [](const Vec2& _v) { return Vec2(_v[1], -_v[0]); };
    const Vec2 y1 = _c0 + a / 2 + (std::sqrt(3.0) / 2) * rot(a);
    const Vec2 y2 = _c1 + b / 2 + (std::sqrt(3.0) / 2) * rot(b);
    // Cross product of the two line directions; near zero they have no stable intersection to
    // divide for.
    const double B = cross(_c2 - y1, y2 - _c0);
    if (std::fabs(B) > 1e-9)
        return y1 + (cross(y2 - y1, y2 - _c0) / B) * (_c2 - y1);
    return centroid;
}

// Gives the exclusive upper limit of `_sub` in sector_rows, which repeats the same split and so
// agrees for equal corners.
int IGMProblem::sector_sub_triangles(const std::array<Vec2, 3>& _corners)
{
    SectorSplit split;
    split_for_sectors(_corners, split);
    return split.count;
}

void IGMProblem::sector_rows(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners, int _sub,
                             double _scale, SectorRow _rows[6])
{
    SectorSplit split;
    split_for_sectors(_corners, split);
    // A triangle with a side that is too short has count 0, so every `_sub` throws here, while
    // make_sector_constraints just leaves its list empty.
    if (_sub < 0 || _sub >= split.count) {
        std::cerr << "IGMProblem: a triangle has no sector sub-triangle " << _sub << "\n";
        throw Error(1);
    }
    sub_triangle_rows(_triangle, split.c[_sub], split.rho[_sub], _scale, _rows);
}

void IGMProblem::make_sector_constraints(std::vector<LinearConstraint>& _rows, const std::array<int, 3>& _triangle,
                                         const std::array<Vec2, 3>& _corners, double _scale)
{
    Progress::checkpoint();
    _rows.clear();
    SectorSplit split;
    split_for_sectors(_corners, split);
    if (split.count == 0)
        return;
    _rows.reserve(6 * std::size_t(split.count)); // one triangle's rows stay for the problem's life: no spare capacity
    const int n = dimension(_triangle);
    for (int s = 0; s < split.count; ++s) {
        Progress::checkpoint();
        SectorRow rows[6];
        sub_triangle_rows(_triangle, split.c[s], split.rho[s], _scale, rows);
        for (const SectorRow& r : rows) {
            SVec row(n);
            row.reserve(r.count);
            for (int k = 0; k < r.count; ++k)
                row.insertBack(r.index[k]) = r.coefficient[k];
            _rows.emplace_back(row, r.constant, TAVIS::LinearConstraint::GREATER_EQUAL);
        }
    }
}

// Writes the map as f(z) = fz * z + fzbar * conj(z) + c. The three corner images fix these numbers
// through the inverse of m, so Re fz, Re fzbar and Im fzbar, in this order, become rows over the
// unknowns. For corners 0, 1 and i the first row is (u1 - u0 + v2 - v0) / 2, which is 1 for the
// identity.
void IGMProblem::complex_derivative_rows(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners,
                                         int _n, LinearConstraint::SVectorNC _rows[3])
{
    using C = std::complex<double>;
    Eigen::Matrix3cd m;
    for (int k = 0; k < 3; ++k) {
        const C z(_corners[k][0], _corners[k][1]);
        m(0, k) = z;
        m(1, k) = std::conj(z);
        m(2, k) = 1.0;
    }
    const C det = m.determinant();
    // The negated comparison also catches a NaN determinant.
    if (!(std::abs(det) > 0.0) || !std::isfinite(std::abs(det))) {
        std::cerr << "IGMProblem: a degenerate reference triangle has no complex derivatives\n";
        throw Error(1);
    }
    const Eigen::Matrix3cd inv = m.inverse();
    for (int r = 0; r < 3; ++r)
        _rows[r] = SVec(_n);
    for (int k = 0; k < 3; ++k) {
        const C a = inv(k, 0), b = inv(k, 1);
        const int u = 2 * _triangle[k], v = u + 1;
        _rows[0].coeffRef(u) += a.real();
        _rows[0].coeffRef(v) -= a.imag();
        _rows[1].coeffRef(u) += b.real();
        _rows[1].coeffRef(v) -= b.imag();
        _rows[2].coeffRef(u) += b.imag();
        _rows[2].coeffRef(v) += b.real();
    }
}

void IGMProblem::make_distortion_constraints(DistortionConstraints& _set, int _variant,
                                             const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners,
                                             double _bound, double _factor, double _margin)
{
    Progress::checkpoint();
    _set.polygon.clear();
    SVec L[3];
    complex_derivative_rows(_triangle, _corners, dimension(_triangle), L);
    // |fzbar| <= k |fz| keeps the ratio of the singular values within the bound: a bound of 3
    // gives k = 0.5, and (1 + 0.5) / (1 - 0.5) is 3 again. A bound below 1 gives k = 1, which only
    // limits orientation. The rows use Re fz, which never exceeds |fz|, so they are stricter than
    // the disc condition.
    const double k = _bound >= 1.0 ? (_bound - 1.0) / (_bound + 1.0) : 1.0;
    auto add = [&](const SVec& _e) { _set.polygon.push_back(polygon_row(_e, _factor, _margin)); };
    if (_variant == 0) {
        // Square inscribed in the disc of radius k * Re fz: each part of fzbar is limited to k /
        // sqrt(2), so its corners touch the circle.
        const double c = k / std::sqrt(2.0);
        add(c * L[0] - L[1]);
        add(c * L[0] + L[1]);
        add(c * L[0] - L[2]);
        add(c * L[0] + L[2]);
    } else if (_variant == 1) {
        // The four sign choices together say |Re fzbar| + |Im fzbar| <= k * Re fz, a square
        // standing on its corner.
        add(k * L[0] - L[1] - L[2]);
        add(k * L[0] - L[1] + L[2]);
        add(k * L[0] + L[1] - L[2]);
        add(k * L[0] + L[1] + L[2]);
    } else {
        // Tangent of 22.5 degrees, which makes the eight rows a regular octagon with its corners
        // on the circle, closer to the disc than either square.
        const double a = std::sqrt(2.0) - 1.0;
        add(k * L[0] - L[1] - a * L[2]);
        add(k * L[0] - L[1] + a * L[2]);
        add(k * L[0] + L[1] - a * L[2]);
        add(k * L[0] + L[1] + a * L[2]);
        add(k * L[0] - L[2] - a * L[1]);
        add(k * L[0] - L[2] + a * L[1]);
        add(k * L[0] + L[2] - a * L[1]);
        add(k * L[0] + L[2] + a * L[1]);
    }
    LinearConstraint* single[3] = {&_set.re_fz, &_set.re_fzbar, &_set.im_fzbar};
    for (int r = 0; r < 3; ++r)
        set_row(*single[r], L[r], 0.0, LinearConstraint::GREATER_EQUAL);
    _set.bound = _bound;
}

void IGMProblem::make_cone_triple(ConeTriple& _triple, const std::array<Vec2, 3>& _corners,
                                  const std::array<int, 3>& _triangle, int _cone, int _n, double _bound, double _factor,
                                  double _margin)
{
    const double k = _bound >= 1.0 ? (_bound - 1.0) / (_bound + 1.0) : 1.0;
    // The unknown `_cone` stands in for Re fz: the equality below sets it to Re fz - _margin /
    // _factor, and this bound keeps it at or above _margin. `_n` must therefore cover `_cone` as
    // well as the corner unknowns.
    _triple.bound = BoundConstraint(_cone, _margin, _n, BoundConstraint::GREATER_EQUAL);
    SVec L[3];
    complex_derivative_rows(_triangle, _corners, _n, L);
    SVec linear = _factor * L[0];
    linear.coeffRef(_cone) -= _factor;
    set_row(_triple.linear, linear, -_margin, LinearConstraint::EQUAL);
    TAVIS::ConeConstraint& cone = _triple.cone;
    cone.resize(_n);
    cone.coefficients().clear();
    cone.c() = k * k;
    cone.index() = _cone;
    // Sums the outer products of the Re fzbar and Im fzbar rows, so the quadratic form equals
    // |fzbar|^2, to be compared with k^2 times the squared cone unknown. Both (i, j) and (j, i)
    // are stored, and the earlier clear() lets += start from zero on a refill.
    for (int r = 1; r < 3; ++r)
        for (SVec::InnerIterator a(L[r]); a; ++a)
            for (SVec::InnerIterator b(L[r]); b; ++b)
                cone.coefficients()(int(a.index()), int(b.index())) += a.value() * b.value();
}

void IGMProblem::build_slack_constraints()
{
    slack_constraints.clear();
    slack_constraints.reserve(8 * triangles.size());
    const int n = n_unknowns;
    for (std::size_t t = 0; t < triangles.size() && 2 * t + 1 < direction_terms.size(); ++t)
        for (int c = 0; c < 2; ++c) {
            const DirectionTerm& term = direction_terms[2 * t + c];
            // Each triangle owns four slacks, two per coordinate: triangle 3 with c = 1 uses
            // slack_start + 14 and slack_start + 15.
            const int s = slack_start + 4 * int(t) + 2 * c, s2 = s + 1;
            const double w = term.area_weight, a = term.alpha, tau = term.inverse_target;
            for (int row = 0; row < 4; ++row) {
                const int comp = row < 2 ? 0 : 1;
                const double sign = row % 2 == 0 ? 1.0 : -1.0;
                // The rows with opposite signs force a slack to be at least the absolute value of
                // its weighted residual. value_slack sums the slacks, so minimising pulls each
                // down to that value.
                const double f = sign * w * (comp == 0 ? a : 1 - a);
                SVec r(n);
                r.coeffRef(comp == 0 ? s : s2) += 1.0;
                for (int k = 0; k < 3; ++k)
                    r.coeffRef(2 * triangles[t][k] + c) += f * term.g[k][comp];
                slack_constraints.emplace_back(r, comp == 0 ? -sign * w * a * tau : 0.0,
                                               LinearConstraint::GREATER_EQUAL);
            }
        }
    // Addresses are taken only after the vector is full, since growth would move the rows. It must
    // not be resized while `constraints` holds these pointers.
    for (auto& r : slack_constraints)
        constraints.push_back(&r);
}

} // namespace IGM
