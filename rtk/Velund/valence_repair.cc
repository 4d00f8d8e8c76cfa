#include "Velund/valence_repair.hh"

#include "Velund/connectivity.hh"
#include "Velund/disjoint_sets.hh"
#include "Velund/surface_query.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <unordered_set>

namespace velcore {

namespace {

int previous_in_quad(int h) { return 4 * (h / 4) + (h + 3) % 4; }
int next_in_quad(int h) { return 4 * (h / 4) + (h + 1) % 4; }

// A merge of the valence-2 phase may move the surface by at most this many edge lengths from a point
// it stands for; farther, the two quads are tiled anew instead.
constexpr double shape_reach = 1.0;

// A pinch is opened by a vertex inside each of its quads this share of the way from the pinch to the
// quad's centroid.
constexpr double pinch_ring_share = 0.5;

// The inner quad of a tiling has its corners this share of the way from the removed vertex to the
// outline's corners.
constexpr double inner_quad_share = 0.5;

class ValenceRepair
{
public:
    explicit ValenceRepair(QuadMeshView& m) : m_(m) {}

    void run()
    {
        rebuild();
        label_pieces();
        open_pinches();
        merge_valence_two();
        split_non_manifold();
        split_high_valences();
        drop_split_off_pieces();
        drop_unused_vertices();
    }

    bool join()
    {
        rebuild();
        label_pieces();
        if (!bridge_split_pieces())
            return false;
        split_high_valences();
        drop_unused_vertices();
        return true;
    }

private:
    void rebuild()
    {
        build_quad_connectivity(m_.positions, m_.quads, m_.vertex_halfedge, m_.opposite_halfedge, m_.boundary,
                                m_.non_manifold);
    }

    int vertex_count() const { return static_cast<int>(m_.positions.size()); }
    int end_of(int h) const { return m_.quads[h / 4][(h + 1) % 4]; }
    int& corner(int h) { return m_.quads[h / 4][h % 4]; }

    // Next leaving half-edge around the start vertex: the opposite of the quad's previous half-edge.
    int turn_first(int h) const { return m_.opposite_halfedge[previous_in_quad(h)]; }
    // The other way round: the half-edge after the opposite; -1 at the boundary.
    int turn_second(int h) const
    {
        const int o = m_.opposite_halfedge[h];
        return o == -1 ? -1 : next_in_quad(o);
    }

    // Leaving half-edges met from start with one rule, until the start, -1 or a repeat. ended_open
    // tells whether the walk stopped at -1.
    template <typename Turn>
    std::vector<int> walk(int start, Turn turn, bool* ended_open = nullptr) const
    {
        std::vector<int> met;
        std::unordered_set<int> seen;
        int h = start;
        bool open = false;
        while (seen.insert(h).second) {
            met.push_back(h);
            h = turn(h);
            if (h == -1) {
                open = true;
                break;
            }
            if (h == start)
                break;
        }
        if (ended_open)
            *ended_open = open;
        return met;
    }

    void append_copy_of(int v)
    {
        piece_.push_back(piece_[v]);
        m_.vertex_sets.push_back(m_.vertex_sets[v]);
        m_.positions.push_back(m_.positions[v]);
        m_.orientations.push_back(m_.orientations[v]);
        m_.normals.push_back(m_.normals[v]);
    }

    bool alone_together(int q0, int q1) const
    {
        for (int q : {q0, q1})
            for (int j = 0; j < 4; ++j) {
                const int o = m_.opposite_halfedge[4 * q + j];
                if (o != -1 && o / 4 != q0 && o / 4 != q1)
                    return false;
            }
        return true;
    }

    // True when no vertex outside the two quads lies on an input piece that their corners lie on.
    bool only_cover(int q0, int q1) const
    {
        if (m_.input_piece == nullptr)
            return false;
        const std::vector<int>& piece = *m_.input_piece;
        std::set<int> corners, pieces;
        for (int q : {q0, q1})
            for (int j = 0; j < 4; ++j)
                corners.insert(m_.quads[q][j]);
        for (int c : corners)
            for (int p : m_.vertex_sets[c])
                pieces.insert(piece[p]);
        // Vertices added by a tiling in this pass are not in the connectivity yet; the vertex they copy
        // still is, with the same input vertices.
        for (int v = 0; v < static_cast<int>(m_.vertex_halfedge.size()); ++v) {
            if (m_.vertex_halfedge[v] == -1 || corners.count(v))
                continue;
            for (int p : m_.vertex_sets[v])
                if (pieces.count(piece[p]))
                    return false;
        }
        return true;
    }

