/*
 * Builds and queries a bounding volume hierarchy over triangles, or over points treated as disks
 * when there are no faces. Large ranges are split in parallel by binned cost estimates and small
 * ones by an exact sorted sweep, both permuting one shared index array and filling one
 * preallocated node array. A left child sits directly behind its parent and an inner node stores
 * just the right child's slot, a layout that traversal, statistics and compaction rely on. The
 * build must run before any query; for points it ends by deriving a disk radius through the tree's
 * own nearest search and then refitting the boxes to the disks.
 */
#include "Ostara/bvh.hh"

#include "Ostara/face_helpers.hh"
#include "Ostara/node_stack.hh"
#include "Ostara/step_clock.hh"

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <numeric>

namespace Ostara {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Ranges with fewer primitives than this go straight to the sorted sweep.
constexpr std::uint32_t kSerialThreshold = 32;
constexpr std::size_t kGrain = 1024;
constexpr int kBins = 8;

using Clock = std::chrono::high_resolution_clock;

std::string elapsed_text(Clock::time_point since)
{
    return format_elapsed(elapsed_ms(since), false);
}

struct Bins
{
    std::uint32_t count[kBins];
    AABB box[kBins];

    // Zero counts and empty boxes are the neutral element of join, as the parallel reduction needs
    // for its starting value.
    Bins()
    {
        for (int i = 0; i < kBins; ++i) {
            count[i] = 0;
            box[i] = AABB::empty();
        }
    }
    void join(const Bins& other)
    {
        for (int i = 0; i < kBins; ++i) {
            count[i] += other.count[i];
            box[i].expand(other.box[i]);
        }
    }
};

// Unclamped bin value of coordinate c; NaN (from a degenerate extent) counts as bin 0.
std::int64_t bin_value(float c, float min, float scale)
{
    const float x = std::trunc((c - min) * scale);
    if (std::isnan(x))
        return 0;
    // Out-of-range values are cut before the integer cast, which is undefined for floats that do
    // not fit. The results -1 and 8 still lie on the correct side of bins 0 to 7.
    if (x < -1e9f)
        return -1;
    if (x > 1e9f)
        return kBins;
    return std::int64_t(x);
}

int clamp_bin(std::int64_t b)
{
    return int(std::clamp<std::int64_t>(b, 0, kBins - 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// AABB

AABB AABB::empty()
{
    // The inverted box is neutral for expand: the first point added becomes both its minimum and
    // its maximum.
    AABB b;
    for (int i = 0; i < 3; ++i) {
        b.min[i] = kInf;
        b.max[i] = -kInf;
    }
    return b;
}

void AABB::expand(const float* p)
{
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], p[i]);
        max[i] = std::max(max[i], p[i]);
    }
}

void AABB::expand(const AABB& other)
{
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], other.min[i]);
        max[i] = std::max(max[i], other.max[i]);
    }
}

float AABB::surface_area() const
{
    const float dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
    return 2.0f * (dx * dz + dx * dy + dz * dy);
}

