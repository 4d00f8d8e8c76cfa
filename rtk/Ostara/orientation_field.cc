/*
 * Smooths a field of tangent directions on the levels of a hierarchy, where a direction stands for
 * all its copies under 2-, 4- or 6-fold rotation. For two neighbouring vertices, the pair
 * functions pick copies that agree best, and the index functions express such a choice as rotation
 * counts. Until the hierarchy is frozen, smoothing makes this choice anew at each link.
 * freeze_orientations stores the counts in the links, and later smoothing only applies them.
 * Normals must be unit vectors, as the projections and rotations rely on it.
 */
#include "Ostara/field.hh"

#include "Ostara/hierarchy.hh"
#include "Ostara/parallel.hh"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Ostara {

namespace {

constexpr float tiny = 2.938735877e-39f; // 2^-128

// b sign-matched to a: b when a . b is +0 or positive, -b otherwise (also for -0).
Vector3f sign_matched(const Vector3f& a, const Vector3f& b) { return b * std::copysign(1.0f, a.dot(b)); }

// The candidate representatives of a direction set for the extrinsic rules.
template <int N>
int extrinsic_candidates(const Vector3f& q, const Vector3f& n, Vector3f* out)
{
    // Only N / 2 copies are listed, because scoring by absolute dot product covers the opposite
    // ones. The order fixes the reported indices: for N = 6, position i means (i - 1) * 60
    // degrees. Both sides carry this offset, so only the difference of their positions matters.
    if constexpr (N == 2) {
        out[0] = q;
        return 1;
    } else if constexpr (N == 4) {
        out[0] = q;
        out[1] = n.cross(q);
        return 2;
    } else {
        out[0] = rotate60_once(q, -n);
        out[1] = q;
        out[2] = rotate60_once(q, n);
        return 3;
    }
}

// The extrinsic choice: first pair (i, j) with the largest |A[i] . B[j]|.
template <int N>
void extrinsic_choice(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1, Vector3f& a,
                      Vector3f& b, int& best_i, int& best_j)
{
    Vector3f A[3], B[3];
    const int count = extrinsic_candidates<N>(q0, n0, A);
    extrinsic_candidates<N>(q1, n1, B);
    float best = -std::numeric_limits<float>::infinity();
    best_i = best_j = 0;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            const float score = std::abs(A[i].dot(B[j]));
            if (score > best) {
                best = score;
                best_i = i;
                best_j = j;
            }
        }
    a = A[best_i];
    b = B[best_j];
}

template <int N>
VectorPair pair_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    Vector3f a, b;
    int i, j;
    extrinsic_choice<N>(q0, n0, q1, n1, a, b, i, j);
    return {a, sign_matched(a, b)};
}

template <int N>
Vector2i index_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    Vector3f a, b;
    int i, j;
    extrinsic_choice<N>(q0, n0, q1, n1, a, b, i, j);
    // A negative dot product means the opposite copy fits, which is N / 2 steps further. For N = 4
    // with a common normal and q1 = -q0, the pair (0, 0) wins with dot -1 and gives (0, 2).
    return Vector2i(i, j + (a.dot(b) < 0.0f ? N / 2 : 0));
}

// Intrinsic choice of symmetry 6: position (0: -60 degrees, 1: none, 2: +60 degrees) of the candidate.
int intrinsic6_choice(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1p, Vector3f& chosen)
{
    const Vector3f candidates[3] = {rotate60_once(q1p, -n0), q1p, rotate60_once(q1p, n0)};
    int best = 0;
    float best_score = std::abs(q0.dot(candidates[0]));
    for (int k = 1; k < 3; ++k) {
        const float score = std::abs(q0.dot(candidates[k]));
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    chosen = candidates[best];
    return best;
}

void orientation_kernel(MultiResolutionHierarchy& h, int level, std::uint32_t i, OrientationCompat compat)
{
    const AdjacencyMatrix& adj = h.adjacency[level];
    MatrixXf& Q = h.orientation_field[level];
    const MatrixXf& N = h.normals[level];
    const Vector3f n = N.col(i);
    Vector3f q = Q.col(i);
    float s = 0.0f;
    for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
        const float w = l->weight;
        if (w == 0.0f)
            continue;
        const VectorPair pair = compat(q, n, Q.col(l->id), N.col(l->id));
        // q is a running weighted mean, and each link is matched against the mean so far, so the
        // result depends on link order. With s = 0 at the first link, the old direction only
        // selects the neighbour's copy and adds nothing itself.
        q = pair.first * s + pair.second * w;
        q -= n * n.dot(q);
        s += w;
        const float length = q.norm();
        if (length > tiny)
            q /= length;
    }
    const VectorXf& weights = h.orientation_constraint_weights[level];
    if (weights.size() > 0 && weights[i] != 0.0f) {
        const float g = weights[i];
        // The constraint is matched like a neighbour with the same normal, so the pull is towards
        // its closest copy. g = 1 replaces the mean; g = 0.25 keeps three quarters of it.
        const VectorPair pair = compat(q, n, h.orientation_constraints[level].col(i), n);
        q = pair.first * (1.0f - g) + pair.second * g;
        q -= n * n.dot(q);
        const float length = q.norm();
        if (length > tiny)
            q /= length;
    }
    // A vertex whose link weights sum to zero keeps its stored direction, constrained or not.
    if (s > 0.0f)
        col3(Q, i) = q;
}