    // Per quad its piece: the quads reachable across shared corners.
    std::vector<int> quad_pieces() const
    {
        DisjointSets sets(vertex_count());
        for (const Eigen::Vector4i& q : m_.quads)
            for (int j = 1; j < 4; ++j)
                sets.merge(q[0], q[j]);
        std::vector<int> piece;
        piece.reserve(m_.quads.size());
        for (const Eigen::Vector4i& q : m_.quads)
            piece.push_back(sets.find(q[0]));
        return piece;
    }

    // Gives every vertex the piece it lies on before the repair.
    void label_pieces()
    {
        piece_.assign(vertex_count(), -1);
        const std::vector<int> piece = quad_pieces();
        for (std::size_t q = 0; q < m_.quads.size(); ++q)
            for (int j = 0; j < 4; ++j)
                piece_[m_.quads[q][j]] = piece[q];
    }

    // The merges and splits may cut a piece in two, as when the closed pair joining a thin part to the
    // rest is erased or the part hangs at a non-manifold vertex: of the pieces that come from one piece
    // of the extraction only the largest stays, unless a smaller one is the only surface over an input
    // piece. Without input pieces nothing is dropped.
    void drop_split_off_pieces()
    {
        if (m_.input_piece == nullptr || m_.quads.empty())
            return;
        const std::vector<int>& input_piece = *m_.input_piece;
        const std::vector<int> piece = quad_pieces();
        std::map<int, int> quads_of;
        for (int p : piece)
            ++quads_of[p];
        if (quads_of.size() < 2)
            return;
        std::map<int, int> largest;   // piece before the repair -> its largest piece now
        for (const auto& [p, count] : quads_of) {
            const int before = piece_[m_.quads[std::find(piece.begin(), piece.end(), p) - piece.begin()][0]];
            const auto it = largest.find(before);
            if (it == largest.end() || count > quads_of[it->second])
                largest[before] = p;
        }
        // Per input piece, the pieces now over it.
        std::map<int, std::set<int>> over;
        for (std::size_t q = 0; q < m_.quads.size(); ++q)
            for (int j = 0; j < 4; ++j)
                for (int i : m_.vertex_sets[m_.quads[q][j]])
                    over[input_piece[i]].insert(piece[q]);
        std::set<int> dropped;
        for (const auto& [p, count] : quads_of) {
            const int before = piece_[m_.quads[std::find(piece.begin(), piece.end(), p) - piece.begin()][0]];
            if (largest[before] == p)
                continue;
            bool only_surface = false;
            for (const auto& [input, pieces] : over)
                if (pieces.count(p) && std::all_of(pieces.begin(), pieces.end(),
                                                   [&](int other) { return other == p || dropped.count(other); }))
                    only_surface = true;
            if (!only_surface)
                dropped.insert(p);
        }
        if (dropped.empty())
            return;
        std::vector<Eigen::Vector4i> kept;
        for (std::size_t q = 0; q < m_.quads.size(); ++q)
            if (!dropped.count(piece[q]))
                kept.push_back(m_.quads[q]);
        m_.quads = std::move(kept);
        rebuild();
    }

    // Vertices - edges + quads of the quads.
    int quads_euler_characteristic() const
    {
        std::set<int> used;
        std::set<std::pair<int, int>> edges;
        for (const Eigen::Vector4i& q : m_.quads)
            for (int j = 0; j < 4; ++j) {
                used.insert(q[j]);
                edges.insert(std::minmax(q[j], q[(j + 1) % 4]));
            }
        return static_cast<int>(used.size()) - static_cast<int>(edges.size()) + static_cast<int>(m_.quads.size());
    }

    // The quad fans around v, each as its half-edges leaving v in walk order; empty when a fan is open.
    std::vector<std::vector<int>> closed_fans(int v) const
    {
        const auto first = [this](int h) { return turn_first(h); };
        std::vector<std::vector<int>> fans;
        std::unordered_set<int> seen;
        for (int q = 0; q < static_cast<int>(m_.quads.size()); ++q)
            for (int j = 0; j < 4; ++j) {
                if (m_.quads[q][j] != v || seen.count(4 * q + j))
                    continue;
                bool open = false;
                fans.push_back(walk(4 * q + j, first, &open));
                if (open)
                    return {};
                seen.insert(fans.back().begin(), fans.back().end());
            }
        return fans;
    }

