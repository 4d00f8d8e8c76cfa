/*
 * Checks how a Solver prepares a mesh: scaling into the unit box, flagging half-edges, computing
 * normals and vertex areas, and filling the hierarchy. The inputs are tiny meshes whose expected
 * values can be worked out by hand, plus generated grids and spheres. The tests that call the
 * steps singly run them in one order: build_half_edges, mark_sharp_halfedges, compute_normals,
 * compute_vertex_areas. The others go through normalize_to_unit_box and then
 * initialize_for_face_count.
 */
#include "Velund/solver.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velcore;
using velund_test::from_lists;
using velund_test::Mesh;

namespace {

void load(Solver& s, const Mesh& m)
{
    s.vertices = m.V;
    s.faces = m.F;
}

// Two triangles hinged on the edge 0-1 (x axis), the second turned by `degrees` out of the first's plane.
Mesh hinge(double degrees)
{
    const double a = degrees * 3.141592653589793 / 180;
    // The faces run along the shared edge in opposite directions, so their orientations agree and
    // the angle between their normals equals `degrees`. At 0 the fourth vertex is (0.5, -1, 0) and
    // both normals are +z; at 90 it is (0.5, 0, 1) and the second normal is +y.
    return from_lists({{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -std::cos(a), std::sin(a)}}, {{0, 1, 2}, {1, 0, 3}});
}

} // namespace

TEST(SolverSetup, NormalisationIntoTheUnitBox)
{
    Solver centred;
    // The box is already centred on the origin with a largest half extent of 1 (x from -1 to 1),
    // so the vertices must come back bit for bit, hence the exact comparisons.
    load(centred, from_lists({{-1, -0.5, 0}, {1, 0.5, 0.25}, {0, 0.5, -0.25}}, {{0, 1, 2}}));
    const Eigen::MatrixXd before = centred.vertices;
    centred.normalize_to_unit_box();
    EXPECT_EQ(centred.normalize_scale, 1.0);
    EXPECT_EQ(centred.normalize_offset, Eigen::Vector3d::Zero());
    EXPECT_EQ(centred.vertices, before);

    Solver moved;
    load(moved, from_lists({{10, 20, 30}, {14, 21, 30}, {12, 20, 31}}, {{0, 1, 2}}));
    moved.normalize_to_unit_box();
    // The x side is the longest, 14 - 10 = 4, and its half is the scale. The offset is the box
    // centre, so x = 10 maps to (10 - 12) / 2 = -1.
    EXPECT_DOUBLE_EQ(moved.normalize_scale, 2.0);
    EXPECT_EQ(moved.normalize_offset, Eigen::Vector3d(12, 20.5, 30.5));
    EXPECT_DOUBLE_EQ(moved.vertices.row(0).minCoeff(), -1.0);
    EXPECT_DOUBLE_EQ(moved.vertices.row(0).maxCoeff(), 1.0);
}