// Squared distance from p to the box, 0 inside it. A point 2 below the x minimum and 1 above the y
// maximum gives 4 + 1 = 5.
float AABB::squared_distance(const float* p) const
{
    float d = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (p[i] < min[i]) {
            const float g = min[i] - p[i];
            d += g * g;
        } else if (p[i] > max[i]) {
            const float g = p[i] - max[i];
            d += g * g;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------------------------------
// Construction

struct BVH::BuildContext
{
    // One buffer serves all tasks; each touches just the part matching its own index range, so
    // concurrent tasks do not collide.
    std::unique_ptr<std::uint32_t[]> scratch;
};

BVH::BVH(const FaceMatrix* faces, const Eigen::MatrixXf* positions, const Eigen::MatrixXf* normals,
         const AABB& box)
    : faces_(faces), positions_(positions), normals_(normals)
{
    const bool has_faces = faces_ && faces_->size() > 0;
    const bool has_points = positions_ && positions_->size() > 0;
    // Without data the node array stays empty, which is what the build and the queries test before
    // they return early.
    if (!has_faces && !has_points)
        return;
    n_ = std::uint32_t(has_faces ? faces_->cols() : positions_->cols());
    // A binary tree over n primitives has at most 2n - 1 nodes, so 2n slots suffice. Slots that
    // stay all zero are recognised as free by compact().
    nodes_.assign(std::size_t(2) * n_, BVHNode{0, 0, AABB::empty()});
    // The root's box comes from the caller and sets the bin range of the first split; deeper boxes
    // are computed during the build.
    nodes_[0].box = box;
    indices_ = std::make_unique<std::uint32_t[]>(n_);
}

BVH::~BVH() = default;

// Replaces the pointers only: nodes, index order and disk radius stay as they were, so they still
// describe the data of the last build.
void BVH::set_data(const FaceMatrix* faces, const Eigen::MatrixXf* positions, const Eigen::MatrixXf* normals)
{
    faces_ = faces;
    positions_ = positions;
    normals_ = normals;
}

bool BVH::triangle_mode() const
{
    return faces_ && faces_->size() > 0;
}

float BVH::key(std::uint32_t prim, int axis) const
{
    const auto& P = *positions_;
    if (triangle_mode()) {
        const auto& F = *faces_;
        // A triangle is represented by the mean of its corners, which lies inside the triangle's
        // box up to rounding.
        return ((P(axis, F(0, prim)) + P(axis, F(1, prim))) + P(axis, F(2, prim))) * 0.33333334f;
    }
    return P(axis, prim);
}

float BVH::sort_key(std::uint32_t prim, int axis) const
{
    const auto& P = *positions_;
    if (triangle_mode()) {
        const auto& F = *faces_;
        // Sorting needs only the order, which the common factor of one third would not change, so
        // the plain sum is enough.
        return P(axis, F(0, prim)) + P(axis, F(1, prim)) + P(axis, F(2, prim));
    }
    return P(axis, prim);
}

void BVH::expand_by_primitive(AABB& box, std::uint32_t prim) const
{
    const auto& P = *positions_;
    if (triangle_mode()) {
        const auto& F = *faces_;
        for (int c = 0; c < 3; ++c)
            box.expand(P.col(F(c, prim)).data());
    } else {
        box.expand(P.col(prim).data());
    }
}

// ---------------------------------------------------------------------------------------------------
// Build

void BVH::build(const Progress& progress)
{
    if (nodes_.empty())
        return;
    progress_ = progress;
    std::cout << "Constructing Bounding Volume Hierarchy .. " << std::flush;
    // The build permutes this identity list; afterwards a leaf names its primitives by a range of
    // it.
    std::iota(indices_.get(), indices_.get() + n_, 0u);
    const auto start = Clock::now();
    BuildContext ctx;
    ctx.scratch = std::make_unique<std::uint32_t[]>(n_);
    build_task(ctx, 0, 0, n_);
    ctx.scratch.reset();

    double cost = 0.0;
    std::uint32_t count = 0;
    statistics(0, cost, count);
    const auto built = Clock::now();
    std::cout << "done. (SAH cost = " << cost << ", nodes = " << count << ", took " << elapsed_text(start) << ")"
              << std::endl;
    std::cout.precision(4);
    std::cout << "Compressing BVH node storage to " << float(count) * 100.0f / float(2.0 * n_)
              << "% of its original size .. " << std::flush;
    compact();
    std::cout << "done. (took " << elapsed_text(built) << ")" << std::endl;

    if (!triangle_mode()) {
        std::cout << "Assigning disk radius .. " << std::flush;
        // The order matters: the radius search needs the boxes around the bare points, and the
        // refit needs the finished radius.
        assign_disk_radius();
        refit_disks(0);
        std::cout << "done. (took " << elapsed_text(built) << ")" << std::endl;
    }
    progress_ = Progress();
}

// Builds the subtree of node k over indices [begin, end). A subtree of c primitives stays within
// the 2c - 1 slots from k on, so tasks for different children write to separate nodes.
void BVH::build_task(BuildContext& ctx, std::uint32_t k, std::uint32_t begin, std::uint32_t end)
{
    // The smaller child runs as a task of its own, the larger one continues in this loop: the nesting
    // stays shallow even when the splits are very uneven.
    tbb::task_group children;
    while (true) {
        const std::uint32_t c = end - begin;
        if (c < kSerialThreshold) {
            if (progress_) {
                const float p = chunk_progress(begin, end, n_);
                if (p != 0.0f)
                    progress_("Constructing Bounding Volume Hierarchy", p);
            }
            build_serial(ctx, k, begin, end);
            break;
        }

        // The box of node k must already be set, by the constructor for the root or by the
        // parent's split, since it defines the bins.
        const AABB B = nodes_[k].box;
        int axis = 0;
        const float ext[3] = {B.max[0] - B.min[0], B.max[1] - B.min[1], B.max[2] - B.min[2]};
        if (ext[0] >= ext[1] && ext[0] >= ext[2])
            axis = 0;
        else if (ext[1] >= ext[0] && ext[1] >= ext[2])
            axis = 1;
        else
            axis = 2;
        const float min = B.min[axis], max = B.max[axis];
        // Eight bins span the longest axis. For a range of 0 to 4 the scale is 2, so key 3.1 falls
        // into bin 6, and key 4 gives 8, which is clamped to 7. With no extent the keys at min
        // give NaN and share bin 0.
        const float scale = 8.0f / (max - min);

        std::uint32_t* idx = indices_.get();
        const Bins bins = tbb::parallel_reduce(
            tbb::blocked_range<std::uint32_t>(begin, end, kGrain), Bins(),
            [&](const tbb::blocked_range<std::uint32_t>& r, Bins acc) {
                for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                    const std::uint32_t prim = idx[i];
                    const int b = clamp_bin(bin_value(key(prim, axis), min, scale));
                    acc.count[b]++;
                    expand_by_primitive(acc.box[b], prim);
                }
                return acc;
            },
            [](Bins a, const Bins& b) {
                a.join(b);
                return a;
            });

        std::uint32_t L[kBins];
        AABB P[kBins];
        // L[j] and P[j] accumulate the count and box of bins 0 to j, the left side of a split
        // after bin j.
        L[0] = bins.count[0];
        P[0] = bins.box[0];
        for (int j = 1; j < kBins; ++j) {
            L[j] = L[j - 1] + bins.count[j];
            P[j] = P[j - 1];
            P[j].expand(bins.box[j]);
        }
        const float area_B = B.surface_area();
        // Cost model: testing a primitive costs 1 and visiting an inner node 2, so a leaf of c
        // primitives costs c, and a split must be cheaper than that.
        float best_cost = float(c);
        int best = -1;
        AABB best_right = AABB::empty();
        AABB R = bins.box[kBins - 1];
        for (int j = kBins - 2; j >= 0; --j) {
            // Child costs are weighted by their area relative to the parent. With 100 primitives
            // split 50 to 50 and each child at half the parent's area, the cost is 2 + 25 + 25 =
            // 52 against 100 for a leaf.
            const float cost = 2.0f + (R.surface_area() * float(c - L[j]) + P[j].surface_area() * float(L[j])) / area_B;
            // A side without primitives is excluded; its child would have an empty range and the
            // node numbering would break.
            if (cost < best_cost && L[j] != 0 && L[j] != c) {
                best_cost = cost;
                best = j;
                best_right = R;
            }
            // Expanding after the test keeps R equal to the box of bins j + 1 to 7 whenever a cost
            // is computed.
            R.expand(bins.box[j]);
        }
        // Binning found nothing cheaper than a leaf, for instance with all keys in one bin; the
        // exact sweep decides instead.
        if (best < 0) {
            build_serial(ctx, k, begin, end);
            break;
        }

        const std::uint32_t H = L[best];
        nodes_[k + 1].box = P[best];
        // The left subtree with H primitives needs at most the 2H - 1 slots from k + 1 on, so the
        // right child can be placed at k + 2H before the left one is built.
        nodes_[k + 2 * H].box = best_right;
        nodes_[k].header = 0;
        nodes_[k].start_or_right = k + 2 * H;

        // Partition into the scratch run, then copy back.
        std::atomic<std::uint32_t> left_counter{0}, right_counter{H};
        std::uint32_t* scratch = ctx.scratch.get() + begin;
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(begin, end, kGrain),
                          [&](const tbb::blocked_range<std::uint32_t>& r) {
                              // Each block counts its two sides first, then reserves its output
                              // slots with one atomic add per side and writes without further
                              // synchronisation. Blocks may reserve in any order, so the order
                              // within a side is not fixed.
                              std::uint32_t nl = 0, nr = 0;
                              for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                                  // The unclamped bin agrees with the clamped one used for
                                  // counting: best is at most 6, so -1 goes left like bin 0 and 8
                                  // goes right like bin 7. Exactly H primitives therefore land on
                                  // the left.
                                  if (bin_value(key(idx[i], axis), min, scale) <= best)
                                      ++nl;
                                  else
                                      ++nr;
                              }
                              std::uint32_t l = left_counter.fetch_add(nl);
                              std::uint32_t rr = right_counter.fetch_add(nr);
                              for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                                  if (bin_value(key(idx[i], axis), min, scale) <= best)
                                      scratch[l++] = idx[i];
                                  else
                                      scratch[rr++] = idx[i];
                              }
                          });
        std::memcpy(idx + begin, scratch, sizeof(std::uint32_t) * c);

        const std::uint32_t left = k + 1, right = k + 2 * H, middle = begin + H;
        if (H <= c - H) {
            // The range is captured by value because the loop changes its own k, begin and end
            // right after this.
            children.run([this, &ctx, left, begin, middle] { build_task(ctx, left, begin, middle); });
            k = right;
            begin = middle;
        } else {
            children.run([this, &ctx, right, middle, end] { build_task(ctx, right, middle, end); });
            k = left;
            end = middle;
        }
    }
    // The child tasks use ctx and its scratch buffer, which the caller releases after the root
    // call returns.
    children.wait();
}