    // The quads of an annulus between the loops a and c, whose half-edges a[j] -> a[j + 1] and
    // c[u + 1] -> c[u] it takes, starting with the rung a[0] - c[0]. Where one loop is longer, some quads
    // take two of its edges and none of the other's (the loops' lengths are even). `rungs` receives the
    // joining edges.
    static std::vector<Eigen::Vector4i> annulus(const std::vector<int>& a, const std::vector<int>& c,
                                                std::vector<std::pair<int, int>>& rungs)
    {
        const int na = static_cast<int>(a.size()), nc = static_cast<int>(c.size());
        const bool a_longer = na > nc;
        const int steps = std::min(na, nc), extra = std::abs(na - nc) / 2;
        std::vector<Eigen::Vector4i> quads;
        rungs.clear();
        int j = 0, u = 0;
        const auto A = [&](int k) { return a[k % na]; };
        const auto C = [&](int k) { return c[k % nc]; };
        for (int step = 0; step < steps; ++step) {
            rungs.emplace_back(A(j), C(u));
            if ((step + 1) * extra / steps > step * extra / steps) {
                if (a_longer) {
                    quads.emplace_back(A(j), A(j + 1), A(j + 2), C(u));
                    j += 2;
                } else {
                    quads.emplace_back(A(j), C(u + 2), C(u + 1), C(u));
                    u += 2;
                }
                rungs.emplace_back(A(j), C(u));
            }
            quads.emplace_back(A(j), A(j + 1), C(u + 1), C(u));
            ++j;
            ++u;
        }
        return quads;
    }

    // Opens v, where exactly two closed fans of one piece touch, into a tube: each fan quad's corner at v
    // goes to a new vertex inside the quad, so each fan leaves a loop of twice its quads (its outer spokes'
    // ends and the new vertices), and an annulus of quads joins the two loops. Of the loops' relative turns the one with
    // the shortest joining edges is taken; none that would repeat an edge of the mesh. Returns whether v
    // was opened.
    bool open_pinch(int v)
    {
        const std::vector<std::vector<int>> fans = closed_fans(v);
        if (fans.size() != 2)
            return false;
        // Only a pinched handle: the two fans are joined through the rest of the mesh, so that v lies on
        // a loop (possibly through a chain of further pinches). Fans joined at v alone are two parts
        // touching there, which the non-manifold phase cuts apart.
        DisjointSets apart_from_v(vertex_count());
        for (const Eigen::Vector4i& q : m_.quads) {
            int root = -1;
            for (int j = 0; j < 4; ++j) {
                if (q[j] == v)
                    continue;
                if (root == -1)
                    root = q[j];
                else
                    apart_from_v.merge(root, q[j]);
            }
        }
        if (apart_from_v.find(end_of(fans[0].front())) != apart_from_v.find(end_of(fans[1].front())))
            return false;
        std::set<std::pair<int, int>> edges;
        for (const Eigen::Vector4i& q : m_.quads)
            for (int j = 0; j < 4; ++j)
                edges.insert(std::minmax(q[j], q[(j + 1) % 4]));
        // Per fan its loop, with -1 - i standing for the new vertex inside the fan's i-th quad.
        std::array<std::vector<int>, 2> loops;
        std::set<int> spoke_ends;
        for (int f = 0; f < 2; ++f)
            for (int h : fans[f]) {
                const int x = end_of(h);
                if (x == v || !spoke_ends.insert(x).second)
                    return false;
                loops[f].push_back(x);
                loops[f].push_back(-1 - h);
            }
        const auto place = [&](int w) -> Eigen::Vector3d {
            if (w >= 0)
                return m_.positions[w];
            const Eigen::Vector4i& q = m_.quads[(-1 - w) / 4];
            const Eigen::Vector3d fan_centroid =
                0.25 * (m_.positions[q[0]] + m_.positions[q[1]] + m_.positions[q[2]] + m_.positions[q[3]]);
            return m_.positions[v] + pinch_ring_share * (fan_centroid - m_.positions[v]);
        };
        const std::vector<int>& a = loops[0];
        const std::vector<int>& b = loops[1];
        const int nb = static_cast<int>(b.size());
        std::vector<Eigen::Vector4i> best;
        double best_length = std::numeric_limits<double>::infinity();
        for (int turn = 0; turn < nb; ++turn) {
            std::vector<int> c(nb);
            for (int u = 0; u < nb; ++u)
                c[u] = b[((turn - u) % nb + nb) % nb];
            std::vector<std::pair<int, int>> rungs;
            std::vector<Eigen::Vector4i> quads = annulus(a, c, rungs);
            double length = 0;
            bool repeats = false;
            for (const auto& [x, y] : rungs) {
                length += (place(x) - place(y)).squaredNorm();
                repeats = repeats || (x >= 0 && y >= 0 && edges.count(std::minmax(x, y)));
            }
            if (!repeats && length < best_length) {
                best_length = length;
                best = std::move(quads);
            }
        }
        if (best.empty())
            return false;
        std::map<int, int> new_vertex;
        for (const std::vector<int>& fan : fans)
            for (int h : fan) {
                const Eigen::Vector3d position = place(-1 - h);
                new_vertex[-1 - h] = vertex_count();
                append_copy_of(v);
                m_.positions.back() = position;
            }
        for (const auto& [w, vertex] : new_vertex)
            corner(-1 - w) = vertex;
        for (Eigen::Vector4i& q : best) {
            for (int j = 0; j < 4; ++j)
                if (q[j] < 0)
                    q[j] = new_vertex.at(q[j]);
            m_.quads.push_back(q);
        }
        return true;
    }

