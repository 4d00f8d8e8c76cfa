#include "Velund/surface_query.hh"

#include "test_data.hh"
#include "test_meshes.hh"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace velund_test;
using Eigen::Vector3d;

namespace {

struct Answer
{
    double distance = std::numeric_limits<double>::infinity();
    Vector3d point = Vector3d::Zero();
    Vector3d normal = Vector3d::Zero();
};

// The nearest point by going through every triangle: the least distance, and the mean of the unit normals
// of the triangles within a millionth of the mesh's size (or of the cell, if larger) of it.
Answer every_triangle(const Mesh& mesh, double cell, const Vector3d& p)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::vector<double> distances(mesh.F.cols());
    std::vector<Vector3d> points(mesh.F.cols());
    Answer answer;
    for (Eigen::Index f = 0; f < mesh.F.cols(); ++f) {
        const Vector3d a = mesh.V.col(mesh.F(0, f)), b = mesh.V.col(mesh.F(1, f)), c = mesh.V.col(mesh.F(2, f));
        lo = std::min(lo, a.cwiseMin(b).cwiseMin(c).minCoeff());
        hi = std::max(hi, a.cwiseMax(b).cwiseMax(c).maxCoeff());
        points[f] = velcore::closest_on_triangle(p, a, b, c);
        distances[f] = (points[f] - p).norm();
        if (distances[f] < answer.distance) {
            answer.distance = distances[f];
            answer.point = points[f];
        }
    }
    const double tie = 1e-6 * std::max(hi - lo, cell);
    Vector3d sum = Vector3d::Zero();
    for (Eigen::Index f = 0; f < mesh.F.cols(); ++f)
        if (distances[f] <= answer.distance + tie) {
            const Vector3d a = mesh.V.col(mesh.F(0, f)), b = mesh.V.col(mesh.F(1, f)), c = mesh.V.col(mesh.F(2, f));
            const Vector3d n = (b - a).cross(c - a);
            if (n.norm() > 0)
                sum += n.normalized();
        }
    answer.normal = sum.norm() > 0 ? Vector3d(sum.normalized()) : Vector3d::Zero();
    return answer;
}

// Query points of every kind the pruning of cells and triangles must get right: on the surface (inside
// triangles, at corners and on sides, where several triangles tie), just off it, far outside it, and on
// the faces of the grid's cells.
std::vector<Vector3d> queries(const Mesh& mesh, double cell, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<Eigen::Index> triangle(0, mesh.F.cols() - 1);
    const Vector3d lo = mesh.V.rowwise().minCoeff(), hi = mesh.V.rowwise().maxCoeff();
    const double size = (hi - lo).norm();
    std::vector<Vector3d> out;
    for (int k = 0; k < count; ++k) {
        const Eigen::Index f = triangle(random);
        const Vector3d a = mesh.V.col(mesh.F(0, f)), b = mesh.V.col(mesh.F(1, f)), c = mesh.V.col(mesh.F(2, f));
        double u = unit(random), w = unit(random);
        if (u + w > 1) {
            u = 1 - u;
            w = 1 - w;
        }
        const Vector3d inside = a + u * (b - a) + w * (c - a);
        const Vector3d n = (b - a).cross(c - a).normalized();
        out.push_back(inside);
        out.push_back(a);
        out.push_back((a + b) / 2);
        out.push_back(inside + (unit(random) - 0.5) * cell * n);
        out.push_back(inside + (unit(random) - 0.5) * 0.1 * size * n);
        Vector3d box(lo.x() + (hi.x() - lo.x()) * (1.2 * unit(random) - 0.1),
                     lo.y() + (hi.y() - lo.y()) * (1.2 * unit(random) - 0.1),
                     lo.z() + (hi.z() - lo.z()) * (1.2 * unit(random) - 0.1));
        out.push_back(box);
        // Onto the nearest face of its cell, and onto the nearest corner.
        Vector3d on_face = inside, on_corner;
        const int axis = k % 3;
        on_face[axis] = std::round(on_face[axis] / cell) * cell;
        for (int j = 0; j < 3; ++j)
            on_corner[j] = std::round(inside[j] / cell) * cell;
        out.push_back(on_face);
        out.push_back(on_corner);
    }
    return out;
}

} // namespace

TEST(SurfaceQuery, NearestPointAndNormalAreThoseOfEveryTriangle)
{
    struct Case
    {
        std::string mesh;
        double cells_across; // the cell as a share of the mesh's diagonal: 1 / cells_across
        int count;
    };
    // Cells of a quad edge at a coarse and at a fine target, and cells smaller than fandisk's triangles
    // (each triangle listed in many cells; the nearest triangle's cell rings away from the point's).
    const std::vector<Case> cases = {
        {"fandisk", 25, 120}, {"fandisk", 120, 120}, {"fandisk", 400, 40},
        {"cheese", 30, 60},   {"cheese", 150, 60},   {"oblong", 40, 120},
    };
    for (const Case& c : cases) {
        const Mesh mesh = read_off(testdata::mesh_path(c.mesh));
        const double diagonal = (mesh.V.rowwise().maxCoeff() - mesh.V.rowwise().minCoeff()).norm();
        const double cell = diagonal / c.cells_across;
        const velcore::SurfaceQuery surface(mesh.F, mesh.V, cell);
        for (const Vector3d& p : queries(mesh, cell, c.count, 11)) {
            const Answer expected = every_triangle(mesh, cell, p);
            Vector3d point, normal;
            ASSERT_TRUE(surface.nearest(p, point, normal));
            const std::string where = c.mesh + " at 1/" + std::to_string(static_cast<int>(c.cells_across));
            ASSERT_NEAR((point - p).norm(), expected.distance, 1e-12 * diagonal) << where;
            ASSERT_NEAR((point - expected.point).norm(), 0.0, 1e-9 * diagonal) << where;
            ASSERT_NEAR((normal - expected.normal).norm(), 0.0, 1e-9) << where;
        }
    }
}

TEST(SurfaceQuery, NoTrianglesGiveNoAnswer)
{
    const Eigen::MatrixXi triangles(3, 0);
    const Eigen::MatrixXd positions(3, 0);
    const velcore::SurfaceQuery surface(triangles, positions, 1.0);
    Vector3d point, normal;
    EXPECT_FALSE(surface.nearest(Vector3d(0.5, 0.5, 0.5), point, normal));
}

TEST(SurfaceQuery, ANearerQuadGivesTheSameDistanceAsWorkingItOut)
{
    // Quads flat, bent and folded, points near and far, and nearest distances around the quad's own:
    // the quick form gives exactly the value of the full one.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int k = 0; k < 4000; ++k) {
        const double bend = k % 3 == 0 ? 0.0 : 0.3 * unit(random);
        const Vector3d a(0, 0, 0), b(1, 0, bend), c(1 + 0.2 * unit(random), 1, 0), d(0, 1, k % 5 == 0 ? 1.0 : -bend);
        const Vector3d p = Vector3d(0.5, 0.5, 0) + (k % 2 == 0 ? 0.8 : 3.0) * Vector3d(unit(random), unit(random), unit(random));
        const double exact = velcore::distance_to_quad(p, a, b, c, d);
        for (const double nearest : {std::numeric_limits<double>::infinity(), exact, exact * (1 + 1e-12),
                                     exact * (1 - 1e-12), exact + 0.1, exact - 0.1 * std::abs(unit(random))}) {
            const double quick = velcore::nearer_to_quad(nearest, p, a, b, c, d);
            ASSERT_EQ(quick, std::min(nearest, exact)) << k;
        }
    }
}
