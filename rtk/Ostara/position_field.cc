/*
 * Smooths a field of positions on the levels of a hierarchy, where a point o stands for a whole
 * square (4) or triangular (3) lattice of spacing s, spanned by the direction q and a second
 * tangent axis. For two neighbours, the pair functions pick nearby points of their lattices, and
 * the index functions give such points as integer steps. Unfrozen smoothing averages these points
 * and hands the mean to a rounding rule. freeze_positions stores the steps in the links, and later
 * smoothing reuses them. Directions are read here but never written, and r must be 1 / s.
 */
#include "Ostara/field.hh"

#include "Ostara/hierarchy.hh"
#include "Ostara/parallel.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ostara {

namespace {

constexpr float tiny = 2.938735877e-39f; // 2^-128

// Lattice coordinates are kept well inside int32 so that adding a corner offset cannot overflow; a NaN
// coordinate (zero scale or orientation) becomes 0.
int to_lattice_int(float value)
{
    constexpr float limit = 268435456.0f; // 2^28: sums of a few differences stay inside int32
    // NaN passes through std::clamp, and converting it or an out-of-range float to int is
    // undefined, so both cases are settled before the cast. An infinite value ends at plus or
    // minus 2^28.
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, -limit, limit));
}

// The second axis lies a quarter turn from q for the square lattice and 60 degrees from it for the
// triangular one. It has unit length only if q is unit and tangent.
template <int N>
Vector3f second_axis(const Vector3f& q, const Vector3f& n)
{
    if constexpr (N == 4)
        return n.cross(q);
    else
        return rotate60_once(q, n);
}

template <int N>
Vector2i floor_index(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float r)
{
    const Vector3f t = second_axis<N>(q, n);
    const Vector3f d = p - o;
    if constexpr (N == 4) {
        return Vector2i(to_lattice_int(std::floor(q.dot(d) * r)), to_lattice_int(std::floor(t.dot(d) * r)));
    } else {
        // The axes are 60 degrees apart, so projections are not coordinates: for d = a q + b t, x
        // = a + b / 2 and y = a / 2 + b, which solve to a = (4x - 2y) / 3 and b = (4y - 2x) / 3.
        // For d = 2q + t, x = 2.5 and y = 2 lead back to a = 2 and b = 1.
        const float x = q.dot(d), y = t.dot(d);
        return Vector2i(to_lattice_int(std::floor((4 * x - 2 * y) * 0.33333334f * r)),
                        to_lattice_int(std::floor((4 * y - 2 * x) * 0.33333334f * r)));
    }
}

template <int N>
Vector3f lattice_point(const Vector3f& o, const Vector3f& q, const Vector3f& t, const Vector2i& index, float s)
{
    return o + s * (static_cast<float>(index.x()) * q + static_cast<float>(index.y()) * t);
}

template <int N>
Vector2i round_index(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    if constexpr (N == 4) {
        const Vector3f t = n.cross(q);
        const Vector3f d = p - o;
        return Vector2i(to_lattice_int(std::round(q.dot(d) * r)), to_lattice_int(std::round(t.dot(d) * r)));
    } else {
        // Rounding each coordinate fails on skewed axes: (0.6, 0.6) would round to (1, 1), 0.69
        // spacings away, while (1, 0) is only 0.53 away. So the four corners of the floor cell are
        // compared by distance. Ties keep the first corner found, and NaN distances keep the base
        // corner.
        const Vector3f t = second_axis<3>(q, n);
        const Vector2i base = floor_index<3>(o, q, n, p, r);
        float best = std::numeric_limits<float>::infinity();
        Vector2i best_index = base;
        for (int k = 0; k < 4; ++k) {
            const Vector2i corner = base + Vector2i(k & 1, (k >> 1) & 1);
            const float distance = (lattice_point<3>(o, q, t, corner, s) - p).squaredNorm();
            if (distance < best) {
                best = distance;
                best_index = corner;
            }
        }
        return best_index;
    }
}

