#include "Ostara/close_surface.hh"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

using Quad = std::array<std::uint32_t, 4>;

constexpr int kMaxRounds = 8;

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

std::uint64_t half_edge_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

struct UnionFind
{
    std::vector<std::uint32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void unite(std::uint32_t a, std::uint32_t b) { parent[find(a)] = find(b); }
};

class QuadSurface
{
public:
    QuadSurface(const MatrixXu& faces, std::uint32_t face_count, const Eigen::MatrixXf& positions,
                const Eigen::MatrixXf& normals, std::uint32_t vertex_count, const std::set<std::uint32_t>& creases)
        : crease(vertex_count, false)
    {
        quads.resize(face_count);
        for (std::uint32_t f = 0; f < face_count; ++f)
            for (int k = 0; k < 4; ++k)
                quads[f][std::size_t(k)] = faces(k, f);
        alive.assign(face_count, true);
        points.resize(vertex_count);
        directions.resize(vertex_count);
        for (std::uint32_t v = 0; v < vertex_count; ++v) {
            points[v] = positions.col(v);
            directions[v] = normals.col(v);
        }
        for (std::uint32_t v : creases)
            if (v < vertex_count)
                crease[v] = true;
    }

    // Directed edges of live faces that have no live face on their other side.
    std::unordered_set<std::uint64_t> boundary_half_edges() const
    {
        std::unordered_set<std::uint64_t> directed;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k)
                    directed.insert(half_edge_key(quads[f][k], quads[f][(k + 1) % 4]));
        std::unordered_set<std::uint64_t> boundary;
        for (std::uint64_t h : directed)
            if (!directed.count((h << 32) | (h >> 32)))
                boundary.insert(h);
        return boundary;
    }

    // Removes every face on an edge of three or more faces or of two faces running the same way.
    std::size_t remove_faces_on_bad_edges()
    {
        std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, bool>>> users;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k) {
                    const std::uint32_t a = quads[f][k], b = quads[f][(k + 1) % 4];
                    users[edge_key(a, b)].push_back({f, a < b});
                }
        std::vector<std::uint32_t> doomed;
        for (const auto& [edge, list] : users)
            if (list.size() > 2 || (list.size() == 2 && list[0].second == list[1].second))
                for (const auto& use : list)
                    doomed.push_back(use.first);
        return kill(doomed);
    }

    // Gives every vertex whose faces form more than one fan (faces joined through edges at the vertex)
    // a copy per extra fan.
    std::size_t split_pinched_vertices()
    {
        std::vector<std::vector<std::uint32_t>> around(points.size());
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f])
                    around[v].push_back(f);
        std::size_t splits = 0;
        const std::size_t original_vertices = points.size();
        for (std::uint32_t v = 0; v < original_vertices; ++v) {
            const auto& fan = around[v];
            if (fan.size() < 2)
                continue;
            UnionFind groups(fan.size());
            std::unordered_map<std::uint32_t, std::uint32_t> first_with_neighbour;
            for (std::uint32_t i = 0; i < fan.size(); ++i) {
                const Quad& q = quads[fan[i]];
                for (int k = 0; k < 4; ++k) {
                    if (q[k] != v)
                        continue;
                    for (std::uint32_t n : {q[(k + 1) % 4], q[(k + 3) % 4]}) {
                        const auto [it, fresh] = first_with_neighbour.try_emplace(n, i);
                        if (!fresh)
                            groups.unite(i, it->second);
                    }
                }
            }
            std::unordered_map<std::uint32_t, std::uint32_t> copy_of_group;
            const std::uint32_t kept = groups.find(0);
            for (std::uint32_t i = 0; i < fan.size(); ++i) {
                const std::uint32_t g = groups.find(i);
                if (g == kept)
                    continue;
                auto it = copy_of_group.find(g);
                if (it == copy_of_group.end()) {
                    it = copy_of_group.emplace(g, add_vertex(points[v], directions[v], crease[v])).first;
                    ++splits;
                }
                for (std::uint32_t& c : quads[fan[i]])
                    if (c == v)
                        c = it->second;
            }
        }
        return splits;
    }

    // Keeps the keep largest pieces (faces joined through shared vertices).
    std::size_t remove_surplus_pieces(std::size_t keep)
    {
        UnionFind pieces(points.size());
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 1; k < 4; ++k)
                    pieces.unite(quads[f][0], quads[f][std::size_t(k)]);
        std::unordered_map<std::uint32_t, std::size_t> size;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                ++size[pieces.find(quads[f][0])];
        if (size.size() <= keep)
            return 0;
        std::vector<std::pair<std::size_t, std::uint32_t>> by_size;
        for (const auto& [root, n] : size)
            by_size.push_back({n, root});
        // Largest first; equal sizes by root, so the choice does not depend on hashing.
        std::sort(by_size.begin(), by_size.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first > y.first : x.second < y.second;
        });
        std::unordered_set<std::uint32_t> kept;
        for (std::size_t i = 0; i < keep; ++i)
            kept.insert(by_size[i].second);
        std::vector<std::uint32_t> doomed;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f] && !kept.count(pieces.find(quads[f][0])))
                doomed.push_back(f);
        return kill(doomed);
    }

    // Closes with quads every hole with an edge that was not on the boundary before; counts the holes
    // closed and those left open (odd edge counts cannot be closed with quads).
    void fill_new_holes(const std::unordered_set<std::uint64_t>& old_boundary, SurfaceClosing& report)
    {
        // Each boundary edge x -> y of the mesh is walked y -> x by the faces that close the hole.
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> next;
        const auto boundary = boundary_half_edges();
        std::vector<std::uint64_t> ordered(boundary.begin(), boundary.end());
        std::sort(ordered.begin(), ordered.end());
        for (std::uint64_t h : ordered)
            next[std::uint32_t(h)].push_back(std::uint32_t(h >> 32));
        for (std::uint64_t h : ordered) {
            const std::uint32_t start = std::uint32_t(h), first = std::uint32_t(h >> 32);
            auto& from_start = next[start];
            const auto it = std::find(from_start.begin(), from_start.end(), first);
            if (it == from_start.end())
                continue; // walked already
            from_start.erase(it);
            std::vector<std::uint32_t> loop = {start};
            bool opened = !old_boundary.count(h);
            std::uint32_t at = first;
            bool closed = true;
            while (at != start) {
                auto& out = next[at];
                if (out.empty() || loop.size() > boundary.size()) {
                    closed = false;
                    break;
                }
                const std::uint32_t to = out.back();
                out.pop_back();
                opened = opened || !old_boundary.count(half_edge_key(to, at));
                loop.push_back(at);
                at = to;
            }
            if (!closed || !opened)
                continue;
            if (loop.size() % 2 != 0 || loop.size() < 4) {
                ++report.open_holes;
                continue;
            }
            close_loop(loop);
            ++report.filled_holes;
        }
    }

    void write(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
               std::uint32_t& vertex_count, std::set<std::uint32_t>& creases) const
    {
        std::vector<std::uint32_t> renumber(points.size(), INVALID);
        std::uint32_t used = 0;
        std::uint32_t live = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f]) {
                ++live;
                for (std::uint32_t v : quads[f])
                    if (renumber[v] == INVALID)
                        renumber[v] = used++;
            }
        faces.resize(4, live);
        std::uint32_t column = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f]) {
                for (int k = 0; k < 4; ++k)
                    faces(k, column) = renumber[quads[f][std::size_t(k)]];
                ++column;
            }
        positions.resize(3, used);
        normals.resize(3, used);
        creases.clear();
        for (std::uint32_t v = 0; v < points.size(); ++v) {
            if (renumber[v] == INVALID)
                continue;
            positions.col(renumber[v]) = points[v];
            normals.col(renumber[v]) = directions[v];
            if (crease[v])
                creases.insert(renumber[v]);
        }
        face_count = live;
        vertex_count = used;
    }