TEST(SolverSetup, DegenerateInputsFailCleanly)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        const char* text;
    };
    // Each mesh is valid up to the check it targets: the one without faces still has a box with
    // extent, and the collinear one has a length of 2 but a zero cross product.
    const Case cases[] = {
        {"no vertices", Mesh{Eigen::MatrixXd(3, 0), Eigen::MatrixXi(3, 0)}, "Mesh has no vertices!"},
        {"coincident vertices", from_lists({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}),
         "Mesh has a bounding box of zero extent!"},
        {"bad index", from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}),
         "Mesh data contains an out-of-bounds vertex reference!"},
        {"negative index", from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}),
         "Mesh data contains an out-of-bounds vertex reference!"},
        {"no faces", Mesh{Eigen::MatrixXd::Identity(3, 3), Eigen::MatrixXi(3, 0)}, "Mesh has no faces!"},
        {"no area", from_lists({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}), "Mesh has no surface area!"},
    };
    for (const Case& c : cases) {
        Solver s;
        load(s, c.mesh);
        try {
            // Either call may throw, so both sit in the try block; FAIL is reached only when
            // neither does.
            s.normalize_to_unit_box();
            s.initialize_for_face_count(100);
            FAIL() << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(SolverSetup, SharpAndBoundaryHalfEdges)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        int sharp, boundary;
        // One flag per half-edge at index 3 * face + corner, the half-edge going from that corner
        // to the next.
        std::vector<int> expected;
    };
    const Mesh square = from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    // In the square, corners 2 and 3 (2-0 and 0-2) are the shared diagonal, so the boundary flag
    // marks the other four. In the hinge, the shared edge is the first of each face, at 0 and 3.
    const Case cases[] = {
        {"flat square, sharp flag", square, 1, 0, {0, 0, 0, 0, 0, 0}},
        {"flat square, boundary flag", square, 0, 1, {1, 1, 0, 0, 1, 1}},
        {"hinge below 60 degrees", hinge(59), 1, 0, {0, 0, 0, 0, 0, 0}},
        {"hinge above 60 degrees", hinge(61), 1, 0, {1, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        Solver s;
        load(s, c.mesh);
        s.preserve_sharp = c.sharp;
        s.preserve_boundary = c.boundary;
        build_half_edges(s);
        s.mark_sharp_halfedges();
        EXPECT_EQ(s.sharp_halfedges, c.expected) << c.name;
    }
}

TEST(SolverSetup, NormalsAndAreas)
{
    // A degenerate triangle and an unused vertex.
    Solver s;
    load(s, from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 1, 3}}));
    build_half_edges(s);
    s.mark_sharp_halfedges();
    s.compute_normals();
    s.compute_vertex_areas();
    // The second triangle is collinear and has no normal of its own, so it takes the fallback (1,
    // 0, 0), as does vertex 4, which no face uses.
    EXPECT_EQ(Eigen::Vector3d(s.face_normals.col(1)), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(Eigen::Vector3d(s.normals.col(4)), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(s.vertex_area[4], 0.0);
    EXPECT_NEAR(Eigen::Vector3d(s.normals.col(2)).dot(Eigen::Vector3d(0, 0, 1)), 1.0, 1e-12);

    // On a closed mesh the vertex cells tile the surface, and normals point outwards.
    Solver sphere;
    load(sphere, velund_test::icosphere(2));
    build_half_edges(sphere);
    sphere.mark_sharp_halfedges();
    sphere.compute_normals();
    sphere.compute_vertex_areas();
    sphere.measure_mesh();
    EXPECT_NEAR(sphere.vertex_area.sum(), sphere.surface_area, 1e-6 * sphere.surface_area);
    for (Eigen::Index i = 0; i < sphere.vertices.cols(); ++i)
        EXPECT_GT(Eigen::Vector3d(sphere.normals.col(i)).dot(Eigen::Vector3d(sphere.vertices.col(i)).normalized()), 0.99);

    // A vertex on a sharp crease takes the normal of one side only.
    Solver fold;
    load(fold, hinge(90));
    fold.preserve_sharp = 1;
    build_half_edges(fold);
    fold.mark_sharp_halfedges();
    fold.compute_normals();
    const Eigen::Vector3d n0 = fold.normals.col(0);
    // Either side is accepted. An average of +z and +y would lie about 0.77 from both and fail.
    const bool one_side = (n0 - Eigen::Vector3d(fold.face_normals.col(0))).norm() < 1e-9 ||
                          (n0 - Eigen::Vector3d(fold.face_normals.col(1))).norm() < 1e-9;
    EXPECT_TRUE(one_side) << n0.transpose();
}

TEST(SolverSetup, TargetLengthSubdivisionAndHandOver)
{
    // A requested count of 0 uses the vertex count.
    Solver s;
    load(s, velund_test::grid(4));
    s.normalize_to_unit_box();
    s.initialize_for_face_count(0);
    // A grid of 4 x 4 cells has 5 x 5 = 25 vertices.
    EXPECT_NEAR(s.scale, std::sqrt(s.surface_area / 25.0), 1e-12);
    // The mesh (subdivided towards half the target length) moved into the hierarchy.
    const Eigen::Index n = s.hierarchy.positions[0].cols();
    EXPECT_GT(n, 25);
    EXPECT_EQ(s.vertices.cols(), 0);
    EXPECT_EQ(s.faces.cols(), 0);
    EXPECT_EQ(s.hierarchy.neighbours[0].size(), static_cast<size_t>(n));
    EXPECT_EQ(s.hierarchy.areas[0].size(), n);
    EXPECT_EQ(s.sharp_halfedges.size(), static_cast<size_t>(3 * s.hierarchy.triangles.cols()));
    // Splitting triangles adds vertices but must leave the total area unchanged.
    EXPECT_NEAR(s.hierarchy.areas[0].sum(), s.surface_area, 1e-9);

    // A coarse input comes back subdivided for a fine target, and untouched for a coarse one.
    for (const auto& [target, subdivided] : {std::pair{2000, true}, std::pair{4, false}}) {
        Solver t;
        load(t, velund_test::icosphere(1));
        t.normalize_to_unit_box();
        t.initialize_for_face_count(target);
        // The input has 20 * 4 = 80 triangles, so a larger count means it was subdivided.
        EXPECT_EQ(t.hierarchy.triangles.cols() > 80, subdivided) << target;
        EXPECT_EQ(t.vertex_density.size(), t.hierarchy.positions[0].cols());
    }
}