// The extrinsic choice: the closest pair among the corners of the two floor cells at the meeting point.
template <int N>
void extrinsic_choice(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float s,
                      float r, Vector2i& i0, Vector2i& i1, Vector3f& c0, Vector3f& c1, float& distance)
{
    const Vector3f m = tangent_meeting_point(p0, n0, p1, n1);
    const Vector3f t0 = second_axis<N>(q0, n0), t1 = second_axis<N>(q1, n1);
    const Vector2i f0 = floor_index<N>(o0, q0, n0, m, r), f1 = floor_index<N>(o1, q1, n1, m, r);
    const Vector3f base0 = lattice_point<N>(o0, q0, t0, f0, s), base1 = lattice_point<N>(o1, q1, t1, f1, s);
    distance = std::numeric_limits<float>::infinity();
    i0 = f0;
    i1 = f1;
    c0 = base0;
    c1 = base1;
    // Bit 0 of i and j steps along q, bit 1 along the second axis. The integer offsets below must
    // use the same bits, so that i0 and i1 describe the points c0 and c1.
    for (int i = 0; i < 4; ++i) {
        const Vector3f a = base0 + s * (q0 * static_cast<float>(i & 1) + t0 * static_cast<float>((i >> 1) & 1));
        for (int j = 0; j < 4; ++j) {
            const Vector3f b = base1 + s * (q1 * static_cast<float>(j & 1) + t1 * static_cast<float>((j >> 1) & 1));
            const float d = (a - b).squaredNorm();
            if (d < distance) {
                distance = d;
                i0 = f0 + Vector2i(i & 1, (i >> 1) & 1);
                i1 = f1 + Vector2i(j & 1, (j >> 1) & 1);
                c0 = a;
                c1 = b;
            }
        }
    }
}

// The neighbour's lattice turned into the tangent plane of vertex 0 about the meeting point.
void intrinsic_turn(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1,
                    const Vector3f& q1, const Vector3f& o1, Vector3f& q1p, Vector3f& o1p)
{
    // o1 is turned as an offset from the meeting point, so the neighbour's lattice pivots about a
    // point common to both tangent planes. Nearly equal normals skip this, with the same cut-off
    // as carry_into_tangent_plane.
    if (n1.dot(n0) < 0.9999f) {
        const Vector3f m = tangent_meeting_point(p0, n0, p1, n1);
        q1p = carry_into_tangent_plane(q1, n1, n0);
        o1p = m + carry_into_tangent_plane(o1 - m, n1, n0);
    } else {
        q1p = q1;
        o1p = o1;
    }
}

template <int N>
VectorPair pair_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                          const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float s,
                          float r)
{
    Vector2i i0, i1;
    Vector3f c0, c1;
    float distance;
    extrinsic_choice<N>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, i0, i1, c0, c1, distance);
    return {c0, c1};
}

template <int N>
IndexPair index_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                          const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float s,
                          float r, float* error)
{
    Vector2i i0, i1;
    Vector3f c0, c1;
    float distance;
    extrinsic_choice<N>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, i0, i1, c0, c1, distance);
    if (error)
        *error = distance;
    return {i0, i1};
}

// Here o0 stays put: the neighbour's lattice is turned into the plane of vertex 0, and its point
// nearest o0 is returned. The direction of vertex 0 is not needed, since o0 is compared as a
// single point.
template <int N>
VectorPair pair_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&, const Vector3f& o0,
                          const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float s,
                          float r)
{
    Vector3f q1p, o1p;
    intrinsic_turn(p0, n0, p1, n1, q1, o1, q1p, o1p);
    const Vector2i index = round_index<N>(o1p, q1p, n0, o0, s, r);
    return {o0, lattice_point<N>(o1p, q1p, second_axis<N>(q1p, n0), index, s)};
}

template <int N>
IndexPair index_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&, const Vector3f& o0,
                          const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float s,
                          float r, float* error)
{
    Vector3f q1p, o1p;
    intrinsic_turn(p0, n0, p1, n1, q1, o1, q1p, o1p);
    const Vector2i index = round_index<N>(o1p, q1p, n0, o0, s, r);
    if (error)
        *error = (o0 - lattice_point<N>(o1p, q1p, second_axis<N>(q1p, n0), index, s)).squaredNorm();
    return {Vector2i::Zero(), index};
}

