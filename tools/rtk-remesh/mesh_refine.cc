/*
 * Splits a triangle mesh four for one, round after round, until its used vertices number at least
 * four times its Euler characteristic. Each round counts the elements first and then builds a new
 * mesh, leaving the input untouched. Counting and splitting identify edges by the same key and
 * index vertices unchecked, so the validity test has to pass first.
 */
#include "mesh_refine.hh"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <unordered_map>
#include <vector>

namespace remesh {

namespace {

std::uint64_t edge_key(int a, int b)
{
    // Ordering the ends gives both directions of an edge one key: (5, 2) and (2, 5) both put 2 in
    // the high half and 5 in the low.
    return std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint64_t(std::uint32_t(std::max(a, b)));
}

} // namespace

bool splittable(const TriangleMesh& mesh)
{
    const std::size_t n = mesh.vertices.size();
    for (const auto& t : mesh.triangles) {
        for (int v : t)
            if (v < 0 || std::size_t(v) >= n)
                return false;
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
            return false;
    }
    return true;
}

MeshCounts count_elements(const TriangleMesh& mesh)
{
    MeshCounts c;
    // A vertex no triangle uses would add one to the count but four to the bound it is compared
    // with.
    std::vector<bool> used(mesh.vertices.size(), false);
    std::unordered_set<std::uint64_t> edges;
    edges.reserve(3 * mesh.triangles.size() / 2 + 3);
    for (const auto& [a, b, e] : mesh.triangles) {
        for (int v : {a, b, e})
            if (!used[std::size_t(v)]) {
                used[std::size_t(v)] = true;
                ++c.vertices;
            }
        edges.insert(edge_key(a, b));
        edges.insert(edge_key(b, e));
        edges.insert(edge_key(e, a));
    }
    c.edges = (long long)edges.size();
    c.triangles = (long long)mesh.triangles.size();
    return c;
}

TriangleMesh subdivide_at_midpoints(const TriangleMesh& mesh)
{
    TriangleMesh out;
    out.vertices = mesh.vertices;
    out.vertices.reserve(mesh.vertices.size() + 3 * mesh.triangles.size() / 2 + 3);
    out.triangles.reserve(4 * mesh.triangles.size());
    std::unordered_map<std::uint64_t, int> midpoints;
    midpoints.reserve(3 * mesh.triangles.size() / 2 + 3);
    const auto midpoint = [&](int a, int b) {
        // The size is read before the push below, so it is the index the new midpoint gets.
        const auto [it, inserted] = midpoints.try_emplace(edge_key(a, b), int(out.vertices.size()));
        if (inserted) {
            // Read from the input, not from out, whose storage may move when it grows.
            const auto& p = mesh.vertices[std::size_t(a)];
            const auto& q = mesh.vertices[std::size_t(b)];
            out.vertices.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])});
        }
        return it->second;
    };
    for (const auto& [a, b, c] : mesh.triangles) {
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        out.triangles.push_back({a, ab, ca});
        out.triangles.push_back({ab, b, bc});
        out.triangles.push_back({ca, bc, c});
        out.triangles.push_back({ab, bc, ca});
    }
    return out;
}

std::optional<TriangleMesh> refined_for_quads(const TriangleMesh& mesh, std::size_t max_triangles)
{
    if (!splittable(mesh))
        return std::nullopt;
    const auto too_few_vertices = [](const TriangleMesh& m) {
        const MeshCounts c = count_elements(m);
        // A tetrahedron has 4 - 6 + 4 = 2, and 4 < 8 asks for a split; the result, 10 - 24 + 16 =
        // 2, passes with 10 vertices.
        return c.vertices < 4 * c.euler_characteristic();
    };
    std::optional<TriangleMesh> refined;
    // Dividing the limit avoids overflow in 4 * size. The split is complete before it replaces the
    // mesh that current points to.
    for (const TriangleMesh* current = &mesh;
         current->triangles.size() <= max_triangles / 4 && too_few_vertices(*current); current = &*refined)
        refined = subdivide_at_midpoints(*current);
    return refined;
}

} // namespace remesh
