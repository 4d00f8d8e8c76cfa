// NURBS curves of the T-spline kernel.
//
// A curve holds N control points of dimension 4 (homogeneous: x w, y w, z w, w), an order k = degree + 1
// and K = N + degree - 1 knots (the two end knots of the textbook knot vector are implied). The parameter
// domain is [knot[degree - 1], knot[N - 1]]. A periodic curve takes parameters outside its domain modulo
// the domain length; its evaluation, like that of any curve, only ever reads its own N control points.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kurvant_NurbsCurve3d kurvant_NurbsCurve3d;
typedef struct kurvant_Stream kurvant_Stream;

// A new, empty curve (no points, not valid). Free it with kurvant_destroyNurbsCurve3d.
kurvant_NurbsCurve3d* kurvant_createNurbsCurve3d(void);
// A copy of the curve (an empty curve for null).
kurvant_NurbsCurve3d* kurvant_copyNurbsCurve3d(const kurvant_NurbsCurve3d* _curve);
// Frees the curve; null is accepted.
void kurvant_destroyNurbsCurve3d(kurvant_NurbsCurve3d* _curve);

// A new curve from `_point_count` homogeneous points of dimension `_dimension` (only 4 is accepted),
// `_knot_count` = `_point_count` + `_order` - 2 knots in non-decreasing order and the order (at least 2).
// Returns null when the data do not make a curve: wrong counts, decreasing knots, an empty domain, a
// weight that is not positive or a coordinate that is not finite.
kurvant_NurbsCurve3d* kurvant_NurbsCurve3d_createClassic(const double* _points, int _point_count, int _dimension,
                                                       const double* _knots, int _knot_count, int _order,
                                                       bool _periodic);

// True when the curve holds data that can be evaluated (false for null).
bool kurvant_NurbsCurve3d_isValid(const kurvant_NurbsCurve3d* _curve);
// True for a curve without control points (and for null).
bool kurvant_NurbsCurve3d_empty(const kurvant_NurbsCurve3d* _curve);
bool kurvant_NurbsCurve3d_isPeriodic(const kurvant_NurbsCurve3d* _curve);
// The ends of the parameter domain; 0 for an empty curve.
double kurvant_NurbsCurve3d_getDomainMin(const kurvant_NurbsCurve3d* _curve);
double kurvant_NurbsCurve3d_getDomainMax(const kurvant_NurbsCurve3d* _curve);

// The homogeneous point at `_t` into four doubles (zeros for an empty curve).
void kurvant_NurbsCurve3d_evalPoint(const kurvant_NurbsCurve3d* _curve, double _t, double* _point);
// The homogeneous point and the Cartesian first and second derivatives (x, y, z, 0) at `_t`, each
// into four doubles when its buffer is not null. A non-periodic curve is evaluated outside its domain
// by the polynomial of its first or last span. `_homogeneous` true is the only supported mode.
void kurvant_NurbsCurve3d_eval(const kurvant_NurbsCurve3d* _curve, double _t, double* _point, double* _first,
                               double* _second, bool _homogeneous);
// The parameter of the point of the curve closest to the homogeneous point `_query`, found within the
// parameter tolerance `_tolerance`; its homogeneous position goes into `_closest` (four doubles).
double kurvant_NurbsCurve3d_closestPoint(const kurvant_NurbsCurve3d* _curve, const double* _query, double* _closest,
                                         double _tolerance);

// The number of control points (0 for an empty curve or null).
int kurvant_NurbsCurve3d_pointCount(const kurvant_NurbsCurve3d* _curve);
// The homogeneous control point `_index` into four doubles; false (and nothing written) out of range.
bool kurvant_NurbsCurve3d_getPoint(const kurvant_NurbsCurve3d* _curve, int _index, double* _point);
// Replaces control point `_index` by four doubles; false (curve unchanged) out of range, for a
// coordinate that is not finite or a weight that is not positive.
bool kurvant_NurbsCurve3d_setPoint(kurvant_NurbsCurve3d* _curve, int _index, const double* _point);

// Writes the curve's record to the stream: "KVNC", version 1, order, periodic flag, point count, knot
// count, the knots and the homogeneous points (little-endian). False for an invalid curve or a failed
// write.
bool kurvant_NurbsCurve3d_save(const kurvant_NurbsCurve3d* _curve, kurvant_Stream* _stream);
// Reads a record written by kurvant_NurbsCurve3d_save into the curve. Every count is checked against what
// is left of the stream before anything is allocated, and the data must make a valid curve; otherwise
// false and the curve is unchanged.
bool kurvant_NurbsCurve3d_load(kurvant_NurbsCurve3d* _curve, kurvant_Stream* _stream);

#ifdef __cplusplus
}
#endif