void position_kernel(MultiResolutionHierarchy& h, int level, std::uint32_t i, PositionCompat compat,
                     LatticeRound rounding, float s, float r)
{
    const AdjacencyMatrix& adj = h.adjacency[level];
    MatrixXf& O = h.position_field[level];
    const MatrixXf& Q = h.orientation_field[level];
    const MatrixXf& N = h.normals[level];
    const MatrixXf& V = h.positions[level];
    const Vector3f n = N.col(i), v = V.col(i), q = Q.col(i).normalized();
    Vector3f o = O.col(i);
    float w_sum = 0.0f;
    for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
        const float w = l->weight;
        if (w == 0.0f)
            continue;
        const std::uint32_t j = l->id;
        // w_sum is 0 at the first link, so the old o only guides the match there and is then
        // replaced by the neighbour's point. From then on o is the running weighted mean, put back
        // into the tangent plane through v before the next match.
        const VectorPair pair = compat(v, n, q, o, V.col(j), N.col(j), Q.col(j).normalized(), O.col(j), s, r);
        const float w_new = w_sum + w;
        o = pair.first * w_sum + pair.second * w;
        if (w_new > tiny)
            o /= w_new;
        o -= n * n.dot(o - v);
        w_sum = w_new;
    }
    const VectorXf& weights = h.position_constraint_weights[level];
    if (weights.size() > 0 && weights[i] != 0.0f) {
        const float g = weights[i];
        const Vector3f c = h.position_constraints[level].col(i);
        const Vector3f d = h.orientation_constraints[level].col(i);
        Vector3f e = c - o;
        // Removing the part along d makes the constraint pull o towards the line through c with
        // direction d, leaving it free to slide along that line. d must be unit. For d = x and an
        // offset of (3, 2, 0), g = 0.5 moves o by (0, 1, 0).
        e -= d * d.dot(e);
        o += g * e;
        o -= n * n.dot(o - v);
    }
    // With grid_round_4, for example, o is replaced by the point of its own lattice nearest v,
    // which keeps it from drifting away from its vertex. If the link weights sum to zero, the old
    // column stays.
    if (w_sum > 0.0f)
        col3(O, i) = rounding(o, q, n, v, s, r);
}

// Solves each link's stored relation for o: this vertex's point plus its own steps equals the
// neighbour's point plus the neighbour's steps. The weighted mean of these estimates replaces o.
// There is no rounding, because moving o by whole lattice steps would invalidate the stored
// integers.
void frozen_position_kernel(MultiResolutionHierarchy& h, int level, std::uint32_t i, float s)
{
    const AdjacencyMatrix& adj = h.adjacency[level];
    MatrixXf& O = h.position_field[level];
    const MatrixXf& Q = h.orientation_field[level];
    const MatrixXf& N = h.normals[level];
    const Vector3f n = N.col(i), v = h.positions[level].col(i), q = Q.col(i).normalized();
    const Vector3f t = n.cross(q);
    Vector3f acc = Vector3f::Zero();
    float w_sum = 0.0f;
    for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
        const float w = l->weight;
        if (w == 0.0f)
            continue;
        const std::uint32_t j = l->id;
        const Vector3f qj = Q.col(j).normalized();
        const Vector3f tj = Vector3f(N.col(j)).cross(qj);
        const Vector2i own = jump_translation(l->jumps[0]), other = jump_translation(l->jumps[1]);
        acc += w * (Vector3f(O.col(j)) + s * (static_cast<float>(other.x()) * qj + static_cast<float>(other.y()) * tj -
                                              static_cast<float>(own.x()) * q - static_cast<float>(own.y()) * t));
        w_sum += w;
    }
    if (w_sum > 0.0f) {
        Vector3f o = acc / w_sum;
        o -= n * n.dot(o - v);
        col3(O, i) = o;
    }
}

} // namespace

// Finds the point on both tangent planes with the least summed squared distance to p0 and p1,
// using Lagrange multipliers l0 and l1. Take p0 = (0, 0, 0) with normal z and p1 = (1, 0, 1) with
// normal x: t = 1, u = -1 and v = 0, so l0 is about 2 and l1 about -2, and the midpoint (0.5, 0,
// 0.5) moves to about (1, 0, 0).
Vector3f tangent_meeting_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1)
{
    const float t = n0.dot(p1 - p0), u = n1.dot(p0 - p1), v = n0.dot(n1);
    // The 1e-4 keeps w finite for parallel normals, where 1 - v * v is 0 and w becomes about
    // 10000.
    const float w = 1.0f / (1.0f - v * v + 1e-4f);
    const float l0 = 2 * w * (t - u * v), l1 = 2 * w * (u - t * v);
    return 0.5f * (p0 + p1) - 0.25f * (l0 * n0 + l1 * n1);
}

