/*
 * Keeps one curve in the kernel's NURBS form, made from knot and point arrays or from a curve
 * file, and answers point, derivative, closure and closest-point queries on it. The public
 * constructors start from an empty kernel curve that Impl owns, then replace or fill it, so a
 * throw on the way still frees it. Control points are homogeneous, so a Cartesian position needs a
 * division by the fourth coordinate. project takes a starting parameter from the kernel and
 * refines it through evaluate. An empty curve is handled apart in the queries, because it has no
 * domain or points to work with.
 */
#include "Verrix/Curve/CurveBSpline.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Curve/CurveFiles.hh"
#include "Verrix/Curve/PlaneFrame.hh"
#include "Verrix/Progress/Context.hh"

#include <kurvant/NurbsCurve3d.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Verrix::Curve {

struct BSpline::Impl
{
    kurvant_NurbsCurve3d* curve = nullptr;

    ~Impl() { kurvant_destroyNurbsCurve3d(curve); }
    bool empty() const { return kurvant_NurbsCurve3d_empty(curve); }
    // An empty curve counts as not periodic, so callers can ask without testing empty first.
    bool periodic() const { return !empty() && kurvant_NurbsCurve3d_isPeriodic(curve); }

    // Needs a non-empty curve. The kernel returns (x w, y w, z w, w): h = (2, 4, 6, 2) becomes the
    // point (1, 2, 3).
    Vector3d point_at(double _t) const
    {
        double h[4];
        kurvant_NurbsCurve3d_evalPoint(curve, _t, h);
        return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    }
};

namespace {

Vector3d minus(const Vector3d& _a, const Vector3d& _b) { return {_a.x - _b.x, _a.y - _b.y, _a.z - _b.z}; }
double dot(const Vector3d& _a, const Vector3d& _b) { return _a.x * _b.x + _a.y * _b.y + _a.z * _b.z; }

} // namespace

BSpline::BSpline(int _degree, int _knot_number, const double* _knots, const Vector3d* _points, const double* _weights,
                 bool _periodic)
    : impl_(std::make_unique<Impl>())
{
    impl_->curve = kurvant_createNurbsCurve3d(); // freed by Impl when construction fails
    Progress::tick("Verrix::Curve::BSpline::BSpline");
    // 64-bit bound so that a huge degree cannot overflow; missing arrays are refused rather than read.
    if (_degree < 1 || _knot_number < 2 * std::int64_t(_degree) + 2 || _knots == nullptr || _points == nullptr)
        throw Error(1);

    // The kernel's knot vector lacks the outermost knot at each end. An open cubic with 8 textbook
    // knots passes 6 of them, starting at the second, and reads 6 - 3 + 1 = 4 points; a periodic
    // cubic with 8 knots passes all 8 and reads 6 points. The caller's arrays must be that long,
    // since their length cannot be checked here.
    const int kernel_knot_number = _periodic ? _knot_number : _knot_number - 2;
    const double* kernel_knots = _periodic ? _knots : _knots + 1;
    const int point_number = kernel_knot_number - _degree + 1;

    // Four doubles a point, packed without gaps, which is the stride of 4 given to the kernel
    // below. Without weights each point keeps w = 1.
    std::vector<double> homogeneous(4 * std::size_t(point_number));
    for (int i = 0; i < point_number; ++i) {
        HomogeneousVector p {_points[i].x, _points[i].y, _points[i].z, 1.0};
        if (_weights != nullptr)
            set_homogeneous_weight(p, _weights[i]);
        for (int c = 0; c < 4; ++c)
            homogeneous[4 * std::size_t(i) + c] = p[c];
    }
    if (point_number > 0 && kernel_knot_number > 0) {
        kurvant_NurbsCurve3d* made = kurvant_NurbsCurve3d_createClassic(
            homogeneous.data(), point_number, 4, kernel_knots, kernel_knot_number, _degree + 1, _periodic);
        // The empty starting curve has to be destroyed before its pointer is overwritten, or it
        // would leak. From here Impl owns the new curve, also when the validity check below
        // throws.
        kurvant_destroyNurbsCurve3d(impl_->curve);
        impl_->curve = made;
    }
    Progress::tick("Verrix::Curve::BSpline::BSpline");
    // The checks at the top cover only counts and null arrays; whether the values themselves form
    // a curve is left to the kernel.
    if (!kurvant_NurbsCurve3d_isValid(impl_->curve))
        throw Error(1);
}

BSpline::BSpline(const BSpline& _other) : IDefine(), impl_(std::make_unique<Impl>())
{
    // Each Impl destroys the curve it holds, so the copy needs a kernel curve of its own rather
    // than the same pointer.
    impl_->curve = kurvant_copyNurbsCurve3d(_other.impl_->curve);
}

BSpline::BSpline(const char* _file_name, const Invariance::Transform& _transform)
    : impl_(std::make_unique<Impl>())
{
    impl_->curve = kurvant_createNurbsCurve3d();
    Progress::tick("Verrix::Curve::BSpline::BSpline");
    std::string extension;
    if (_file_name == nullptr || !Files::extension_of(_file_name, extension))
        Files::refuse(_file_name, "the name has no extension");
    if (extension == "d")
        Files::read_d_file(_file_name, _transform, impl_->curve);
    else if (extension == "kvs")
        Files::read_scene_file(_file_name, _transform, impl_->curve);
    else
        Files::refuse(_file_name, "unknown curve file extension \"" + extension + "\"");
}

BSpline::~BSpline() = default;

void BSpline::save(const char* _file_name) const
{
    Progress::tick("Verrix::Curve::BSpline::save");
    std::string extension;
    if (_file_name == nullptr || !Files::extension_of(_file_name, extension) || extension != "kvs")
        Files::refuse(_file_name, "a curve is saved only as a \".kvs\" scene file");
    Files::write_scene_file(_file_name, impl_->curve);
}