    // The input vertices' neighbours along the input's edges.
    std::vector<std::vector<int>> input_neighbours() const
    {
        const Eigen::MatrixXi& F = *m_.input_triangles;
        std::vector<std::vector<int>> next(static_cast<std::size_t>(m_.input_positions->cols()));
        for (int t = 0; t < F.cols(); ++t)
            for (int k = 0; k < 3; ++k) {
                const int a = F(k, t), b = F((k + 1) % 3, t);
                if (a >= 0 && b >= 0 && a < static_cast<int>(next.size()) && b < static_cast<int>(next.size())) {
                    next[a].push_back(b);
                    next[b].push_back(a);
                }
            }
        return next;
    }

    // The shortest path along the input's edges from an input vertex of `from` to one of `to` (quad
    // vertices), as input vertices from the first to the last; empty when none joins them.
    std::vector<int> input_path_between(const std::set<int>& from, const std::set<int>& to,
                                        const std::vector<std::vector<int>>& next) const
    {
        const Eigen::MatrixXd& X = *m_.input_positions;
        const int n = static_cast<int>(X.cols());
        std::vector<char> goal(n, 0);
        for (int w : to)
            for (int i : m_.vertex_sets[w])
                if (i >= 0 && i < n)
                    goal[i] = 1;
        std::vector<double> distance(n, std::numeric_limits<double>::infinity());
        std::vector<int> parent(n, -1);
        using Entry = std::pair<double, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        for (int w : from)
            for (int i : m_.vertex_sets[w])
                if (i >= 0 && i < n && !goal[i] && distance[i] > 0) {
                    distance[i] = 0;
                    queue.push({0.0, i});
                }
        while (!queue.empty()) {
            const auto [d, i] = queue.top();
            queue.pop();
            if (d > distance[i])
                continue;
            if (goal[i]) {
                std::vector<int> path;
                for (int x = i; x != -1; x = parent[x])
                    path.push_back(x);
                std::reverse(path.begin(), path.end());
                return path;
            }
            for (int j : next[i]) {
                const double e = d + (X.col(j) - X.col(i)).norm();
                if (e < distance[j]) {
                    distance[j] = e;
                    parent[j] = i;
                    queue.push({e, j});
                }
            }
        }
        return {};
    }

    // The quad of `piece` at quad vertex w whose centroid lies nearest to `towards`; -1 when none.
    int quad_at_facing(int w, int piece, const std::vector<int>& quad_piece, const Eigen::Vector3d& towards) const
    {
        int best = -1;
        double nearest = std::numeric_limits<double>::infinity();
        for (int q = 0; q < static_cast<int>(m_.quads.size()); ++q) {
            const Eigen::Vector4i& c = m_.quads[q];
            if (quad_piece[q] != piece || (c[0] != w && c[1] != w && c[2] != w && c[3] != w))
                continue;
            const double d = (quad_centroid(q) - towards).squaredNorm();
            if (d < nearest) {
                nearest = d;
                best = q;
            }
        }
        return best;
    }

    Eigen::Vector3d quad_centroid(int q) const
    {
        const Eigen::Vector4i& c = m_.quads[q];
        return 0.25 * (m_.positions[c[0]] + m_.positions[c[1]] + m_.positions[c[2]] + m_.positions[c[3]]);
    }

