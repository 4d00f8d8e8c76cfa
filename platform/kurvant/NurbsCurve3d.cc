// NURBS curve evaluation: de Boor's recurrence for the basis functions and their derivatives on the
// homogeneous control points, then the quotient rule for the Cartesian derivatives.
#include "kurvant/NurbsCurve3d.h"

#include "Internal.hh"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Stores a weighted spline curve, evaluates it, searches it for the nearest point and moves it to
// and from a stream. Curves with data come from the validating factory, which loading also goes
// through, so the numerical code relies on ordered knots, positive weights and a domain of
// positive length without checking them again. Evaluation folds or keeps the parameter, finds its
// knot span, blends the order control points of that span, then divides by the weight; the closest
// point search repeats that path for its samples and Newton steps. Functions that take a curve
// first test that its sizes agree or that an index is in range, because a newly created curve is
// empty.
struct kurvant_NurbsCurve3d
{
    int order = 0;
    bool periodic = false;
    // Nondecreasing. This is the short form, without the extra outer knot that the textbook vector
    // has at each end: a cubic with 4 points has 6 knots, such as 0 0 0 1 1 1.
    std::vector<double> knots;               // N + order - 2 knots
    // Coordinates are stored already multiplied by the weight in the fourth place, so they can be
    // blended linearly. Weights are kept above 0.
    std::vector<std::array<double, 4>> cvs;  // homogeneous control points
};

namespace {

using Vec4 = std::array<double, 4>;
constexpr int MAX_DERIVATIVE = 2;

int degree_of(const kurvant_NurbsCurve3d& _c) { return _c.order - 1; }
// The domain runs from knot[degree - 1] to knot[N - 1]. For the cubic 0 0 0 1 1 1 with 4 points
// that is knot[2] = 0 to knot[3] = 1. The index is only valid for a curve that is not empty.
double domain_min(const kurvant_NurbsCurve3d& _c) { return _c.knots[degree_of(_c) - 1]; }
double domain_max(const kurvant_NurbsCurve3d& _c) { return _c.knots[_c.cvs.size() - 1]; }

// Index j of the knot span [knot[j], knot[j + 1]) that holds t, in [degree - 1, N - 2], skipping spans of
// zero length; parameters outside the domain take the first or the last span.
int find_span(const kurvant_NurbsCurve3d& _c, double _t)
{
    const int p = degree_of(_c);
    const int n = int(_c.cvs.size());
    const double* k = _c.knots.data();
    // Only knots p to N - 2 are searched, which confines j to [p - 1, N - 2] even for a parameter
    // outside the domain. At the domain's end the search finds no larger knot and yields N - 2, so
    // the end belongs to the last span.
    int j = int(std::upper_bound(k + p, k + n - 1, _t) - k) - 1;
    // Back off from an empty span first, as happens at the domain's end when its knot is repeated
    // inside the searched range. If that reaches the first span and it is empty too, the next loop
    // moves forward; a domain of positive length guarantees a span to stop at.
    while (j > p - 1 && k[j] == k[j + 1])
        --j;
    while (j < n - 2 && k[j] == k[j + 1])
        ++j;
    return j;
}

// Basis functions of the span (knot index j) and their first and second derivatives at t:
// ders[d][r] is the d-th derivative of the basis function of control point j - p + 1 + r.
// The textbook knot vector U has U[i] = knot[i - 1]; its span index is s = j + 1.
void basis_derivatives(const kurvant_NurbsCurve3d& _c, int _j, double _t, std::vector<std::vector<double>>& _ders)
{
    const int p = degree_of(_c);
    const int s = _j + 1;
    auto U = [&](int _i) { return _c.knots[_i - 1]; };

    // One table serves two purposes: ndu[r][j] with r <= j holds basis function r of degree j, and
    // ndu[j][r] with r < j holds the knot difference it was divided by. The derivative pass below
    // needs both.
    std::vector<std::vector<double>> ndu(p + 1, std::vector<double>(p + 1, 0.0));
    std::vector<double> left(p + 1, 0.0), right(p + 1, 0.0);
    ndu[0][0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = _t - U(s + 1 - j);
        right[j] = U(s + j) - _t;
        // Each function of degree j gets a share from two neighbours of degree j - 1; saved
        // carries the second share to the next r. For degree 2, knots 0 0 1 1 and t = 0.25, the
        // columns are 1, then 0.75 0.25, then 0.5625 0.375 0.0625, each summing to 1.
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            ndu[j][r] = right[r + 1] + left[j - r]; // a knot span containing [U[s], U[s+1]]: never 0
            const double temp = ndu[r][j - 1] / ndu[j][r];
            ndu[r][j] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu[j][j] = saved;
    }

    _ders.assign(MAX_DERIVATIVE + 1, std::vector<double>(p + 1, 0.0));
    for (int r = 0; r <= p; ++r)
        _ders[0][r] = ndu[r][p];

    // Derivatives above the degree are zero, so for a straight-segment curve the second derivative
    // row keeps the zeros it was assigned.
    const int top = std::min(MAX_DERIVATIVE, p);
    // Two alternating rows of difference coefficients: row s1 belongs to derivative k - 1, row s2
    // to derivative k. Two are enough because each order depends only on the one before.
    std::vector<std::vector<double>> a(2, std::vector<double>(p + 1, 0.0));
    for (int r = 0; r <= p; ++r) {
        int s1 = 0, s2 = 1;
        a[0][0] = 1.0;
        for (int k = 1; k <= top; ++k) {
            double d = 0.0;
            const int rk = r - k, pk = p - k;
            if (r >= k) {
                a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
                d = a[s2][0] * ndu[rk][pk];
            }
            // These bounds drop the terms whose lower-degree function lies outside the span's set,
            // which would index the table out of range. For p = 3, k = 2, r = 0 they give j from 2
            // to 1, so the loop is empty and only the r <= pk branch contributes.
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                d += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
                d += a[s2][k] * ndu[r][pk];
            }
            _ders[k][r] = d;
            std::swap(s1, s2);
        }
    }
    // The differences above leave out the constant p! / (p - k)!. For a cubic the first
    // derivatives are multiplied by 3 and the second by 3 * 2 = 6.
    double factor = p;
    for (int k = 1; k <= top; ++k) {
        for (int r = 0; r <= p; ++r)
            _ders[k][r] *= factor;
        factor *= double(p - k);
    }
}

