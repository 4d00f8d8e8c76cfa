/*
 * Computes unit vertex normals as angle-weighted sums of face normals, either over the whole fan
 * of a vertex or over one smooth sector of it. Both public functions first fill a table of face
 * normals, which fan_normal then reads while it walks the triangles around a vertex. The crease
 * version puts a pass in between that moves the start edge of interior vertices to just behind a
 * crease, so the final walk runs from there to the next crease. That pass must finish before the
 * final one, which reads the moved edges.
 */
#include "Ostara/normals.hh"

#include "Ostara/dedge.hh"
#include "Ostara/parallel.hh"

#include <tbb/spin_mutex.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>

namespace Ostara {

namespace {

// This lies below the smallest normal float, 2^-126, so only lengths that are zero or nearly zero
// fall under it.
constexpr float tiny = 2.938735877e-39f; // 2^-128

// Unit face normals; degenerate faces get (1, 0, 0) and are counted.
void compute_face_normals(const MatrixXu& F, const MatrixXf& V, MatrixXf& face_normals,
                          std::atomic<std::uint32_t>& degenerate, const ProgressCallback& progress,
                          const std::string& text)
{
    face_normals.resize(3, F.cols());
    parallel_indices(
        static_cast<std::uint32_t>(F.cols()),
        [&](std::uint32_t f) {
            const Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
            Vector3f n = (p1 - p0).cross(p2 - p0);
            const float length = n.norm();
            // A zero-area face would divide 0 by 0, and the NaN would spread to the normals of its
            // vertices. The fixed axis keeps the table at unit length, which the dot products
            // against the crease threshold rely on.
            if (length < tiny) {
                ++degenerate;
                n = Vector3f::UnitX();
            } else {
                n /= length;
            }
            col3(face_normals, f) = n;
        },
        progress, text);
}

// Angle at vertex i of the triangle reached by its outgoing edge e.
float corner_angle(const MatrixXu& F, const MatrixXf& V, std::uint32_t i, std::uint32_t e)
{
    const std::uint32_t t = e / 3, c = e % 3;
    const Vector3f x = V.col(i);
    const Vector3f d_head = V.col(F((c + 1) % 3, t)) - x;
    const Vector3f d_third = V.col(F((c + 2) % 3, t)) - x;
    // One square root of the product replaces two separate norms. If either edge has zero length
    // the quotient is NaN, which the caller filters out.
    return approx_acos(d_third.dot(d_head) / std::sqrt(d_third.squaredNorm() * d_head.squaredNorm()));
}

// The sum can vanish when opposing face normals cancel or when no corner contributed. A NaN length
// also fails the comparison and yields the x axis.
Vector3f normalised_or_x(const Vector3f& s)
{
    const float length = s.norm();
    return length > tiny ? Vector3f(s / length) : Vector3f::UnitX();
}

// Angle-weighted normal of the fan of vertex i walked from e0, stopping after the first triangle whose
// next neighbour's face normal differs by more than the threshold (a crease; reported through crease).
// A threshold of -infinity never stops.
Vector3f fan_normal(const MatrixXu& F, const MatrixXf& V, const MatrixXf& face_normals, const VectorXu& opposite_edge,
                    std::uint32_t i, std::uint32_t e0, float threshold, bool& crease)
{
    Vector3f s = Vector3f::Zero();
    crease = false;
    walk_fan_3(opposite_edge, e0, [&](std::uint32_t e) {
        const float angle = corner_angle(F, V, i, e);
        // The angle is NaN for a zero-length edge, or when rounding lifts the cosine above 1;
        // leaving out that corner keeps it from spoiling the whole sum.
        if (std::isfinite(angle))
            s += angle * face_normals.col(e / 3);
        const std::uint32_t o = opposite_edge[e];
        // Both normals have unit length, so the dot product is the cosine of the angle between the
        // faces, and a smaller value means a sharper bend. On a border there is no neighbour to
        // compare with, so none is reported.
        if (o != INVALID && face_normals.col(dedge_next_3(o) / 3).dot(face_normals.col(e / 3)) < threshold)
            crease = true;
        // Returning false ends the walk. The current triangle has been added by then, so it still
        // counts towards the sector.
        return !crease;
    });
    return normalised_or_x(s);
}

void print_closing(std::uint32_t degenerate, std::size_t creases, std::chrono::high_resolution_clock::time_point start)
{
    std::cout << "done. (";
    if (degenerate > 0)
        std::cout << degenerate << " degenerate faces, ";
    if (creases > 0)
        std::cout << creases << " crease vertices, ";
    std::cout << "took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
}

} // namespace

float approx_acos(float x)
{
    const float a = std::abs(x);
    // A cubic in |x| times sqrt(1 - |x|) approximates the arc cosine on [0, 1], and negative input
    // uses acos(x) = pi - acos(-x). For x = -0.5 the product is about 1.04715, giving 2.09444
    // against the exact 2.09440. Input outside [-1, 1] gives NaN.
    const float r = (((-0.0187293f * a + 0.074261f) * a - 0.2121144f) * a + 1.5707288f) * std::sqrt(1.0f - a);
    return x >= 0.0f ? r : 3.1415927f - r;
}

void compute_vertex_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge,
                            const VectorXu& opposite_edge, const VectorXb& non_manifold, MatrixXf& N,
                            const ProgressCallback& progress)
{
    std::cout << "Computing vertex normals .. " << std::flush;
    std::atomic<std::uint32_t> degenerate{0};
    const auto start = std::chrono::high_resolution_clock::now();
    MatrixXf face_normals;
    compute_face_normals(F, V, face_normals, degenerate, progress, "Computing vertex normals (1/2)");

    const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
    N.resize(3, n);
    // Each call writes only column i and reads shared data that no longer changes, so no lock is
    // needed.
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID) {
                col3(N, i) = Vector3f::UnitX();
                return;
            }
            // fan_normal needs somewhere to report a crease; with this threshold it stays false
            // and is not read.
            bool crease;
            col3(N, i) = fan_normal(F, V, face_normals, opposite_edge, i, e0, -std::numeric_limits<float>::infinity(),
                                  crease);
        },
        progress, "Computing vertex normals (2/2)");
    print_closing(degenerate, 0, start);
}

