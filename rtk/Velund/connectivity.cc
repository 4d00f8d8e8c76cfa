/*
 * Builds half-edge connectivity for triangle and quad meshes, derives per-vertex neighbour lists
 * from it, and splits long triangle edges while relinking the half-edges around each split.
 * Half-edge h belongs to face h / d, with d corners per face, and runs from corner h % d to the
 * next corner; -1 means none. Connectivity has to be built first, because both the neighbour lists
 * and the splitting read its arrays. A vertex on an edge used twice in one direction is flagged
 * non-manifold and loses its half-edge, so it ends up with no neighbours.
 */
#include "Velund/connectivity.hh"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <utility>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace velcore {

namespace {

const char* const out_of_bounds_text = "Mesh data contains an out-of-bounds vertex reference!";

// Connectivity of faces with d corners; corner(f, k) gives the vertex index. Outputs are std::vector<int>.
template <typename Corner>
void build_connectivity(int vertex_count, int face_count, int d, Corner corner, std::vector<int>& vertex_halfedge,
                        std::vector<int>& opposite_halfedge, std::vector<int>& boundary,
                        std::vector<int>& non_manifold)
{
    const int halfedge_count = d * face_count;
    vertex_halfedge.assign(vertex_count, -1);
    // Per half-edge its target and the next half-edge leaving the same vertex.
    std::vector<int> target(halfedge_count, -1), chain_next(halfedge_count, -1);
    // Appending at the tail keeps each vertex's chain in ascending half-edge order, with
    // vertex_halfedge as its head. The opposite search below relies on those heads, so they may
    // only be replaced once it has finished.
    std::vector<int> chain_tail(vertex_count, -1);
    for (int f = 0; f < face_count; ++f)
        for (int k = 0; k < d; ++k) {
            const int h = d * f + k;
            const int a = corner(f, k), b = corner(f, (k + 1) % d);
            if (a < 0 || a >= vertex_count || b < 0 || b >= vertex_count)
                throw std::runtime_error(out_of_bounds_text);
            // A degenerate edge keeps target -1 and joins no chain, so it can neither be matched
            // nor make a vertex non-manifold; its opposite stays -1, as on a border.
            if (a == b)
                continue;
            target[h] = b;
            if (chain_tail[a] == -1)
                vertex_halfedge[a] = h;
            else
                chain_next[chain_tail[a]] = h;
            chain_tail[a] = h;
        }

    non_manifold.assign(vertex_count, 0);
    opposite_halfedge.assign(halfedge_count, -1);
    // Half-edges from `from` to `to`: the first one and how many there are.
    auto find_edge = [&](int from, int to, int& first) {
        int count = 0;
        first = -1;
        for (int g = vertex_halfedge[from]; g != -1; g = chain_next[g])
            if (target[g] == to) {
                if (count++ == 0)
                    first = g;
            }
        return count;
    };
    for (int h = 0; h < halfedge_count; ++h) {
        if (target[h] == -1)
            continue;
        const int b = target[h];
        const int a = corner(h / d, h % d);
        int g = -1, same = -1;
        // The count matters as much as the match: one reverse half-edge is a normal interior edge,
        // none is a border, and more than one makes the pairing ambiguous.
        const int reverse = find_edge(b, a, g);
        const int forward = find_edge(a, b, same);
        if (reverse > 1 || forward > 1) {
            // An edge used twice in one direction: its vertices are non-manifold and it gets no opposites.
            non_manifold[a] = 1;
            non_manifold[b] = 1;
            continue;
        }
        // Both directions find each other, so the pair is written once, from its lower half-edge.
        if (reverse == 1 && h < g) {
            opposite_halfedge[h] = g;
            opposite_halfedge[g] = h;
        }
    }

    boundary.assign(vertex_count, 0);
    for (int v = 0; v < vertex_count; ++v) {
        const int s = vertex_halfedge[v];
        if (s == -1)
            continue;
        if (non_manifold[v]) {
            vertex_halfedge[v] = -1;
            continue;
        }
        // Turns around v: the half-edge before x in its face arrives at v, and its opposite leaves
        // v again. With d = 3, x = 6 has predecessor 8 and x = 7 has predecessor 6. The turn
        // either meets a border or comes back to s, since no two half-edges share an opposite.
        int x = s, smallest = s, result = -1;
        while (true) {
            const int prev = (x % d == 0) ? x + d - 1 : x - 1;
            const int o = opposite_halfedge[prev];
            if (o == -1) {
                boundary[v] = 1;
                // On a border the stored half-edge is the end of the fan whose predecessor has no
                // opposite. A walk the other way, through opposite and then next, thus covers the
                // whole fan from there.
                result = x;
                break;
            }
            smallest = std::min(smallest, x);
            if (o == s) {
                // A closed fan has no natural start, so the lowest half-edge index is taken,
                // whichever one the turn began with.
                result = smallest;
                break;
            }
            x = o;
        }
        vertex_halfedge[v] = result;
    }
}

template <typename Vec>
void copy_to(const std::vector<int>& in, Vec& out)
{
    out.resize(static_cast<Eigen::Index>(in.size()));
    for (size_t i = 0; i < in.size(); ++i)
        out[static_cast<Eigen::Index>(i)] = in[i];
}


} // namespace