    // Joins quads a and b (of two pieces) by a tube of quads along the input path between them: both quads
    // go, and rings of four new vertices, about one edge length apart along the path, lead from a's corners
    // to b's. b's corners are matched to a's in the turn with the shortest joining edges.
    void bridge(int a, int b, const std::vector<int>& path)
    {
        const Eigen::MatrixXd& X = *m_.input_positions;
        std::vector<double> along{0.0};
        for (std::size_t k = 1; k < path.size(); ++k)
            along.push_back(along.back() + (X.col(path[k]) - X.col(path[k - 1])).norm());
        const Eigen::Vector4i qa = m_.quads[a], qb = m_.quads[b];
        const Eigen::Vector3d ca = quad_centroid(a), cb = quad_centroid(b);
        const double length = along.back() + (ca - X.col(path.front())).norm() + (cb - X.col(path.back())).norm();
        const int rings = std::max(1, static_cast<int>(std::lround(length / m_.edge_length)) - 1);
        int turn = 0;
        double shortest = std::numeric_limits<double>::infinity();
        for (int t = 0; t < 4; ++t) {
            double sum = 0;
            for (int j = 0; j < 4; ++j)
                sum += (m_.positions[qa[j]] - m_.positions[qb[((t - j) % 4 + 4) % 4]]).squaredNorm();
            if (sum < shortest) {
                shortest = sum;
                turn = t;
            }
        }
        std::array<int, 4> c{};
        for (int j = 0; j < 4; ++j)
            c[j] = qb[((turn - j) % 4 + 4) % 4];
        std::vector<std::array<int, 4>> loops{{qa[0], qa[1], qa[2], qa[3]}};
        for (int r = 1; r <= rings; ++r) {
            const double t = static_cast<double>(r) / (rings + 1);
            // The path's point at the share t of its length, and the path vertex nearest it.
            const double at = t * along.back();
            const std::size_t k = std::min<std::size_t>(
                static_cast<std::size_t>(std::lower_bound(along.begin(), along.end(), at) - along.begin()),
                path.size() - 1);
            Eigen::Vector3d centre = X.col(path[k]);
            if (k > 0 && along[k] > along[k - 1]) {
                const double f = (at - along[k - 1]) / (along[k] - along[k - 1]);
                centre = (1 - f) * X.col(path[k - 1]) + f * X.col(path[k]);
            }
            const int nearest = k > 0 && at - along[k - 1] < along[k] - at ? path[k - 1] : path[k];
            std::array<int, 4> ring{};
            for (int j = 0; j < 4; ++j) {
                ring[j] = vertex_count();
                append_copy_of(t < 0.5 ? qa[j] : c[j]);
                m_.positions.back() =
                    centre + (1 - t) * (m_.positions[qa[j]] - ca) + t * (m_.positions[c[j]] - cb);
                m_.vertex_sets.back() = {nearest};
            }
            loops.push_back(ring);
        }
        loops.push_back(c);
        m_.quads.erase(m_.quads.begin() + std::max(a, b));
        m_.quads.erase(m_.quads.begin() + std::min(a, b));
        for (std::size_t r = 0; r + 1 < loops.size(); ++r)
            for (int j = 0; j < 4; ++j)
                m_.quads.emplace_back(loops[r][j], loops[r][(j + 1) % 4], loops[r + 1][(j + 1) % 4],
                                      loops[r + 1][j]);
    }

    // Pieces of the quads over one input piece that the repair and the extraction left apart: each
    // smaller one is joined to the largest over that input piece by a tube along the input's shortest
    // path between them (see QuadMeshView::input_triangles). Returns whether a tube was built.
    bool bridge_split_pieces()
    {
        if (m_.input_piece == nullptr || m_.input_positions == nullptr || m_.input_triangles == nullptr ||
            !(m_.edge_length > 0) || m_.quads.empty())
            return false;
        std::vector<std::vector<int>> next;   // built when two pieces are found
        bool built = false;
        // Every tube joins two pieces, so this ends.
        for (;;) {
            const std::vector<int> quad_piece = quad_pieces();
            std::map<int, int> quads_of;
            for (int p : quad_piece)
                ++quads_of[p];
            if (quads_of.size() < 2)
                return built;
            if (next.empty())
                next = input_neighbours();
            std::map<int, std::set<int>> over;   // input piece -> the pieces of the quads over it
            for (std::size_t q = 0; q < m_.quads.size(); ++q)
                for (int j = 0; j < 4; ++j)
                    for (int i : m_.vertex_sets[m_.quads[q][j]])
                        if (i >= 0 && i < static_cast<int>(m_.input_piece->size()))
                            over[(*m_.input_piece)[i]].insert(quad_piece[q]);
            bool joined = false;
            for (const auto& [input, pieces] : over) {
                if (pieces.size() < 2)
                    continue;
                const int largest = *std::max_element(pieces.begin(), pieces.end(), [&](int x, int y) {
                    return quads_of[x] != quads_of[y] ? quads_of[x] < quads_of[y] : x > y;
                });
                for (int p : pieces) {
                    if (p == largest)
                        continue;
                    std::set<int> from, to;
                    for (std::size_t q = 0; q < m_.quads.size(); ++q)
                        if (quad_piece[q] == p || quad_piece[q] == largest)
                            for (int j = 0; j < 4; ++j)
                                (quad_piece[q] == p ? from : to).insert(m_.quads[q][j]);
                    const std::vector<int> path = input_path_between(from, to, next);
                    if (path.empty())
                        continue;
                    const auto holder = [&](const std::set<int>& of, int i) {
                        for (int w : of)
                            if (std::find(m_.vertex_sets[w].begin(), m_.vertex_sets[w].end(), i) !=
                                m_.vertex_sets[w].end())
                                return w;
                        return -1;
                    };
                    const int wp = holder(from, path.front()), wl = holder(to, path.back());
                    if (wp == -1 || wl == -1)
                        continue;
                    const int a = quad_at_facing(wp, p, quad_piece, m_.positions[wl]);
                    const int b = quad_at_facing(wl, largest, quad_piece, m_.positions[wp]);
                    if (a == -1 || b == -1)
                        continue;
                    bridge(a, b, path);
                    joined = true;
                    break;
                }
                if (joined)
                    break;
            }
            if (!joined)
                return built;
            built = true;
            rebuild();
        }
    }

