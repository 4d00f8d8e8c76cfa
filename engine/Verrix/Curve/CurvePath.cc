/*
 * Turns a chain of mesh halfedges into a curve with one continuous parameter and answers point,
 * closest-point and arc-length queries on it. A parameter is first brought into range, then split
 * into a halfedge index and a fraction, and that halfedge's segment supplies the point. The
 * closest-point search scans the window halfedge by halfedge, while the arc-length sampling
 * measures a polyline of evaluated points. Mesh, curve and symmetry data are read through the
 * graph at each call; the path itself holds the halfedge list, its kind and scratch buffers.
 */
#include "Verrix/Curve/CurvePath.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Curve/FeatureGraph.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <algorithm>
#include <cmath>

namespace Verrix::Curve {

using HH = TriMesh::HalfedgeHandle;
using Point = TriMesh::Point;

namespace {

constexpr int ARC_LENGTH_FAILED = 84;

// `_x` moved by whole multiples of `_period` into [_lo, _hi] (_hi - _lo >= _period).
double wrap_into(double _x, double _lo, double _hi, double _period)
{
    // A value already inside, both ends included, is returned unchanged, so with [0, 4] and period
    // 4 the value 4 stays 4 and does not become 0; 9 gives 9 - ceil(5 / 4) * 4 = 1.
    if (_x < _lo)
        return _x + std::ceil((_lo - _x) / _period) * _period;
    if (_x > _hi)
        return _x - std::ceil((_x - _hi) / _period) * _period;
    return _x;
}

} // namespace

struct Path::Impl
{
    const FeatureGraph* graph;
    std::vector<int> halfedges;
    int kind;
    // Sample buffers of sample_range, kept between calls.
    mutable std::vector<Point> sample_points;
    mutable std::vector<double> sample_parameters;
    mutable std::vector<double> sample_lengths;