// Brings a periodic curve's parameter into its domain by whole periods: on [0, 4], 9 becomes 1 and
// -1 becomes 3. An open curve's parameter is returned as it is, so beyond the ends the polynomial
// of the first or last span is continued.
double wrap_parameter(const kurvant_NurbsCurve3d& _c, double _t)
{
    if (!_c.periodic)
        return _t;
    const double a = domain_min(_c), b = domain_max(_c), length = b - a;
    // Both ends pass unchanged, so the domain's maximum is not folded back to its minimum.
    if (_t >= a && _t <= b)
        return _t;
    double u = std::fmod(_t - a, length);
    // fmod keeps the sign of its first argument, so parameters below the domain need one more
    // period.
    if (u < 0.0)
        u += length;
    return a + u;
}

// Homogeneous derivatives A, A', A'' at t (A'' zero below degree 2).
void homogeneous_derivatives(const kurvant_NurbsCurve3d& _c, double _t, Vec4 (&_a)[MAX_DERIVATIVE + 1])
{
    const int p = degree_of(_c);
    // Wrapping must come before the span search, and the basis must use the wrapped value too, or
    // the span and the parameter would not match.
    const double t = wrap_parameter(_c, _t);
    const int j = find_span(_c, t);
    std::vector<std::vector<double>> ders;
    basis_derivatives(_c, j, t, ders);
    for (int d = 0; d <= MAX_DERIVATIVE; ++d) {
        _a[d] = {0.0, 0.0, 0.0, 0.0};
        for (int r = 0; r <= p; ++r) {
            const Vec4& cv = _c.cvs[j - p + 1 + r]; // in [0, N - 1] for every span j
            for (int i = 0; i < 4; ++i)
                _a[d][i] += ders[d][r] * cv[i];
        }
    }
}

