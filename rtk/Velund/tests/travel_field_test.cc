/*
 * Checks TravelField on a flat grid whose direction field is constant, so the expected end of each
 * walk lies on a straight line from its start. Strip prepares the solver state once and the cases
 * share it. For each case face_at finds the starting triangle, and walk passes references through
 * to TravelField, which leaves the final direction and remaining length in the caller's variables.
 */
#include "Velund/solver.hh"
#include "Velund/travel_field.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

using namespace velcore;

namespace {

// A flat strip with a constant field along x, set up as the adaptive scale estimate sees it.
struct Strip
{
    Solver s;
    Strip()
    {
        velund_test::Mesh m = velund_test::grid(6);
        s.vertices = m.V;
        s.faces = m.F;
        s.adaptive_scale = 1;
        s.normalize_to_unit_box();
        s.initialize_for_face_count(2);
        // setZero without a size keeps the current one, so the field must have been sized by the
        // steps above. Level 0 is enough because walk reads no other.
        s.hierarchy.orientation_field[0].setZero();
        s.hierarchy.orientation_field[0].row(0).setOnes();
        s.face_directions = Eigen::MatrixXd::Zero(3, s.hierarchy.triangles.cols());
        s.face_directions.row(0).setOnes();
    }
    Eigen::Vector3d walk(Eigen::Vector3d& p, Eigen::Vector3d& dir, double& len, int& f, Eigen::Vector3d& unfolded)
    {
        double tx = 0, ty = 0;
        const Hierarchy& h = s.hierarchy;
        return TravelField(p, dir, len, f, h.opposite_half_edge, h.positions[0], h.triangles, s.face_normals,
                           s.face_directions, h.orientation_field[0], h.normals[0], s.face_inverse_frames, tx, ty,
                           unfolded);
    }
    int face_at(const Eigen::Vector3d& p) const
    {
        const Hierarchy& h = s.hierarchy;
        for (Eigen::Index f = 0; f < h.triangles.cols(); ++f) {
            const Eigen::Vector2d c = s.face_inverse_frames[static_cast<size_t>(f)] * (p - h.positions[0].col(h.triangles(0, f)));
            // Coordinates along two edges from the face's first corner: (0.25, 0.5) is inside,
            // (0.7, 0.5) is not. A point exactly on an edge matches no face, so starts must lie
            // strictly inside one.
            if (c.x() > 0 && c.y() > 0 && c.x() + c.y() < 1)
                return static_cast<int>(f);
        }
        return -1;
    }
};

} // namespace

TEST(TravelField, WalksAcrossAFlatStrip)
{
    Strip strip;
    struct Case
    {
        const char* name;
        Eigen::Vector3d start, dir;
        double len;
        Eigen::Vector3d end;
        bool reaches_boundary;
    };
    const Case cases[] = {
        {"zero length", {-0.5, -0.45, 0}, {0, 2, 3}, 0.0, {-0.5, -0.45, 0}, false},
        {"inside one face", {-0.5, -0.45, 0}, {1, 0.2, 0}, 0.01, {-0.5 + 0.01 / std::sqrt(1.04), -0.45 + 0.002 / std::sqrt(1.04), 0}, false},
        {"across many faces", {-0.9, -0.71, 0}, {1, 1, 0}, 1.2, {-0.9 + 1.2 / std::sqrt(2.0), -0.71 + 1.2 / std::sqrt(2.0), 0}, false},
        {"to the boundary", {-0.5, -0.45, 0}, {1, 0, 0}, 5.0, {1.0, -0.45, 0}, true},
    };
    for (const Case& c : cases) {
        Eigen::Vector3d p = c.start, dir = c.dir, unfolded(0, 1, 0);
        double len = c.len;
        int f = strip.face_at(c.start);
        ASSERT_NE(f, -1) << c.name;
        const Eigen::Vector3d end = strip.walk(p, dir, len, f, unfolded);
        EXPECT_NEAR((end - c.end).norm(), 0.0, 1e-9) << c.name;
        // Holds for the zero length case too: (0, 2, 3) must lose its z part and come back at unit
        // length.
        EXPECT_NEAR(dir.norm(), 1.0, 1e-12) << c.name;
        EXPECT_NEAR(dir.z(), 0.0, 1e-12) << c.name;
        // The boundary case asks for 5.0 with 1.5 to go, so length is left over; the others use
        // theirs up.
        EXPECT_EQ(len > 0, c.reaches_boundary) << c.name;
        if (c.len > 0) { // the field is constant: the carried direction is the cross direction nearest (0, 1, 0)
            EXPECT_NEAR((unfolded - Eigen::Vector3d(0, 1, 0)).norm(), 0.0, 1e-9) << c.name;
        }
    }
}