// Each neighbour is turned by its stored count about its own normal, then backwards by this
// vertex's count, since negating the axis reverses the turn. No copy is chosen here, so neither
// the old direction nor the constraints have any influence.
void frozen_orientation_kernel(MultiResolutionHierarchy& h, int level, std::uint32_t i, Rotation rotate)
{
    const AdjacencyMatrix& adj = h.adjacency[level];
    MatrixXf& Q = h.orientation_field[level];
    const MatrixXf& N = h.normals[level];
    const Vector3f n = N.col(i);
    Vector3f acc = Vector3f::Zero();
    float s = 0.0f;
    for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
        const float w = l->weight;
        if (w == 0.0f)
            continue;
        Vector3f t = rotate(Q.col(l->id), N.col(l->id), jump_rot(l->jumps[1]));
        t = rotate(t, -n, jump_rot(l->jumps[0]));
        acc += w * t;
        s += w;
    }
    acc -= n * n.dot(acc);
    const float length = acc.norm();
    if (length > tiny)
        acc /= length;
    if (s > 0.0f)
        col3(Q, i) = acc;
}

} // namespace

Vector3f turn_halves(const Vector3f& v, const Vector3f&, int k) { return (k % 2 == 0) ? v : Vector3f(-v); }

// k must be 0 to 3 and v tangent to the unit normal n. With n = z and v = x, k = 1 gives y, 2
// gives -x and 3 gives -y.
Vector3f turn_quarters(const Vector3f& v, const Vector3f& n, int k)
{
    Vector3f r = (k % 2 == 1) ? Vector3f(n.cross(v)) : v;
    return k > 1 ? Vector3f(-r) : r;
}

// Rodrigues' formula for 60 degrees, where cos and 1 - cos are both 0.5. n must have unit length;
// passing -n turns the other way.
Vector3f rotate60_once(const Vector3f& v, const Vector3f& n)
{
    return 0.5f * (v + n * n.dot(v)) + 0.8660254f * n.cross(v);
}

Vector3f rotate60(const Vector3f& v, const Vector3f& n, int k)
{
    switch (k) {
    case 0: return v;
    case 1: return rotate60_once(v, n);
    // For a tangent v, negation is a half turn, so 120 degrees is reached as -60 + 180 and 240 as
    // 60 + 180.
    case 2: return -rotate60_once(v, -n);
    case 3: return -v;
    case 4: return -rotate60_once(v, n);
    case 5: return rotate60_once(v, -n);
    default: throw std::runtime_error("rotate60: invalid argument");
    }
}

// Applies to v the shortest rotation that takes one normal to the other, so a tangent vector stays
// tangent and keeps its length. With unit normals, c and |a| are the cosine and sine of the angle.
// Normals within about 0.8 degrees count as equal.
Vector3f carry_into_tangent_plane(const Vector3f& v, const Vector3f& from, const Vector3f& to)
{
    const float c = from.dot(to);
    if (c >= 0.9999f)
        return v;
    const Vector3f a = from.cross(to);
    const float a2 = a.squaredNorm();
    // Opposite normals: the rotation axis is undefined; keep v rather than divide by zero.
    if (!(a2 >= std::numeric_limits<float>::min()))
        return v;
    return c * v + a.cross(v) + a * (a.dot(v) * (1.0f - c) / a2);
}