// Cartesian point and derivatives from the homogeneous ones (quotient rule).
void cartesian(const Vec4 (&_a)[MAX_DERIVATIVE + 1], double (&_c)[MAX_DERIVATIVE + 1][3])
{
    // Each derivative uses the Cartesian results of the lower ones, so the order of the three
    // lines matters. With x = 2, w = 2, x' = 4, w' = 1 the point is 1 and the first derivative is
    // (4 - 1 * 1) / 2 = 1.5. Inside the domain w is a blend of positive weights and so cannot be
    // 0.
    const double w = _a[0][3], w1 = _a[1][3], w2 = _a[2][3];
    for (int i = 0; i < 3; ++i) {
        _c[0][i] = _a[0][i] / w;
        _c[1][i] = (_a[1][i] - w1 * _c[0][i]) / w;
        _c[2][i] = (_a[2][i] - 2.0 * w1 * _c[1][i] - w2 * _c[0][i]) / w;
    }
}

double squared_distance(const double* _a, const double* _b)
{
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
        s += (_a[i] - _b[i]) * (_a[i] - _b[i]);
    return s;
}

constexpr char CURVE_MAGIC[4] = {'K', 'V', 'N', 'C'};
constexpr uint32_t CURVE_VERSION = 1;
// Magic, version, order, periodic flag, point count and knot count, 21 bytes without padding. The
// load function reads the fields at offsets 0, 4, 8, 12, 13 and 17, so a change here must be made
// there and in the save function as well.
constexpr int64_t CURVE_HEADER = 4 + 4 + 4 + 1 + 4 + 4;

// The bit pattern is written, not a decimal form, so a value comes back exactly as it was saved.
void put_double(std::vector<uint8_t>& _out, double _v) { kurvant_impl::put_u64(_out, std::bit_cast<uint64_t>(_v)); }
double get_double(const uint8_t* _p) { return std::bit_cast<double>(kurvant_impl::get_u64(_p)); }

} // namespace

