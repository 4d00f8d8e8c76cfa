// Verrix::Curve::BSpline: a (rational) B-spline curve definition held as a NURBS curve of the T-spline
// kernel with homogeneous control points. Coordinates are those of the caller's points.
#pragma once

#include "Verrix/Base/CurveDefine.hh"
#include "Verrix/Curve/InvarianceTransform.hh"

#include <memory>

namespace Verrix::Curve {

class VERRIX_API BSpline : public IDefine
{
public:
    // A curve of `_degree` from the textbook knot vector of `_knot_number` knots; for a non-periodic
    // curve the first and last knots are dropped, so it reads _knot_number - _degree - 1 points (and
    // weights); a periodic curve keeps all knots and reads _knot_number - _degree + 1 points. `_weights`
    // may be null (all 1). Throws Verrix::Error 1 for a degree below 1, fewer than 2 degree + 2 knots, null
    // knots or points, or data the kernel cannot make a valid curve of.
    BSpline(int _degree, int _knot_number, const double* _knots, const Vector3d* _points, const double* _weights,
            bool _periodic);
    // A curve read from a file, its control points mapped by `_transform` into the work-mesh frame and
    // snapped (see CurveFiles.hh). The extension after the last "." picks the reader: "d" (text) or "kvs"
    // (scene file); anything else, a malformed or unreadable file, or data that make no valid curve throw
    // Verrix::Error 1 after one line on standard error naming the file and the reason.
    BSpline(const char* _file_name, const Invariance::Transform& _transform);
    ~BSpline() override;

    // Writes the curve, in the frame it is held in, as a scene file; the extension must be "kvs". The file is
    // replaced only when the whole write succeeded. Throws Verrix::Error 1 on failure.
    void save(const char* _file_name) const;

    // The number of control points and the homogeneous control point `_index` (x w, y w, z w, w); false out
    // of range.
    int control_point_number() const;
    bool control_point(int _index, double (&_point)[4]) const;

    // Periodic, or its two ends closer than 1e-6. An empty curve is not closed.
    bool closed() const;

    // The point (Cartesian) and the derivatives at `_t`; an empty curve gives NaN coordinates and zero
    // derivatives.
    void evaluate(double _t, Vector3d* _point, Vector3d* _first, Vector3d* _second) const override;
    using IDefine::evaluate;
    // The closest point: the kernel's guess refined by at most 10 Newton steps. With a hint on a periodic
    // curve the parameter is moved by whole periods to within half a period of the hint.
    Vector3d project(const Vector3d& _point, const double* _parameter_hint, double* _parameter) const override;

private:
    BSpline(const BSpline& _other);
    BSpline& operator=(const BSpline&) = delete;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Verrix::Curve