// Takes one face per column, with the corner count read from the rows. An out-of-range index
// throws before the copies, leaving the caller's outputs untouched; otherwise the result is true.
bool build_triangle_connectivity(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                                 Eigen::VectorXi& vertex_halfedge, Eigen::VectorXi& opposite_halfedge,
                                 Eigen::VectorXi& boundary, Eigen::VectorXi& non_manifold)
{
    std::vector<int> vh, oh, bd, nm;
    const int d = static_cast<int>(faces.rows());
    build_connectivity(static_cast<int>(vertices.cols()), static_cast<int>(faces.cols()), d,
                       [&](int f, int k) { return faces(k, f); }, vh, oh, bd, nm);
    copy_to(vh, vertex_halfedge);
    copy_to(oh, opposite_halfedge);
    copy_to(bd, boundary);
    copy_to(nm, non_manifold);
    return true;
}

void build_quad_connectivity(const std::vector<Eigen::Vector3d>& positions, const std::vector<Eigen::Vector4i>& quads,
                             std::vector<int>& vertex_halfedge, std::vector<int>& opposite_halfedge,
                             std::vector<int>& boundary, std::vector<int>& non_manifold)
{
    vertex_halfedge.clear();
    opposite_halfedge.clear();
    // Swapping with an empty vector also releases the old storage, which clear() would keep.
    std::vector<int>().swap(boundary);
    std::vector<int>().swap(non_manifold);
    build_connectivity(static_cast<int>(positions.size()), static_cast<int>(quads.size()), 4,
                       [&](int f, int k) { return quads[f][k]; }, vertex_halfedge, opposite_halfedge, boundary,
                       non_manifold);
}

// Triangles only. A border vertex must start at the fan end chosen by the connectivity build, or
// the neighbours before the start are missed. Non-manifold and isolated vertices have half-edge -1
// and get an empty list.
void build_uniform_adjacency(const Eigen::MatrixXi& faces, const Eigen::VectorXi& vertex_halfedge,
                             const Eigen::VectorXi& opposite_halfedge, const Eigen::VectorXi& /*non_manifold*/,
                             AdjacencyList& adjacency)
{
    const int n = static_cast<int>(vertex_halfedge.size());
    adjacency.assign(n, {});
    auto vertex_at = [&](int h) { return faces(h % 3, h / 3); };
    for (int v = 0; v < n; ++v) {
        const int s = vertex_halfedge[v];
        if (s == -1)
            continue;
        int x = s;
        do {
            const int o = opposite_halfedge[x];
            const int next = o == -1 ? -1 : (o % 3 == 2 ? o - 2 : o + 1);
            if (adjacency[v].empty())
                adjacency[v].push_back({vertex_at(x % 3 == 0 ? x + 2 : x - 1), 1.0});
            // The first neighbour came from the corner before the start. In a closed fan the last
            // half-edge points to that same vertex and is skipped: six triangles give six
            // neighbours, while an open fan of three gives four.
            if (o == -1 || next != s)
                adjacency[v].push_back({vertex_at(x % 3 == 2 ? x - 2 : x + 1), 1.0});
            if (o == -1)
                break;
            x = next;
        } while (x != s);
        adjacency[v].shrink_to_fit();
    }
}