void compute_vertex_crease_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge_in,
                                   const VectorXu& opposite_edge, VectorXb boundary,
                                   const VectorXb& non_manifold, float crease_angle, MatrixXf& N,
                                   std::set<std::uint32_t>& creases, const ProgressCallback& progress)
{
    // The cosine falls as the angle grows, so a crease is a dot product below this value. For 60
    // degrees the threshold is 0.5: faces 75 degrees apart (0.26) form a crease, faces 40 degrees
    // apart (0.77) do not.
    const float threshold = static_cast<float>(std::cos(static_cast<double>(crease_angle) * 3.141592653589793 / 180.0));
    std::cout << "Computing vertex & crease normals .. " << std::flush;
    creases.clear();
    const auto start = std::chrono::high_resolution_clock::now();
    // The second pass moves start edges, so it works on a copy and the caller's array stays as it
    // was.
    VectorXu outgoing_edge = outgoing_edge_in;
    std::atomic<std::uint32_t> degenerate{0};
    MatrixXf face_normals;
    compute_face_normals(F, V, face_normals, degenerate, progress, "Computing vertex & crease normals (1/3)");

    const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
    // Interior vertices with creases start their walk at the outgoing edge after a crease (the largest
    // such edge index), so that the walk covers one smooth sector.
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID)
                return;
            // Picking the largest index makes the result independent of the edge at which a closed
            // fan was entered. In a fan of six triangles with creases after the second and the
            // fifth, the candidates are the edges of the third and the sixth.
            std::uint32_t best = INVALID;
            walk_fan_3(opposite_edge, e0, [&](std::uint32_t e) {
                const std::uint32_t o = opposite_edge[e];
                if (o != INVALID) {
                    const std::uint32_t next = dedge_next_3(o);
                    if (face_normals.col(next / 3).dot(face_normals.col(e / 3)) < threshold &&
                        (best == INVALID || next > best))
                        best = next;
                }
                return true;
            });
            // Boundary vertices keep their start edge: their fan is open, so a walk begun in the
            // middle could not come round to the triangles before it. Only entry i is written,
            // which keeps the parallel calls apart.
            if (best != INVALID && !boundary[i])
                outgoing_edge[i] = best;
        },
        progress, "Computing vertex & crease normals (2/3)");

    N.resize(3, n);
    // std::set does not allow concurrent inserts. The lock is taken for crease vertices alone, and
    // the columns of N need none.
    tbb::spin_mutex crease_mutex;
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID) {
                col3(N, i) = Vector3f::UnitX();
                return;
            }
            bool crease;
            // For an interior vertex with a moved start, the walk ends at the next crease, or at
            // the same one after a full turn if it is the only one. Either way the vertex is
            // recorded.
            col3(N, i) = fan_normal(F, V, face_normals, opposite_edge, i, e0, threshold, crease);
            if (crease) {
                tbb::spin_mutex::scoped_lock guard(crease_mutex);
                creases.insert(i);
            }
        },
        progress, "Computing vertex & crease normals (3/3)");
    print_closing(degenerate, creases.size(), start);
}

} // namespace Ostara
