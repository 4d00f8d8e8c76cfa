/*
 * Edits the integer jumps stored on mesh edges so that a singularity leaves one triangle through
 * an edge shared with a neighbour. Both moves first sum the jumps around the start face and return
 * false when the sum offers nothing to move. They then find the shared edge and change one end's
 * jump, writing it to the two Link records that describe the edge from either side. Searches and
 * checks that can throw come before the first write, and the orientations, normals and positions
 * themselves are left as they are.
 */
#include "Ostara/singularity_editing.hh"

#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/singularities.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace Ostara {

// Scans the run from adjacency[i] up to adjacency[i + 1], so the array needs an end pointer after
// the last vertex. The Link returned is writable even though the matrix is const; the moves below
// rely on this.
Link& search_adjacency(const AdjacencyMatrix& adjacency, std::uint32_t i, std::uint32_t j)
{
    for (Link* l = adjacency[i]; l != adjacency[i + 1]; ++l)
        if (l->id == j)
            return *l;
    throw std::runtime_error("search_adjacency: failure!");
}

bool move_orientation_singularity(MultiResolutionHierarchy& h, std::uint32_t a, std::uint32_t b)
{
    std::cout << "Moving orientation singularity from face " << a << " to " << b << std::endl;
    const MatrixXu& F = h.faces;
    std::vector<std::uint32_t> shared;
    for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m)
            if (F(k, a) == F(m, b))
                shared.push_back(F(k, a));
    // Passing the same face twice also ends here, because three vertices match.
    if (shared.size() != 2)
        throw std::runtime_error("move_orientation_singularity: invalid argument");
    const std::uint32_t g = shared[0], hv = shared[1];
    const AdjacencyMatrix& A = h.adjacency[0];

    int s = 0;
    for (int k = 0; k < 3; ++k) {
        const Link& L = search_adjacency(A, F(k, a), F((k + 1) % 3, a));
        s += jump_rot(L.jumps[1]) - jump_rot(L.jumps[0]);
    }
    // Brings a negative sum into 0 to 3: -1 gives -1 + 4 = 3, and -4 gives 0, which counts as
    // closed.
    const int index = ((s % 4) + 4) % 4;
    if (index == 0) {
        std::cout << "Warning: Starting point was not a singularity!" << std::endl;
        return false;
    }
    std::cout << "Singularity index is " << index << std::endl;

    Link& P = search_adjacency(A, g, hv);
    Link& Q = search_adjacency(A, hv, g);
    // Q describes the same edge from the other end, so its two jumps are those of P swapped.
    // Copying them first means that the single change below leaves both records in agreement.
    set_jump_rot(Q.jumps[0], jump_rot(P.jumps[1]));
    set_jump_rot(Q.jumps[1], jump_rot(P.jumps[0]));

    const Vector3f n_g = h.normals[0].col(g), n_h = h.normals[0].col(hv);
    const Vector3f q_g = h.orientation_field[0].col(g).normalized(), q_h = h.orientation_field[0].col(hv).normalized();
    const Vector3f w_g = turn_quarters(q_g, n_g, jump_rot(P.jumps[0]));
    const Vector3f w_h = turn_quarters(q_h, n_h, jump_rot(P.jumps[1]));
    // Av is the part of hv's turned direction that lies a quarter turn away from g's, and Bv is
    // the same seen from hv. The end with the larger magnitude gets the extra turn; a tie goes to
    // hv.
    const float Av = w_h.dot(n_g.cross(w_g)), Bv = w_g.dot(n_h.cross(w_h));
    if (std::abs(Av) > std::abs(Bv)) {
        // Adding 3 modulo 4 is one step back without going negative: a jump of 0 becomes 3, and a
        // jump of 3 stepped forward becomes 0.
        const int rot = (jump_rot(P.jumps[0]) + (Av > 0 ? 1 : 3)) % 4;
        set_jump_rot(Q.jumps[1], rot);
        set_jump_rot(P.jumps[0], rot);
    } else {
        const int rot = (jump_rot(P.jumps[1]) + (Bv > 0 ? 1 : 3)) % 4;
        set_jump_rot(Q.jumps[0], rot);
        set_jump_rot(P.jumps[1], rot);
    }
    return true;
}

