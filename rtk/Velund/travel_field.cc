/*
 * Walks a point across a triangle mesh in straight pieces, one face per loop pass, while keeping a
 * field direction matched to the one carried so far. Positions are handled as coordinates along
 * two edges of the current face, which makes finding the exit edge three divisions. The face
 * normals passed on the way are remembered, so that the final field direction can be turned back,
 * face by face, into the start plane.
 */
#include "Velund/travel_field.hh"

#include "Velund/field_math.hh"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace velcore {

Eigen::Vector3d interpolate_face_orientation(int f, double x, double y, const Eigen::MatrixXd& face_normals,
                                             const Eigen::MatrixXd& orientation_field, const Eigen::MatrixXi& faces,
                                             const Eigen::MatrixXd& normals)
{
    const Eigen::Vector3d n = face_normals.col(f);
    Eigen::Vector3d u[3];
    for (int k = 0; k < 3; ++k)
        u[k] = turn_into_plane(orientation_field.col(faces(k, f)), normals.col(faces(k, f)), n);
    // Corner directions are matched before they are summed. Corners 0 and 1 are blended first, and
    // that result is then matched with corner 2.
    const auto [a, b] = orientation_match(u[0], n, u[1], n);
    Eigen::Vector3d w = x * a + y * b;
    if (w.norm() > 0)
        w.normalize();
    const auto [c, d] = orientation_match(w, n, u[2], n);
    // The unit vector w stands for corners 0 and 1 together, so it takes both their weights: with
    // x = 0.2 and y = 0.3 it counts 0.5, as does corner 2.
    Eigen::Vector3d r = (x + y) * c + (1 - x - y) * d;
    if (r.norm() > 0)
        r.normalize();
    return r;
}

Eigen::Vector3d TravelField(Eigen::Vector3d& p, Eigen::Vector3d& dir, double& len, int& f,
                            const Eigen::VectorXi& opposite_halfedge, const Eigen::MatrixXd& vertices,
                            const Eigen::MatrixXi& faces, const Eigen::MatrixXd& face_normals,
                            const Eigen::MatrixXd& face_directions, const Eigen::MatrixXd& orientation_field,
                            const Eigen::MatrixXd& normals, const std::vector<FaceInverseFrame>& face_inverse_frames,
                            double& tx, double& ty, Eigen::Vector3d& unfolded)
{
    {
        const Eigen::Vector3d n = face_normals.col(f);
        dir -= n * dir.dot(n);
        if (dir.norm() > 0)
            dir.normalize();
    }
    int prev = -1;
    if (!(len > 0))
        return p;
    // Holds one normal per visited face, start face first.
    std::vector<Eigen::Vector3d> normal_list;
    // Field direction at the end point of face f, carried back into the start face's plane.
    auto finish = [&](double w1, double w2) {
        tx = w1;
        ty = w2;
        const Eigen::Vector3d g =
            interpolate_face_orientation(f, tx, ty, face_normals, orientation_field, faces, normals);
        // unfolded is also an input: its value on entry steers which direction is picked.
        unfolded = nearest_cross_direction(face_normals.col(f), g, unfolded);
        for (size_t k = normal_list.size() - 1; k >= 1; --k)
            unfolded = turn_into_plane(unfolded, normal_list[k], normal_list[k - 1]);
    };
    while (true) {
        normal_list.push_back(face_normals.col(f));
        const int i = 3 * f;
        const Eigen::Vector3d c0 = vertices.col(faces(0, f));
        const Eigen::Vector3d e1 = vertices.col(faces(1, f)) - c0, e2 = vertices.col(faces(2, f)) - c0;
        const FaceInverseFrame& T = face_inverse_frames[static_cast<size_t>(f)];
        const Eigen::Vector2d coord = T * (p - c0);
        const Eigen::Vector2d dirs = T * dir;
        // Distances to the lines y = 0, x + y = 1 and x = 0. From (0.25, 0.25) along (1, 0) they
        // are -infinity, 0.5 and -0.25, so the walk leaves through the second edge.
        const double l[3] = {-coord.y() / dirs.y(), (1 - coord.x() - coord.y()) / (dirs.x() + dirs.y()),
                             -coord.x() / dirs.x()};
        double best = 1e30;
        int next = -1, next_face = -1;
        bool found = false;
        for (int k = 0; k < 3; ++k) {
            // The edge just entered through lies at distance about zero, and rounding could select
            // it again.
            if (i + k == prev)
                continue;
            if (l[k] >= 0 && l[k] < best) {
                best = l[k];
                next = opposite_halfedge[i + k];
                next_face = next == -1 ? -1 : next / 3;
                found = true;
            }
        }
        // Rounding may put the exit point slightly outside the triangle; clamping and rescaling
        // bring it back.
        double w1 = std::max(0.0, coord.x() + best * dirs.x());
        double w2 = std::max(0.0, coord.y() + best * dirs.y());
        if (w1 + w2 > 1) {
            const double s = w1 + w2;
            w1 /= s;
            w2 /= s;
        }
        if (!found) {
            std::printf("error...\n");
            throw std::runtime_error("Field-math TravelField error: next edge not found.\n");
        }
        if (best >= len) {
            finish(w1, w2);
            p = p + len * dir;
            len = 0;
            return p;
        }
        p = c0 + w1 * e1 + w2 * e2;
        len -= best;
        // At a boundary edge len keeps the distance not walked.
        if (next_face == -1) {
            finish(w1, w2);
            return p;
        }
        dir = turn_into_plane(dir, face_normals.col(f), face_normals.col(next_face));
        unfolded = nearest_cross_direction(face_normals.col(next_face), face_directions.col(next_face), unfolded);
        prev = next;
        f = next_face;
        if (!(len > 0))
            return p;
    }
}

} // namespace velcore