    // While the quads' Euler characteristic is above the input's, every vertex where two closed fans
    // touch is opened into a tube (see QuadMeshView::input_euler_characteristic).
    void open_pinches()
    {
        if (!m_.input_euler_characteristic)
            return;
        int euler = quads_euler_characteristic();
        std::vector<int> fans_at(vertex_count(), 0);
        const auto first = [this](int h) { return turn_first(h); };
        std::vector<int> pinches;
        std::unordered_set<int> seen;
        for (int q = 0; q < static_cast<int>(m_.quads.size()); ++q)
            for (int j = 0; j < 4; ++j) {
                if (seen.count(4 * q + j))
                    continue;
                const std::vector<int> fan = walk(4 * q + j, first);
                seen.insert(fan.begin(), fan.end());
                if (++fans_at[m_.quads[q][j]] == 2)
                    pinches.push_back(m_.quads[q][j]);
            }
        std::sort(pinches.begin(), pinches.end());
        std::vector<int> left;
        for (int v : pinches) {
            if (euler <= *m_.input_euler_characteristic)
                return;
            if (fans_at[v] == 2 && open_pinch(v)) {
                rebuild();
                euler = quads_euler_characteristic();
            } else {
                left.push_back(v);
            }
        }
        if (m_.pinch_inputs == nullptr || euler <= *m_.input_euler_characteristic)
            return;
        std::set<int> inputs;
        const std::set<int> at(left.begin(), left.end());
        for (const Eigen::Vector4i& q : m_.quads)
            if (at.count(q[0]) || at.count(q[1]) || at.count(q[2]) || at.count(q[3]))
                for (int j = 0; j < 4; ++j)
                    inputs.insert(m_.vertex_sets[q[j]].begin(), m_.vertex_sets[q[j]].end());
        m_.pinch_inputs->assign(inputs.begin(), inputs.end());
    }

    // True when every point v stands for lies within shape_reach edge lengths of the quad (a, b, c, d)
    // that would replace v's two quads.
    bool merge_keeps_shape(int v, int a, int b, int c, int d,
                           const std::vector<std::vector<Eigen::Vector3d>>& carried) const
    {
        if (!(m_.edge_length > 0))
            return true;
        const auto& x = m_.positions;
        const auto near = [&](const Eigen::Vector3d& p) {
            return distance_to_quad(p, x[a], x[b], x[c], x[d]) <= shape_reach * m_.edge_length;
        };
        return near(x[v]) && std::all_of(carried[v].begin(), carried[v].end(), near);
    }

    // The points v stood for pass to the nearest of the given vertices.
    void hand_on(int v, const std::vector<int>& to, std::vector<std::vector<Eigen::Vector3d>>& carried) const
    {
        if (!(m_.edge_length > 0))
            return;
        int nearest = to.front();
        for (int w : to)
            if ((m_.positions[w] - m_.positions[v]).squaredNorm() <
                (m_.positions[nearest] - m_.positions[v]).squaredNorm())
                nearest = w;
        std::vector<Eigen::Vector3d>& points = carried[nearest];
        points.push_back(m_.positions[v]);
        points.insert(points.end(), carried[v].begin(), carried[v].end());
        carried[v].clear();
    }