void BVH::build_serial(BuildContext& ctx, std::uint32_t k, std::uint32_t begin, std::uint32_t end)
{
    // The smaller child is built by recursion and the larger one by the loop, so the depth of the
    // recursion stays logarithmic even when the splits are very uneven.
    while (true) {
        const std::uint32_t c = end - begin;
        std::uint32_t* idx = indices_.get() + begin;
        std::uint32_t* S = ctx.scratch.get() + begin; // float storage for the sweep
        // As in the binned build, a leaf costs its primitive count. Since a split costs at least
        // 2, one or two primitives always end up as a leaf.
        float best_cost = float(c);
        std::uint32_t best_i = 0;
        int best_axis = -1;
        float node_area = 0.0f;

        for (int axis = 0; axis < 3; ++axis) {
            std::sort(idx, idx + c, [&](std::uint32_t a, std::uint32_t b) {
                return sort_key(a, axis) < sort_key(b, axis);
            });
            AABB box = AABB::empty();
            for (std::uint32_t i = 0; i < c; ++i) {
                expand_by_primitive(box, idx[i]);
                // S[i] holds the area of the box around the first i + 1 primitives, stored as raw
                // float bits in the integer scratch buffer.
                S[i] = std::bit_cast<std::uint32_t>(box.surface_area());
            }
            if (axis == 0) {
                // The box does not depend on the sort order, so the first axis suffices; it also
                // has to be known before costs are divided by its area.
                nodes_[k].box = box;
                node_area = box.surface_area();
            }
            if (c > 1) {
                AABB right = AABB::empty();
                for (std::uint32_t i = c - 1; i >= 1; --i) {
                    expand_by_primitive(right, idx[i]);
                    // A split at i puts i primitives left, with area S[i - 1], and c - i right. If
                    // the node has zero area the quotient is NaN, no comparison succeeds and the
                    // range becomes a leaf.
                    const float cost = 2.0f + (right.surface_area() * float(c - i) +
                                               std::bit_cast<float>(S[i - 1]) * float(i)) /
                                                  node_area;
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_i = i;
                        best_axis = axis;
                    }
                }
            }
        }

        if (best_axis < 0) {
            // The low bit marks a leaf and the rest is its size: 5 primitives give 11. A leaf's
            // header is thus never 0, which compact() relies on.
            nodes_[k].header = (c << 1) | 1u;
            nodes_[k].start_or_right = begin;
            return;
        }
        // The range is still sorted by the z axis from the last sweep, so the order of the winning
        // axis is restored. Equal keys may be arranged differently this time, which does no harm
        // because each child computes its own box.
        std::sort(idx, idx + c, [&](std::uint32_t a, std::uint32_t b) {
            return sort_key(a, best_axis) < sort_key(b, best_axis);
        });
        const std::uint32_t left = k + 1, right = k + 2 * best_i;
        nodes_[k].header = 0;
        nodes_[k].start_or_right = right;
        if (best_i <= c - best_i) {
            build_serial(ctx, left, begin, begin + best_i);
            k = right;
            begin = begin + best_i;
        } else {
            build_serial(ctx, right, begin + best_i, end);
            k = left;
            end = begin + best_i;
        }
    }
}

