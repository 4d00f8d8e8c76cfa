#include "Velund/short_loops.hh"

#include "Velund/disjoint_sets.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>

namespace velcore {

ShortLoopFinder::ShortLoopFinder(const Eigen::MatrixXi& F, const Eigen::MatrixXd& V) : F_(F), V_(V)
{
    const int n = static_cast<int>(V.cols());
    around_.resize(n);
    std::map<std::pair<int, int>, int> index;
    triangle_edges_.assign(F.cols(), Eigen::Vector3i::Constant(-1));
    for (int t = 0; t < F.cols(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = F(k, t), b = F((k + 1) % 3, t);
            if (a < 0 || b < 0 || a >= n || b >= n || a == b)
                continue;
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto [it, added] = index.try_emplace(key, static_cast<int>(edges_.size()));
            if (added) {
                edges_.emplace_back(key.first, key.second);
                lengths_.push_back((V.col(a) - V.col(b)).norm());
                edge_triangles_.emplace_back();
                around_[a].push_back({b, it->second});
                around_[b].push_back({a, it->second});
            }
            edge_triangles_[it->second].push_back(t);
            triangle_edges_[t][k] = it->second;
        }
}

SurfaceLoop ShortLoopFinder::shortest_loop_through(int root, double max_length) const
{
    SurfaceLoop loop;
    const int n = static_cast<int>(V_.cols());
    if (root < 0 || root >= n)
        return loop;
    // Shortest-path tree from the root, over the vertices within max_length of it.
    std::vector<double> distance(n, std::numeric_limits<double>::infinity());
    std::vector<int> parent(n, -1), parent_edge(n, -1);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    distance[root] = 0;
    queue.push({0.0, root});
    while (!queue.empty()) {
        const auto [d, v] = queue.top();
        queue.pop();
        if (d > distance[v])
            continue;
        for (const auto& [w, e] : around_[v])
            if (d + lengths_[e] < distance[w] && d + lengths_[e] <= max_length) {
                distance[w] = d + lengths_[e];
                parent[w] = v;
                parent_edge[w] = e;
                queue.push({distance[w], w});
            }
    }
    // A loop up to max_length long keeps within half of it from the root. Where the vertices that near,
    // with the edges and triangles between them, have an Euler characteristic of 1 (they are joined by
    // the tree), every loop among them bounds and none goes around a handle.
    if (std::isfinite(max_length)) {
        const double half = max_length / 2;
        int euler = 0;
        for (int v = 0; v < n; ++v) {
            if (!(distance[v] <= half))
                continue;
            ++euler;
            for (const auto& [w, e] : around_[v]) {
                if (w < v || !(distance[w] <= half))
                    continue;
                --euler;
                for (int t : edge_triangles_[e]) {
                    const int third = F_(0, t) + F_(1, t) + F_(2, t) - v - w;
                    // Each triangle once, from its edge between its two smallest corners.
                    if (third > w && third < n && distance[third] <= half)
                        ++euler;
                }
            }
        }
        if (euler == 1)
            return loop;
    }
    const int edge_count = static_cast<int>(edges_.size());
    std::vector<char> used(edge_count, 0); // in the tree or across the triangles' spanning tree
    for (int v = 0; v < n; ++v)
        if (parent_edge[v] >= 0)
            used[parent_edge[v]] = 1;
    // Spanning tree of the triangles across the edges outside the tree, the edges of the longest loops
    // first: the edges left out then close the shortest loops that a tree of triangles can leave, and
    // among them is the shortest non-separating loop through the root that closes one edge. Edges of
    // loops longer than max_length (or with an end the tree does not reach) go first in any order: they
    // join the same triangles in every order, and an edge left out still closes a loop whose two sides
    // are joined across edges outside it.
    const auto loop_length = [&](int e) {
        return distance[edges_[e].x()] + distance[edges_[e].y()] + lengths_[e];
    };
    std::vector<int> order, short_loops;
    for (int e = 0; e < edge_count; ++e)
        if (!used[e] && edge_triangles_[e].size() == 2)
            (loop_length(e) <= max_length ? short_loops : order).push_back(e);
    std::stable_sort(short_loops.begin(), short_loops.end(),
                     [&](int a, int b) { return loop_length(a) > loop_length(b); });
    order.insert(order.end(), short_loops.begin(), short_loops.end());
    DisjointSets triangles(static_cast<int>(F_.cols()));
    for (int e : order)
        if (triangles.find(edge_triangles_[e][0]) != triangles.find(edge_triangles_[e][1])) {
            triangles.merge(edge_triangles_[e][0], edge_triangles_[e][1]);
            used[e] = 1;
        }
    int best = -1;
    double best_length = std::numeric_limits<double>::infinity();
    for (int e = 0; e < edge_count; ++e) {
        if (used[e] || edge_triangles_[e].size() != 2)
            continue;
        const double length = loop_length(e);
        if (length <= max_length && length < best_length) {
            best_length = length;
            best = e;
        }
    }
    if (best < 0)
        return loop;
    // Root to one end along the tree, then back from the other end.
    std::vector<int> there;
    for (int v = edges_[best].x(); v >= 0; v = parent[v])
        there.push_back(v);
    std::reverse(there.begin(), there.end());
    std::vector<int> back;
    for (int v = edges_[best].y(); v != root && v >= 0; v = parent[v])
        back.push_back(v);
    loop.vertices = std::move(there);
    loop.vertices.insert(loop.vertices.end(), back.begin(), back.end());
    loop.length = best_length;
    return loop;
}

} // namespace velcore