    const WorkMesh& work() const { return graph->work_mesh(); }
    const TriMesh& mesh() const { return graph->work_mesh().mesh; }
    int n() const { return int(halfedges.size()); }
};

Path::Path(const FeatureGraph& _graph, std::vector<int> _halfedges, int _kind)
    : impl_(std::make_unique<Impl>(Impl {&_graph, std::move(_halfedges), _kind, {}, {}, {}}))
{
}

// Defaulted here because unique_ptr can destroy Impl only where its type is complete.
Path::~Path() = default;

int Path::kind() const { return impl_->kind; }
int Path::halfedge_number() const { return impl_->n(); }
int Path::halfedge(int _i) const { return impl_->halfedges[std::size_t(_i)]; }
// The two halfedges of an edge have indices 2e and 2e + 1, so halfedge 7 lies on edge 3.
int Path::edge(int _i) const { return halfedge(_i) >> 1; }
int Path::start_vertex(int _i) const { return impl_->mesh().from_vertex_handle(HH(halfedge(_i))).idx(); }
int Path::end_vertex(int _i) const { return impl_->mesh().to_vertex_handle(HH(halfedge(_i))).idx(); }

Point Path::vertex_point(int _i) const
{
    const TriMesh& m = impl_->mesh();
    const int n = impl_->n();
    // The last vertex starts no halfedge of the chain, so it is reached as the to-vertex of the
    // last one.
    return _i >= n ? m.point(m.to_vertex_handle(HH(halfedge(n - 1)))) : m.point(m.from_vertex_handle(HH(halfedge(_i))));
}

Segment Path::segment(int _i) const
{
    const int h = halfedge(_i);
    const Data* curves = impl_->work().curve_data;
    // An edge beyond the segment table gets the same straight segment as a mesh without curve
    // data; the null definition is what marks it as straight.
    if (curves == nullptr || std::size_t(h >> 1) >= curves->segments().size())
        return Segment {h, nullptr, -1.0, -1.0};
    Segment s = curves->segment(h >> 1).oriented(h);
    // An edge whose segment was never initialised is straight.
    if (s.definition == nullptr)
        s.halfedge = h;
    return s;
}

double Path::normalized(double _s) const
{
    const double n = double(impl_->n());
    // An empty loop would give a period of 0 to divide by, so it takes the clamp and yields 0.
    if (impl_->kind == LOOP && n > 0.0)
        return wrap_into(_s, 0.0, n, n);
    return std::clamp(_s, 0.0, n);
}

int Path::halfedge_at(double _s) const
{
    const int i = int(std::floor(normalized(_s)));
    return halfedge(std::clamp(i, 0, impl_->n() - 1));
}

Point Path::evaluate(double _s) const
{
    const double s = normalized(_s);
    const int i = int(std::floor(s));
    // Parameter n has no halfedge of its own, so it must be answered before segment(i) indexes the
    // list.
    if (i >= impl_->n())
        return vertex_point(impl_->n());
    return segment(i).point(impl_->work(), s - double(i));
}

Point Path::project(const Point& _point, double& _s, double _a, double _b) const
{
    const int n = impl_->n();
    _s = std::clamp(_s, _a, _b);
    const double start = _s;
    double e = _a, end = _b, s = _s;
    if (impl_->kind == LOOP && n > 0) {
        // The window is unrolled from its start instead of being split at the seam: with n = 4, a
        // = -1 and b = 1 it becomes [3, 5], scanned as positions 3 and 4, where 4 stands for
        // halfedge 0.
        e = normalized(_a);
        const double g = e + double(n);
        s = wrap_into(s, e, g, double(n));
        end = wrap_into(_b, e, g, double(n));
    } else {
        // An open or terminal arc has no halfedges outside [0, n]: the window stops at its ends.
        e = std::clamp(_a, 0.0, double(n));
        end = std::clamp(_b, e, double(n));
        s = std::clamp(s, e, end);
    }

    Point best = evaluate(s);
    double best_parameter = s;
    double best_distance = (best - _point).sqrnorm();

    const int first = int(std::floor(e));
    // A whole window end does not open the next halfedge: end = 5 gives last = 4 with hi = 1. A
    // window of zero length at a whole parameter scans nothing, and the start point is the answer.
    const int last = int(std::ceil(end)) - 1;
    for (int i = first; i <= last; ++i) {
        const int k = impl_->kind == LOOP ? ((i % n) + n) % n : i;
        const Segment seg = segment(k);
        const double lo = i == first ? e - std::floor(e) : 0.0;
        const double hi = i == last ? end - double(last) : 1.0;
        double x = 0.0;
        Point candidate;
        double parameter = 0.0;
        if (seg.definition != nullptr) {
            // The search on this halfedge starts from the best parameter so far, cut to the near
            // end when that lies on another halfedge.
            const double hint = best_parameter < double(i)       ? lo
                                : best_parameter < double(i + 1) ? best_parameter - double(i)
                                                                 : hi;
            candidate = seg.project(_point, &hint, &x);
            // The segment's projection may fall outside the window. The point is then evaluated
            // again at the bound, so that point and parameter still agree.
            if (x < lo) {
                x = lo;
                candidate = seg.point(impl_->work(), x);
            } else if (x > hi) {
                x = hi;
                candidate = seg.point(impl_->work(), x);
            }
            parameter = double(i) + x;
        } else {
            const Point from = seg.point(impl_->work(), lo);
            const Point to = seg.point(impl_->work(), hi);
            const Point d = to - from;
            const double l2 = d.sqrnorm();
            // A clipped part of length 0 is its start point.
            x = l2 > 0.0 ? std::clamp(((_point - from) | d) / l2, 0.0, 1.0) : 0.0;
            candidate = from + x * d;
            // Here x is a fraction of the clipped part and is mapped back to the halfedge: lo =
            // 0.25, hi = 0.75 and x = 0.2 give 0.35.
            parameter = double(i) + (1.0 - x) * lo + x * hi;
        }
        const double distance = (candidate - _point).sqrnorm();
        // The strict comparison keeps the earlier candidate on a tie, beginning with the start
        // point.
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
            best_parameter = parameter;
        }
    }

    // Undoes the unrolling by choosing the copy nearest the start: with n = 4 and start = 0, 4.5
    // becomes 0.5.
    if (impl_->kind == LOOP && n > 0)
        best_parameter = wrap_into(best_parameter, start - 0.5 * double(n), start + 0.5 * double(n), double(n));
    _s = std::clamp(best_parameter, _a, _b);
    return best;
}