// Lists the subtree of k with parents before their children, so walking the list backwards meets
// both children before their parent.
std::vector<std::uint32_t> BVH::preorder(std::uint32_t k) const
{
    std::vector<std::uint32_t> order;
    NodeStack pending;
    pending.push(k);
    while (!pending.empty()) {
        const std::uint32_t n = pending.pop();
        order.push_back(n);
        if (!nodes_[n].leaf()) {
            // The right child is pushed first so that the left one is popped next.
            pending.push(nodes_[n].right_child());
            pending.push(n + 1);
        }
    }
    return order;
}

void BVH::statistics(std::uint32_t k, double& cost, std::uint32_t& count) const
{
    // Children before parents (reverse pre-order): no recursion, however deep the tree.
    const std::vector<std::uint32_t> order = preorder(k);
    // Results are indexed by node slot, so a parent finds its children's entries through the same
    // links as in the tree.
    std::vector<std::pair<double, std::uint32_t>> result(nodes_.size());
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const BVHNode& node = nodes_[*it];
        if (node.leaf()) {
            result[*it] = {double(node.size()), 1u};
            continue;
        }
        const auto& l = result[*it + 1];
        const auto& r = result[node.right_child()];
        // The same cost model as in the build, with the children's real costs in place of their
        // primitive counts.
        result[*it] = {2.0 + (double(nodes_[*it + 1].box.surface_area()) * l.first +
                              double(nodes_[node.right_child()].box.surface_area()) * r.first) /
                                 double(node.box.surface_area()),
                       1u + l.second + r.second};
    }
    cost = result[k].first;
    count = result[k].second;
}

