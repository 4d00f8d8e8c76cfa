/*
 * Checks the triangles of hierarchy level 0 for places where the orientation or position field
 * does not close up around the three sides, and measures how fast the directions bend for the
 * adaptive scale. The methods read the mesh and fields from the hierarchy, so the set-up must have
 * moved them there first. The orientation pass can negate directions in the field itself, and a
 * pass run after it reads the changed ones. The slope pass works from corners to faces, from faces
 * back to vertices, and from there up the coarser levels.
 */
#include "Velund/field_math.hh"
#include "Velund/solver.hh"
#include "Velund/travel_field.hh"

#include <limits>

namespace velcore {

void Solver::find_orientation_singularities()
{
    singularities.clear();
    const Eigen::MatrixXi& F = hierarchy.triangles;
    const Eigen::MatrixXd& N = hierarchy.normals[0];
    Eigen::MatrixXd& O = hierarchy.orientation_field[0];
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
        int index = 0;
        for (int k = 0; k < 3; ++k) {
            const int i = F(k, f), j = F((k + 1) % 3, f);
            const auto [a, b] = orientation_match_index(O.col(i), N.col(i), O.col(j), N.col(j));
            index += b - a;
        }
        // In C++ the remainder of a negative sum is negative or zero, hence the added 4: a sum of
        // -1 becomes 3 and a sum of 5 becomes 1. Remainders 0 and 2 leave no record.
        const int m = ((index % 4) + 4) % 4;
        if (m == 1 || m == 3) {
            // This writes to the field, so a face visited later that shares the vertex is matched
            // against the negated direction. The value of m recorded here was taken before the
            // change.
            if (index < 0 || index > 3)
                O.col(F(0, f)) = -O.col(F(0, f));
            singularities[static_cast<int>(f)] = m;
        }
    }
}

// Tries the 64 combinations of quarter turns to bring the three corner directions into agreement,
// then sums the lattice offsets along the sides. Rotations and offsets are stored for every face,
// singular or not.
void Solver::find_position_singularities()
{
    position_singularities.clear();
    const Eigen::MatrixXi& F = hierarchy.triangles;
    const Eigen::MatrixXd& V = hierarchy.positions[0];
    const Eigen::MatrixXd& N = hierarchy.normals[0];
    const Eigen::MatrixXd& O = hierarchy.orientation_field[0];
    const Eigen::MatrixXd& P = hierarchy.position_field[0];
    const Eigen::MatrixXd& S = hierarchy.scale_field[0];
    const double s = hierarchy.target_edge_length;
    corner_rotation.resize(3, F.cols());
    corner_offset.resize(6, F.cols());
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
        int vi[3];
        Eigen::Vector3d q[3], n[3], o[3], v[3];
        for (int k = 0; k < 3; ++k) {
            vi[k] = F(k, f);
            q[k] = O.col(vi[k]);
            const double len = q[k].norm();
            if (len > 0)
                q[k] /= len;
            n[k] = N.col(vi[k]);
            o[k] = P.col(vi[k]);
            v[k] = V.col(vi[k]);
        }
        double best = -std::numeric_limits<double>::infinity();
        int r[3] = {0, 0, 0};
        for (int r0 = 0; r0 < 4; ++r0)
            for (int r1 = 0; r1 < 4; ++r1)
                for (int r2 = 0; r2 < 4; ++r2) {
                    const Eigen::Vector3d w0 = rotate_quarter_turns(q[0], n[0], r0);
                    const Eigen::Vector3d w1 = rotate_quarter_turns(q[1], n[1], r1);
                    const Eigen::Vector3d w2 = rotate_quarter_turns(q[2], n[2], r2);
                    // The worst pair decides, so two good pairs cannot hide a bad one: dot
                    // products 1, 1 and 0 score 0 and lose to 0.7, 0.7 and 0.7.
                    const double score = std::min({w0.dot(w1), w1.dot(w2), w2.dot(w0)});
                    // Turning all corners by the same amount scores the same up to rounding when
                    // the normals agree; the strict comparison keeps the first combination on an
                    // exact tie.
                    if (score > best) {
                        best = score;
                        r[0] = r0;
                        r[1] = r1;
                        r[2] = r2;
                    }
                }
        for (int k = 0; k < 3; ++k) {
            corner_rotation(k, f) = r[k];
            q[k] = rotate_quarter_turns(q[k], n[k], r[k]);
        }
        Eigen::Vector2i index(0, 0);
        for (int k = 0; k < 3; ++k) {
            const int kn = (k + 1) % 3;
            double sx = s, sy = s, tx = s, ty = s;
            if (adaptive_scale) {
                sx = s * S(0, vi[k]);
                sy = s * S(1, vi[k]);
                tx = s * S(0, vi[kn]);
                ty = s * S(1, vi[kn]);
            }
            // After an odd number of quarter turns the corner's first axis lies along its former
            // second one, so the two cell sizes trade places with it. Without adaptive scale they
            // are equal and the swap changes nothing.
            if (r[k] % 2)
                std::swap(sx, sy);
            if (r[kn] % 2)
                std::swap(tx, ty);
            const auto [a, b] = match_lattice_indices(v[k], n[k], q[k], o[k], v[kn], n[kn], q[kn], o[kn], sx, sy,
                                                      1 / sx, 1 / sy, tx, ty, 1 / tx, 1 / ty);
            const Eigen::Vector2i d = a - b;
            // Offsets (1, 0), (0, 1) and (-1, -1) cancel and the face is regular; with (-1, 0) as
            // the last one, (0, 1) is left over and the face is recorded.
            index += d;
            corner_offset(2 * k, f) = d.x();
            corner_offset(2 * k + 1, f) = d.y();
        }
        if (index != Eigen::Vector2i(0, 0)) {
            const Eigen::Vector2i turned = rotate_int_quarter_turns(index, r[0]);
            position_singularities[static_cast<int>(f)] = {turned.x(), turned.y()};
        }
    }
}

