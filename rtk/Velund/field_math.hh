// Small geometric helpers of the Velund engine: matching the 4-fold crosses and the position lattices of
// two neighbouring vertices, quarter turns of vectors and integer pairs, lattice rounding and plane
// transport. All inputs are 3-vectors in the solver's normalised frame; no function reports a failure.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <utility>

namespace velcore {

using Vector3d = Eigen::Vector3d;
using Vector2i = Eigen::Vector2i;

// The four directions of the cross (q, n) are q, n x q, -q, -(n x q). Of the representatives q0, n0 x q0
// and q1, n1 x q1 picks the pair with the largest |dot| (a later pair must win by more than 1e-6) and
// returns (first, second * sign of their dot), a zero dot counting as +1.
std::pair<Vector3d, Vector3d> orientation_match_4(const Vector3d& q0, const Vector3d& n0, const Vector3d& q1,
                                                  const Vector3d& n1);
// The same match with the second representatives t0 = n0 x q0 and t1 = n1 x q1 given (a sweep that keeps
// them beside the field saves working them out again for every link).
std::pair<Vector3d, Vector3d> orientation_match_4_with_tangents(const Vector3d& q0, const Vector3d& t0,
                                                                const Vector3d& q1, const Vector3d& t1);
inline std::pair<Vector3d, Vector3d> orientation_match(const Vector3d& qa, const Vector3d& na, const Vector3d& qb,
                                                       const Vector3d& nb)
{
    return orientation_match_4(qa, na, qb, nb);
}

// Integer form of the match: (ka, kb) with ka in {0, 1} and kb in {0..3}; turning qa by ka and qb by kb
// quarter turns (rotate_quarter_turns) aligns them best. A later pair replaces the best only when strictly
// larger.
std::pair<int, int> orientation_match_index_4(const Vector3d& qa, const Vector3d& na, const Vector3d& qb,
                                              const Vector3d& nb);
inline std::pair<int, int> orientation_match_index(const Vector3d& qa, const Vector3d& na, const Vector3d& qb,
                                                   const Vector3d& nb)
{
    return orientation_match_index_4(qa, na, qb, nb);
}

// A point between the tangent planes of two vertices (position p, unit normal n each).
Vector3d tangent_middle_point(const Vector3d& p0, const Vector3d& n0, const Vector3d& p1, const Vector3d& n1);

// Lower-left corner of the lattice cell (origin o, axis q, normal n, spacings sx, sy, inverses ix, iy)
// that holds p.
Vector3d lattice_floor(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p, double sx,
                       double sy, double ix, double iy);

// The closest pair of lattice points of two vertices near their tangent middle point: returns (point of
// lattice 0, point of lattice 1).
std::pair<Vector3d, Vector3d> position_match_4(const Vector3d& p0, const Vector3d& n0, const Vector3d& q0,
                                               const Vector3d& o0, const Vector3d& p1, const Vector3d& n1,
                                               const Vector3d& q1, const Vector3d& o1, double sx0, double sy0,
                                               double ix0, double iy0, double sx1, double sy1, double ix1,
                                               double iy1);
// The same match from the tangent middle point m of the two vertices and the lattices' second axes
// t0 = n0 x q0 and t1 = n1 x q1, for sweeps that keep them from link to link.
std::pair<Vector3d, Vector3d> position_match_4_at(const Vector3d& m, const Vector3d& q0, const Vector3d& t0,
                                                  const Vector3d& o0, const Vector3d& q1, const Vector3d& t1,
                                                  const Vector3d& o1, double sx0, double sy0, double ix0, double iy0,
                                                  double sx1, double sy1, double ix1, double iy1);

// The lattice point of (o, q, n, sx, sy) nearest to p (halves rounded away from zero).
Vector3d lattice_round(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p, double sx,
                       double sy, double ix, double iy);
inline Vector3d snap_to_lattice(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p,
                                double sx, double sy, double ix, double iy)
{
    return lattice_round(o, q, n, p, sx, sy, ix, iy);
}

// k = 0, 1, 2, 3 give q, n x q, -q, -(n x q).
Vector3d rotate_quarter_turns(const Vector3d& q, const Vector3d& n, int k);

// k quarter turns of an integer pair, one turn mapping (x, y) to (-y, x); k is taken mod 4.
Vector2i rotate_int_quarter_turns(const Vector2i& v, int k);

// Lattice cell of p in the frame (o, q, n): (floor(q.(p-o) inv_sx), floor((n x q).(p-o) inv_sy)).
Vector2i floor_lattice_index(const Vector3d& o, const Vector3d& q, const Vector3d& n, const Vector3d& p,
                             double inv_sx, double inv_sy);

// Integer lattice indices of the closest pair of lattice points of vertices A and B near their tangent
// middle point; *error, when given, receives the squared distance of that pair.
std::pair<Vector2i, Vector2i> match_lattice_indices(const Vector3d& pa, const Vector3d& na, const Vector3d& qa,
                                                    const Vector3d& oa, const Vector3d& pb, const Vector3d& nb,
                                                    const Vector3d& qb, const Vector3d& ob, double sxa,
                                                    double sya, double inv_sxa, double inv_sya, double sxb,
                                                    double syb, double inv_sxb, double inv_syb,
                                                    double* error = nullptr);

// The minimal rotation taking unit normal n_from to n_to, applied to q.
Vector3d turn_into_plane(const Vector3d& q, const Vector3d& n_from, const Vector3d& n_to);

// Of q, -q, n x q, -(n x q), the one closest to the reference r.
Vector3d nearest_cross_direction(const Vector3d& n, const Vector3d& q, const Vector3d& r);

// Polynomial arc cosine (absolute error about 7e-5 rad); x in [-1, 1].
double fast_acos(double x);

// The next half-edge of a triangle: half-edge 3f + k runs from corner k to corner (k + 1) mod 3.
inline int next_in_triangle(int e) { return e % 3 == 2 ? e - 2 : e + 1; }

} // namespace velcore