private:
    std::size_t kill(std::vector<std::uint32_t>& doomed)
    {
        std::size_t n = 0;
        for (std::uint32_t f : doomed)
            if (alive[f]) {
                alive[f] = false;
                ++n;
            }
        return n;
    }

    std::uint32_t add_vertex(const Eigen::Vector3f& p, const Eigen::Vector3f& n, bool on_crease)
    {
        points.push_back(p);
        directions.push_back(n);
        crease.push_back(on_crease);
        return std::uint32_t(points.size() - 1);
    }

    // loop: the hole's corners in the order the closing faces run (an even count of at least 4).
    void close_loop(const std::vector<std::uint32_t>& loop)
    {
        if (loop.size() == 4) {
            quads.push_back({loop[0], loop[1], loop[2], loop[3]});
            alive.push_back(true);
            return;
        }
        Eigen::Vector3f centre = Eigen::Vector3f::Zero(), normal = Eigen::Vector3f::Zero();
        for (std::uint32_t v : loop) {
            centre += points[v];
            normal += directions[v];
        }
        centre /= float(loop.size());
        if (normal.norm() > 0.0f)
            normal.normalize();
        const std::uint32_t c = add_vertex(centre, normal, false);
        for (std::size_t i = 0; i < loop.size(); i += 2) {
            quads.push_back({loop[i], loop[i + 1], loop[(i + 2) % loop.size()], c});
            alive.push_back(true);
        }
    }

    std::vector<Quad> quads;
    std::vector<bool> alive;
    std::vector<Eigen::Vector3f> points, directions;
    std::vector<bool> crease;
};

} // namespace