double Path::sample_range(double _a, double _b, int _count, const double* _fractions, Point* _points,
                          double* _parameters) const
{
    ::Progress::checkpoint();
    std::vector<Point>& points = impl_->sample_points;
    std::vector<double>& parameters = impl_->sample_parameters;
    std::vector<double>& lengths = impl_->sample_lengths;
    points.clear();
    parameters.clear();
    lengths.clear();

    const int i0 = int(std::ceil(_a));
    const int i1 = int(std::floor(_b));
    // Covers the whole parameters i0 to i1 plus both ends.
    const std::size_t room = std::size_t(std::abs(i1 - i0)) + 3;
    points.reserve(room);
    parameters.reserve(room);
    lengths.reserve(room);
    auto append = [&](double _t) {
        points.push_back(evaluate(_t));
        parameters.push_back(_t);
    };
    // Skips a sample at the same position as the previous one, which would add a piece of length
    // 0.
    auto append_unless_repeated = [&](double _t) {
        const Point p = evaluate(_t);
        if (p == points.back())
            return;
        points.push_back(p);
        parameters.push_back(_t);
    };

    append(_a);
    // Both ends lie inside one halfedge, as for 1.2 and 1.7, so there is no whole parameter
    // between them. Otherwise 0.3 to 2.6 gives samples at 0.3, 1, 2 and 2.6.
    if (i1 < i0) {
        append(_b);
    } else {
        if (_a < double(i0))
            append_unless_repeated(double(i0));
        for (int i = i0 + 1; i <= i1; ++i)
            append(double(i));
        if (_b > double(i1))
            append_unless_repeated(_b);
        // If the end sample was skipped as repeated, the last kept one must still carry the end
        // parameter.
        parameters.back() = _b;
    }

    double total = 0.0;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        lengths.push_back((points[k + 1] - points[k]).norm());
        total += lengths.back();
    }

    const std::size_t pieces = lengths.size();
    for (int l = 0; l < _count; ++l) {
        const double target = total * _fractions[l];
        // Checked per fraction, so a count of 0 does not throw, and results for earlier fractions
        // are already written when it does.
        if (pieces == 0 || target < 0.0)
            throw Error(ARC_LENGTH_FAILED);
        std::size_t k = 0;
        double before = 0.0;
        // A target exactly on a boundary goes to the following piece, which also steps over pieces
        // of length 0. The last piece is kept as the limit, so fraction 1 ends there with u = 1.
        while (k + 1 < pieces && before + lengths[k] <= target) {
            before += lengths[k];
            ++k;
        }
        // A chosen piece of length 0 gives its first sample.
        const double u = lengths[k] > 0.0 ? (target - before) / lengths[k] : 0.0;
        // Lengths 1 and 3 over parameters 0, 1, 2 with fraction 0.5 give target 2, k = 1, u = 1/3
        // and p = 1.33. The point is then evaluated on the path at p, not taken from the chord.
        const double p = (1.0 - u) * parameters[k] + u * parameters[k + 1];
        double parameter = p;
        Point point;
        // At or beyond either end of the piece the stored sample is reused, which also absorbs
        // rounding in p.
        if (!(p > parameters[k])) {
            parameter = parameters[k];
            point = points[k];
        } else if (!(p < parameters[k + 1])) {
            parameter = parameters[k + 1];
            point = points[k + 1];
        } else {
            point = evaluate(p);
        }
        if (_points != nullptr)
            _points[l] = point;
        if (_parameters != nullptr)
            _parameters[l] = parameter;
    }
    return total;
}

int Path::symmetry_cut() const
{
    const Symmetry::Data* symmetry = impl_->work().symmetry_data;
    // The empty path must be ruled out before edge(0) reads the first halfedge.
    if (impl_->n() == 0 || symmetry == nullptr)
        return -1;
    const auto found = symmetry->edge_cuts().find(edge(0));
    return found == symmetry->edge_cuts().end() ? -1 : found->second;
}

} // namespace Verrix::Curve