void BVH::compact()
{
    // free_before[i]: number of free slots before slot i.
    std::vector<std::uint32_t> free_before(nodes_.size() + 1, 0);
    std::size_t used = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        // Inner nodes hold a right child slot above 0 and leaves a nonzero header, so only unused
        // slots are zero in both fields.
        const bool occupied = nodes_[i].header != 0 || nodes_[i].start_or_right != 0;
        free_before[i + 1] = free_before[i] + (occupied ? 0 : 1);
        used += occupied ? 1 : 0;
    }
    std::vector<BVHNode> compacted;
    compacted.reserve(used);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        BVHNode node = nodes_[i];
        if (node.header == 0 && node.start_or_right == 0)
            continue;
        // A right child at slot 8 with 3 free slots before it moves to slot 5. Left children need
        // no link: slot k + 1 behind an inner node is occupied, so the two stay adjacent.
        if (!node.leaf())
            node.start_or_right -= free_before[node.start_or_right];
        compacted.push_back(node);
    }
    nodes_.swap(compacted);
}

void BVH::assign_disk_radius()
{
    const auto& P = *positions_;
    const std::uint32_t v = std::uint32_t(P.cols());
    // The deterministic variant splits and joins the range the same way on each run, so the
    // rounding of the sum does not depend on scheduling.
    const double sum = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<std::uint32_t>(0, v, kGrain), 0.0,
        [&](const tbb::blocked_range<std::uint32_t>& r, double acc) {
            for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                float radius = kInf;
                // Coincident points are excluded, otherwise each point would find itself at
                // distance 0. A point with no other neighbour adds nothing to the sum but still
                // counts in the divisor.
                if (find_nearest(P.col(i).data(), radius, false) >= 0)
                    acc += radius;
            }
            if (progress_) {
                const float p = chunk_progress(r.begin(), r.end(), v);
                if (p != 0.0f)
                    progress_("Assigning disk radius", p);
            }
            return acc;
        },
        [](double a, double b) { return a + b; });
    // The radius is three times the mean distance to the nearest neighbour.
    disk_radius_ = float(3.0 * sum / double(v));
}

