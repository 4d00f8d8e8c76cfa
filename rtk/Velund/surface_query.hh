// Nearest points of the input surface: the closest point of one triangle, and a grid over the input's
// triangles that answers the nearest point and the surface's normal there.
#pragma once

#include <Eigen/Core>

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velcore {

// Closest point of triangle (a, b, c) to p, by the Voronoi regions of its corners and sides.
Eigen::Vector3d closest_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                    const Eigen::Vector3d& c);

// Distance from p to the quad (a, b, c, d), taken as the nearer of its two splits into triangles (a
// triangle without area stands in by its nearest corner).
double distance_to_quad(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                        const Eigen::Vector3d& c, const Eigen::Vector3d& d);

// min(nearest, distance_to_quad(p, a, b, c, d)): the distance is worked out only where the box of the four
// corners lies no farther from p than `nearest` (with a margin far above the rounding of either), so the
// value is the same and a far quad costs a box.
double nearer_to_quad(double nearest, const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                      const Eigen::Vector3d& c, const Eigen::Vector3d& d);

// Nearest points and normals of the input surface, over a grid of cubic cells that lists every
// triangle in each cell its bounding box meets. The triangles and positions are referenced, not copied.
class SurfaceQuery
{
public:
    SurfaceQuery(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, double cell);

    // The nearest point of the surface to p and the normal there (the mean of the unit normals of the
    // triangles within a millionth of the size of the nearest one, so that a point on an edge or a
    // corner takes the surface's normal there). False without triangles.
    bool nearest(const Eigen::Vector3d& p, Eigen::Vector3d& point, Eigen::Vector3d& normal) const;

private:
    using Cell = std::array<long long, 3>;
    Cell cell_of(const Eigen::Vector3d& p) const;
    static long long key(const Cell& c);

    const Eigen::MatrixXi& F_;
    const Eigen::MatrixXd& V_;
    double cell_;
    double tie_ = 0;
    long long ring_limit_ = 0;
    std::vector<Eigen::Vector3d> normals_;
    // Each triangle's bounding box.
    std::vector<Eigen::Vector3d> low_, high_;
    std::unordered_map<long long, std::vector<int>> grid_;
    // Scratch of the queries: the triangles met (and their distances) and the query that last met each.
    mutable std::vector<std::pair<double, int>> found_;
    mutable std::vector<unsigned> seen_;
    mutable unsigned stamp_ = 0;
};

} // namespace velcore