namespace {

Vector2i position_index(const AdjacencyMatrix& A, const std::uint32_t x[3], const int r[3])
{
    Vector2i index(0, 0);
    for (int k = 0; k < 3; ++k) {
        const int k1 = (k + 1) % 3;
        const Link& L = search_adjacency(A, x[k], x[k1]);
        // Each translation is in its own vertex's axes, so r is undone before adding. The outer
        // modulo matters for r = 0: turn_offset_quarter would negate the offset if it were given
        // 4.
        index += turn_offset_quarter(jump_translation(L.jumps[1]), (4 - r[k1]) % 4);
        index -= turn_offset_quarter(jump_translation(L.jumps[0]), (4 - r[k]) % 4);
    }
    return index;
}

} // namespace

bool move_position_singularity(MultiResolutionHierarchy& h, std::uint32_t a, std::uint32_t b)
{
    std::cout << "Moving position singularity from face " << a << " to " << b << std::endl;
    const MatrixXu& F = h.faces;
    const AdjacencyMatrix& A = h.adjacency[0];
    std::uint32_t x[3];
    Vector3f q[3], n[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = F(k, a);
        q[k] = h.orientation_field[0].col(x[k]).normalized();
        n[k] = h.normals[0].col(x[k]);
    }

    // Quarter turns that align the three corners' orientations best; (0, 0, 0) when none scores above 0.
    int r[3] = {0, 0, 0};
    float best = 0.0f;
    for (int r0 = 0; r0 < 4; ++r0)
        for (int r1 = 0; r1 < 4; ++r1)
            for (int r2 = 0; r2 < 4; ++r2) {
                const Vector3f u0 = turn_quarters(q[0], n[0], r0), u1 = turn_quarters(q[1], n[1], r1),
                               u2 = turn_quarters(q[2], n[2], r2);
                const float score = std::min({u1.dot(u0), u2.dot(u1), u0.dot(u2)});
                if (score > best) {
                    best = score;
                    r[0] = r0;
                    r[1] = r1;
                    r[2] = r2;
                }
            }

    const Vector2i index = position_index(A, x, r);
    if (index == Vector2i::Zero()) {
        std::cout << "Warning: Starting point was not a singularity!" << std::endl;
        return false;
    }
    // Only (1, 0), (0, 1) and their negatives pass; a diagonal (1, 1) is refused as well.
    if (std::abs(index.x()) + std::abs(index.y()) != 1) {
        std::cout << "Warning: Starting point is a high-degree singularity " << index << std::endl;
        return false;
    }
    std::cout << "Singularity index is " << index << std::endl;

    std::vector<int> corners;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k)
            if (x[m] == F(k, b)) {
                corners.push_back(m);
                break;
            }
    if (corners.size() != 2)
        throw std::runtime_error("Internal error!");
    int i0 = corners[0], i1 = corners[1];
    // Matches arrive in ascending corner order, but the face runs from corner 2 to corner 0.
    // Swapping makes U the record that position_index reads for this edge, which the signs of d0
    // and d1 depend on.
    if (i0 == 0 && i1 == 2)
        std::swap(i0, i1);
    Link& U = search_adjacency(A, x[i0], x[i1]);
    Link& W = search_adjacency(A, x[i1], x[i0]);
    if (jump_translation(U.jumps[1]) != jump_translation(W.jumps[0]) ||
        jump_translation(U.jumps[0]) != jump_translation(W.jumps[1]))
        throw std::runtime_error("Non-symmetry detected!");

    // The index is in the common axes, so it is turned into each end's own axes. Either correction
    // alone cancels it: with index (1, 0) and r[i0] = 1, d0 is (0, 1), which position_index turns
    // back to (1, 0) and subtracts.
    const Vector2i d0 = turn_offset_quarter(index, r[i0]), d1 = turn_offset_quarter(-index, r[i1]);
    const Vector2i t0 = jump_translation(U.jumps[0]) + d0, t1 = jump_translation(U.jumps[1]) + d1;
    const int c0 = std::max(std::abs(t0.x()), std::abs(t0.y())), c1 = std::max(std::abs(t1.x()), std::abs(t1.y()));
    // Of the two equivalent corrections, the one whose resulting translation has the smaller
    // largest component is stored; for t0 = (2, 0) and t1 = (1, -1) that is t1. Ties also take t1.
    if (c0 < c1) {
        set_jump_translation(U.jumps[0], t0.x(), t0.y());
        set_jump_translation(W.jumps[1], t0.x(), t0.y());
    } else {
        set_jump_translation(U.jumps[1], t1.x(), t1.y());
        set_jump_translation(W.jumps[0], t1.x(), t1.y());
    }
    std::cout << "Afterwards = " << position_index(A, x, r) << std::endl;
    return true;
}

} // namespace Ostara
