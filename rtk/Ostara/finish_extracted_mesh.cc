// Smoothing with reprojection, face normals and reordering of the extracted mesh.
#include "Ostara/extract_faces.hh"

#include "Ostara/bvh.hh"
#include "Ostara/reorder_mesh.hh"
#include "Ostara/step_clock.hh"

#include <Eigen/Geometry>

#include <Eigen/SVD>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/spin_mutex.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

constexpr std::size_t kGrain = 1024;

// Least-squares plane normal of a point set (direction of the smallest singular value of the scatter
// matrix around the mean), oriented to the side of orient_to.
template <typename PointRange>
Eigen::Vector3f fitted_normal(const Eigen::MatrixXf& P, const PointRange& points, const Eigen::Vector3f& mean,
                              const Eigen::Vector3f& orient_to)
{
    Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
    for (std::uint32_t k : points) {
        const Eigen::Vector3f d = P.col(k) - mean;
        C += d * d.transpose();
    }
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(C, Eigen::ComputeFullU);
    Eigen::Vector3f n = svd.matrixU().col(2).normalized();
    return n * std::copysign(1.0f, n.dot(orient_to));
}

// A triangle (a, b, c, c) of a fan enters only its rim edge a-b (the centre is not smoothed with its
// neighbours); a triangle of its own enters its three edges.
void smooth_and_reproject(Eigen::MatrixXf& positions, Eigen::MatrixXf& normals, const FaceMatrixU& faces, int posy,
                          float scale, const std::set<std::uint32_t>& creases, bool pure_quad, const BVH* bvh,
                          int iterations, const std::vector<bool>& fan_face, StepClock& stamp)
{
    const std::uint32_t nV = std::uint32_t(positions.cols()), nF = std::uint32_t(faces.cols());
    std::cout << "Step 10: Running " << iterations << " smoothing & reprojection steps .." << std::flush;

    std::vector<std::set<std::uint32_t>> neighbours(nV);
    std::vector<tbb::spin_mutex> locks(nV);
    auto enter = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b)
            return;
        const std::uint32_t hi = std::max(a, b), lo = std::min(a, b);
        tbb::spin_mutex::scoped_lock first(locks[hi]);
        tbb::spin_mutex::scoped_lock second(locks[lo]);
        neighbours[hi].insert(lo);
        neighbours[lo].insert(hi);
    };
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nF, kGrain), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t f = r.begin(); f != r.end(); ++f) {
            if (posy == 4 && faces(2, f) == faces(3, f)) {
                if (pure_quad)
                    throw std::runtime_error("Internal error in extraction");
                if (fan_face[f]) {
                    enter(faces(0, f), faces(1, f));
                    continue;
                }
            }
            for (int k = 0; k < posy; ++k)
                enter(faces(k, f), faces((k + 1) % posy, f));
        }
    });

    const bool reproject = bvh && bvh->triangle_mode();
    const float reach = 0.5f * scale;
    for (int pass = 1; pass <= iterations; ++pass) {
        Eigen::MatrixXf new_positions(3, nV), new_normals(3, nV);
        std::cout << "." << std::flush;
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nV, kGrain), [&](const tbb::blocked_range<std::uint32_t>& r) {
            for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                const auto& ring = neighbours[i];
                if (creases.count(i) || ring.empty()) {
                    new_positions.col(i) = positions.col(i);
                    new_normals.col(i) = normals.col(i);
                    continue;
                }
                Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
                for (std::uint32_t k : ring) {
                    c += positions.col(k);
                    sN += normals.col(k);
                }
                c /= float(ring.size());
                const Eigen::Vector3f n = fitted_normal(positions, ring, c, sN + Eigen::Vector3f(normals.col(i)));
                if (reproject) {
                    Ray up{{c.x(), c.y(), c.z()}, {n.x(), n.y(), n.z()}, 0.0f, reach};
                    Ray down{{c.x(), c.y(), c.z()}, {-n.x(), -n.y(), -n.z()}, 0.0f, reach};
                    std::uint32_t index = 0;
                    float t1 = std::numeric_limits<float>::infinity(), t2 = t1;
                    bvh->ray_intersect(up, index, t1);
                    bvh->ray_intersect(down, index, t2);
                    if (std::min(t1, t2) < reach)
                        c = t1 < t2 ? Eigen::Vector3f(c + t1 * n) : Eigen::Vector3f(c - t2 * n);
                }
                new_positions.col(i) = c;
                new_normals.col(i) = n;
            }
        });
        positions.swap(new_positions);
        normals.swap(new_normals);
    }
    std::cout << " done. (took " << stamp.lap() << ")" << std::endl;
}

} // namespace

void finish_extracted_mesh(Eigen::MatrixXf& positions, Eigen::MatrixXf& normals, Eigen::MatrixXf& face_normals,
                           FaceMatrixU& faces, int posy, float scale, const std::set<std::uint32_t>& creases,
                           bool pure_quad, const BVH* bvh, int smoothing_iterations,
                           const std::vector<std::vector<std::uint32_t>>& fan_groups)
{
    StepClock stamp;
    if (smoothing_iterations > 0) {
        std::vector<bool> fan_face(std::size_t(faces.cols()), false);
        for (const auto& fan : fan_groups)
            for (const std::uint32_t f : fan)
                fan_face[f] = true;
        smooth_and_reproject(positions, normals, faces, posy, scale, creases, pure_quad, bvh, smoothing_iterations,
                             fan_face, stamp);
    }

    const std::uint32_t nF = std::uint32_t(faces.cols());
    face_normals.setZero(3, nF);
    std::vector<std::uint32_t> corners(std::size_t(std::max(posy, 0)));
    for (std::uint32_t f = 0; f < nF; ++f) {
        Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
        for (int k = 0; k < posy; ++k) {
            corners[k] = faces(k, f);
            c += positions.col(corners[k]);
            sN += normals.col(corners[k]);
        }
        c /= float(posy);
        face_normals.col(f) = fitted_normal(positions, corners, c, sN);
    }
    if (posy == 4 && !pure_quad)
        for (const auto& fan : fan_groups) {
            std::vector<std::uint32_t> rim;
            Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
            for (std::uint32_t g : fan) {
                rim.push_back(faces(0, g));
                c += positions.col(faces(0, g));
                sN += normals.col(faces(0, g));
            }
            c /= float(rim.size());
            const Eigen::Vector3f n = fitted_normal(positions, rim, c, sN);
            for (std::uint32_t g : fan)
                face_normals.col(g) = n;
        }

    std::cout << "Step 12: Reordering mesh for efficient access .. " << std::flush;
    std::vector<Eigen::MatrixXf> vertex_attributes(2), face_attributes(1);
    vertex_attributes[0].swap(positions);
    vertex_attributes[1].swap(normals);
    face_attributes[0].swap(face_normals);
    reorder_mesh(faces, vertex_attributes, face_attributes);
    positions.swap(vertex_attributes[0]);
    normals.swap(vertex_attributes[1]);
    face_normals.swap(face_attributes[0]);
    std::cout << "done. (took " << stamp.lap() << ")" << std::endl;
}

} // namespace Ostara
