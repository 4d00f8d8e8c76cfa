#include "Velund/valence_repair.hh"

#include "Velund/connectivity.hh"
#include "Velund/disjoint_sets.hh"
#include "Velund/surface_query.hh"

#include <algorithm>
#include <array>
#include <cmath>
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

// The inner quad of a tiling has its corners this share of the way from the removed vertex to the
// outline's corners.
constexpr double inner_quad_share = 0.5;

double distance_to_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                            const Eigen::Vector3d& c)
{
    // A triangle without area can leave the closest point undefined: the nearest corner stands in.
    const double d = (closest_on_triangle(p, a, b, c) - p).norm();
    return std::isfinite(d) ? d : std::min({(p - a).norm(), (p - b).norm(), (p - c).norm()});
}

// Distance from p to the quad (a, b, c, d), taken as the nearer of its two splits into triangles.
double distance_to_quad(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                        const Eigen::Vector3d& c, const Eigen::Vector3d& d)
{
    const double first = std::min(distance_to_triangle(p, a, b, c), distance_to_triangle(p, a, c, d));
    const double second = std::min(distance_to_triangle(p, a, b, d), distance_to_triangle(p, b, c, d));
    return std::min(first, second);
}

class ValenceRepair
{
public:
    explicit ValenceRepair(QuadMeshView& m) : m_(m) {}

    void run()
    {
        rebuild();
        label_pieces();
        merge_valence_two();
        split_non_manifold();
        split_high_valences();
        drop_split_off_pieces();
        drop_unused_vertices();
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

    void drop_unused_vertices()
    {
        const int n = vertex_count();
        std::vector<int> new_index(n, -1);
        for (const Eigen::Vector4i& q : m_.quads)
            for (int j = 0; j < 4; ++j)
                new_index[q[j]] = 0;
        int next = 0;
        for (int v = 0; v < n; ++v) {
            if (new_index[v] == -1)
                continue;
            new_index[v] = next;
            if (next != v) {
                m_.vertex_sets[next] = std::move(m_.vertex_sets[v]);
                m_.positions[next] = m_.positions[v];
                m_.orientations[next] = m_.orientations[v];
                m_.normals[next] = m_.normals[v];
            }
            ++next;
        }
        for (Eigen::Vector4i& q : m_.quads)
            for (int j = 0; j < 4; ++j)
                q[j] = new_index[q[j]];
        m_.vertex_sets.resize(next);
        m_.positions.resize(next);
        m_.orientations.resize(next);
        m_.normals.resize(next);
        rebuild();
        rebuild();
    }

    QuadMeshView& m_;
    std::vector<int> piece_;   // per vertex its piece before the repair
};

} // namespace

void repair_quad_valences(QuadMeshView mesh)
{
    ValenceRepair repair(mesh);
    repair.run();
}

} // namespace velcore