extern "C" {

// The result is empty and not valid for evaluation until a load fills it. The caller owns it and
// releases it with the destroy function.
kurvant_NurbsCurve3d* kurvant_createNurbsCurve3d(void) { return new kurvant_NurbsCurve3d(); }

kurvant_NurbsCurve3d* kurvant_copyNurbsCurve3d(const kurvant_NurbsCurve3d* _curve)
{
    // A null source gives an empty curve rather than null.
    return _curve != nullptr ? new kurvant_NurbsCurve3d(*_curve) : new kurvant_NurbsCurve3d();
}

void kurvant_destroyNurbsCurve3d(kurvant_NurbsCurve3d* _curve) { delete _curve; }

// Builds a curve from 4 doubles per point, the weight last, and returns null if the data break a
// rule. The arrays are copied and the caller owns the result.
kurvant_NurbsCurve3d* kurvant_NurbsCurve3d_createClassic(const double* _points, int _point_count, int _dimension,
                                                       const double* _knots, int _knot_count, int _order,
                                                       bool _periodic)
{
    if (_points == nullptr || _knots == nullptr || _dimension != 4 || _order < 2 || _point_count < _order ||
        _knot_count != _point_count + _order - 2)
        return nullptr;
    for (int i = 0; i < _knot_count; ++i) {
        if (!std::isfinite(_knots[i]) || (i > 0 && _knots[i] < _knots[i - 1]))
            return nullptr;
    }
    // No interior knot may have a multiplicity above the degree, so the curve stays connected. An open
    // curve may repeat its first or last knot order times (a clamped end written with the end knot of the
    // textbook vector): the outermost control point then has no influence, which evaluation never reads.
    for (int i = 0; i + _order - 1 < _knot_count; ++i) {
        // Knots i and i + order - 1 being equal means order equal knots in a row. A cubic with 5
        // points and knots 0 0 0 0 1 1 1 passes as i = 0 is an end, while 0 0 0 0 0 1 1 fails at i
        // = 1. The comparison with the opposite end rejects a vector whose knots are all equal.
        const bool end = !_periodic && (i == 0 || i + _order - 1 == _knot_count - 1);
        if (_knots[i] == _knots[i + _order - 1] && !(end && (i == 0 ? _knots[i] < _knots[_knot_count - 1]
                                                                     : _knots[i] > _knots[0])))
            return nullptr;
    }
    auto* curve = new kurvant_NurbsCurve3d();
    curve->order = _order;
    curve->periodic = _periodic;
    curve->knots.assign(_knots, _knots + _knot_count);
    curve->cvs.resize(_point_count);
    for (int i = 0; i < _point_count; ++i) {
        for (int c = 0; c < 4; ++c) {
            curve->cvs[i][c] = _points[4 * i + c];
            if (!std::isfinite(curve->cvs[i][c])) {
                delete curve;
                return nullptr;
            }
        }
        // Evaluation divides by the blended weight, so zero and negative weights are refused.
        if (!(curve->cvs[i][3] > 0.0)) {
            delete curve;
            return nullptr;
        }
    }
    // The multiplicity test does not cover this: a cubic with 4 points and knots 0 0 1 1 2 2 has
    // no knot repeated too often, yet its domain runs from knot[2] = 1 to knot[3] = 1. The span
    // search and the wrapping both need a positive length.
    if (!(domain_max(*curve) > domain_min(*curve))) {
        delete curve;
        return nullptr;
    }
    return curve;
}

bool kurvant_NurbsCurve3d_isValid(const kurvant_NurbsCurve3d* _curve)
{
    // Checks sizes only; the values were checked when they were set. The order test comes first so
    // that the size arithmetic cannot go below zero.
    return _curve != nullptr && _curve->order >= 2 && int(_curve->cvs.size()) >= _curve->order &&
           _curve->knots.size() == _curve->cvs.size() + _curve->order - 2;
}

bool kurvant_NurbsCurve3d_empty(const kurvant_NurbsCurve3d* _curve) { return _curve == nullptr || _curve->cvs.empty(); }

bool kurvant_NurbsCurve3d_isPeriodic(const kurvant_NurbsCurve3d* _curve) { return _curve != nullptr && _curve->periodic; }

double kurvant_NurbsCurve3d_getDomainMin(const kurvant_NurbsCurve3d* _curve)
{
    return kurvant_NurbsCurve3d_isValid(_curve) ? domain_min(*_curve) : 0.0;
}

double kurvant_NurbsCurve3d_getDomainMax(const kurvant_NurbsCurve3d* _curve)
{
    return kurvant_NurbsCurve3d_isValid(_curve) ? domain_max(*_curve) : 0.0;
}

// The point is returned homogeneous, with its coordinates still multiplied by the weight, while
// the derivatives are Cartesian with 0 in the fourth place. Each output that is not null receives
// 4 doubles, all zero for an invalid curve.
void kurvant_NurbsCurve3d_eval(const kurvant_NurbsCurve3d* _curve, double _t, double* _point, double* _first,
                               double* _second, bool /*_homogeneous*/)
{
    double* out[MAX_DERIVATIVE + 1] = {_point, _first, _second};
    if (!kurvant_NurbsCurve3d_isValid(_curve)) {
        for (double* o : out)
            if (o != nullptr)
                std::fill(o, o + 4, 0.0);
        return;
    }
    Vec4 a[MAX_DERIVATIVE + 1];
    homogeneous_derivatives(*_curve, _t, a);
    double c[MAX_DERIVATIVE + 1][3];
    cartesian(a, c);
    if (_point != nullptr)
        std::copy(a[0].begin(), a[0].end(), _point);
    for (int d = 1; d <= MAX_DERIVATIVE; ++d) {
        if (out[d] != nullptr) {
            std::copy(c[d], c[d] + 3, out[d]);
            out[d][3] = 0.0;
        }
    }
}

void kurvant_NurbsCurve3d_evalPoint(const kurvant_NurbsCurve3d* _curve, double _t, double* _point)
{
    kurvant_NurbsCurve3d_eval(_curve, _t, _point, nullptr, nullptr, true);
}

// Returns the parameter of the nearest point found and writes that point in homogeneous form. The
// query is homogeneous as well, so its weight must not be 0.
double kurvant_NurbsCurve3d_closestPoint(const kurvant_NurbsCurve3d* _curve, const double* _query, double* _closest,
                                         double _tolerance)
{
    if (!kurvant_NurbsCurve3d_isValid(_curve)) {
        std::fill(_closest, _closest + 4, 0.0);
        return 0.0;
    }
    const kurvant_NurbsCurve3d& c = *_curve;
    const double q[3] = {_query[0] / _query[3], _query[1] / _query[3], _query[2] / _query[3]};
    const double a = domain_min(c), b = domain_max(c), length = b - a;

    auto point_at = [&](double _t, double (&_p)[MAX_DERIVATIVE + 1][3]) {
        Vec4 h[MAX_DERIVATIVE + 1];
        homogeneous_derivatives(c, _t, h);
        cartesian(h, _p);
    };

    // Coarse search: samples inside every knot span of the domain, the domain's ends included.
    constexpr int SAMPLES_PER_SPAN = 16;
    // The strict comparison below keeps the lowest parameter when several samples are equally
    // near.
    double best_t = a, best_d = std::numeric_limits<double>::max();
    double p[MAX_DERIVATIVE + 1][3];
    const int first = degree_of(c) - 1, last = int(c.cvs.size()) - 1;
    for (int j = first; j < last; ++j) {
        const double k0 = c.knots[j], k1 = c.knots[j + 1];
        if (k1 <= k0)
            continue;
        for (int i = 0; i <= SAMPLES_PER_SPAN; ++i) {
            // A span [0, 1] is sampled at 0, 0.0625 and so on up to 1. Sampling per span gives
            // short spans as many samples as long ones, so a small feature between close knots is
            // not stepped over.
            const double t = k0 + (k1 - k0) * double(i) / SAMPLES_PER_SPAN;
            point_at(t, p);
            const double d = squared_distance(p[0], q);
            if (d < best_d) {
                best_d = d;
                best_t = t;
            }
        }
    }

    // Newton refinement of (C(t) - q) . C'(t) = 0; a step that does not bring the curve closer is halved.
    const double step_limit = std::max(_tolerance, 0.0) * 1e-8 * length;
    double t = best_t;
    for (int iteration = 0; iteration < 50; ++iteration) {
        point_at(t, p);
        double g = 0.0, dg = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double diff = p[0][i] - q[i];
            g += diff * p[1][i];
            // dg is the derivative of g, half the second derivative of the squared distance. On
            // the line x = t with a query at 0.3 and t = 0.25, g = -0.05 and dg = 1, so the step
            // of 0.05 lands on the answer.
            dg += p[1][i] * p[1][i] + diff * p[2][i];
        }
        // Without positive curvature of the squared distance a Newton step could head for a
        // maximum, so the best parameter so far is kept. The negated test also stops on NaN.
        if (!(dg > 0.0))
            break;
        double step = -g / dg;
        bool improved = false;
        for (int halving = 0; halving < 30 && !improved; ++halving, step *= 0.5) {
            double next = t + step;
            // Steps past an end continue at the other side of a periodic curve but stop at the end
            // of an open one.
            next = c.periodic ? wrap_parameter(c, next) : std::clamp(next, a, b);
            double pn[MAX_DERIVATIVE + 1][3];
            point_at(next, pn);
            const double d = squared_distance(pn[0], q);
            // best_d never grows, so the result is no farther away than the best sample. A step
            // that leaves t where it is, as when clamped at an end, does not count as progress.
            if (d <= best_d) {
                improved = next != t;
                best_d = d;
                t = next;
            }
        }
        // The loop header halves the step once more after a step is accepted, so doubling restores
        // the one taken: an accepted 0.4 leaves 0.2 here and is tested as 0.4.
        if (!improved || std::fabs(step * 2.0) <= step_limit)
            break;
    }
    kurvant_NurbsCurve3d_evalPoint(_curve, t, _closest);
    return t;
}

