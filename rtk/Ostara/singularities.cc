/*
 * Marks the triangles of level 0 where a solved field does not close: integers picked for the
 * three edges are summed around the face, and a sum that fails to cancel flags it. The orientation
 * pass sums symmetry steps. The position pass first turns the corners into a common orientation,
 * then sums lattice offsets; it leaves out the faces in a map of the type the orientation pass
 * fills, so that pass goes first when its result is wanted. Both run over the faces in parallel
 * and write only to the output map, behind a mutex.
 */
#include "Ostara/singularities.hh"

#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/parallel.hh"

#include <tbb/spin_mutex.h>

#include <limits>
#include <stdexcept>

namespace Ostara {

Vector2i turn_offset_half(const Vector2i& offset, int k) { return (k % 2 == 1) ? Vector2i(-offset) : offset; }

// Expects k from 0 to 3: an odd k swaps the axes, and k above 1 adds a half turn. (1, 0) becomes
// (0, 1) for k = 1 and (0, -1) for k = 3, but k = 4 would negate the offset instead of leaving it
// alone.
Vector2i turn_offset_quarter(const Vector2i& offset, int k)
{
    Vector2i r = offset;
    if (k % 2 == 1)
        r = Vector2i(-offset.y(), offset.x());
    if (k > 1)
        r = -r;
    return r;
}

Vector2i turn_offset_sixth(const Vector2i& offset, int k)
{
    Vector2i r = offset;
    // The lattice axes here are 60 degrees apart, so one step maps (x, y) to (-y, x + y): (1, 0)
    // goes to (0, 1), then (-1, 1), then (-1, 0), the half turn.
    for (int i = 0; i < k; ++i)
        r = Vector2i(-r.y(), r.x() + r.y());
    return r;
}

void list_orientation_singularities(const MultiResolutionHierarchy& hierarchy, OrientationSingularities& out,
                                    bool extrinsic, int rosy)
{
    OrientationIndex index;
    switch (rosy) {
    case 2: index = extrinsic ? pair_orientation_indices_extrinsic_2 : pair_orientation_indices_intrinsic_2; break;
    case 4: index = extrinsic ? pair_orientation_indices_extrinsic_4 : pair_orientation_indices_intrinsic_4; break;
    case 6: index = extrinsic ? pair_orientation_indices_extrinsic_6 : pair_orientation_indices_intrinsic_6; break;
    default: throw std::runtime_error("Unknown rotational symmetry!");
    }
    out.clear();
    const MatrixXu& F = hierarchy.faces;
    if (F.cols() == 0)
        return;
    const MatrixXf& Q = hierarchy.orientation_field[0];
    const MatrixXf& N = hierarchy.normals[0];
    tbb::spin_mutex mutex;
    parallel_indices(static_cast<std::uint32_t>(F.cols()), [&](std::uint32_t f) {
        int sum = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = F(k, f), j = F((k + 1) % 3, f);
            const Vector2i picked = index(Q.col(i), N.col(i), Q.col(j), N.col(j));
            sum += picked.y() - picked.x();
        }
        sum %= rosy;
        // The remainder keeps the sign of the sum, so a negative one is lifted into 0 to rosy - 1:
        // with rosy 4, -1 becomes 3 and passes the test below, while 2 is not listed.
        if (sum < 0)
            sum += rosy;
        if (sum == 1 || sum == rosy - 1) {
            // std::map does not allow concurrent inserts. Since it orders by face index, the
            // result does not depend on which thread gets here first.
            tbb::spin_mutex::scoped_lock guard(mutex);
            out[f] = static_cast<std::uint32_t>(sum);
        }
    });
}

void compute_position_singularities(const MultiResolutionHierarchy& hierarchy, const OrientationSingularities& skip,
                                    PositionSingularities& out, bool extrinsic, int rosy, int posy)
{
    Rotation rotate;
    Vector2i (*shift)(const Vector2i&, int);
    PositionIndex index;
    switch (rosy) {
    case 2: rotate = turn_halves; shift = turn_offset_half; break;
    case 4: rotate = turn_quarters; shift = turn_offset_quarter; break;
    case 6: rotate = rotate60; shift = turn_offset_sixth; break;
    default: throw std::runtime_error("compute_position_singularities: unsupported!");
    }
    switch (posy) {
    case 3: index = extrinsic ? pair_position_indices_extrinsic_3 : pair_position_indices_intrinsic_3; break;
    case 4: index = extrinsic ? pair_position_indices_extrinsic_4 : pair_position_indices_intrinsic_4; break;
    default: throw std::runtime_error("compute_position_singularities: unsupported!");
    }
    out.clear();
    const MatrixXu& F = hierarchy.faces;
    if (F.cols() == 0)
        return;
    const MatrixXf& Q = hierarchy.orientation_field[0];
    const MatrixXf& N = hierarchy.normals[0];
    const MatrixXf& O = hierarchy.position_field[0];
    const MatrixXf& V = hierarchy.positions[0];
    const float s = hierarchy.scale, r = 1.0f / s;
    tbb::spin_mutex mutex;
    parallel_indices(static_cast<std::uint32_t>(F.cols()), [&](std::uint32_t f) {
        if (skip.count(f))
            return;
        Vector3f q[3], n[3], o[3], v[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = F(k, f);
            q[k] = Q.col(i).normalized();
            n[k] = N.col(i);
            o[k] = O.col(i);
            v[k] = V.col(i);
        }
        // The common rotation that best aligns the three corners.
        int best[3] = {0, 0, 0};
        float best_score = -std::numeric_limits<float>::infinity();
        for (int j0 = 0; j0 < rosy; ++j0)
            for (int j1 = 0; j1 < rosy; ++j1)
                for (int j2 = 0; j2 < rosy; ++j2) {
                    const Vector3f r0 = rotate(q[0], n[0], j0), r1 = rotate(q[1], n[1], j1), r2 = rotate(q[2], n[2], j2);
                    // The score is the worst of the three pairwise agreements, so one badly
                    // aligned pair cannot hide behind two good ones. All rosy cubed combinations
                    // are tried, 64 for rosy 4, and the strict comparison keeps the first of equal
                    // scores.
                    const float score = std::min({r0.dot(r1), r1.dot(r2), r2.dot(r0)});
                    if (score > best_score) {
                        best_score = score;
                        best[0] = j0;
                        best[1] = j1;
                        best[2] = j2;
                    }
                }
        // Offsets can be added only when they refer to the same axes, so the corners must be
        // turned before the loop below.
        for (int k = 0; k < 3; ++k)
            q[k] = rotate(q[k], n[k], best[k]);

        Vector2i t = Vector2i::Zero();
        for (int k = 0; k < 3; ++k) {
            const int l = (k + 1) % 3;
            const IndexPair picked = index(v[k], n[k], q[k], o[k], v[l], n[l], q[l], o[l], s, r, nullptr);
            t += picked.first - picked.second;
        }
        if (t != Vector2i::Zero()) {
            tbb::spin_mutex::scoped_lock guard(mutex);
            // The sum is in the turned axes of corner 0; turning it by best[0] expresses it in
            // that corner's own orientation.
            out[f] = shift(t, best[0]);
        }
    });
}

} // namespace Ostara
