/*
 * Checks the smallest corner sine of a quad, first from four bare points against known angles,
 * then through a one-face polygon mesh.
 */
#include "Verrix/IGM/MeshMeasures.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Double coordinates, since single precision could not meet the 1e-12 tolerance below.
struct MeshTraits : OpenMesh::DefaultTraitsDouble
{
};
using QuadMesh = OpenMesh::PolyMesh_ArrayKernelT<MeshTraits>;

TEST(ScaledJacobian, CornerSines)
{
    const double pi = std::acos(-1.0);
    struct Case
    {
        const char* what;
        IGM::Point3 p[4];
        double value;
    };
    // Points run around the quad, so their order matters: the crossed case reorders the unit
    // square's corners, and each corner then spans 45 degrees.
    const Case cases[] = {
        {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
        {"30 degree rhombus", {{0, 0, 0}, {1, 0, 0}, {1 + std::cos(pi / 6), 0.5, 0}, {std::cos(pi / 6), 0.5, 0}}, 0.5},
        {"straight corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 0.0},
        {"crossed quad (unsigned sines)", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, std::sqrt(0.5)},
        {"scaled rectangle in space", {{0, 0, 5}, {0, 4, 5}, {0, 4, 7}, {0, 0, 7}}, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(IGM::corner_min_scaled_jacobian(c.p[0], c.p[1], c.p[2], c.p[3]), c.value, 1e-12) << c.what;
    // The first two points coincide, so the edge between them has length zero and no direction to
    // take a sine from.
    EXPECT_FALSE(std::isfinite(IGM::corner_min_scaled_jacobian({0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0})))
        << "a degenerate edge gives a value that is not finite";
}

TEST(ScaledJacobian, FaceOfAPolygonMesh)
{
    QuadMesh mesh;
    std::vector<QuadMesh::VertexHandle> v;
    for (auto p : {QuadMesh::Point(0, 0, 0), QuadMesh::Point(2, 0, 0), QuadMesh::Point(3, 1, 0), QuadMesh::Point(1, 1, 0)})
        v.push_back(mesh.add_vertex(p));
    mesh.add_face(v);
    // Sides (2, 0) and (1, 1) give 2 / (2 * sqrt(2)) = sqrt(0.5), whatever their lengths.
    EXPECT_NEAR(IGM::face_scaled_jacobian(mesh, 0), std::sqrt(0.5), 1e-12);
}

} // namespace
