// Bounding volume hierarchy over the finest level of the multiresolution hierarchy: triangles, or, for a
// mesh without triangles, its vertices taken as small oriented disks. Built with a surface-area
// heuristic (parallel binning for large nodes, an exact sweep for small ones) and compacted afterwards.
// Answers nearest ray hits (used to pull smoothed output vertices back onto the input surface) and
// nearest primitives to a point (used to size the disks).
#pragma once

#include "Ostara/common.hh"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ostara {

// Axis-aligned box: minimum x, y, z, then maximum x, y, z. The empty box is (+inf, -inf).
struct AABB
{
    float min[3];
    float max[3];

    static AABB empty();
    void expand(const float* p);
    void expand(const AABB& other);
    // 2 (dx dz + dx dy + dz dy).
    float surface_area() const;
    // Squared distance from p to the box: 0 inside, the sum of the squared gaps outside.
    float squared_distance(const float* p) const;
};

// A tree node. First word: bit 0 leaf flag, bits 1-31 the leaf size (0 in an inner node). Second word:
// the leaf's first position in the index array, or the inner node's right child (its left child is
// always the next node). A slot whose two words are both 0 is free during the build.
struct BVHNode
{
    std::uint32_t header = 0;
    std::uint32_t start_or_right = 0;
    AABB box{};

    bool leaf() const { return (header & 1u) != 0; }
    std::uint32_t size() const { return header >> 1; }
    std::uint32_t start() const { return start_or_right; }
    std::uint32_t right_child() const { return start_or_right; }
};

// Ray with its parameter interval [t_min, t_max]; passed by value, queries shorten their own copy.
struct Ray
{
    float origin[3];
    float direction[3];
    float t_min;
    float t_max;
};

class BVH
{
public:
    using FaceMatrix = MatrixXu;
    using Progress = ProgressCallback;

    // Keeps pointers to the three matrices (not owned; they must outlive the tree or be re-pointed with
    // set_data). Triangle mode when faces has entries, otherwise point mode over the positions (normals
    // are read only in point mode). box is the bounds of the input, used as the root box.
    BVH(const FaceMatrix* faces, const Eigen::MatrixXf* positions, const Eigen::MatrixXf* normals,
        const AABB& box);
    ~BVH();
    BVH(const BVH&) = delete;
    BVH& operator=(const BVH&) = delete;

    // Re-points the tree at new matrices holding the same geometry; the tree is not rebuilt.
    void set_data(const FaceMatrix* faces, const Eigen::MatrixXf* positions, const Eigen::MatrixXf* normals);

    // Builds the tree; prints its console lines. Nothing happens for an empty input. progress may be
    // empty; when given it receives negated fractions in blocks of 2^18 primitives.
    void build(const Progress& progress = Progress());

    // Nearest hit along the ray within [t_min, t_max]. On a hit: index is the primitive, t its ray
    // parameter and, in triangle mode, uv (when given) its barycentric coordinates. Returns false at once
    // (t untouched) for an empty tree; otherwise t is +inf after a miss.
    bool ray_intersect(Ray ray, std::uint32_t& index, float& t, float* uv = nullptr) const;

    // Primitive whose key point (centroid or vertex) is nearest to p within radius, or -1. radius returns
    // the distance found (or its input, up to rounding). include_coincident false skips primitives at
    // distance 0.
    std::int32_t find_nearest(const float* p, float& radius, bool include_coincident) const;

    bool triangle_mode() const;
    // The matrices the tree reads (not owned; as given to the constructor or set_data).
    const FaceMatrix* face_data() const { return faces_; }
    const Eigen::MatrixXf* position_data() const { return positions_; }
    std::uint32_t primitive_count() const { return n_; }
    const std::vector<BVHNode>& nodes() const { return nodes_; }
    const std::uint32_t* indices() const { return indices_.get(); }
    float disk_radius() const { return disk_radius_; }

    // "SAH cost" and node count of the (sub)tree at node k (no recursion: any depth).
    void statistics(std::uint32_t k, double& cost, std::uint32_t& count) const;

private:
    struct BuildContext;
    void build_task(BuildContext& ctx, std::uint32_t node, std::uint32_t begin, std::uint32_t end);
    void build_serial(BuildContext& ctx, std::uint32_t node, std::uint32_t begin, std::uint32_t end);
    void compact();
    // Node indices of the subtree at k in pre-order (parents before children).
    std::vector<std::uint32_t> preorder(std::uint32_t k) const;
    void assign_disk_radius();
    void refit_disks(std::uint32_t k);

    float key(std::uint32_t prim, int axis) const;      // centroid or vertex coordinate
    float sort_key(std::uint32_t prim, int axis) const; // plain corner sum or vertex coordinate
    void expand_by_primitive(AABB& box, std::uint32_t prim) const;
    bool intersect_triangle(std::uint32_t f, const Ray& ray, float& t, float& u, float& v) const;
    bool intersect_disk(std::uint32_t i, const Ray& ray, float& t) const;

    std::vector<BVHNode> nodes_;
    std::unique_ptr<std::uint32_t[]> indices_;
    const FaceMatrix* faces_;
    const Eigen::MatrixXf* positions_;
    const Eigen::MatrixXf* normals_;
    Progress progress_;
    float disk_radius_ = 0.0f;
    std::uint32_t n_ = 0;
};

// The point of the triangles of a triangle-mode tree nearest to p, and its triangle; with facing, only
// of the triangles whose normal points to its side (p itself, triangle untouched, when there is none).
Eigen::Vector3f nearest_on_surface(const BVH& tree, const Eigen::Vector3f& p, std::uint32_t& triangle,
                                   const Eigen::Vector3f* facing = nullptr);

} // namespace Ostara
