/*
 * Measures a mesh or a point cloud with parallel reductions and computes the dual area of each
 * vertex. measure_mesh passes one of two bodies to reduce_stats, which lets chunks accumulate into
 * partial records and combines them with join_stats. During the reduction the average and centre
 * fields hold plain sums; they are divided only once it has finished. compute_vertex_areas works
 * separately, walking the triangles around each vertex through the directed-edge arrays and
 * writing one entry per vertex, so its parallel bodies share no output.
 */
#include "Ostara/mesh_stats.hh"

#include "Ostara/dedge.hh"
#include "Ostara/parallel.hh"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <iostream>

namespace Ostara {

namespace {

// Adding is right only because the averages are still undivided sums at this point. A default
// MeshStats changes nothing when joined, since its sums are zero and its box is inverted, which is
// why it can serve as the starting value of the reductions.
MeshStats join_stats(const MeshStats& a, const MeshStats& b)
{
    MeshStats r;
    r.bounds = a.bounds.merged(b.bounds);
    r.weighted_center = a.weighted_center + b.weighted_center;
    r.average_edge_length = a.average_edge_length + b.average_edge_length;
    r.maximum_edge_length = std::max(a.maximum_edge_length, b.maximum_edge_length);
    r.surface_area = a.surface_area + b.surface_area;
    return r;
}

// Reduces over [0, count): in fixed halves joined in a fixed order when deterministic, adaptively
// otherwise.
template <typename Body>
MeshStats reduce_stats(std::uint32_t count, bool deterministic, const Body& body)
{
    tbb::blocked_range<std::uint32_t> range(0u, count, grain_size);
    // Floating-point addition depends on grouping. The simple partitioner splits the range in the
    // same way whatever the number of threads, whereas the automatic one adapts to load, so its
    // last bits can differ between runs.
    if (deterministic)
        return tbb::parallel_deterministic_reduce(range, MeshStats(), body, join_stats, tbb::simple_partitioner());
    return tbb::parallel_reduce(range, MeshStats(), body, join_stats, tbb::auto_partitioner());
}

void report_chunk(const ProgressCallback& progress, const char* text, std::uint32_t begin, std::uint32_t end,
                  std::uint32_t total)
{
    if (!progress)
        return;
    // The callback runs on the thread that handled the chunk, so calls may overlap and come out of
    // order. A value of 0 is not passed on.
    float value = chunk_progress(begin, end, total);
    if (value != 0.0f)
        progress(text, value);
}

} // namespace

MeshStats measure_mesh(const MatrixXu& F, const MatrixXf& V, bool deterministic, const ProgressCallback& progress)
{
    const auto start = std::chrono::high_resolution_clock::now();
    MeshStats stats;
    float divisor;
    if (F.size() > 0) {
        // Validate before any position is read through a face.
        check_face_indices(F, static_cast<std::uint32_t>(V.cols()));
        std::cout << "Computing mesh statistics .. " << std::flush;
        const std::uint32_t m = static_cast<std::uint32_t>(F.cols());
        // TBB may hand a body the record of an earlier chunk, so the body must add to s and return
        // it, not start from zero.
        stats = reduce_stats(m, deterministic, [&](const tbb::blocked_range<std::uint32_t>& range, MeshStats s) {
            for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
                Vector3f p[3] = {V.col(F(0, f)), V.col(F(1, f)), V.col(F(2, f))};
                // An edge shared by two triangles is measured once from each. The divisor of 3 per
                // triangle counts it twice as well, so two triangles with a common edge average
                // six lengths.
                for (int k = 0; k < 3; ++k) {
                    const double length = static_cast<double>((p[k] - p[(k + 1) % 3]).norm());
                    s.average_edge_length += length;
                    s.maximum_edge_length = std::max(s.maximum_edge_length, length);
                    s.bounds.extend(p[k]);
                }
                const float area = 0.5f * (p[1] - p[0]).cross(p[2] - p[0]).norm();
                s.surface_area += static_cast<double>(area);
                // Each centroid is weighted by its area: triangles of area 1 at x = 0 and area 3
                // at x = 4 sum to 12, and dividing by the total area 4 gives 3.
                s.weighted_center += area * (p[0] + p[1] + p[2]) * 0.33333334f;
            }
            report_chunk(progress, "Computing mesh statistics", range.begin(), range.end(), m);
            return s;
        });
        stats.average_edge_length /= 3.0 * static_cast<double>(m);
        divisor = static_cast<float>(stats.surface_area);
    } else {
        std::cout << "Computing point cloud statistics .. " << std::flush;
        const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
        stats = reduce_stats(n, deterministic, [&](const tbb::blocked_range<std::uint32_t>& range, MeshStats s) {
            for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
                s.bounds.extend(Vector3f(V.col(i)));
                s.weighted_center += V.col(i);
            }
            report_chunk(progress, "Computing point cloud statistics", range.begin(), range.end(), n);
            return s;
        });
        stats.average_edge_length = stats.maximum_edge_length = stats.surface_area = 0.0;
        // Points have equal weight, so the divisor is their number where the mesh branch uses the
        // area.
        divisor = static_cast<float>(n);
    }
    stats.weighted_center /= divisor;
    std::cout << "done. (took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
    return stats;
}

void compute_vertex_areas(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge,
                          const VectorXu& opposite_edge, const VectorXb& non_manifold, VectorXf& areas,
                          const ProgressCallback& progress)
{
    const std::uint32_t n = static_cast<std::uint32_t>(V.cols());
    // Zeroing first gives the vertices skipped by the early return below their value.
    areas.setZero(n);
    std::cout << "Computing dual vertex areas .. " << std::flush;
    const auto start = std::chrono::high_resolution_clock::now();
    parallel_indices(
        n,
        [&](std::uint32_t i) {
            const std::uint32_t e0 = outgoing_edge[i];
            if (non_manifold[i] || e0 == INVALID)
                return;
            float sum = 0.0f;
            walk_fan_3(opposite_edge, e0, [&](std::uint32_t e) {
                // Edges are numbered three per triangle, so edge 7 is corner 1 of triangle 2, and
                // its other corners are 2 and 0.
                const std::uint32_t t = e / 3, c = e % 3;
                const Vector3f x0 = V.col(i), x1 = V.col(F((c + 1) % 3, t)), x2 = V.col(F((c + 2) % 3, t));
                const Vector3f g = (x2 + x0 + x1) * 0.33333334f;
                const Vector3f m01 = (x0 + x1) * 0.5f, m02 = (x0 + x2) * 0.5f;
                // The cell in this triangle is the quadrilateral x0, m01, g, m02, cut along x0-g
                // into two triangles. For corners (0,0), (1,0), (0,1) each part has area 1/12,
                // together 1/6, a third of the triangle's 1/2.
                sum += 0.5f * ((x0 - g).cross(x0 - m02).norm() + (x0 - g).cross(x0 - m01).norm());
                return true;
            });
            areas[i] = sum;
        },
        progress, "Computing dual vertex areas");
    std::cout << "done. (took " << format_elapsed(elapsed_ms(start)) << ")" << std::endl;
}

} // namespace Ostara
