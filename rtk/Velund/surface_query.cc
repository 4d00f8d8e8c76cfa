#include "Velund/surface_query.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velcore {

using Eigen::Vector3d;

Vector3d closest_on_triangle(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    const Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const Vector3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const Vector3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denominator = 1.0 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

namespace {

double distance_to_triangle(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    // A triangle without area can leave the closest point undefined: the nearest corner stands in.
    const double d = (closest_on_triangle(p, a, b, c) - p).norm();
    return std::isfinite(d) ? d : std::min({(p - a).norm(), (p - b).norm(), (p - c).norm()});
}

} // namespace

double distance_to_quad(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d)
{
    const double first = std::min(distance_to_triangle(p, a, b, c), distance_to_triangle(p, a, c, d));
    const double second = std::min(distance_to_triangle(p, a, b, d), distance_to_triangle(p, b, c, d));
    return std::min(first, second);
}

double nearer_to_quad(double nearest, const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c,
                      const Vector3d& d)
{
    const Vector3d low = a.cwiseMin(b).cwiseMin(c).cwiseMin(d), high = a.cwiseMax(b).cwiseMax(c).cwiseMax(d);
    const double outside = (low - p).cwiseMax(p - high).cwiseMax(0.0).norm();
    if (outside > nearest + 1e-9 * (nearest + (high - low).norm()))
        return nearest;
    return std::min(nearest, distance_to_quad(p, a, b, c, d));
}

SurfaceQuery::SurfaceQuery(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, double cell)
    : F_(triangles), V_(positions), cell_(cell)
{
    normals_.resize(F_.cols());
    low_.resize(F_.cols());
    high_.resize(F_.cols());
    seen_.assign(F_.cols(), 0);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int f = 0; f < F_.cols(); ++f) {
        const Vector3d a = V_.col(F_(0, f)), b = V_.col(F_(1, f)), c = V_.col(F_(2, f));
        const Vector3d n = (b - a).cross(c - a);
        normals_[f] = n.norm() > 0 ? Vector3d(n.normalized()) : Vector3d::Zero();
        Vector3d low = a.cwiseMin(b).cwiseMin(c), high = a.cwiseMax(b).cwiseMax(c);
        low_[f] = low;
        high_[f] = high;
        const auto l = cell_of(low), h = cell_of(high);
        for (long long x = l[0]; x <= h[0]; ++x)
            for (long long y = l[1]; y <= h[1]; ++y)
                for (long long z = l[2]; z <= h[2]; ++z)
                    grid_[key({x, y, z})].push_back(f);
        lo = std::min(lo, low.minCoeff());
        hi = std::max(hi, high.maxCoeff());
    }
    tie_ = 1e-6 * std::max(hi - lo, cell_);
    ring_limit_ = static_cast<long long>(std::ceil(std::max(hi - lo, cell_) / cell_)) + 2;
}

bool SurfaceQuery::nearest(const Vector3d& p, Vector3d& point, Vector3d& normal) const
{
    const auto c = cell_of(p);
    double best = std::numeric_limits<double>::infinity();
    found_.clear();
    ++stamp_;
    // Only the triangles within tie_ of the nearest shape the answer. A cell or a triangle whose box lies
    // farther than that from p is passed over (its triangles are marked met, as they can never come
    // within reach: the nearest distance only falls); the rings of cells stop once every triangle not met
    // lies outside the cells already gone through and so farther. The margin of another tie_ covers the
    // rounding of the boxes against the distances, so the answer is the one of going through every
    // triangle of every ring in the same order.
    const auto beyond = [&](double lower_bound) { return lower_bound > best + 2 * tie_; };
    const auto box_distance = [&p](const Vector3d& low, const Vector3d& high) {
        return (low - p).cwiseMax(p - high).cwiseMax(0.0).norm();
    };
    for (long long r = 0; r <= ring_limit_; ++r) {
        if (best < (static_cast<double>(r) - 1.0) * cell_)
            break;
        if (r > 0) {
            // The distance from p to the outside of the cube of the rings before r.
            double inside = std::numeric_limits<double>::infinity();
            for (int k = 0; k < 3; ++k)
                inside = std::min({inside, p[k] - static_cast<double>(c[k] - r + 1) * cell_,
                                   static_cast<double>(c[k] + r) * cell_ - p[k]});
            if (beyond(inside))
                break;
        }
        for (long long x = c[0] - r; x <= c[0] + r; ++x)
            for (long long y = c[1] - r; y <= c[1] + r; ++y)
                for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                    if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r)
                        continue;
                    if (r > 0) {
                        const Vector3d low = Vector3d(static_cast<double>(x), static_cast<double>(y),
                                                      static_cast<double>(z)) * cell_;
                        if (beyond(box_distance(low, low + Vector3d::Constant(cell_))))
                            continue;
                    }
                    const auto it = grid_.find(key({x, y, z}));
                    if (it == grid_.end())
                        continue;
                    for (int f : it->second) {
                        if (seen_[f] == stamp_)
                            continue;
                        seen_[f] = stamp_;
                        if (beyond(box_distance(low_[f], high_[f])))
                            continue;
                        const Vector3d q = closest_on_triangle(p, V_.col(F_(0, f)), V_.col(F_(1, f)), V_.col(F_(2, f)));
                        const double d = (q - p).norm();
                        found_.emplace_back(d, f);
                        if (d < best) {
                            best = d;
                            point = q;
                        }
                    }
                }
    }
    if (found_.empty())
        return false;
    Vector3d sum = Vector3d::Zero();
    for (const auto& [d, f] : found_)
        if (d <= best + tie_)
            sum += normals_[f];
    normal = sum.norm() > 0 ? Vector3d(sum.normalized()) : Vector3d::Zero();
    return true;
}

SurfaceQuery::Cell SurfaceQuery::cell_of(const Vector3d& p) const
{
    return {static_cast<long long>(std::floor(p.x() / cell_)), static_cast<long long>(std::floor(p.y() / cell_)),
            static_cast<long long>(std::floor(p.z() / cell_))};
}

long long SurfaceQuery::key(const Cell& c)
{
    // 21 bits per axis: cells of a quad edge over inputs far smaller than two million edges across.
    const auto part = [](long long v) { return static_cast<long long>(static_cast<unsigned long long>(v) & 0x1FFFFFull); };
    return (part(c[0]) << 42) | (part(c[1]) << 21) | part(c[2]);
}

} // namespace velcore