Vector2i grid_floor_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float, float r)
{
    return floor_index<4>(o, q, n, p, r);
}
Vector3f grid_floor_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return lattice_point<4>(o, q, n.cross(q), floor_index<4>(o, q, n, p, r), s);
}
Vector2i grid_floor_index_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float, float r)
{
    return floor_index<3>(o, q, n, p, r);
}
Vector3f grid_floor_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return lattice_point<3>(o, q, rotate60_once(q, n), floor_index<3>(o, q, n, p, r), s);
}
Vector2i grid_round_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return round_index<4>(o, q, n, p, s, r);
}
Vector3f grid_round_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return lattice_point<4>(o, q, n.cross(q), round_index<4>(o, q, n, p, s, r), s);
}
Vector2i grid_round_index_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return round_index<3>(o, q, n, p, s, r);
}
Vector3f grid_round_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r)
{
    return lattice_point<3>(o, q, rotate60_once(q, n), round_index<3>(o, q, n, p, s, r), s);
}

// Suffix 0 marks the vertex itself and 1 its neighbour. s is the lattice spacing and r its
// reciprocal, so the two must change together.
#define OSTARA_POSITION_ARGS                                                                                   \
    const Vector3f &p0, const Vector3f &n0, const Vector3f &q0, const Vector3f &o0, const Vector3f &p1,         \
        const Vector3f &n1, const Vector3f &q1, const Vector3f &o1, float s, float r

VectorPair pair_positions_extrinsic_4(OSTARA_POSITION_ARGS) { return pair_extrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, s, r); }
VectorPair pair_positions_extrinsic_3(OSTARA_POSITION_ARGS) { return pair_extrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, s, r); }
VectorPair pair_positions_intrinsic_4(OSTARA_POSITION_ARGS) { return pair_intrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, s, r); }
VectorPair pair_positions_intrinsic_3(OSTARA_POSITION_ARGS) { return pair_intrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, s, r); }
IndexPair pair_position_indices_extrinsic_4(OSTARA_POSITION_ARGS, float* error)
{
    return index_extrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, error);
}
IndexPair pair_position_indices_extrinsic_3(OSTARA_POSITION_ARGS, float* error)
{
    return index_extrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, error);
}
IndexPair pair_position_indices_intrinsic_4(OSTARA_POSITION_ARGS, float* error)
{
    return index_intrinsic<4>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, error);
}
IndexPair pair_position_indices_intrinsic_3(OSTARA_POSITION_ARGS, float* error)
{
    return index_intrinsic<3>(p0, n0, q0, o0, p1, n1, q1, o1, s, r, error);
}

#undef OSTARA_POSITION_ARGS

// The kernels write O in place and read it at linked vertices, so a colour class, which runs in
// parallel, must hold no two linked vertices. compat and rounding matter only while unfrozen.
void smooth_position_level(MultiResolutionHierarchy& hierarchy, int level, PositionCompat compat,
                           LatticeRound rounding, const PhaseProgress& progress)
{
    const bool frozen = hierarchy.frozen_position;
    const float s = hierarchy.scale, r = 1.0f / s;
    run_colour_phases(
        hierarchy.colour_classes[level],
        [&](std::uint32_t i) {
            if (frozen)
                frozen_position_kernel(hierarchy, level, i, s);
            else
                position_kernel(hierarchy, level, i, compat, rounding, s, r);
        },
        progress);
}

// The stored steps refer to the directions and positions at this moment; swapping a q or o for an
// equivalent one afterwards would make them wrong. Each vertex fills only its own links, so the
// loop needs no locks, and the flag is set once all of this level's links are filled.
void freeze_positions(MultiResolutionHierarchy& hierarchy, int level, PositionIndex index)
{
    const AdjacencyMatrix& adj = hierarchy.adjacency[level];
    const MatrixXf& O = hierarchy.position_field[level];
    const MatrixXf& Q = hierarchy.orientation_field[level];
    const MatrixXf& N = hierarchy.normals[level];
    const MatrixXf& V = hierarchy.positions[level];
    const float s = hierarchy.scale, r = 1.0f / s;
    parallel_indices(hierarchy.size(level), [&](std::uint32_t i) {
        const Vector3f qi = Q.col(i).normalized();
        for (Link* l = adj[i]; l != adj[i + 1]; ++l) {
            const std::uint32_t j = l->id;
            const IndexPair picked =
                index(V.col(i), N.col(i), qi, O.col(i), V.col(j), N.col(j), Q.col(j).normalized(), O.col(j), s, r, nullptr);
            set_jump_translation(l->jumps[0], picked.first.x(), picked.first.y());
            set_jump_translation(l->jumps[1], picked.second.x(), picked.second.y());
        }
    });
    hierarchy.frozen_position = true;
}

} // namespace Ostara