SurfaceClosing close_quad_surface(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions,
                                  Eigen::MatrixXf& normals, std::uint32_t& vertex_count,
                                  std::set<std::uint32_t>& creases, const SurfaceShape& input)
{
    QuadSurface surface(faces, face_count, positions, normals, vertex_count, creases);
    const std::size_t keep_pieces = input.pieces;
    // On a closed input every hole is the extraction's; on an open one the holes already there stay.
    const std::unordered_set<std::uint64_t> old_boundary =
        input.closed ? std::unordered_set<std::uint64_t>() : surface.boundary_half_edges();
    SurfaceClosing report;
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::size_t removed = surface.remove_faces_on_bad_edges();
        const std::size_t split = surface.split_pinched_vertices();
        const std::size_t dropped = keep_pieces > 0 ? surface.remove_surplus_pieces(keep_pieces) : 0;
        const std::size_t filled_before = report.filled_holes;
        report.open_holes = 0;
        surface.fill_new_holes(old_boundary, report);
        report.removed_faces += removed + dropped;
        report.split_vertices += split;
        if (removed + split + dropped == 0 && report.filled_holes == filled_before)
            break;
    }
    surface.write(faces, face_count, positions, normals, vertex_count, creases);
    return report;
}

SurfaceShape measure_surface_shape(const MatrixXu& triangles, std::size_t vertex_count)
{
    SurfaceShape shape;
    UnionFind pieces(vertex_count);
    std::vector<bool> used(vertex_count, false);
    std::unordered_map<std::uint64_t, int> edge_uses;
    for (Eigen::Index f = 0; f < triangles.cols(); ++f) {
        bool valid = true;
        for (Eigen::Index k = 0; k < triangles.rows(); ++k)
            valid = valid && triangles(k, f) < vertex_count;
        if (!valid)
            continue;
        for (Eigen::Index k = 0; k < triangles.rows(); ++k) {
            const std::uint32_t v = triangles(k, f), w = triangles((k + 1) % triangles.rows(), f);
            used[v] = true;
            pieces.unite(triangles(0, f), v);
            ++edge_uses[edge_key(v, w)];
        }
    }
    for (std::uint32_t v = 0; v < vertex_count; ++v)
        shape.pieces += used[v] && pieces.find(v) == v ? 1 : 0;
    shape.closed = std::all_of(edge_uses.begin(), edge_uses.end(), [](const auto& e) { return e.second >= 2; });
    return shape;
}

} // namespace Ostara