    // Replaces v's two quads q0 = (v, a, b, c) and q1 = (v, c, d, a) by five on the outline (a, b, c, d):
    // an inner quad of copies of v, each inner_quad_share of the way from v to its outline corner (on the
    // cone from v to the outline, so near the surface the two quads spanned), and one quad from each
    // outline side to the inner quad's matching side. The copies have valence 3, a and c
    // keep theirs, b and d gain one. Returns the four new vertices.
    std::vector<int> tile_around(int v, int q0, int q1, const std::array<int, 4>& outline)
    {
        std::array<int, 4> inner{};
        for (int k = 0; k < 4; ++k) {
            inner[k] = vertex_count();
            append_copy_of(v);
            m_.positions.back() = m_.positions[v] + inner_quad_share * (m_.positions[outline[k]] - m_.positions[v]);
        }
        m_.quads[q0] = Eigen::Vector4i(inner[0], inner[1], inner[2], inner[3]);
        m_.quads[q1] = Eigen::Vector4i(outline[0], outline[1], inner[1], inner[0]);
        for (int k = 1; k < 4; ++k)
            m_.quads.emplace_back(outline[k], outline[(k + 1) % 4], inner[(k + 1) % 4], inner[k]);
        return {inner.begin(), inner.end()};
    }

    void merge_valence_two()
    {
        const auto first = [this](int h) { return turn_first(h); };
        std::vector<std::vector<Eigen::Vector3d>> carried(vertex_count());
        for (;;) {
            const int n = vertex_count();
            std::vector<int> marks(n, 0);
            std::vector<char> erased(m_.quads.size(), 0);
            bool changed = false;
            for (int v = 0; v < n; ++v) {
                if (marks[v] || m_.vertex_halfedge[v] == -1)
                    continue;
                const std::vector<int> hs = walk(m_.vertex_halfedge[v], first);
                if (hs.size() != 2)
                    continue;
                const int h0 = hs[0], h1 = hs[1];
                const Eigen::Vector4i& q0 = m_.quads[h0 / 4];
                const Eigen::Vector4i& q1 = m_.quads[h1 / 4];
                const int a = q0[(h0 + 1) % 4], b = q0[(h0 + 2) % 4], c = q1[(h1 + 1) % 4], d = q1[(h1 + 2) % 4];
                if (marks[a] || marks[b] || marks[c] || marks[d])
                    continue;
                const bool degenerate = a == b || a == c || a == d || b == c || b == d || c == d;
                // Two quads on the same corners that share no edge with any other quad, over an input
                // piece that no other quad covers, are that piece (a thin part extracted as a closed
                // pair): erasing both would lose it.
                if (degenerate && alone_together(h0 / 4, h1 / 4) && only_cover(h0 / 4, h1 / 4))
                    continue;
                marks[v] = marks[a] = marks[b] = marks[c] = marks[d] = 1;
                changed = true;
                if (degenerate) {
                    erased[h0 / 4] = erased[h1 / 4] = 1;
                } else if (merge_keeps_shape(v, a, b, c, d, carried)) {
                    m_.quads[h0 / 4] = Eigen::Vector4i(a, b, c, d);
                    erased[h1 / 4] = 1;
                    hand_on(v, {a, b, c, d}, carried);
                } else {
                    const std::vector<int> inner = tile_around(v, h0 / 4, h1 / 4, {a, b, c, d});
                    erased.resize(m_.quads.size(), 0);
                    carried.resize(vertex_count());
                    hand_on(v, inner, carried);
                }
            }
            if (!changed)
                return;
            std::vector<Eigen::Vector4i> kept;
            kept.reserve(m_.quads.size());
            for (std::size_t q = 0; q < m_.quads.size(); ++q)
                if (!erased[q])
                    kept.push_back(m_.quads[q]);
            m_.quads = std::move(kept);
            rebuild();
        }
    }

    void split_non_manifold()
    {
        const int n = vertex_count();
        std::vector<std::vector<int>> corners(n);
        for (int q = 0; q < static_cast<int>(m_.quads.size()); ++q)
            for (int j = 0; j < 4; ++j)
                corners[m_.quads[q][j]].push_back(4 * q + j);
        std::vector<int> fan(4 * m_.quads.size(), -1);
        const auto first = [this](int h) { return turn_first(h); };
        for (int v = 0; v < n; ++v) {
            int k = 0;
            for (int c : corners[v]) {
                if (fan[c] != -1)
                    continue;
                bool open = false;
                for (int h : walk(c, first, &open))
                    fan[h] = k;
                if (open) {
                    std::unordered_set<int> seen = {c};
                    int h = c;
                    while (m_.opposite_halfedge[h] != -1) {
                        h = next_in_quad(m_.opposite_halfedge[h]);
                        if (!seen.insert(h).second)
                            break;
                        fan[h] = k;
                    }
                }
                ++k;
            }
            if (k < 2)
                continue;
            const int first_new = vertex_count();
            for (int c : corners[v])
                if (fan[c] >= 1)
                    corner(c) = first_new + fan[c] - 1;
            for (int copy = 1; copy < k; ++copy)
                append_copy_of(v);
        }
        rebuild();
    }

