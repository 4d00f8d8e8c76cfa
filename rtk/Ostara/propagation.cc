// Moving data between the levels of the hierarchy: the random start fields, the constraints carried up
// from level 0 and the orientation field carried up after the fine field changed.
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/parallel.hh"
#include "Ostara/pcg32.hh"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace Ostara {

namespace {

// This is compared with a squared length, so the matching length is 2^-64, about 5.4e-20.
constexpr float tiny = 2.938735877e-39f; // 2^-128

// Tangent frame (s, t) of a unit normal.
void tangent_frame(const Vector3f& n, Vector3f& s, Vector3f& t)
{
    // Dividing by the root that keeps the larger of x and y holds the divisor above zero for a
    // nonzero normal. For n = (0, 0, 1) the second branch gives s = (0, 1, 0) and then t = (1, 0,
    // 0). A zero normal would divide zero by zero.
    if (std::abs(n.x()) > std::abs(n.y()))
        s = Vector3f(n.z(), 0.0f, -n.x()) / std::sqrt(n.x() * n.x() + n.z() * n.z());
    else
        s = Vector3f(0.0f, n.z(), -n.y()) / std::sqrt(n.y() * n.y() + n.z() * n.z());
    // s and n are perpendicular unit vectors, so t needs no normalising.
    t = s.cross(n);
}

// Float draw number k of the default generator.
float float_draw(std::uint64_t k)
{
    // A new generator for each call makes the draw depend on k alone, so parallel callers share no
    // state and the thread schedule cannot change the result.
    Pcg32 rng;
    rng.advance(k);
    return rng.next_float();
}

OrientationCompat orientation_compat_for(int rosy)
{
    switch (rosy) {
    case 2: return pair_orientations_extrinsic_2;
    case 4: return pair_orientations_extrinsic_4;
    case 6: return pair_orientations_extrinsic_6;
    default: throw std::runtime_error("Unsupported symmetry!");
    }
}

PositionCompat position_compat_for(int posy)
{
    switch (posy) {
    case 4: return pair_positions_extrinsic_4;
    case 3: return pair_positions_extrinsic_3;
    default: throw std::runtime_error("Unsupported symmetry!");
    }
}

// Projects q into the tangent plane of n and normalises it when it is not vanishingly small.
Vector3f tangent_unit(Vector3f q, const Vector3f& n)
{
    // n must have unit length, or part of the normal component stays in q.
    q -= n * n.dot(q);
    const float length2 = q.squaredNorm();
    // A q that was zero or parallel to n comes back unnormalised instead of being divided by zero,
    // so callers cannot count on unit length.
    if (length2 > tiny)
        q /= std::sqrt(length2);
    return q;
}

void print_done(std::chrono::high_resolution_clock::time_point start)
{
    std::cout << "done. (took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
}

} // namespace

void MultiResolutionHierarchy::randomize_fields()
{
    std::cout << "Setting to random solution .. " << std::flush;
    const auto start = std::chrono::high_resolution_clock::now();
    if (static_cast<int>(orientation_field.size()) != levels()) {
        orientation_field.resize(levels());
        position_field.resize(levels());
    }
    for (int k = 0; k < levels(); ++k) {
        const MatrixXf& N = normals[k];
        const MatrixXf& V = positions[k];
        MatrixXf& Q = orientation_field[k];
        MatrixXf& O = position_field[k];
        Q.resize(N.rows(), N.cols());
        tbb::parallel_for(std::uint32_t(0), size(k), [&](std::uint32_t i) {
            Vector3f s, t;
            tangent_frame(N.col(i), s, t);
            // Vertex i takes draw i on every level. A draw of 0.25 gives a quarter turn and so the
            // direction s; as s and t are orthonormal, the result has unit length.
            const float theta = static_cast<float>(2.0 * 3.141592653589793 * static_cast<double>(float_draw(i)));
            col3(Q, i) = t * std::cos(theta) + s * std::sin(theta);
        });
        O.resize(N.rows(), N.cols());
        tbb::parallel_for(std::uint32_t(0), size(k), [&](std::uint32_t i) {
            Vector3f s, t;
            tangent_frame(N.col(i), s, t);
            Pcg32 rng;
            // Each vertex consumes two draws, so vertex 3 skips 6 and uses draws 6 and 7. They are
            // mapped to [-1, 1), which puts the point in the tangent plane at most one scale away
            // from the vertex along each of s and t.
            rng.advance(2 * static_cast<std::uint64_t>(i));
            const float a = 2.0f * rng.next_float() - 1.0f;
            const float b = 2.0f * rng.next_float() - 1.0f;
            col3(O, i) = Vector3f(V.col(i)) + (t * a + s * b) * scale;
        });
    }
    frozen_orientation = frozen_position = false;
    print_done(start);
}