int BSpline::control_point_number() const { return kurvant_NurbsCurve3d_pointCount(impl_->curve); }

bool BSpline::control_point(int _index, double (&_point)[4]) const
{
    return kurvant_NurbsCurve3d_getPoint(impl_->curve, _index, _point);
}

bool BSpline::closed() const
{
    if (impl_->empty())
        return false;
    // Decided before the end points are compared, so a periodic curve needs no evaluation.
    if (impl_->periodic())
        return true;
    const Vector3d a = impl_->point_at(kurvant_NurbsCurve3d_getDomainMin(impl_->curve));
    const Vector3d b = impl_->point_at(kurvant_NurbsCurve3d_getDomainMax(impl_->curve));
    const Vector3d d = minus(a, b);
    // Compares squared lengths: 1e-12 is 1e-6 squared. Ends 5e-7 apart give 2.5e-13 and count as
    // closed, ends 2e-6 apart give 4e-12 and do not.
    return dot(d, d) < 1e-12;
}

void BSpline::evaluate(double _t, Vector3d* _point, Vector3d* _first, Vector3d* _second) const
{
    Progress::tick("Verrix::Curve::BSpline::evaluate");
    // The NaN position makes the distance test in Data::assign fail, so no chain can be fitted to
    // an empty curve; the zero derivative stops the loop in project.
    if (impl_->empty()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        if (_point != nullptr)
            *_point = {nan, nan, nan};
        if (_first != nullptr)
            *_first = {0.0, 0.0, 0.0};
        if (_second != nullptr)
            *_second = {0.0, 0.0, 0.0};
        return;
    }
    double p[4], d1[4], d2[4];
    // An output the caller left null stays null for the kernel, and its local array is then never
    // read.
    kurvant_NurbsCurve3d_eval(impl_->curve, _t, _point != nullptr ? p : nullptr, _first != nullptr ? d1 : nullptr,
                              _second != nullptr ? d2 : nullptr, true);
    if (_point != nullptr)
        *_point = {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    if (_first != nullptr)
        *_first = {d1[0], d1[1], d1[2]};
    if (_second != nullptr)
        *_second = {d2[0], d2[1], d2[2]};
}

Vector3d BSpline::project(const Vector3d& _q, const double* _parameter_hint, double* _parameter) const
{
    const bool empty = impl_->empty();
    double t = 0.0;
    Vector3d p {0.0, 0.0, 0.0};
    if (!empty) {
        const double query[4] = {_q.x, _q.y, _q.z, 1.0};
        double h[4];
        t = kurvant_NurbsCurve3d_closestPoint(impl_->curve, query, h, 1e-4);
        p = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    }
    const double t_min = empty ? 0.0 : kurvant_NurbsCurve3d_getDomainMin(impl_->curve);
    const double t_max = empty ? 0.0 : kurvant_NurbsCurve3d_getDomainMax(impl_->curve);
    const double length = t_max - t_min;
    const bool periodic = impl_->periodic();

    double previous = std::numeric_limits<double>::max();
    // Each round measures the current point first, then moves t and evaluates the new point, so p
    // and t belong together whenever the loop ends.
    for (int step_index = 0; step_index < 10; ++step_index) {
        const Vector3d r = minus(_q, p);
        const double s = dot(r, r);
        // Stops when the squared distance no longer falls, or when the point is within 1e-7 of the
        // query. The negated comparison also ends the loop on NaN.
        if (!(s < previous) || s < 1e-14)
            break;
        previous = s;
        Progress::tick("Verrix::Curve::BSpline::project");
        Vector3d d {0.0, 0.0, 0.0};
        evaluate(t, nullptr, &d, nullptr);
        const double dd = dot(d, d);
        // A vanishing tangent gives no direction and would make the division below blow up. An
        // empty curve gets no further than this and returns the origin with parameter 0.
        if (dd < 1e-14)
            break;
        // The parameter change that best covers the remaining offset along the tangent, from the
        // first derivative alone: d = (2, 0, 0) and r = (1, 5, 0) give 2 / 4 = 0.5.
        const double step = dot(d, r) / dd;
        if (std::fabs(step) < 1e-12)
            break;
        t += step;
        if (!periodic) {
            // An open curve has nothing beyond its ends, so t is held at the nearer one.
            t = t < t_min ? t_min : (t > t_max ? t_max : t);
        } else if (t < t_min) {
            // Shifts by whole periods back into the domain. On [0, 4], t = -1 moves up one period
            // to 3, and t = 9.5 moves down ceil(5.5 / 4) = 2 periods to 1.5.
            t += std::ceil((t_min - t) / length) * length;
        } else if (t > t_max) {
            t -= std::ceil((t - t_max) / length) * length;
        }
        Progress::tick("Verrix::Curve::BSpline::project");
        evaluate(t, &p, nullptr, nullptr);
    }

    if (_parameter != nullptr) {
        // Keeps parameters continuous across the seam. On [0, 4] with hint 3.9 the window is [1.9,
        // 5.9], so t = 0.1 becomes 4.1. The result may therefore lie outside the domain, while the
        // returned point stays the same.
        if (_parameter_hint != nullptr && periodic) {
            const double low = *_parameter_hint - 0.5 * length, high = *_parameter_hint + 0.5 * length;
            if (t < low)
                t += std::ceil((low - t) / length) * length;
            else if (t > high)
                t -= std::ceil((t - high) / length) * length;
        }
        *_parameter = t;
    }
    return p;
}

} // namespace Verrix::Curve
