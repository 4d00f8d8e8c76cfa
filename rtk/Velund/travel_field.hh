// Straight walks across the triangle mesh that carry a field direction along (used by the adaptive scale
// estimate).
#pragma once

#include <Eigen/Core>

#include <vector>

namespace velcore {

using FaceInverseFrame = Eigen::Matrix<double, 2, 3>;

// Orientation field inside face f at weights x (corner 0), y (corner 1), 1 - x - y (corner 2), in the face
// plane, unit length when non-zero.
Eigen::Vector3d interpolate_face_orientation(int face, double x, double y, const Eigen::MatrixXd& face_normals,
                                             const Eigen::MatrixXd& orientation_field, const Eigen::MatrixXi& faces,
                                             const Eigen::MatrixXd& normals);

// Walks len from p in face f along dir, crossing into neighbouring faces and turning dir into their planes,
// until the length is used or the boundary is reached. On return p, dir, len, f describe the end, (tx, ty)
// are the end point's coordinates along the edges from corner 0 to corners 1 and 2 of f, and unfolded is the
// field direction at the end closest to the carried one, brought back into the start face's plane.
// Returns the end point. Throws std::runtime_error "Field-math TravelField error: next edge not found.\n"
// when no edge of the current face can be crossed.
Eigen::Vector3d TravelField(Eigen::Vector3d& p, Eigen::Vector3d& dir, double& len, int& f,
                            const Eigen::VectorXi& opposite_halfedge, const Eigen::MatrixXd& vertices,
                            const Eigen::MatrixXi& faces, const Eigen::MatrixXd& face_normals,
                            const Eigen::MatrixXd& face_directions, const Eigen::MatrixXd& orientation_field,
                            const Eigen::MatrixXd& normals, const std::vector<FaceInverseFrame>& face_inverse_frames,
                            double& tx, double& ty, Eigen::Vector3d& unfolded);

} // namespace velcore