void BVH::refit_disks(std::uint32_t root)
{
    const auto& P = *positions_;
    const auto& N = *normals_;
    const float r = disk_radius_;
    const std::vector<std::uint32_t> order = preorder(root);
    // Leaves are refitted before the inner nodes above them, whose boxes are the union of the two
    // children's new boxes.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::uint32_t k = *it;
        BVHNode& node = nodes_[k];
        if (!node.leaf()) {
            node.box = nodes_[k + 1].box;
            node.box.expand(nodes_[node.right_child()].box);
            continue;
        }
        AABB box = AABB::empty();
        for (std::uint32_t e = node.start(); e < node.start() + node.size(); ++e) {
            const std::uint32_t i = indices_[e];
            const Eigen::Vector3f p = P.col(i), n = N.col(i);
            const Eigen::Vector3f c = tangent_of(n);
            const Eigen::Vector3f b = c.cross(n);
            for (float e1 : {-1.0f, 1.0f})
                for (float f1 : {-1.0f, 1.0f}) {
                    // The four corners p ± r b ± r c form a square in the plane perpendicular to
                    // n; for unit vectors it encloses the disk of radius r.
                    const Eigen::Vector3f corner = p + r * (e1 * b + f1 * c);
                    box.expand(corner.data());
                }
        }
        node.box = box;
    }
}

// ---------------------------------------------------------------------------------------------------
// Queries

bool BVH::intersect_triangle(std::uint32_t f, const Ray& ray, float& t, float& u, float& v) const
{
    // Möller-Trumbore test: u and v are the weights of corners 1 and 2, and t is the ray
    // parameter. The outputs may be written even on a miss, so they count only when the result is
    // true.
    const auto& P = *positions_;
    const auto& F = *faces_;
    const Eigen::Vector3f p0 = P.col(F(0, f)), p1 = P.col(F(1, f)), p2 = P.col(F(2, f));
    const Eigen::Map<const Eigen::Vector3f> o(ray.origin), d(ray.direction);
    const Eigen::Vector3f e1 = p1 - p0, e2 = p2 - p0;
    const Eigen::Vector3f pv = d.cross(e2);
    const float det = e1.dot(pv);
    // A zero determinant means the ray is parallel to the triangle's plane or the triangle has no
    // area.
    if (det == 0.0f)
        return false;
    const float inv = 1.0f / det;
    const Eigen::Vector3f tv = o - p0;
    u = tv.dot(pv) * inv;
    // The negated form also rejects NaN.
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const Eigen::Vector3f qv = tv.cross(e1);
    v = d.dot(qv) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f))
        return false;
    t = e2.dot(qv) * inv;
    return t >= ray.t_min && t <= ray.t_max;
}