VectorPair pair_orientations_extrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return pair_extrinsic<2>(q0, n0, q1, n1);
}
VectorPair pair_orientations_extrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return pair_extrinsic<4>(q0, n0, q1, n1);
}
VectorPair pair_orientations_extrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return pair_extrinsic<6>(q0, n0, q1, n1);
}

VectorPair pair_orientations_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f q1p = carry_into_tangent_plane(q1, n1, n0);
    return {q0, sign_matched(q0, q1p)};
}

VectorPair pair_orientations_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f q1p = carry_into_tangent_plane(q1, n1, n0);
    const Vector3f t1p = n0.cross(q1p);
    const float b = q0.dot(q1p), h = q0.dot(t1p);
    if (std::abs(b) > std::abs(h))
        return {q0, sign_matched(q0, q1p)};
    return {q0, sign_matched(q0, t1p)};
}

VectorPair pair_orientations_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    Vector3f chosen;
    intrinsic6_choice(q0, n0, carry_into_tangent_plane(q1, n1, n0), chosen);
    return {q0, sign_matched(q0, chosen)};
}

Vector2i pair_orientation_indices_extrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return index_extrinsic<2>(q0, n0, q1, n1);
}
Vector2i pair_orientation_indices_extrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return index_extrinsic<4>(q0, n0, q1, n1);
}
Vector2i pair_orientation_indices_extrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    return index_extrinsic<6>(q0, n0, q1, n1);
}

Vector2i pair_orientation_indices_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f q1p = carry_into_tangent_plane(q1, n1, n0);
    return Vector2i(0, q0.dot(q1p) <= 0.0f ? 1 : 0);
}

// The count says how many quarter turns about n0 bring q1p closest to q0. With n0 = z, q0 = x and
// q1p = y, b is 0 and h is -1, giving 3: three quarter turns take y to x.
Vector2i pair_orientation_indices_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    const Vector3f q1p = carry_into_tangent_plane(q1, n1, n0);
    const float b = q0.dot(q1p), h = q0.dot(n0.cross(q1p));
    if (std::abs(b) > std::abs(h))
        return Vector2i(0, b > 0.0f ? 0 : 2);
    return Vector2i(0, h > 0.0f ? 1 : 3);
}

Vector2i pair_orientation_indices_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1)
{
    Vector3f chosen;
    const int k = intrinsic6_choice(q0, n0, carry_into_tangent_plane(q1, n1, n0), chosen);
    const bool positive = q0.dot(chosen) > 0.0f;
    // Counts of 60-degree steps: candidate 0 lies at -60, which is 5 steps, or 2 once the half
    // turn for a negative dot product is added. Candidate 1 gives 0 or 3, and candidate 2 gives 1
    // or 4.
    static constexpr int steps[3][2] = {{2, 5}, {3, 0}, {4, 1}}; // [candidate][positive]
    return Vector2i(0, steps[k][positive ? 1 : 0]);
}

// Vertices of one colour class are updated in parallel and in place while their neighbours are
// read, so no two linked vertices may share a class. compat is used only before freezing, rotate
// only after.
void smooth_orientation_level(MultiResolutionHierarchy& hierarchy, int level, OrientationCompat compat,
                              Rotation rotate, const PhaseProgress& progress)
{
    const bool frozen = hierarchy.frozen_orientation;
    run_colour_phases(
        hierarchy.colour_classes[level],
        [&](std::uint32_t i) {
            if (frozen)
                frozen_orientation_kernel(hierarchy, level, i, rotate);
            else
                orientation_kernel(hierarchy, level, i, compat);
        },
        progress);
}

// Each vertex writes only its own links and the field is only read, so the loop needs no locks.
// The flag is set last because it switches smoothing to the stored counts.
void freeze_orientations(MultiResolutionHierarchy& hierarchy, int level, OrientationIndex index)
{
    const AdjacencyMatrix& adj = hierarchy.adjacency[level];
    const MatrixXf& Q = hierarchy.orientation_field[level];
    const MatrixXf& N = hierarchy.normals[level];
    parallel_indices(hierarchy.size(level), [&](std::uint32_t i) {
        const Vector3f qi = Q.col(i).normalized();
        for (Link* l = adj[i]; l != adj[i + 1]; ++l) {
            const Vector2i picked = index(qi, N.col(i), Q.col(l->id).normalized(), N.col(l->id));
            set_jump_rot(l->jumps[0], picked.x());
            set_jump_rot(l->jumps[1], picked.y());
        }
    });
    hierarchy.frozen_orientation = true;
}

} // namespace Ostara