int kurvant_NurbsCurve3d_pointCount(const kurvant_NurbsCurve3d* _curve)
{
    return _curve != nullptr ? int(_curve->cvs.size()) : 0;
}

bool kurvant_NurbsCurve3d_getPoint(const kurvant_NurbsCurve3d* _curve, int _index, double* _point)
{
    if (_curve == nullptr || _point == nullptr || _index < 0 || _index >= int(_curve->cvs.size()))
        return false;
    // The stored homogeneous values are given out, not divided by the weight.
    std::copy(_curve->cvs[_index].begin(), _curve->cvs[_index].end(), _point);
    return true;
}

bool kurvant_NurbsCurve3d_setPoint(kurvant_NurbsCurve3d* _curve, int _index, const double* _point)
{
    if (_curve == nullptr || _point == nullptr || _index < 0 || _index >= int(_curve->cvs.size()))
        return false;
    // The same rules as at creation, tested before anything is written, so a refused point leaves
    // the curve unchanged.
    for (int c = 0; c < 4; ++c)
        if (!std::isfinite(_point[c]))
            return false;
    if (!(_point[3] > 0.0))
        return false;
    std::copy(_point, _point + 4, _curve->cvs[_index].begin());
    return true;
}

bool kurvant_NurbsCurve3d_save(const kurvant_NurbsCurve3d* _curve, kurvant_Stream* _stream)
{
    if (!kurvant_NurbsCurve3d_isValid(_curve) || _stream == nullptr)
        return false;
    // The record is assembled in memory and written with one call, so a short write shows up in a
    // single count. A cubic with 4 points takes 21 + 6 * 8 + 4 * 32 = 197 bytes.
    std::vector<uint8_t> out(CURVE_MAGIC, CURVE_MAGIC + 4);
    kurvant_impl::put_u32(out, CURVE_VERSION);
    kurvant_impl::put_u32(out, uint32_t(_curve->order));
    out.push_back(_curve->periodic ? 1 : 0);
    kurvant_impl::put_u32(out, uint32_t(_curve->cvs.size()));
    kurvant_impl::put_u32(out, uint32_t(_curve->knots.size()));
    for (double k : _curve->knots)
        put_double(out, k);
    for (const Vec4& p : _curve->cvs)
        for (double c : p)
            put_double(out, c);
    return kurvant_impl::stream_write(_stream, out.data(), int64_t(out.size())) == int64_t(out.size());
}