bool BVH::intersect_disk(std::uint32_t i, const Ray& ray, float& t) const
{
    const Eigen::Vector3f p = positions_->col(i), n = normals_->col(i);
    const Eigen::Map<const Eigen::Vector3f> o(ray.origin), d(ray.direction);
    const float denom = n.dot(d);
    // A ray that runs practically within the disk's plane has no usable intersection and would
    // divide by almost nothing.
    if (std::abs(denom) < std::ldexp(1.0f, -128))
        return false;
    t = (n.dot(p) - n.dot(o)) / denom;
    const Eigen::Vector3f hit = o + t * d;
    return (hit - p).norm() < disk_radius_ && t >= ray.t_min && t <= ray.t_max;
}

namespace {

bool slab_hit(const AABB& box, const Ray& ray)
{
    float near = -kInf, far = kInf;
    for (int a = 0; a < 3; ++a) {
        // With no motion along this axis the ray is either between the two planes throughout or
        // misses the box; handling it here avoids 0 / 0.
        if (ray.direction[a] == 0.0f) {
            if (ray.origin[a] < box.min[a] || ray.origin[a] > box.max[a])
                return false;
            continue;
        }
        float t0 = (box.min[a] - ray.origin[a]) / ray.direction[a];
        float t1 = (box.max[a] - ray.origin[a]) / ray.direction[a];
        if (t0 > t1)
            std::swap(t0, t1);
        near = std::max(near, t0);
        far = std::min(far, t1);
        if (far < near)
            return false;
    }
    // The box must also overlap the ray's own range, which shrinks as hits are found and so rules
    // out boxes behind the closest one.
    return !(far < ray.t_min || ray.t_max < near);
}

} // namespace

bool BVH::ray_intersect(Ray ray, std::uint32_t& index, float& t, float* uv) const
{
    if (nodes_.empty())
        return false;
    // On a miss t stays infinite, while with an empty tree it is not written at all.
    t = kInf;
    const bool triangles = triangle_mode();
    if (!triangles && uv) {
        uv[0] = 0.0f;
        uv[1] = 0.0f;
    }
    bool hit = false;
    NodeStack stack;
    std::uint32_t k = 0;
    while (true) {
        const BVHNode& node = nodes_[k];
        if (!slab_hit(node.box, ray)) {
            if (stack.empty())
                break;
            k = stack.pop();
            continue;
        }
        if (!node.leaf()) {
            // The left child is visited next and the right one waits, without comparing their
            // distances.
            stack.push(node.right_child());
            k = k + 1;
            continue;
        }
        for (std::uint32_t e = node.start(); e < node.start() + node.size(); ++e) {
            const std::uint32_t prim = indices_[e];
            float h = 0.0f, u = 0.0f, v = 0.0f;
            const bool found = triangles ? intersect_triangle(prim, ray, h, u, v) : intersect_disk(prim, ray, h);
            if (!found)
                continue;
            hit = true;
            index = prim;
            // The ray is a private copy, so shortening it affects only this search: later
            // primitives must be at least as close. At equal distance the later one replaces the
            // earlier.
            ray.t_max = h;
            t = h;
            if (triangles && uv) {
                uv[0] = u;
                uv[1] = v;
            }
        }
        if (stack.empty())
            break;
        k = stack.pop();
    }
    return hit;
}

