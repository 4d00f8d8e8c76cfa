#include "Velund/triangle_holes.hh"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <utility>

namespace velcore {

namespace {

using DirectedEdge = std::pair<int, int>;
using UndirectedEdge = std::pair<int, int>;

UndirectedEdge undirected(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// The three-sided boundary loops of a quad mesh, each as the vertices a, b, c of its boundary half-edges
// a->b, b->c, c->a (which quads own), and the owner quad of every directed edge.
struct TriangleHoles
{
    std::map<DirectedEdge, int> owner;
    std::vector<std::array<int, 3>> loops;
    std::map<DirectedEdge, int> loop_of_halfedge;
};

bool stands_for_input_boundary(const TriangleHoleMesh& mesh, const std::array<int, 3>& loop)
{
    if (mesh.input_boundary == nullptr)
        return false;
    for (const int v : loop)
        for (const int p : mesh.vertex_sets[static_cast<size_t>(v)])
            if (p >= 0 && p < mesh.input_boundary->size() && (*mesh.input_boundary)[p] != 0)
                return true;
    return false;
}

// False when a directed edge is used twice: the loops of such a mesh are not traced.
bool find_triangle_holes(const TriangleHoleMesh& mesh, TriangleHoles& found)
{
    for (size_t q = 0; q < mesh.quads.size(); ++q)
        for (int j = 0; j < 4; ++j)
            if (!found.owner.emplace(DirectedEdge(mesh.quads[q][j], mesh.quads[q][(j + 1) % 4]), static_cast<int>(q))
                     .second)
                return false;
    std::map<int, std::vector<int>> boundary_next;
    for (const auto& [edge, quad] : found.owner)
        if (!found.owner.count({edge.second, edge.first}))
            boundary_next[edge.first].push_back(edge.second);
    const auto only_next = [&boundary_next](int v) {
        const auto it = boundary_next.find(v);
        return it == boundary_next.end() || it->second.size() != 1 ? -1 : it->second[0];
    };
    for (const auto& [a, next] : boundary_next) {
        const int b = only_next(a);
        const int c = b == -1 ? -1 : only_next(b);
        if (c == -1 || only_next(c) != a || a == b || b == c || a == c || a != std::min({a, b, c}))
            continue;
        const std::array<int, 3> loop{a, b, c};
        if (stands_for_input_boundary(mesh, loop))
            continue;
        const int index = static_cast<int>(found.loops.size());
        found.loops.push_back(loop);
        for (int k = 0; k < 3; ++k)
            found.loop_of_halfedge[{loop[k], loop[(k + 1) % 3]}] = index;
    }
    return true;
}

// The edges crossed by the shortest chain of quads from loop `from` to another loop, in order, or an
// empty list when no other loop is reachable.
std::vector<UndirectedEdge> chain_to_nearest_loop(const TriangleHoleMesh& mesh, const TriangleHoles& holes, int from,
                                                  std::vector<int>& chain, int& to)
{
    const int quad_count = static_cast<int>(mesh.quads.size());
    std::vector<int> parent(static_cast<size_t>(quad_count), -2);
    std::vector<UndirectedEdge> entry(static_cast<size_t>(quad_count));
    std::deque<int> queue;
    const std::array<int, 3>& start = holes.loops[static_cast<size_t>(from)];
    for (int k = 0; k < 3; ++k) {
        const int q = holes.owner.at({start[k], start[(k + 1) % 3]});
        if (parent[static_cast<size_t>(q)] != -2)
            continue;
        parent[static_cast<size_t>(q)] = -1;
        entry[static_cast<size_t>(q)] = undirected(start[k], start[(k + 1) % 3]);
        queue.push_back(q);
    }
    while (!queue.empty()) {
        const int q = queue.front();
        queue.pop_front();
        for (int j = 0; j < 4; ++j) {
            const int u = mesh.quads[static_cast<size_t>(q)][j], v = mesh.quads[static_cast<size_t>(q)][(j + 1) % 4];
            const auto across = holes.owner.find({v, u});
            if (across != holes.owner.end()) {
                if (parent[static_cast<size_t>(across->second)] == -2) {
                    parent[static_cast<size_t>(across->second)] = q;
                    entry[static_cast<size_t>(across->second)] = undirected(u, v);
                    queue.push_back(across->second);
                }
                continue;
            }
            const auto loop = holes.loop_of_halfedge.find({u, v});
            if (loop == holes.loop_of_halfedge.end() || loop->second == from)
                continue;
            to = loop->second;
            std::vector<UndirectedEdge> crossed{undirected(u, v)};
            chain.clear();
            for (int c = q; c != -1; c = parent[static_cast<size_t>(c)]) {
                chain.push_back(c);
                crossed.push_back(entry[static_cast<size_t>(c)]);
            }
            std::reverse(chain.begin(), chain.end());
            std::reverse(crossed.begin(), crossed.end());
            return crossed;
        }
    }
    return {};
}

// The cycle with the midpoint vertex of every listed edge inserted between the edge's ends.
std::vector<int> with_midpoints(const std::vector<int>& cycle, const std::map<UndirectedEdge, int>& midpoints)
{
    std::vector<int> result;
    for (size_t k = 0; k < cycle.size(); ++k) {
        result.push_back(cycle[k]);
        const auto m = midpoints.find(undirected(cycle[k], cycle[(k + 1) % cycle.size()]));
        if (m != midpoints.end())
            result.push_back(m->second);
    }
    return result;
}

int add_midpoint(TriangleHoleMesh& mesh, const UndirectedEdge& edge)
{
    const auto [u, v] = edge;
    const Eigen::Vector3d p = 0.5 * (mesh.positions[static_cast<size_t>(u)] + mesh.positions[static_cast<size_t>(v)]);
    Eigen::Vector3d n = mesh.normals[static_cast<size_t>(u)] + mesh.normals[static_cast<size_t>(v)];
    n = n.norm() > 0 ? Eigen::Vector3d(n.normalized()) : mesh.normals[static_cast<size_t>(u)];
    // The input vertex nearest the midpoint among those the two ends stand for.
    int nearest = -1;
    double best = std::numeric_limits<double>::infinity();
    for (const int end : {u, v})
        for (const int i : mesh.vertex_sets[static_cast<size_t>(end)]) {
            const double d = (mesh.input_positions.col(i) - p).squaredNorm();
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
    const int index = static_cast<int>(mesh.positions.size());
    mesh.positions.push_back(p);
    mesh.normals.push_back(n);
    mesh.orientations.push_back(mesh.orientations[static_cast<size_t>(u)]);
    mesh.vertex_sets.push_back({nearest});
    mesh.vertex_counts.push_back(1.0);
    return index;
}

// Two quads from a hexagon, cut along its shortest diagonal.
std::array<Eigen::Vector4i, 2> split_hexagon(const TriangleHoleMesh& mesh, const std::vector<int>& h)
{
    int cut = 0;
    double shortest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const double d = (mesh.positions[static_cast<size_t>(h[k])] - mesh.positions[static_cast<size_t>(h[k + 3])]).norm();
        if (d < shortest) {
            shortest = d;
            cut = k;
        }
    }
    const auto at = [&h, cut](int k) { return h[static_cast<size_t>((cut + k) % 6)]; };
    return {Eigen::Vector4i(at(0), at(1), at(2), at(3)), Eigen::Vector4i(at(3), at(4), at(5), at(0))};
}

} // namespace

namespace {

// Closes pairs of loops each with a chain of split quads (every pair closed raises the Euler
// characteristic by 2).
int close_loop_pairs_with_disks(TriangleHoleMesh& mesh)
{
    int closed = 0;
    for (;;) {
        TriangleHoles holes;
        if (!find_triangle_holes(mesh, holes) || holes.loops.size() < 2)
            return closed;
        std::vector<int> chain;
        std::vector<UndirectedEdge> crossed;
        int from = 0, to = -1;
        for (; from < static_cast<int>(holes.loops.size()); ++from) {
            crossed = chain_to_nearest_loop(mesh, holes, from, chain, to);
            if (!crossed.empty())
                break;
        }
        if (crossed.empty())
            return closed;
        for (const UndirectedEdge& e : crossed)
            for (const int end : {e.first, e.second})
                if (mesh.vertex_sets[static_cast<size_t>(end)].empty())
                    return closed;

        // Every new cycle is built with the indices the midpoints will take before the mesh changes.
        std::map<UndirectedEdge, int> midpoints;
        for (const UndirectedEdge& e : crossed)
            midpoints.emplace(e, static_cast<int>(mesh.positions.size() + midpoints.size()));
        std::vector<std::vector<int>> hexagons;
        for (const int q : chain) {
            const Eigen::Vector4i& quad = mesh.quads[static_cast<size_t>(q)];
            hexagons.push_back(with_midpoints({quad[0], quad[1], quad[2], quad[3]}, midpoints));
        }
        std::vector<std::vector<int>> fillings;
        for (const int loop : {from, to}) {
            const std::array<int, 3>& l = holes.loops[static_cast<size_t>(loop)];
            // The filling runs against the loop, as a face across its half-edges does.
            fillings.push_back(with_midpoints({l[0], l[2], l[1]}, midpoints));
        }
        const bool sound = midpoints.size() == crossed.size() &&
                           std::all_of(hexagons.begin(), hexagons.end(), [](const auto& h) { return h.size() == 6; }) &&
                           std::all_of(fillings.begin(), fillings.end(), [](const auto& f) { return f.size() == 4; });
        if (!sound)
            return closed;
        for (const UndirectedEdge& e : crossed)
            add_midpoint(mesh, e);
        for (size_t k = 0; k < chain.size(); ++k) {
            const auto halves = split_hexagon(mesh, hexagons[k]);
            mesh.quads[static_cast<size_t>(chain[k])] = halves[0];
            mesh.quads.push_back(halves[1]);
        }
        for (const std::vector<int>& f : fillings)
            mesh.quads.emplace_back(f[0], f[1], f[2], f[3]);
        closed += 2;
    }
}


Eigen::Vector3d centroid(const TriangleHoleMesh& mesh, const std::array<int, 3>& loop)
{
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (const int v : loop)
        c += mesh.positions[static_cast<size_t>(v)];
    return c / 3.0;
}

double mean_edge(const TriangleHoleMesh& mesh, const std::array<int, 3>& loop)
{
    double sum = 0;
    for (int k = 0; k < 3; ++k)
        sum += (mesh.positions[static_cast<size_t>(loop[k])] - mesh.positions[static_cast<size_t>(loop[(k + 1) % 3])]).norm();
    return sum / 3.0;
}

// Joins pairs of facing loops, nearest first, with a tube of three quads each (the Euler characteristic
// stays): such a pair is what the extraction leaves of a handle cut through. Loops farther apart than
// tube_reach mean loop edges stay open.
constexpr double tube_reach = 3.0;

int close_loop_pairs_with_tubes(TriangleHoleMesh& mesh)
{
    TriangleHoles holes;
    if (!find_triangle_holes(mesh, holes))
        return 0;
    const int n = static_cast<int>(holes.loops.size());
    struct Candidate
    {
        double distance;
        int first, second;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const auto& a = holes.loops[static_cast<size_t>(i)];
            const auto& b = holes.loops[static_cast<size_t>(j)];
            if (std::any_of(a.begin(), a.end(), [&b](int v) { return std::find(b.begin(), b.end(), v) != b.end(); }))
                continue;
            const double d = (centroid(mesh, a) - centroid(mesh, b)).norm();
            if (d <= tube_reach * 0.5 * (mean_edge(mesh, a) + mean_edge(mesh, b)))
                candidates.push_back({d, i, j});
        }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.distance < y.distance; });
    std::vector<char> used(static_cast<size_t>(n), 0);
    int closed = 0;
    for (const Candidate& c : candidates) {
        if (used[static_cast<size_t>(c.first)] || used[static_cast<size_t>(c.second)])
            continue;
        const auto& a = holes.loops[static_cast<size_t>(c.first)];
        const auto& b = holes.loops[static_cast<size_t>(c.second)];
        // a[k] faces b[(r - k) mod 3]: the loops run against each other along the tube.
        int best_r = 0;
        double best = std::numeric_limits<double>::infinity();
        for (int r = 0; r < 3; ++r) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += (mesh.positions[static_cast<size_t>(a[k])] - mesh.positions[static_cast<size_t>(b[(r - k + 3) % 3])])
                           .squaredNorm();
            if (sum < best) {
                best = sum;
                best_r = r;
            }
        }
        const auto partner = [&b, best_r](int k) { return b[static_cast<size_t>((best_r - k + 6) % 3)]; };
        // A side of the tube that is already an edge of the mesh would be shared by three quads.
        bool side_taken = false;
        for (int k = 0; k < 3; ++k)
            side_taken = side_taken || holes.owner.count({a[k], partner(k)}) || holes.owner.count({partner(k), a[k]});
        if (side_taken)
            continue;
        used[static_cast<size_t>(c.first)] = used[static_cast<size_t>(c.second)] = 1;
        for (int k = 0; k < 3; ++k)
            mesh.quads.emplace_back(a[(k + 1) % 3], a[k], partner(k), partner(k + 1));
        closed += 2;
    }
    return closed;
}