void subdivide_long_edges(Eigen::MatrixXi& faces, Eigen::MatrixXd& vertices, Eigen::VectorXd& vertex_density,
                          Eigen::VectorXi& vertex_halfedge, Eigen::VectorXi& opposite_halfedge,
                          Eigen::VectorXi& boundary, Eigen::VectorXi& non_manifold, double limit)
{
    const double l2 = limit * limit;
    int nV = static_cast<int>(vertices.cols());
    int nF = static_cast<int>(faces.cols());
    Eigen::MatrixXi& F = faces;
    Eigen::MatrixXd& V = vertices;
    Eigen::VectorXi& O = opposite_halfedge;

    auto squared_length = [&](int h) {
        const int a = F(h % 3, h / 3), b = F((h + 1) % 3, h / 3);
        return (V.col(b) - V.col(a)).squaredNorm();
    };
    auto qualifies = [&](int h, double d) {
        const int a = F(h % 3, h / 3), b = F((h + 1) % 3, h / 3);
        const double dens = std::min(vertex_density[a], vertex_density[b]);
        // Lengths are squared here. Above l2 an edge always qualifies; between 0.75 * l2 and l2
        // the smaller end density decides. With limit 2, a squared length of 3.5 qualifies only if
        // that density is below 3.5. The floor stops splitting from going on forever where density
        // is 0, so limit must be positive.
        return d > l2 || d > std::max(dens, 0.75 * l2);
    };

    // Longest edge first; an interior edge is entered initially from its lower half-edge only.
    std::priority_queue<std::pair<double, int>> queue;
    for (int h = 0; h < 3 * nF; ++h) {
        const int a = F(h % 3, h / 3), b = F((h + 1) % 3, h / 3);
        if (non_manifold[a] || non_manifold[b])
            continue;
        const double d = squared_length(h);
        if (qualifies(h, d) && (O[h] == -1 || O[h] > h))
            queue.emplace(d, h);
    }

    auto link = [&](int a, int b) {
        O[a] = b;
        if (b != -1)
            O[b] = a;
    };

    while (!queue.empty()) {
        const auto [d, h] = queue.top();
        queue.pop();
        const int f0 = h / 3, c = h % 3;
        const int v0 = F(c, f0), v1 = F((c + 1) % 3, f0), v2 = F((c + 2) % 3, f0);
        // Splits rewrite faces in place, so an old entry may now name a different edge. The exact
        // comparison works because the length is recomputed from the same coordinates by the same
        // formula; a mismatch means the entry is stale.
        if ((V.col(v1) - V.col(v0)).squaredNorm() != d)
            continue;
        const int h1 = O[h];
        const int f1 = h1 == -1 ? -1 : h1 / 3;
        const int v3 = h1 == -1 ? -1 : F((h1 + 2) % 3, f1);

        // Old outer opposites.
        const int o12 = O[3 * f0 + (c + 1) % 3], o20 = O[3 * f0 + (c + 2) % 3];
        const int o03 = h1 == -1 ? -1 : O[3 * f1 + (h1 % 3 + 1) % 3];
        const int o31 = h1 == -1 ? -1 : O[3 * f1 + (h1 % 3 + 2) % 3];

        const int vn = nV++;
        // nV and nF are the real counts, while the column counts are capacity. Doubling avoids a
        // reallocation per split, and the unused tail is trimmed at the end.
        if (vn >= V.cols()) {
            const Eigen::Index cap = std::max<Eigen::Index>(1, 2 * V.cols());
            V.conservativeResize(3, cap);
            vertex_density.conservativeResize(cap);
            vertex_halfedge.conservativeResize(cap);
            boundary.conservativeResize(cap);
            non_manifold.conservativeResize(cap);
        }
        V.col(vn) = (V.col(v0) + V.col(v1)) * 0.5;
        vertex_density[vn] = 0.5 * vertex_density[v1];
        non_manifold[vn] = 0;
        boundary[vn] = h1 == -1 ? 1 : 0;

        const int f3 = h1 == -1 ? -1 : nF;
        // An interior split adds two faces, a border split one: from nF = 10, the first gives f3 =
        // 10 and f2 = 11, the second just f2 = 10.
        const int f2 = h1 == -1 ? nF : nF + 1;
        const int needed = nF + (h1 == -1 ? 1 : 2);
        if (needed > F.cols()) {
            const Eigen::Index cap = std::max<Eigen::Index>(2 * F.cols(), needed);
            F.conservativeResize(3, cap);
            O.conservativeResize(3 * cap);
        }
        nF = needed;

        // Each new triangle has vn at corner 0, so its half-edge 1 is the outer edge and
        // half-edges 0 and 2 touch the midpoint. The link calls depend on this corner order.
        F.col(f0) = Eigen::Vector3i(vn, v2, v0);
        F.col(f2) = Eigen::Vector3i(vn, v1, v2);
        link(3 * f0, 3 * f2 + 2);
        link(3 * f0 + 1, o20);
        link(3 * f2 + 1, o12);
        if (h1 != -1) {
            F.col(f1) = Eigen::Vector3i(vn, v0, v3);
            F.col(f3) = Eigen::Vector3i(vn, v3, v1);
            link(3 * f0 + 2, 3 * f1);
            link(3 * f1 + 2, 3 * f3);
            link(3 * f2, 3 * f3 + 2);
            link(3 * f1 + 1, o03);
            link(3 * f3 + 1, o31);
        } else {
            O[3 * f0 + 2] = -1;
            O[3 * f2] = -1;
        }
        vertex_halfedge[v0] = 3 * f0 + 2;
        vertex_halfedge[vn] = 3 * f0;
        vertex_halfedge[v1] = 3 * f2 + 1;
        vertex_halfedge[v2] = 3 * f0 + 1;
        if (v3 != -1)
            vertex_halfedge[v3] = 3 * f1 + 2;

        // Outer edges are entered again too, since they may have moved to another half-edge
        // number, as v1 to v2 does to 3 * f2 + 1.
        auto requeue = [&](int f) {
            for (int k = 0; k < 3; ++k) {
                const int e = 3 * f + k;
                const double len = squared_length(e);
                if (qualifies(e, len))
                    queue.emplace(len, e);
            }
        };
        requeue(f0);
        if (h1 != -1) {
            requeue(f3);
            requeue(f1);
        }
        requeue(f2);
    }

    // Drops the spare capacity, whose contents were never set, so that sizes equal the real counts
    // again.
    F.conservativeResize(3, nF);
    V.conservativeResize(3, nV);
    vertex_density.conservativeResize(nV);
    vertex_halfedge.conservativeResize(nV);
    boundary.conservativeResize(nV);
    non_manifold.conservativeResize(nV);
    O.conservativeResize(3 * nF);
}

} // namespace velcore