std::int32_t BVH::find_nearest(const float* p, float& radius, bool include_coincident) const
{
    // On entry radius is the search limit, on return the distance found. The search compares
    // squares and takes roots only at the end.
    float d = radius * radius;
    std::int32_t best = -1;
    if (nodes_.empty()) {
        radius = std::sqrt(d);
        return best;
    }
    const auto& P = *positions_;
    const bool triangles = triangle_mode();
    NodeStack stack;
    std::uint32_t k = 0;
    bool have = true;
    while (have) {
        const BVHNode& node = nodes_[k];
        have = false;
        // Checked again when a stacked node is popped, because d may have shrunk since it was
        // pushed.
        if (node.box.squared_distance(p) > d) {
            // skipped
        } else if (node.leaf()) {
            for (std::uint32_t e = node.start(); e < node.start() + node.size(); ++e) {
                const std::uint32_t prim = indices_[e];
                float g = 0.0f;
                for (int a = 0; a < 3; ++a) {
                    // Triangles are measured to their centroid, not to their surface;
                    // nearest_on_surface measures to the surface.
                    const float c = triangles ? key(prim, a) : P(a, prim);
                    g += (c - p[a]) * (c - p[a]);
                }
                // The strict comparison keeps the first of several equally near primitives and
                // leaves out one exactly at the limit.
                if (g < d && (g != 0.0f || include_coincident)) {
                    d = g;
                    best = std::int32_t(prim);
                }
            }
        } else {
            const std::uint32_t l = k + 1, r = node.right_child();
            const float dl = nodes_[l].box.squared_distance(p), dr = nodes_[r].box.squared_distance(p);
            // Descending into the nearer child first shrinks d early, so the other one can often
            // be skipped.
            if (dl < dr) {
                if (dr < d)
                    stack.push(r);
                k = l;
            } else {
                if (dl < d)
                    stack.push(l);
                k = r;
            }
            have = true;
            continue;
        }
        if (!stack.empty()) {
            k = stack.pop();
            have = true;
        }
    }
    radius = std::sqrt(d);
    return best;
}

// Returns the surface point closest to p and its triangle number. If the tree is empty or no
// triangle qualifies, p itself is returned and triangle keeps its old value, so the caller has to
// preset it to notice this.
Eigen::Vector3f nearest_on_surface(const BVH& tree, const Eigen::Vector3f& p, std::uint32_t& triangle,
                                   const Eigen::Vector3f* facing)
{
    const BVH::FaceMatrix& F = *tree.face_data();
    const Eigen::MatrixXf& V = *tree.position_data();
    const std::vector<BVHNode>& nodes = tree.nodes();
    const std::uint32_t* indices = tree.indices();
    float best = std::numeric_limits<float>::infinity();
    Eigen::Vector3f found = p;
    if (nodes.empty())
        return found;
    std::vector<std::uint32_t> stack = {0};
    while (!stack.empty()) {
        const BVHNode& node = nodes[stack.back()];
        const std::uint32_t k = stack.back();
        stack.pop_back();
        if (!(node.box.squared_distance(p.data()) < best))
            continue;
        if (node.leaf()) {
            for (std::uint32_t e = node.start(); e < node.start() + node.size(); ++e) {
                const std::uint32_t t = indices[e];
                const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
                // The unnormalised normal is enough because only the sign matters. Triangles
                // turned away from or perpendicular to the given direction, and those without
                // area, are passed over.
                if (facing && !((b - a).cross(c - a).dot(*facing) > 0.0f))
                    continue;
                const Eigen::Vector3f q = nearest_on_triangle(p, a, b, c);
                const float d = (q - p).squaredNorm();
                if (d < best) {
                    best = d;
                    found = q;
                    triangle = t;
                }
            }
            continue;
        }
        const std::uint32_t l = k + 1, r = node.right_child();
        const bool left_first = nodes[l].box.squared_distance(p.data()) <= nodes[r].box.squared_distance(p.data());
        // The nearer child is pushed last and therefore popped first, so a small best distance is
        // found early and prunes the farther one.
        stack.push_back(left_first ? r : l);
        stack.push_back(left_first ? l : r);
    }
    return found;
}

} // namespace Ostara