int euler_characteristic(const std::vector<Eigen::Vector4i>& quads)
{
    std::map<UndirectedEdge, int> edges;
    std::map<int, int> vertices;
    for (const Eigen::Vector4i& q : quads)
        for (int j = 0; j < 4; ++j) {
            vertices[q[j]] = 1;
            edges[undirected(q[j], q[(j + 1) % 4])] = 1;
        }
    return static_cast<int>(vertices.size()) - static_cast<int>(edges.size()) + static_cast<int>(quads.size());
}

} // namespace

int close_triangle_holes(TriangleHoleMesh& mesh, int input_euler, HoleClosing closing)
{
    TriangleHoles holes;
    if (!find_triangle_holes(mesh, holes) || holes.loops.size() < 2)
        return 0;
    // Closing every loop with a disk would give this Euler characteristic; tubes keep the present one.
    // Where the quads already have fewer handles than the input, disks would only take more away: tubes
    // close the holes without (turbine at 1000 faces, a handle lost elsewhere, was left with four
    // three-sided holes over a closed input). A layout still being judged keeps such holes: closed,
    // they would hide its lost handles behind a closed surface.
    const int present = euler_characteristic(mesh.quads);
    const int with_disks = present + static_cast<int>(holes.loops.size());
    if (with_disks == input_euler)
        return close_loop_pairs_with_disks(mesh);
    if (present == input_euler || (closing == HoleClosing::closed_surface && present > input_euler))
        return close_loop_pairs_with_tubes(mesh);
    return 0;
}

} // namespace velcore