// Gives each face one direction, walks from its centroid to see how that direction field turns,
// and averages the resulting slopes onto the vertices and then the coarser levels.
void Solver::estimate_scale_slopes()
{
    const Eigen::MatrixXi& F = hierarchy.triangles;
    const Eigen::MatrixXd& V = hierarchy.positions[0];
    const Eigen::MatrixXd& N = hierarchy.normals[0];
    const Eigen::MatrixXd& O = hierarchy.orientation_field[0];
    const Eigen::Index nF = F.cols();
    // The set-up builds the frames only with adaptive scale; a later adaptive pass on the same solver
    // builds them here.
    if (face_inverse_frames.size() != static_cast<size_t>(nF))
        face_inverse_frames = face_inverse_frames_of(V, F, face_normals);
    face_slopes.resize(2, nF);
    face_directions.resize(3, nF);
    for (Eigen::Index f = 0; f < nF; ++f) {
        const Eigen::Vector3d n = face_normals.col(f);
        Eigen::Vector3d u[3];
        for (int k = 0; k < 3; ++k)
            u[k] = turn_into_plane(O.col(F(k, f)), N.col(F(k, f)), n);
        const auto [a0, a1] = orientation_match(u[0], n, u[1], n);
        Eigen::Vector3d w = a0 + a1;
        if (w.norm() > 0)
            w.normalize();
        const auto [c, d] = orientation_match(w, n, u[2], n);
        // w already combines two corners, so its matched form counts twice against the single
        // third corner.
        Eigen::Vector3d D = 2 * c + d;
        D -= n * D.dot(n);
        if (D.norm() > 0)
            D.normalize();
        face_directions.col(f) = D;
    }
    // The walks need a separate loop: one can leave its own face, so the directions of all faces
    // must be stored before the first walk starts.
    const double step = hierarchy.target_edge_length;
    for (Eigen::Index f = 0; f < nF; ++f) {
        const Eigen::Vector3d n = face_normals.col(f);
        const Eigen::Vector3d p = (V.col(F(0, f)) + V.col(F(1, f)) + V.col(F(2, f))) * (1.0 / 3.0);
        const Eigen::Vector3d qx = face_directions.col(f), qy = n.cross(qx);
        auto walk = [&](const Eigen::Vector3d& direction, const Eigen::Vector3d& start) {
            Eigen::Vector3d point = p, dir = direction, unfolded = start;
            double len = step, tx = 0, ty = 0;
            int face = static_cast<int>(f);
            TravelField(point, dir, len, face, hierarchy.opposite_half_edge, V, F, face_normals, face_directions, O,
                        N, face_inverse_frames, tx, ty, unfolded);
            return unfolded;
        };
        const Eigen::Vector3d ul = walk(-qx, qy), ur = walk(qx, qy), vl = walk(-qy, qx), vr = walk(qy, qx);
        // A central difference over two steps: with a step of 0.1, carried vectors whose
        // difference has 0.02 along qx give a slope of 0.02 / 0.2 = 0.1.
        face_slopes.col(f) = Eigen::Vector2d((ur - ul).dot(qx) / (2 * step), (vr - vl).dot(qy) / (2 * step));
    }
    Eigen::MatrixXd& G0 = hierarchy.scale_gradient[0];
    Eigen::VectorXd weight = Eigen::VectorXd::Zero(V.cols());
    for (Eigen::Index f = 0; f < nF; ++f) {
        const Eigen::Vector3d e1 = V.col(F(1, f)) - V.col(F(0, f)), e2 = V.col(F(2, f)) - V.col(F(0, f));
        // Twice the triangle's area; the factor cancels when the sums are divided by the weights.
        const double area = e1.cross(e2).norm();
        for (int k = 0; k < 3; ++k) {
            const int i = F(k, f);
            const auto [a, b] = orientation_match_index(face_directions.col(f), face_normals.col(f), O.col(i), N.col(i));
            double sx = face_slopes(0, f), sy = face_slopes(1, f);
            // Re-expresses the face's slopes on the vertex's own axes. With slopes (0.1, 0.3), a =
            // 0 and b = 3, the swap gives (0.3, 0.1) and the sign change (-0.3, -0.1).
            if (b % 2 != a)
                std::swap(sx, sy);
            if (b >= 2) {
                sx = -sx;
                sy = -sy;
            }
            G0.col(i) += area * Eigen::Vector2d(sx, sy);
            weight[i] += area;
        }
    }
    for (Eigen::Index i = 0; i < V.cols(); ++i)
        if (weight[i] != 0)
            G0.col(i) /= weight[i];
    // Goes from fine to coarse because each level is computed from the one below. A vertex with a
    // single child copies its gradient, and one with two takes their plain mean, without area
    // weights.
    for (int l = 0; l + 1 < hierarchy.level_count(); ++l) {
        const Eigen::MatrixXi& children = hierarchy.children[l];
        for (Eigen::Index j = 0; j < children.cols(); ++j) {
            const int u0 = children(0, j), u1 = children(1, j);
            hierarchy.scale_gradient[l + 1].col(j) =
                u1 == -1 ? Eigen::Vector2d(hierarchy.scale_gradient[l].col(u0))
                         : Eigen::Vector2d((hierarchy.scale_gradient[l].col(u0) + hierarchy.scale_gradient[l].col(u1)) * 0.5);
        }
    }
}

} // namespace velcore