    std::vector<int> valences() const
    {
        std::vector<int> valence(vertex_count(), 0);
        for (int v = 0; v < vertex_count(); ++v) {
            const int h0 = m_.vertex_halfedge[v];
            if (h0 == -1)
                continue;
            bool open = false;
            const std::vector<int> hs = walk(h0, [this](int h) { return turn_second(h); }, &open);
            valence[v] = static_cast<int>(hs.size()) + (open ? 1 : 0);
        }
        return valence;
    }

    void split_high_valences()
    {
        for (;;) {
            const std::vector<int> valence = valences();
            std::vector<int> marks(vertex_count(), 0);
            std::priority_queue<std::pair<int, int>> queue;
            for (int v = 0; v < vertex_count(); ++v)
                if (valence[v] > 5)
                    queue.push({valence[v], v});
            if (queue.empty())
                return;
            bool changed = false;
            while (!queue.empty()) {
                const int v = queue.top().second, deg = queue.top().first;
                queue.pop();
                if (marks[v] || m_.vertex_halfedge[v] == -1)
                    continue;
                const std::vector<int> ring = walk(m_.vertex_halfedge[v], [this](int h) { return turn_second(h); });
                bool touched = false;
                for (int h : ring)
                    touched = touched || marks[end_of(h)];
                if (touched)
                    continue;
                const int r = static_cast<int>(ring.size());
                const int half = (deg + 1) / 2;
                int best_k = -1;
                std::pair<int, int> best_score;
                for (int k = 1; k <= r - half; ++k) {
                    const int a = valence[end_of(ring[k - 1])], b = valence[end_of(ring[k - 1 + half])];
                    const std::pair<int, int> score(std::max(a, b), std::min(a, b));
                    if (best_k == -1 || score < best_score) {
                        best_k = k;
                        best_score = score;
                    }
                }
                if (best_k == -1 || deg <= best_score.first)
                    continue;
                const int w = vertex_count();
                const int before = end_of(ring[(best_k - 1) % r]);
                const int after = end_of(ring[(best_k + half - 1) % r]);
                for (int p = best_k; p < best_k + half; ++p)
                    corner(ring[p % r]) = w;
                m_.quads.emplace_back(w, before, v, after);
                marks[v] = 1;
                for (int h : ring)
                    marks[end_of(h)] = 1;
                append_copy_of(v);
                marks.push_back(1);
                changed = true;
            }
            if (!changed)
                return;
            rebuild();
        }
    }

    void drop_unused_vertices() { drop_unused_quad_vertices(m_); }

    QuadMeshView& m_;
    std::vector<int> piece_;   // per vertex its piece before the repair
};

} // namespace

void repair_quad_valences(QuadMeshView mesh)
{
    ValenceRepair repair(mesh);
    repair.run();
}

void drop_unused_quad_vertices(QuadMeshView m)
{
    const int n = static_cast<int>(m.positions.size());
    std::vector<int> new_index(n, -1);
    for (const Eigen::Vector4i& q : m.quads)
        for (int j = 0; j < 4; ++j)
            new_index[q[j]] = 0;
    int next = 0;
    for (int v = 0; v < n; ++v) {
        if (new_index[v] == -1)
            continue;
        new_index[v] = next;
        if (next != v) {
            m.vertex_sets[next] = std::move(m.vertex_sets[v]);
            m.positions[next] = m.positions[v];
            m.orientations[next] = m.orientations[v];
            m.normals[next] = m.normals[v];
        }
        ++next;
    }
    for (Eigen::Vector4i& q : m.quads)
        for (int j = 0; j < 4; ++j)
            q[j] = new_index[q[j]];
    m.vertex_sets.resize(next);
    m.positions.resize(next);
    m.orientations.resize(next);
    m.normals.resize(next);
    build_quad_connectivity(m.positions, m.quads, m.vertex_halfedge, m.opposite_halfedge, m.boundary,
                            m.non_manifold);
}

bool join_pieces_apart(QuadMeshView mesh)
{
    ValenceRepair repair(mesh);
    return repair.join();
}

} // namespace velcore