// Replaces the curve only after the whole record has been read and accepted; on failure the curve
// keeps its old contents, though the stream may have advanced.
bool kurvant_NurbsCurve3d_load(kurvant_NurbsCurve3d* _curve, kurvant_Stream* _stream)
{
    if (_curve == nullptr || _stream == nullptr)
        return false;
    uint8_t header[CURVE_HEADER];
    if (kurvant_impl::stream_remaining(_stream) < CURVE_HEADER ||
        kurvant_impl::stream_read(_stream, header, CURVE_HEADER) != CURVE_HEADER)
        return false;
    if (std::memcmp(header, CURVE_MAGIC, 4) != 0 || kurvant_impl::get_u32(header + 4) != CURVE_VERSION)
        return false;
    const uint32_t order = kurvant_impl::get_u32(header + 8);
    const uint8_t periodic = header[12];
    const uint32_t point_count = kurvant_impl::get_u32(header + 13);
    const uint32_t knot_count = kurvant_impl::get_u32(header + 17);
    // Counts first, against each other and against the bytes that are left, before anything is allocated.
    if (periodic > 1 || order < 2 || point_count < order || point_count > uint32_t(std::numeric_limits<int>::max()) ||
        uint64_t(knot_count) != uint64_t(point_count) + order - 2)
        return false;
    // Computed in 64 bits so that large counts cannot wrap: 6 knots and 4 points need 48 + 128 =
    // 176 bytes.
    const uint64_t bytes = 8 * uint64_t(knot_count) + 32 * uint64_t(point_count);
    if (bytes > uint64_t(kurvant_impl::stream_remaining(_stream)))
        return false;
    std::vector<uint8_t> data(bytes);
    if (kurvant_impl::stream_read(_stream, data.data(), int64_t(bytes)) != int64_t(bytes))
        return false;
    std::vector<double> knots(knot_count), points(4 * std::size_t(point_count));
    for (std::size_t i = 0; i < knots.size(); ++i)
        knots[i] = get_double(data.data() + 8 * i);
    const uint8_t* p = data.data() + 8 * std::size_t(knot_count);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = get_double(p + 8 * i);
    // The factory repeats its full checks on the values read, such as knot order, finiteness and
    // positive weights. It returns null for bad data, which both the validity test and the destroy
    // function accept.
    kurvant_NurbsCurve3d* made = kurvant_NurbsCurve3d_createClassic(
        points.data(), int(point_count), 4, knots.data(), int(knot_count), int(order), periodic != 0);
    if (!kurvant_NurbsCurve3d_isValid(made)) {
        kurvant_destroyNurbsCurve3d(made);
        return false;
    }
    *_curve = std::move(*made);
    // Only the contents were moved out, so the object itself still has to be released.
    kurvant_destroyNurbsCurve3d(made);
    return true;
}

} // extern "C"