void MultiResolutionHierarchy::coarsen_constraints(int rosy, int posy)
{
    if (levels() == 0)
        return;
    std::cout << "Propagating constraints .. " << std::flush;
    const auto start = std::chrono::high_resolution_clock::now();
    // Both lookups come before the loop, so an unsupported symmetry throws before any level is
    // written.
    const OrientationCompat compat_orientation = orientation_compat_for(rosy);
    const PositionCompat compat_position = position_compat_for(posy);
    const float inv_scale = 1.0f / scale;

    // Level l + 1 is filled from level l, so the levels must run in order; only the vertices
    // within one level are handled in parallel.
    for (int l = 0; l + 1 < levels(); ++l) {
        const MatrixXu& to_fine = coarse_to_fine[l];
        const MatrixXf& N = normals[l];
        const MatrixXf& V = positions[l];
        const MatrixXf& QC = orientation_constraints[l];
        const MatrixXf& PC = position_constraints[l];
        const VectorXf& QW = orientation_constraint_weights[l];
        const VectorXf& PW = position_constraint_weights[l];
        parallel_indices(size(l + 1), [&](std::uint32_t c) {
            const std::uint32_t a = to_fine(0, c), b = to_fine(1, c);
            const Vector3f n = normals[l + 1].col(c);

            // b is INVALID when the coarse vertex has a single fine vertex, so it is tested before
            // it indexes the weights. a is used unchecked and must be a valid index.
            const bool a_q = QW[a] != 0.0f, b_q = b != INVALID && QW[b] != 0.0f;
            Vector3f q = Vector3f::Zero();
            float w = 0.0f;
            if (a_q && b_q) {
                const VectorPair pair = compat_orientation(QC.col(a), N.col(a), QC.col(b), N.col(b));
                // The sum is not divided by w because tangent_unit takes out the length below;
                // only the ratio of the weights matters.
                q = pair.first * QW[a] + pair.second * QW[b];
                w = QW[a] + QW[b];
            } else if (a_q || b_q) {
                const std::uint32_t only = a_q ? a : b;
                q = QC.col(only);
                w = QW[only];
            }
            if (!q.isZero(0.0f))
                q = tangent_unit(q, n);

            const bool a_p = PW[a] != 0.0f, b_p = b != INVALID && PW[b] != 0.0f;
            Vector3f o = Vector3f::Zero();
            float wp = 0.0f;
            if (a_p && b_p) {
                const VectorPair pair = compat_position(V.col(a), N.col(a), QC.col(a), PC.col(a), V.col(b), N.col(b),
                                                        QC.col(b), PC.col(b), scale, inv_scale);
                wp = PW[a] + PW[b];
                // Unlike a direction, a position keeps its magnitude, so this must be a true
                // weighted mean: weights 1 and 3 give (first + 3 * second) / 4.
                o = (pair.first * PW[a] + pair.second * PW[b]) / wp;
            } else if (a_p || b_p) {
                const std::uint32_t only = a_p ? a : b;
                o = PC.col(only);
                wp = PW[only];
            }
            // A vertex without a position constraint must keep its zero; the projection into the
            // tangent plane at the coarse vertex would otherwise move it to n * n.dot(v), with v
            // the coarse position.
            if (!o.isZero(0.0f))
                o -= n * n.dot(o - Vector3f(positions[l + 1].col(c)));

            col3(orientation_constraints[l + 1], c) = q;
            col3(position_constraints[l + 1], c) = o;
            // Positive weights become 1, so they do not grow from level to level: 0.25 + 0.5 is
            // stored as 1. Zero stays zero, which the nonzero tests on the next level read as
            // unconstrained.
            orientation_constraint_weights[l + 1][c] = w > 0.0f ? 1.0f : w;
            position_constraint_weights[l + 1][c] = wp > 0.0f ? 1.0f : wp;
        });
    }
    print_done(start);
}

void MultiResolutionHierarchy::coarsen_orientation_field(int rosy)
{
    // The lookup throws on an unsupported symmetry before anything is printed or overwritten, even
    // when there are no levels.
    const OrientationCompat compat = orientation_compat_for(rosy);
    std::cout << "Propagating updated solution.. " << std::flush;
    const auto start = std::chrono::high_resolution_clock::now();
    for (int l = 0; l + 1 < levels(); ++l) {
        const MatrixXu& to_fine = coarse_to_fine[l];
        const MatrixXf& N = normals[l];
        const MatrixXf& Q = orientation_field[l];
        parallel_indices(size(l + 1), [&](std::uint32_t c) {
            const std::uint32_t a = to_fine(0, c), b = to_fine(1, c);
            Vector3f q = Q.col(a);
            if (b != INVALID) {
                const VectorPair pair = compat(Q.col(a), N.col(a), Q.col(b), N.col(b));
                // Both fine vertices count equally here, and tangent_unit removes the length of
                // the sum. A lone fine vertex skips this step but is still projected, since the
                // coarse normal may differ from its own.
                q = pair.first + pair.second;
            }
            col3(orientation_field[l + 1], c) = tangent_unit(q, normals[l + 1].col(c));
        });
    }
    print_done(start);
}

} // namespace Ostara
