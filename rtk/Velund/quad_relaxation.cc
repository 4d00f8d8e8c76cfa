#include "Velund/quad_relaxation.hh"

#include "Velund/normal_equations.hh"
#include "Velund/quad_untangle.hh"
#include "Velund/surface_query.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace velcore {

namespace {

constexpr int relaxation_rounds = 10;
constexpr int smoothing_passes = 5;
constexpr double tracking_angle = 0.17453292522222222; // 10 degrees
constexpr double full_turn = 6.283185308;
// Relative weight that pulls each free unknown towards its current value (see NormalEquations).
constexpr double regularization = 1e-9;
// Pieces of at most this many quads (a closed pair, a box of six) are too small for their relations
// to hold them in place.
constexpr int small_piece_quads = 8;

int previous_in_quad(int h) { return 4 * (h / 4) + (h + 3) % 4; }
int next_in_quad(int h) { return 4 * (h / 4) + (h + 1) % 4; }

Eigen::Vector3d normalized_if_positive(const Eigen::Vector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Eigen::Vector3d(v / length) : v;
}

// Rotation taking unit normal a to unit normal b about their common perpendicular.
Eigen::Matrix3d rotation_between(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
    const Eigen::Vector3d axis = a.cross(b);
    const double angle = std::atan2(axis.norm(), a.dot(b));
    const Eigen::Vector3d k = normalized_if_positive(axis);
    // Rodrigues' formula; with a zero axis this is cos(angle) I, the identity for parallel normals.
    Eigen::Matrix3d cross;
    cross << 0, -k.z(), k.y(), k.z(), 0, -k.x(), -k.y(), k.x(), 0;
    return std::cos(angle) * Eigen::Matrix3d::Identity() + std::sin(angle) * cross +
           (1.0 - std::cos(angle)) * (k * k.transpose());
}

} // namespace

QuadRelaxation::QuadRelaxation(QuadRelaxInput input) : in_(input)
{
    const int input_vertices = static_cast<int>(in_.positions.cols());
    followers_.resize(input_vertices);
    for (int t = 0; t < in_.triangles.cols(); ++t)
        for (int k = 0; k < 3; ++k)
            followers_[in_.triangles(k, t)].push_back(in_.triangles((k + 1) % 3, t));

    const int n = static_cast<int>(in_.quad_positions.size());
    reference_.assign(n, -1);
    neighbours_.resize(n);
    leaving_.resize(n);
    const auto end_vertex = [this](int h) { return in_.quads[h / 4][(h + 1) % 4]; };
    const int halfedges = static_cast<int>(in_.quad_opposite_halfedge.size());
    for (int i = 0; i < n; ++i) {
        const int h0 = in_.quad_vertex_halfedge[i];
        if (h0 < 0)
            continue;
        std::deque<int> around, ends;
        bool open = false;
        int h = h0;
        // At most one visit per half-edge: a malformed fan cannot loop for ever.
        for (int steps = 0; steps <= halfedges; ++steps) {
            around.push_back(h);
            ends.push_back(end_vertex(h));
            h = in_.quad_opposite_halfedge[previous_in_quad(h)];
            if (h == -1) {
                open = true;
                break;
            }
            if (h == h0)
                break;
        }
        if (open) {
            int f = in_.quad_opposite_halfedge[h0];
            for (int steps = 0; f != -1 && steps <= halfedges; ++steps) {
                const int g = next_in_quad(f);
                around.push_front(g);
                ends.push_front(end_vertex(g));
                f = in_.quad_opposite_halfedge[g];
            }
        }
        leaving_[i].assign(around.begin(), around.end());
        neighbours_[i].assign(ends.begin(), ends.end());
    }
    for (const auto& [key, h] : in_.halfedge_map)
        if (in_.target_status[h] == 0) {
            irregular_touch_.insert(key.first);
            irregular_touch_.insert(key.second);
        }
    mark_small_pieces();
    double sum = 0;
    int known = 0;
    for (std::size_t h = 0; h < in_.targets.size(); ++h)
        if (in_.target_status[h] != 0) {
            sum += in_.targets[h].norm();
            ++known;
        }
    reach_ = known > 0 ? sum / known : 0.0;
}

bool QuadRelaxation::near_members(int i, const Eigen::Vector3d& p) const
{
    if (!(reach_ > 0))
        return true;
    const double limit = reach_ * reach_;
    for (int v : in_.quad_vertex_sets[i])
        if ((in_.positions.col(v) - p).squaredNorm() <= limit)
            return true;
    return false;
}

void QuadRelaxation::mark_small_pieces()
{
    const int n = static_cast<int>(in_.quad_positions.size());
    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i)
        parent[i] = i;
    const auto root = [&parent](int i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const Eigen::Vector4i& q : in_.quads)
        for (int j = 1; j < 4; ++j)
            parent[root(q[j])] = root(q[0]);
    std::vector<int> quads_in(n, 0);
    for (const Eigen::Vector4i& q : in_.quads)
        ++quads_in[root(q[0])];
    small_piece_.assign(n, 0);
    for (int i = 0; i < n; ++i)
        small_piece_[i] = quads_in[root(i)] <= small_piece_quads ? 1 : 0;
}

void QuadRelaxation::track_closest_vertices()
{
    const double min_cos = std::cos(tracking_angle);
    for (int a = 0; a < static_cast<int>(in_.quad_positions.size()); ++a) {
        Eigen::Vector3d& o = in_.quad_positions[a];
        if (reference_[a] == -1) {
            double best = 1e30;
            int chosen = -1;
            for (int v : in_.quad_vertex_sets[a]) {
                const double d = (in_.positions.col(v) - o).squaredNorm();
                if (d < best) {
                    best = d;
                    chosen = v;
                }
            }
            if (chosen != -1) {
                reference_[a] = chosen;
                const Eigen::Vector3d n = in_.normals.col(chosen);
                o -= n * n.dot(o - in_.positions.col(chosen));
            }
            continue;
        }
        int c = reference_[a];
        const Eigen::Vector3d d = in_.normals.col(c);
        double best = (o - in_.positions.col(c)).squaredNorm();
        for (;;) {
            int next = -1;
            for (int v : followers_[c]) {
                if (in_.normals.col(v).dot(d) < min_cos)
                    continue;
                const double dist = (in_.positions.col(v) - o).squaredNorm();
                if (dist < best) {
                    best = dist;
                    next = v;
                }
            }
            if (next == -1)
                break;
            const Eigen::Matrix3d turn = rotation_between(in_.normals.col(c), in_.normals.col(next));
            for (int h : leaving_[a])
                in_.targets[h] = turn * in_.targets[h];
            c = next;
        }
        reference_[a] = c;
    }
}

void QuadRelaxation::fill_missing_edge_targets()
{
    std::set<int> open;
    for (const auto& [key, h] : in_.halfedge_map)
        if (in_.target_status[h] == 0)
            open.insert(key.first);
    for (;;) {
        std::vector<int> completed;
        for (int v : open) {
            const std::vector<int>& hs = leaving_[v];
            const int count = static_cast<int>(hs.size());
            std::vector<int> known;
            for (int k = 0; k < count; ++k)
                if (in_.target_status[hs[k]] != 0)
                    known.push_back(k);
            if (known.size() < 2)
                continue;
            completed.push_back(v);
            const Eigen::Vector3d normal = in_.normals.col(reference_[v] >= 0 ? reference_[v] : in_.quad_vertex_sets[v][0]);
            for (std::size_t s = 0; s < known.size(); ++s) {
                const int first = known[s];
                const int last = known[(s + 1) % known.size()];
                const int m = (last - first - 1 + count) % count;
                if (m == 0)
                    continue;
                const Eigen::Vector3d D = in_.targets[hs[first]], F = in_.targets[hs[last]];
                const Eigen::Vector3d dn = normalized_if_positive(D), fn = normalized_if_positive(F);
                Eigen::Vector3d axis = normalized_if_positive(dn.cross(fn));
                double angle = std::atan2(dn.cross(fn).norm(), dn.dot(fn));
                if (angle < 0.0)
                    angle += full_turn;
                if (axis.dot(normal) < 0.0) {
                    axis = -axis;
                    angle = full_turn - angle;
                }
                const Eigen::Vector3d w = normalized_if_positive(normal.cross(dn));
                for (int k = 1; k <= m; ++k) {
                    const double a = k * angle / (m + 1);
                    const double length = D.norm() + k * (F.norm() - D.norm()) / (m + 1);
                    const int h = hs[(first + k) % count];
                    in_.targets[h] = (dn * std::cos(a) + w * std::sin(a)) * length;
                    in_.target_status[h] = 2;
                    const int o = in_.quad_opposite_halfedge[h];
                    if (o != -1) {
                        in_.targets[o] = -in_.targets[h];
                        in_.target_status[o] = 2;
                    }
                }
            }
        }
        if (completed.empty())
            break;
        for (int v : completed)
            open.erase(v);
    }
}

double QuadRelaxation::longest_target() const
{
    double longest = 0.0;
    for (std::size_t h = 0; h < in_.targets.size(); ++h)
        if (in_.target_status[h] != 0)
            longest = std::max(longest, in_.targets[h].norm());
    return longest;
}

void QuadRelaxation::solve_positions(bool smooth)
{
    const int n = static_cast<int>(in_.quad_positions.size());
    std::vector<Eigen::Vector3d> Q(n), N(n), B(n), T(n);
    std::vector<char> pinned(2 * n, 0);
    Eigen::VectorXd x(2 * n);
    for (int i = 0; i < n; ++i) {
        const int c = reference_[i] >= 0 ? reference_[i] : in_.quad_vertex_sets[i][0];
        Q[i] = in_.orientation_field.col(c);
        N[i] = in_.normals.col(c);
        B[i] = in_.positions.col(c);
        const auto constraint = in_.constraints.find(i);
        if (constraint != in_.constraints.end()) {
            const bool both = constraint->second.second.norm() < 0.5;
            pinned[2 * i + 1] = 1;
            pinned[2 * i] = both ? 1 : 0;
            if (!both) {
                Q[i] = constraint->second.second;
                B[i] = constraint->second.first;
            }
        }
        T[i] = N[i].cross(Q[i]);
        x[2 * i] = Q[i].dot(in_.quad_positions[i] - B[i]);
        x[2 * i + 1] = T[i].dot(in_.quad_positions[i] - B[i]);
    }

    NormalEquations system(2 * n);
    for (int i = 0; i < n; ++i)
        for (int j : neighbours_[i]) {
            const auto it = in_.halfedge_map.find({i, j});
            if (it == in_.halfedge_map.end())
                continue;
            const int unknowns[4] = {2 * j, 2 * j + 1, 2 * i, 2 * i + 1};
            const Eigen::Vector3d columns[4] = {Q[j], T[j], -Q[i], -T[i]};
            system.add_relation(unknowns, columns, in_.targets[it->second] - (B[j] - B[i]));
        }
    system.apply_pins(pinned, x, NormalEquations::EmptyRows::checked_first_with_current);
    system.regularize(x, regularization);
    if (system.solve(x)) {
        // The vertices of a piece too small for its relations to hold it (a thin part extracted as a
        // handful of quads) are held only by the regularization, and the solve can throw them hundreds
        // of edge lengths off the surface: in such a piece a vertex whose solved offset from its
        // reference vertex exceeds the longest target keeps its position.
        // Where the targets are shorter than the surface they span, as along a thin part, the solve
        // slides the vertices over the surface towards each other and a tip can retract by several
        // edge lengths: a vertex within a mean target length of an input vertex it stands for keeps
        // its position rather than leave them all farther than that. (A vertex that the extraction
        // left off the surface, away from them all, moves freely.)
        const double bound = longest_target();
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector2d offset(x[2 * i], x[2 * i + 1]);
            if (small_piece_[i] && bound > 0.0 && offset.norm() > bound)
                continue;
            const Eigen::Vector3d solved = B[i] + x[2 * i] * Q[i] + x[2 * i + 1] * T[i];
            if (near_members(i, solved) || !near_members(i, in_.quad_positions[i]))
                in_.quad_positions[i] = solved;
        }
    }

    if (!smooth)
        return;
    for (int pass = 0; pass < smoothing_passes; ++pass)
        for (int k = 0; k < n; ++k) {
            const std::vector<int>& hs = leaving_[k];
            if (in_.keep[k] != 0 || hs.empty() || (hs.size() == 4 && !irregular_touch_.count(k)))
                continue;
            Eigen::Vector3d& o = in_.quad_positions[k];
            Eigen::Vector3d sum = Eigen::Vector3d::Zero(), normal = Eigen::Vector3d::Zero();
            for (int h : hs) {
                const Eigen::Vector3d& end = in_.quad_positions[in_.quads[h / 4][(h + 1) % 4]];
                const Eigen::Vector3d& before = in_.quad_positions[in_.quads[h / 4][(h + 3) % 4]];
                sum += end;
                normal += (end - o).cross(before - o);
            }
            normal = normalized_if_positive(normal);
            Eigen::Vector3d step = sum / static_cast<double>(hs.size()) - o;
            step -= normal * normal.dot(step);
            if (near_members(k, o + step) || !near_members(k, o))
                o += step;
        }
}

bool QuadRelaxation::faces_against_references(int f) const
{
    const Eigen::Vector4i& q = in_.quads[f];
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int j = 0; j < 4; ++j)
        sum += in_.normals.col(reference_[q[j]] >= 0 ? reference_[q[j]] : in_.quad_vertex_sets[q[j]][0]);
    return newell_normal(in_.quad_positions, q).dot(sum) < 0;
}

int QuadRelaxation::keep_quads_facing(const std::vector<Eigen::Vector3d>& before)
{
    const int quad_count = static_cast<int>(in_.quads.size());
    std::vector<char> was_flipped(quad_count, 0);
    std::vector<Eigen::Vector3d> after = in_.quad_positions;
    in_.quad_positions = before;
    for (int f = 0; f < quad_count; ++f)
        was_flipped[f] = faces_against_references(f) ? 1 : 0;
    in_.quad_positions = std::move(after);
    int restored = 0;
    // Each pass takes back the corners of every quad turned over since `before`; as the corners taken back
    // can turn a neighbour of theirs, this repeats until none is (at worst everything is back).
    for (bool changed = true; changed;) {
        changed = false;
        for (int f = 0; f < quad_count; ++f) {
            if (was_flipped[f] || !faces_against_references(f))
                continue;
            for (int j = 0; j < 4; ++j) {
                const int v = in_.quads[f][j];
                if (in_.quad_positions[v] != before[v]) {
                    in_.quad_positions[v] = before[v];
                    ++restored;
                    changed = true;
                }
            }
        }
    }
    return restored;
}

void QuadRelaxation::run()
{
    for (int round = 0; round < relaxation_rounds; ++round) {
        track_closest_vertices();
        fill_missing_edge_targets();
        const std::vector<Eigen::Vector3d> before = in_.quad_positions;
        solve_positions(round == relaxation_rounds - 1);
        keep_quads_facing(before);
    }
}

void relax_quad_positions(QuadRelaxInput input)
{
    QuadRelaxation relaxation(input);
    relaxation.run();
}

int pull_onto_input(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                    std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                    const std::vector<int>& held, double edge_length)
{
    if (!(edge_length > 0) || triangles.cols() == 0 || quads.empty())
        return 0;
    const int n = static_cast<int>(quad_positions.size());
    std::vector<char> used(n, 0);
    for (const Eigen::Vector4i& q : quads)
        for (int j = 0; j < 4; ++j)
            if (q[j] >= 0 && q[j] < n)
                used[q[j]] = 1;
    const SurfaceQuery surface(triangles, positions, edge_length);
    const double reach = off_surface_share * edge_length;
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        if (!used[i] || (i < static_cast<int>(held.size()) && held[i] != 0))
            continue;
        Eigen::Vector3d point, normal;
        if (surface.nearest(quad_positions[i], point, normal) && (point - quad_positions[i]).norm() > reach) {
            quad_positions[i] = point;
            ++moved;
        }
    }
    return moved;
}

namespace {

// The sum of the input surface's normals nearest to the corners of quad q.
Eigen::Vector3d corner_normal_sum(const SurfaceQuery& surface, const std::vector<Eigen::Vector3d>& quad_positions,
                                  const Eigen::Vector4i& q)
{
    Eigen::Vector3d sum = Eigen::Vector3d::Zero(), point, normal;
    for (int j = 0; j < 4; ++j)
        if (surface.nearest(quad_positions[q[j]], point, normal))
            sum += normal;
    return sum;
}

// How many of the given quads face against the input surface's normals nearest to their corners, or,
// where those cancel (corners on both sides of a crease), nearest to a grid of points over the quad.
int quads_against_surface(const SurfaceQuery& surface, const std::vector<Eigen::Vector3d>& quad_positions,
                          const std::vector<Eigen::Vector4i>& quads, const std::vector<int>& faces)
{
    int count = 0;
    Eigen::Vector3d point, normal;
    for (int f : faces) {
        const Eigen::Vector4i& q = quads[f];
        Eigen::Vector3d sum = corner_normal_sum(surface, quad_positions, q);
        if (sum.norm() < 2) {
            sum.setZero();
            for (int a = 0; a <= 4; ++a)
                for (int b = 0; b <= 4; ++b) {
                    const double u = a / 4.0, w = b / 4.0;
                    const Eigen::Vector3d p = (1 - u) * (1 - w) * quad_positions[q[0]] + u * (1 - w) * quad_positions[q[1]] +
                                              u * w * quad_positions[q[2]] + (1 - u) * w * quad_positions[q[3]];
                    if (surface.nearest(p, point, normal))
                        sum += normal;
                }
        }
        count += newell_normal(quad_positions, q).dot(sum) < 0 ? 1 : 0;
    }
    return count;
}

// The corners of the quads around vertex i (i among them), and the quads around any of those.
void ring_and_patch(int i, const std::vector<std::vector<int>>& quads_of, const std::vector<Eigen::Vector4i>& quads,
                    std::set<int>& ring, std::set<int>& patch)
{
    ring = {i};
    for (int f : quads_of[i])
        for (int j = 0; j < 4; ++j)
            ring.insert(quads[f][j]);
    patch.clear();
    for (int r : ring)
        patch.insert(quads_of[r].begin(), quads_of[r].end());
}

// The least cosine between the given quads' normals and the sum of the surface's normals nearest to
// their corners (1 without quads): how far the most leaning of them stands up from the surface.
double least_upright(const SurfaceQuery& surface, const std::vector<Eigen::Vector3d>& quad_positions,
                     const std::vector<Eigen::Vector4i>& quads, const std::vector<int>& faces)
{
    double least = 1;
    for (int f : faces) {
        const Eigen::Vector4i& q = quads[f];
        const Eigen::Vector3d sum = corner_normal_sum(surface, quad_positions, q);
        const Eigen::Vector3d n = newell_normal(quad_positions, q);
        if (sum.norm() > 0 && n.norm() > 0)
            least = std::min(least, n.normalized().dot(sum.normalized()));
    }
    return least;
}

// How many of the quads around vertex m bend back over themselves at m or cross themselves: against the
// quad's own normal, the two edges at a corner turn about it the other way than the quad goes round. At
// m, m lies past the diagonal of its two neighbours; at two corners, the quad's sides cross.
int folded_at(int m, const std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
              const std::vector<int>& faces)
{
    int count = 0;
    for (int f : faces) {
        const Eigen::Vector4i& q = quads[f];
        const Eigen::Vector3d n = newell_normal(quad_positions, q);
        int bent = 0;
        bool at_m = false;
        for (int j = 0; j < 4; ++j) {
            const Eigen::Vector3d& corner = quad_positions[q[j]];
            const Eigen::Vector3d turn =
                (quad_positions[q[(j + 1) % 4]] - corner).cross(quad_positions[q[(j + 3) % 4]] - corner);
            if (turn.dot(n) < 0) {
                ++bent;
                at_m = at_m || q[j] == m;
            }
        }
        count += at_m || bent >= 2 ? 1 : 0;
    }
    return count;
}

// The used points lying within `limit` of p, over a grid of cells of the edge length.
class NearbyVertices
{
public:
    NearbyVertices(const std::vector<Eigen::Vector3d>& points, const std::vector<char>& used, double cell)
        : points_(points), cell_(cell)
    {
        for (int i = 0; i < static_cast<int>(points.size()); ++i)
            if (used[i])
                grid_[key(cell_of(points[i]))].push_back(i);
    }

    bool any_within(const Eigen::Vector3d& p, double limit) const
    {
        return visit_within(p, limit, [](int) { return true; });
    }

    // Appends the points within `limit` of p to `found` (a point may come twice over several queries).
    void append_within(const Eigen::Vector3d& p, double limit, std::vector<int>& found) const
    {
        visit_within(p, limit, [&](int i) {
            found.push_back(i);
            return false;
        });
    }

private:
    // Calls stop(i) for each point within `limit` of p until it returns true; whether it did.
    template <class Stop>
    bool visit_within(const Eigen::Vector3d& p, double limit, Stop stop) const
    {
        const Cell c = cell_of(p);
        const long long r = static_cast<long long>(std::ceil(limit / cell_));
        for (long long x = c[0] - r; x <= c[0] + r; ++x)
            for (long long y = c[1] - r; y <= c[1] + r; ++y)
                for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                    const auto it = grid_.find(key({x, y, z}));
                    if (it == grid_.end())
                        continue;
                    for (int i : it->second)
                        if ((points_[i] - p).norm() < limit && stop(i))
                            return true;
                }
        return false;
    }

    using Cell = std::array<long long, 3>;
    Cell cell_of(const Eigen::Vector3d& p) const
    {
        return {static_cast<long long>(std::floor(p.x() / cell_)), static_cast<long long>(std::floor(p.y() / cell_)),
                static_cast<long long>(std::floor(p.z() / cell_))};
    }
    static long long key(const Cell& c) { return (c[0] * 73856093LL) ^ (c[1] * 19349663LL) ^ (c[2] * 83492791LL); }

    const std::vector<Eigen::Vector3d>& points_;
    double cell_;
    std::unordered_map<long long, std::vector<int>> grid_;
};

} // namespace

int lift_sunken_corners(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                        std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                        const std::vector<int>& held, double edge_length, double stretched_lengths)
{
    const int n = static_cast<int>(quad_positions.size());
    if (!(edge_length > 0) || triangles.cols() == 0 || quads.empty())
        return 0;
    std::vector<std::vector<int>> quads_of(n);
    std::map<std::pair<int, int>, int> edge_uses;
    for (int f = 0; f < static_cast<int>(quads.size()); ++f)
        for (int j = 0; j < 4; ++j) {
            const int a = quads[f][j], b = quads[f][(j + 1) % 4];
            if (a < 0 || a >= n || b < 0 || b >= n)
                return 0;
            quads_of[a].push_back(f);
            ++edge_uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<char> fixed(n, 0);
    for (const auto& [edge, uses] : edge_uses)
        if (uses != 2)
            fixed[edge.first] = fixed[edge.second] = 1;
    for (int i = 0; i < n && i < static_cast<int>(held.size()); ++i)
        if (held[i] != 0)
            fixed[i] = 1;

    const SurfaceQuery surface(triangles, positions, edge_length);
    const double depth = sunken_share * edge_length;
    const double smallest_area = 2e-4 * edge_length * edge_length;
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        if (fixed[i] || quads_of[i].empty())
            continue;
        Eigen::Vector3d point, normal;
        if (!surface.nearest(quad_positions[i], point, normal))
            continue;
        const Eigen::Vector3d step = point - quad_positions[i];
        if (step.dot(normal) < depth || step.norm() > sunken_reach * edge_length)
            continue;
        // A corner of a quad stretched over several edge lengths lies under the surface because the quad
        // spans a fold or a crease the lattice is coarser than (femur at 1000): before the untangling,
        // lifting it tilts the whole quad and moves the fold the edge turns then work on.
        bool stretched = false;
        if (stretched_lengths > 0)
            for (int f : quads_of[i])
                for (int j = 0; j < 4; ++j)
                    stretched = stretched || (quad_positions[quads[f][j]] - quad_positions[quads[f][(j + 1) % 4]]).norm() >
                                                 stretched_lengths * edge_length;
        if (stretched)
            continue;
        // The corner's quads must face the way of the sheet it would come up onto: where they face
        // against it, the nearest surface is another sheet (the wall of a tunnel round a tube, the other
        // side of a thin part) and the corner belongs under none of it.
        Eigen::Vector3d facing = Eigen::Vector3d::Zero();
        std::vector<Eigen::Vector3d> before_normals;
        for (int f : quads_of[i]) {
            before_normals.push_back(newell_normal(quad_positions, quads[f]));
            facing += before_normals.back();
        }
        if (!(facing.dot(normal) > 0))
            continue;
        // Nor where another sheet lies within about an edge length over the surface there (a tube inside
        // a tunnel narrower than a quad): the quads there span both, and a corner lifted onto one sheet
        // pulls its quads through the gap.
        {
            const double clearance = clearance_share * edge_length;
            Eigen::Vector3d over, over_normal;
            if (surface.nearest(point + clearance * normal.normalized(), over, over_normal) &&
                (over - point - clearance * normal.normalized()).norm() < 0.99 * clearance)
                continue;
        }
        // How far the corner's quads stand off the input at most, over a 5 x 5 grid of their points: lifting
        // one corner of a long quad tilts it, and its far side may come to stand out. A quad with a side
        // longer than long_quad_lengths edge lengths is judged over the triangles of both of its diagonal
        // splits instead, at points a quarter of an edge length apart or closer: the grid steps more than an
        // edge length over it, and a long quad that is not flat is read as either pair of triangles, whose
        // diagonal can stand well off the grid's bilinear surface (knot at 2000: a quad 6.4 x 0.43 edge
        // lengths whose corner, lifted, put its far side 0.94 edge lengths off the input where it had
        // been 0.90; the grid saw no change).
        std::vector<int> steps_of(quads_of[i].size(), 0);
        for (std::size_t k = 0; k < quads_of[i].size(); ++k) {
            const Eigen::Vector4i& q = quads[quads_of[i][k]];
            double longest = 0;
            for (int j = 0; j < 4; ++j)
                longest = std::max(longest, (quad_positions[q[j]] - quad_positions[q[(j + 1) % 4]]).norm());
            if (longest > long_quad_lengths * edge_length)
                steps_of[k] = std::min(static_cast<int>(std::ceil(4 * longest / edge_length)), long_quad_steps);
        }
        const auto farthest_off = [&]() {
            double farthest = 0;
            Eigen::Vector3d near_point, near_normal;
            const auto reach = [&](const Eigen::Vector3d& p) {
                if (surface.nearest(p, near_point, near_normal))
                    farthest = std::max(farthest, (near_point - p).norm());
            };
            for (std::size_t k = 0; k < quads_of[i].size(); ++k) {
                const Eigen::Vector4i& q = quads[quads_of[i][k]];
                if (steps_of[k] == 0) {
                    for (int a = 0; a <= 4; ++a)
                        for (int b = 0; b <= 4; ++b) {
                            const double u = a / 4.0, w = b / 4.0;
                            reach((1 - u) * (1 - w) * quad_positions[q[0]] + u * (1 - w) * quad_positions[q[1]] +
                                  u * w * quad_positions[q[2]] + (1 - u) * w * quad_positions[q[3]]);
                        }
                    continue;
                }
                const int steps = steps_of[k];
                for (int d = 0; d < 2; ++d)
                    for (int side = 1; side <= 3; side += 2) {
                        const Eigen::Vector3d& a = quad_positions[q[d]];
                        const Eigen::Vector3d& b = quad_positions[q[(d + side) % 4]];
                        const Eigen::Vector3d& c = quad_positions[q[(d + 2) % 4]];
                        for (int u = 0; u <= steps; ++u)
                            for (int w = 0; u + w <= steps; ++w)
                                reach(a + (b - a) * (u / static_cast<double>(steps)) +
                                      (c - a) * (w / static_cast<double>(steps)));
                    }
            }
            return farthest;
        };
        const double off_before = farthest_off();
        const int against_before = quads_against_surface(surface, quad_positions, quads, quads_of[i]);
        const double upright_before = least_upright(surface, quad_positions, quads, quads_of[i]);
        const Eigen::Vector3d old = quad_positions[i];
        quad_positions[i] = point;
        bool keep = farthest_off() <= off_before &&
                    quads_against_surface(surface, quad_positions, quads, quads_of[i]) <= against_before &&
                    least_upright(surface, quad_positions, quads, quads_of[i]) >=
                        std::min(upright_before, bump_lean_cosine);
        for (std::size_t k = 0; keep && k < quads_of[i].size(); ++k) {
            const Eigen::Vector3d after = newell_normal(quad_positions, quads[quads_of[i][k]]);
            keep = after.norm() > smallest_area && after.dot(before_normals[k]) > 0;
        }
        if (keep)
            ++moved;
        else
            quad_positions[i] = old;
    }
    return moved;
}

// How far from the input the quads around a vertex moved to a tip may stand, in edge lengths (or as far as
// before the move).
constexpr double off_input_share = 1.0;
// The shares of the tip's distance from the quads at which far vertices part of the way out are tried.
constexpr std::array<double, 2> part_way_shares{0.75, 0.5};
// How far from the input the way of a corner moved part of the way out may pass, in edge lengths.
constexpr double way_share = 0.5;

int reach_thin_tips(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, const Eigen::MatrixXd& normals,
                    const std::vector<std::vector<int>>& quad_vertex_sets,
                    std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                    const std::vector<int>& held, double edge_length, double far_lengths, double gap_lengths)
{
    const int n = static_cast<int>(quad_positions.size());
    const int inputs = static_cast<int>(positions.cols());
    if (!(edge_length > 0) || quads.empty() || static_cast<int>(quad_vertex_sets.size()) < n)
        return 0;
    std::vector<char> used(n, 0);
    std::vector<std::vector<int>> quads_of(n);
    for (int f = 0; f < static_cast<int>(quads.size()); ++f)
        for (int j = 0; j < 4; ++j)
            if (quads[f][j] >= 0 && quads[f][j] < n) {
                used[quads[f][j]] = 1;
                quads_of[quads[f][j]].push_back(f);
            }
    const auto movable = [&](int i) { return used[i] && !(i < static_cast<int>(held.size()) && held[i] != 0); };

    const double limit = far_lengths * edge_length;
    const double gap = gap_lengths * edge_length;
    const bool bump_pass = gap > 0;
    std::vector<int> owner(inputs, -1);
    for (int i = 0; i < n; ++i)
        if (used[i])
            for (int v : quad_vertex_sets[i])
                if (v >= 0 && v < inputs)
                    owner[v] = i;
    // A far input vertex whose quad vertex the valence repair took out of the quads (an erased pair)
    // goes with the nearest used quad vertex.
    const auto nearest_used = [&](int v) {
        int best = -1;
        double best_distance = std::numeric_limits<double>::infinity();
        for (int i = 0; i < n; ++i)
            if (used[i]) {
                const double d = (quad_positions[i] - positions.col(v)).squaredNorm();
                if (d < best_distance) {
                    best_distance = d;
                    best = i;
                }
            }
        return best;
    };
    // The input vertices far from every quad vertex, by the quad vertex that stands for them.
    std::map<int, std::vector<int>> far_members;
    std::vector<int> far_group(inputs, -1);
    const auto find_far_members = [&]() {
        const NearbyVertices nearby(quad_positions, used, edge_length);
        far_members.clear();
        std::fill(far_group.begin(), far_group.end(), -1);
        for (int v = 0; v < inputs; ++v) {
            if (nearby.any_within(positions.col(v), limit))
                continue;
            const int i = owner[v] >= 0 ? owner[v] : nearest_used(v);
            if (i >= 0 && movable(i)) {
                far_members[i].push_back(v);
                far_group[v] = i;
            }
        }
    };
    find_far_members();

    if (far_members.empty())
        return 0;
    const SurfaceQuery surface(triangles, positions, edge_length);
    // Moves one corner of the group of vertex i (its far vertices `far`) out to the part; whether one moved.
    // With quads_kept_near, every point of the moved corner's quads (the grid of quad_gap) must also end
    // within an edge length of the input, or no farther off than the patch's quads stood before.
    const auto reach_part = [&](int i, const std::vector<int>& far, bool quads_kept_near) {
        // The quads around the vertex and its neighbours, and the input vertices they stand for.
        std::set<int> ring, patch;
        ring_and_patch(i, quads_of, quads, ring, patch);
        std::vector<int> points = far, members;
        for (int r : ring)
            for (int v : quad_vertex_sets[r])
                if (v >= 0 && v < inputs && far_group[v] != i)
                    members.push_back(v);
        const auto distance = [&](int v) {
            double nearest = std::numeric_limits<double>::infinity();
            for (int f : patch) {
                const Eigen::Vector4i& q = quads[f];
                nearest = nearer_to_quad(nearest, positions.col(v), quad_positions[q[0]], quad_positions[q[1]],
                                         quad_positions[q[2]], quad_positions[q[3]]);
            }
            return nearest;
        };
        int tip = far.front();
        double tip_distance = -1;
        std::vector<double> far_distances;
        for (int v : far) {
            const double d = distance(v);
            far_distances.push_back(d);
            if (d > tip_distance) {
                tip_distance = d;
                tip = v;
            }
        }
        if (tip_distance < gap)
            return false;
        // A corner of the ring may stand for input vertices far from it that other quads cover (camel at
        // 5000: a corner beside the tail stands for vertices of a hind leg 7.6 edge lengths away, 5.5 from
        // the patch). Counted with the part's, such a vertex farther from the patch than the tip stays
        // the farthest point whatever corner moves, so that no move brings anything nearer and the tail's
        // tip is left 2.8 edge lengths out. Those lying farther than the tip and within `limit` of no
        // corner of the ring are set apart: a move need not bring them nearer, only not leave them
        // farther. So it is in a bump's ring (couplingdown at 1000: input vertices left 3.5% of the diagonal
        // out, held back so), where a move that counts only so is also checked for quads bent back or
        // crossing themselves (folded_at).
        const auto near_ring = [&](int v) {
            for (int r : ring)
                if ((quad_positions[r] - positions.col(v)).squaredNorm() <= limit * limit)
                    return true;
            return false;
        };
        std::vector<int> elsewhere;
        for (int v : members)
            (near_ring(v) || distance(v) <= tip_distance ? points : elsewhere).push_back(v);
        const std::size_t own_points = points.size();
        points.insert(points.end(), elsewhere.begin(), elsewhere.end());
        // Where the part is long, a quad stretched from the part's foot to its tip stands off the part
        // (bull at 1000: an ear 2.3 edge lengths out, every move to its top refused), while a corner part
        // of the way out keeps its quads on it: the far vertices standing nearest to part_way_shares of
        // the tip's distance from the quads are tried too, after the tip.
        std::vector<int> destinations{tip};
        if (!bump_pass)
            for (double share : part_way_shares) {
                int best = -1;
                double best_miss = std::numeric_limits<double>::infinity();
                for (std::size_t k = 0; k < far.size(); ++k) {
                    const double miss = std::abs(far_distances[k] - share * tip_distance);
                    if (miss < best_miss) {
                        best_miss = miss;
                        best = far[k];
                    }
                }
                if (best >= 0 && std::find(destinations.begin(), destinations.end(), best) == destinations.end())
                    destinations.push_back(best);
            }
        // Each point's distance to each quad of the patch, as the quads stand before any move; a trial
        // move of corner m changes only the distances to m's quads.
        const std::vector<int> patch_quads(patch.begin(), patch.end());
        const std::size_t patch_size = patch_quads.size();
        std::vector<double> apart(points.size() * patch_size);
        for (std::size_t p = 0; p < points.size(); ++p)
            for (std::size_t k = 0; k < patch_size; ++k) {
                const Eigen::Vector4i& q = quads[patch_quads[k]];
                apart[p * patch_size + k] = distance_to_quad(positions.col(points[p]), quad_positions[q[0]], quad_positions[q[1]],
                                                             quad_positions[q[2]], quad_positions[q[3]]);
            }
        // The farthest of points[from, to) from the patch with corner m (-1: none) where it stands now; once
        // a point lies `bound` or farther, that distance is returned.
        const auto farthest = [&](int m, double bound, std::size_t from, std::size_t to) {
            std::vector<char> at_m(patch_size, 0);
            for (std::size_t k = 0; k < patch_size; ++k)
                for (int j = 0; j < 4; ++j)
                    at_m[k] = at_m[k] || quads[patch_quads[k]][j] == m;
            double most = 0;
            for (std::size_t p = from; p < to; ++p) {
                double nearest = std::numeric_limits<double>::infinity();
                for (std::size_t k = 0; k < patch_size; ++k) {
                    if (!at_m[k]) {
                        nearest = std::min(nearest, apart[p * patch_size + k]);
                        continue;
                    }
                    const Eigen::Vector4i& q = quads[patch_quads[k]];
                    nearest = nearer_to_quad(nearest, positions.col(points[p]), quad_positions[q[0]], quad_positions[q[1]],
                                             quad_positions[q[2]], quad_positions[q[3]]);
                }
                most = std::max(most, nearest);
                if (most >= bound)
                    break;
            }
            return most;
        };
        const double unbounded = std::numeric_limits<double>::infinity();
        const double before = farthest(-1, unbounded, 0, own_points);
        const double elsewhere_before = farthest(-1, unbounded, own_points, points.size());
        // Quads around vertex m facing against the input: against the sum of the normals of the input
        // vertices nearest to their corners among those the corners stand for (the tip for m once moved).
        const auto against = [&](int m, int reference) {
            int count = 0;
            for (int f : quads_of[m]) {
                Eigen::Vector3d sum = Eigen::Vector3d::Zero();
                for (int j = 0; j < 4; ++j) {
                    const int c = quads[f][j];
                    int nearest = c == m ? reference : -1;
                    double best = std::numeric_limits<double>::infinity();
                    for (int v : c == m ? std::vector<int>{} : quad_vertex_sets[c])
                        if (v >= 0 && v < inputs && (positions.col(v) - quad_positions[c]).squaredNorm() < best) {
                            best = (positions.col(v) - quad_positions[c]).squaredNorm();
                            nearest = v;
                        }
                    if (nearest >= 0)
                        sum += normals.col(nearest);
                }
                count += newell_normal(quad_positions, quads[f]).dot(sum) < 0 ? 1 : 0;
            }
            return count;
        };
        const auto nearest_member = [&](int m) {
            int reference = -1;
            double best = std::numeric_limits<double>::infinity();
            for (int v : quad_vertex_sets[m])
                if (v >= 0 && v < inputs && (positions.col(v) - quad_positions[m]).squaredNorm() < best) {
                    best = (positions.col(v) - quad_positions[m]).squaredNorm();
                    reference = v;
                }
            return reference;
        };
        // The farthest from the input of the centroids of the quads around vertex m and the midpoints of
        // their edges at it: a move must not stretch a quad across a part the quads do not follow.
        const auto off_input = [&](int m) {
            double most = 0;
            Eigen::Vector3d point, normal;
            for (int f : quads_of[m]) {
                const Eigen::Vector4i& q = quads[f];
                const Eigen::Vector3d centroid =
                    (quad_positions[q[0]] + quad_positions[q[1]] + quad_positions[q[2]] + quad_positions[q[3]]) / 4;
                std::vector<Eigen::Vector3d> samples{centroid};
                for (int j = 0; j < 4; ++j)
                    if (q[j] == m) {
                        samples.push_back((quad_positions[m] + quad_positions[q[(j + 1) % 4]]) / 2);
                        samples.push_back((quad_positions[m] + quad_positions[q[(j + 3) % 4]]) / 2);
                    }
                for (const Eigen::Vector3d& p : samples)
                    if (surface.nearest(p, point, normal))
                        most = std::max(most, (point - p).norm());
            }
            return most;
        };
        // Whether the points of the segment from a to b, an eighth of its length apart, lie within
        // way_share edge lengths of the input surface.
        const auto along_input = [&](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
            Eigen::Vector3d point, normal;
            for (int k = 1; k < 8; ++k) {
                const Eigen::Vector3d p = a + (b - a) * (k / 8.0);
                if (!surface.nearest(p, point, normal) || (point - p).norm() > way_share * edge_length)
                    return false;
            }
            return true;
        };
        // How far the quads stand off the input over their area: the farthest from the surface of a grid
        // of points over each of the two triangles a quad is read as (split at its corners 0 and 2). A
        // move that brings the part's vertices nearer the quads can stretch the quads across the part's
        // sides, so that they cut under the surface farther than the part stood out.
        const auto quad_gap = [&](int f) {
            constexpr int steps = 4;
            const Eigen::Vector4i& q = quads[f];
            double most = 0;
            Eigen::Vector3d point, normal;
            for (int half = 0; half < 2; ++half) {
                const Eigen::Vector3d& a = quad_positions[q[0]];
                const Eigen::Vector3d& b = quad_positions[q[half == 0 ? 1 : 2]];
                const Eigen::Vector3d& c = quad_positions[q[half == 0 ? 2 : 3]];
                for (int u = 0; u <= steps; ++u)
                    for (int w = 0; u + w <= steps; ++w) {
                        const Eigen::Vector3d p = a + (b - a) * (static_cast<double>(u) / steps) +
                                                  (c - a) * (static_cast<double>(w) / steps);
                        if (surface.nearest(p, point, normal))
                            most = std::max(most, (point - p).norm());
                    }
            }
            return most;
        };
        std::vector<double> gap_before(patch_size);
        for (std::size_t k = 0; k < patch_size; ++k)
            gap_before[k] = quad_gap(patch_quads[k]);
        // The farthest the patch's quads stand off the input with corner m where it stands now.
        const auto patch_gap = [&](int m) {
            double most = 0;
            for (std::size_t k = 0; k < patch_size; ++k) {
                const Eigen::Vector4i& q = quads[patch_quads[k]];
                const bool at_m = q[0] == m || q[1] == m || q[2] == m || q[3] == m;
                most = std::max(most, at_m ? quad_gap(patch_quads[k]) : gap_before[k]);
            }
            return most;
        };
        // Whether no quad around corner m, where it stands now, stands farther off the input than the
        // larger of its distance before (gaps_before, in the order of quads_of[m]) and `reach`.
        const auto none_farther_off = [&](int m, const std::vector<double>& gaps_before, double reach) {
            for (std::size_t k = 0; k < quads_of[m].size(); ++k)
                if (quad_gap(quads_of[m][k]) > std::max(gaps_before[k], reach))
                    return false;
            return true;
        };
        // The vertex the part was collapsed into goes out to the tip; where that turns one of its quads
        // against the input (the part leaves the surface past one of its neighbours, sideways), a corner
        // of its quads nearer the part's way may go instead. As the surfaces are compared, a move must not
        // leave the larger of the two distances around the patch higher than before: of the input vertices
        // from the quads, and of the quads from the input. Of the moves that pass, the one that brings the
        // farthest vertex nearest is kept, the collapsed vertex's own on a tie.
        std::vector<int> candidates{i};
        for (int r : ring)
            if (r != i && movable(r))
                candidates.push_back(r);
        int chosen = -1, chosen_destination = tip;
        double chosen_distance = before;
        const double larger_before = std::max(before, patch_gap(-1));
        for (int m : candidates) {
            const Eigen::Vector3d old = quad_positions[m];
            // How the quads around m stand before the move, taken once the first move of m gains.
            bool judged = false;
            double off_before = 0, upright_limit = -1, gap_limit = 0;
            int against_before = 0, surface_before = 0, surface_limit = 0, folded_before = 0;
            std::vector<double> own_gaps_before;
            // A corner other than the collapsed vertex stands for none of the part's vertices, so its quads
            // are also judged by the surface's own normals; so are a bump's, whose top is no thin part.
            const bool by_surface = m != i || bump_pass;
            for (int destination : destinations) {
                // The distances first, as they cost least: a move that brings nothing nearer is not judged
                // further.
                quad_positions[m] = positions.col(destination);
                const double after = farthest(m, chosen_distance, 0, own_points);
                const double elsewhere_after = farthest(m, unbounded, own_points, points.size());
                const bool nearer = after < chosen_distance && std::max(after, patch_gap(m)) <= larger_before &&
                                    elsewhere_after <= elsewhere_before;
                // Whether the move also brings the farthest of every vertex the ring stands for nearer, the
                // set-apart ones among them.
                const bool whole_ring_nearer = std::max(after, elsewhere_after) < std::max(before, elsewhere_before);
                quad_positions[m] = old;
                if (!nearer)
                    continue;
                if (!judged) {
                    judged = true;
                    off_before = std::max(off_input(m), off_input_share * edge_length);
                    gap_limit = std::max(off_input_share * edge_length, patch_gap(-1));
                    against_before = against(m, nearest_member(m));
                    surface_before = by_surface ? quads_against_surface(surface, quad_positions, quads, quads_of[m]) : 0;
                    // Where the surface is smooth, as at a bump's top, no quad around the moved corner may
                    // face against it, nor stand up from it more than bump_lean_cosine allows (or the
                    // steepest did).
                    surface_limit = bump_pass ? 0 : surface_before;
                    upright_limit = bump_pass ? std::min(bump_lean_cosine,
                                                         least_upright(surface, quad_positions, quads, quads_of[m]))
                                              : -1;
                    folded_before = bump_pass ? folded_at(m, quad_positions, quads, quads_of[m]) : 0;
                    if (bump_pass)
                        for (int f : quads_of[m])
                            own_gaps_before.push_back(quad_gap(f));
                }
                // A corner goes part of the way out only along the part: where its way crosses open space
                // (far vertices with no surface between them and the quads), the vertex it would reach is
                // no part the quads follow.
                if (destination != tip && !along_input(old, positions.col(destination)))
                    continue;
                quad_positions[m] = positions.col(destination);
                // A move that turns a quad around the vertex against the input would cover the part from
                // the wrong side. A bump move that counts only by the vertices left once the far ones are set
                // apart must also not bend a quad back at the moved corner or twist one until its sides
                // cross: the untangling afterwards left such a quad facing away (bull and man at 1000, moves
                // gaining a few thousandths of an edge length while a set-apart vertex stayed the farthest).
                // Nor may it leave one of the moved corner's quads standing farther off the input, over its
                // area, than that quad stood before and than the farthest point stood from the patch before
                // the move (elk at 1000: a corner moved 0.02 edge lengths nearer a bump's top, from 0.58,
                // turned two of its quads from 0.39 and 0.53 to 0.61 and 0.63 edge lengths off the input
                // while its farthest quad came in; the smoothing then drew that one in anyway and the two
                // stayed out).
                const bool ok =
                    against(m, destination) <= against_before && off_input(m) <= off_before &&
                    (!by_surface || quads_against_surface(surface, quad_positions, quads, quads_of[m]) <= surface_limit) &&
                    (!bump_pass || (least_upright(surface, quad_positions, quads, quads_of[m]) >= upright_limit &&
                                    (whole_ring_nearer || (folded_at(m, quad_positions, quads, quads_of[m]) <= folded_before &&
                                                           none_farther_off(m, own_gaps_before, before))))) &&
                    (!quads_kept_near || std::all_of(quads_of[m].begin(), quads_of[m].end(),
                                                     [&](int f) { return quad_gap(f) <= gap_limit; }));
                quad_positions[m] = old;
                if (ok) {
                    chosen = m;
                    chosen_destination = destination;
                    chosen_distance = after;
                }
            }
        }
        if (chosen >= 0)
            quad_positions[chosen] = positions.col(chosen_destination);
        return chosen >= 0;
    };
    // A corner moved out to a thin part stretches its quads, and where they stand off the input farthest
    // may lie inside them, away from their centroids and the midpoints of the corner's edges (cow at 2000:
    // a corner beside a horn 2.8 edge lengths out went to its tip and left its quads 1.08 edge lengths out
    // over the head, where those points stood within 0.95). Another group's corner may reach the same part
    // with its quads near the input (one on the horn's other side, taken later). So the thin tips are taken
    // in two rounds. In the first, a move must also keep every point of the moved corner's quads (the grid
    // over their two triangles) within an edge length of the input, or no farther off than any quad of the
    // patch stood before. The second takes the groups the first refused, with those of their vertices
    // still far from every quad vertex, judged by the centroids and midpoints alone (camel at 5000: no
    // corner reaches the tail but one whose quads then stand 1.3 edge lengths off it). The bump call takes
    // one round, judged by the centroids and midpoints.
    int moved = 0;
    std::set<int> refused;
    for (const auto& [i, far] : far_members) {
        if (reach_part(i, far, !bump_pass))
            ++moved;
        else
            refused.insert(i);
    }
    if (bump_pass || refused.empty())
        return moved;
    find_far_members();
    for (const auto& [i, far] : far_members)
        if (refused.count(i) != 0 && reach_part(i, far, false))
            ++moved;
    return moved;
}

namespace {

// The sides of the input's triangles whose two triangles' normals lie more than sharp_feature_degrees
// apart, over a grid of cells of the edge length that lists every side passing through each cell.
class SharpSides
{
public:
    SharpSides(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, double cell)
        : positions_(positions), cell_(cell)
    {
        // Every triangle side as (lower end, upper end, triangle), sorted: the triangles of one side follow
        // each other, in the order of their indices.
        std::vector<std::array<int, 3>> uses;
        uses.reserve(3 * static_cast<std::size_t>(triangles.cols()));
        for (int t = 0; t < static_cast<int>(triangles.cols()); ++t)
            for (int k = 0; k < 3; ++k) {
                const int a = triangles(k, t), b = triangles((k + 1) % 3, t);
                uses.push_back({std::min(a, b), std::max(a, b), t});
            }
        std::sort(uses.begin(), uses.end());
        const auto normal = [&](int t) {
            const Eigen::Vector3d a = positions.col(triangles(0, t)), b = positions.col(triangles(1, t)),
                                  c = positions.col(triangles(2, t));
            return Eigen::Vector3d((b - a).cross(c - a));
        };
        const double limit = std::cos(sharp_feature_degrees * 3.14159265358979323846 / 180);
        for (std::size_t first = 0, last = 0; first < uses.size(); first = last) {
            while (last < uses.size() && uses[last][0] == uses[first][0] && uses[last][1] == uses[first][1])
                ++last;
            if (last - first != 2)
                continue;
            const std::pair<int, int> side(uses[first][0], uses[first][1]);
            const Eigen::Vector3d n0 = normal(uses[first][2]), n1 = normal(uses[first + 1][2]);
            if (!(n0.norm() > 0 && n1.norm() > 0) || n0.normalized().dot(n1.normalized()) >= limit)
                continue;
            const int id = static_cast<int>(sides_.size());
            sides_.push_back(side);
            const Eigen::Vector3d a = positions.col(side.first), b = positions.col(side.second);
            const int steps = 1 + static_cast<int>(std::ceil(2 * (b - a).norm() / cell_));
            for (int k = 0; k <= steps; ++k) {
                std::vector<int>& list = grid_[key(cell_of(a + (b - a) * (static_cast<double>(k) / steps)))];
                if (list.empty() || list.back() != id)
                    list.push_back(id);
            }
        }
    }

    bool empty() const { return sides_.empty(); }

    // The sharp sides passing within reach of p (each once).
    std::vector<int> near(const Eigen::Vector3d& p, double reach) const
    {
        std::vector<int> found;
        const Cell c = cell_of(p);
        const long long r = 1 + static_cast<long long>(std::ceil(reach / cell_));
        // A side is listed in the cells of its points less than half a cell apart, so a point of it within
        // reach of p lies within a quarter cell of a listed cell: the cells farther than reach and half a
        // cell from p hold none that is kept.
        const double far = reach + 0.5 * cell_;
        const auto gap = [&](long long index, int axis) {
            const double low = static_cast<double>(index) * cell_;
            return std::max({0.0, low - p[axis], p[axis] - (low + cell_)});
        };
        for (long long x = c[0] - r; x <= c[0] + r; ++x)
            for (long long y = c[1] - r; y <= c[1] + r; ++y)
                for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                    const double gx = gap(x, 0), gy = gap(y, 1), gz = gap(z, 2);
                    if (gx * gx + gy * gy + gz * gz > far * far)
                        continue;
                    const auto it = grid_.find(key({x, y, z}));
                    if (it != grid_.end())
                        found.insert(found.end(), it->second.begin(), it->second.end());
                }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        std::vector<int> within;
        for (int id : found)
            if ((closest(id, p) - p).norm() <= reach)
                within.push_back(id);
        return within;
    }

    Eigen::Vector3d closest(int id, const Eigen::Vector3d& p) const
    {
        const Eigen::Vector3d a = positions_.col(sides_[id].first), b = positions_.col(sides_[id].second);
        const double length2 = (b - a).squaredNorm();
        const double t = length2 > 0 ? std::clamp((p - a).dot(b - a) / length2, 0.0, 1.0) : 0.0;
        return a + t * (b - a);
    }

    const std::pair<int, int>& ends(int id) const { return sides_[id]; }

private:
    using Cell = std::array<long long, 3>;
    Cell cell_of(const Eigen::Vector3d& p) const
    {
        return {static_cast<long long>(std::floor(p.x() / cell_)), static_cast<long long>(std::floor(p.y() / cell_)),
                static_cast<long long>(std::floor(p.z() / cell_))};
    }
    static long long key(const Cell& c) { return (c[0] * 73856093LL) ^ (c[1] * 19349663LL) ^ (c[2] * 83492791LL); }

    const Eigen::MatrixXd& positions_;
    double cell_;
    std::vector<std::pair<int, int>> sides_;
    std::unordered_map<long long, std::vector<int>> grid_;
};

} // namespace

int snap_to_sharp_features(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                           const std::vector<std::vector<int>>& quad_vertex_sets,
                           std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                           const std::vector<int>& held, double edge_length)
{
    const int n = static_cast<int>(quad_positions.size());
    if (!(edge_length > 0) || quads.empty() || triangles.cols() == 0)
        return 0;
    const SharpSides sharp(triangles, positions, edge_length);
    if (sharp.empty())
        return 0;
    std::vector<std::vector<int>> quads_of(n);
    for (int f = 0; f < static_cast<int>(quads.size()); ++f)
        for (int j = 0; j < 4; ++j)
            if (quads[f][j] >= 0 && quads[f][j] < n)
                quads_of[quads[f][j]].push_back(f);
    const SurfaceQuery surface(triangles, positions, edge_length);
    std::vector<Eigen::Vector3d> input_points;
    for (Eigen::Index i = 0; i < positions.cols(); ++i)
        input_points.emplace_back(positions.col(i));
    const NearbyVertices input_vertices(input_points, std::vector<char>(input_points.size(), 1), edge_length);
    const double reach = snap_reach_share * edge_length;
    const double spacing = 0.1 * edge_length;
    int moved = 0;
    for (int v = 0; v < n; ++v) {
        if (quads_of[v].empty() || (v < static_cast<int>(held.size()) && held[v] != 0))
            continue;
        const std::vector<int> close = sharp.near(quad_positions[v], reach);
        if (close.empty() || !sharp.near(quad_positions[v], 1e-3 * edge_length).empty())
            continue;
        // The quads around the vertex and around its neighbours, and the points of the sharp sides within
        // an edge length of it: the error of a place is the farthest of those points from those quads, or
        // of the quads' centroids and edge midpoints around the vertex from the input surface.
        std::set<int> ring, patch;
        ring_and_patch(v, quads_of, quads, ring, patch);
        std::vector<Eigen::Vector3d> samples;
        // The points of side id a tenth of an edge length apart that `keep` takes, to the samples.
        const auto sample_side = [&](int id, const auto& keep) {
            const Eigen::Vector3d a = positions.col(sharp.ends(id).first), b = positions.col(sharp.ends(id).second);
            const int steps = std::max(1, static_cast<int>(std::ceil((b - a).norm() / spacing)));
            for (int k = 0; k <= steps; ++k) {
                const Eigen::Vector3d p = a + (b - a) * (static_cast<double>(k) / steps);
                if (keep(p))
                    samples.push_back(p);
            }
        };
        for (int id : sharp.near(quad_positions[v], edge_length))
            sample_side(id, [&](const Eigen::Vector3d& p) { return (p - quad_positions[v]).norm() <= edge_length; });
        // Where the quads already pass within snap_gain_share edge lengths of every such point, a move
        // gains too little to be weighed.
        {
            double most = 0;
            for (const Eigen::Vector3d& p : samples) {
                double nearest = std::numeric_limits<double>::infinity();
                for (int f : patch) {
                    const Eigen::Vector4i& q = quads[f];
                    nearest = nearer_to_quad(nearest, p, quad_positions[q[0]], quad_positions[q[1]], quad_positions[q[2]],
                                             quad_positions[q[3]]);
                }
                most = std::max(most, nearest);
            }
            if (most < snap_gain_share * edge_length)
                continue;
        }
        // The move shifts the vertex's quads, which reach out to its neighbours: the points of the sharp
        // sides and the input vertices within an edge length of any corner of those quads are weighed too
        // (a corner of the input an edge length and a half from the vertex, which its quads covered, was
        // left out otherwise). And the input vertices the vertex and its neighbours stand for (a thin
        // part's tip among them), and the input surface under the vertex's quads: the nearest points to a
        // grid over each.
        {
            const auto near_ring = [&](const Eigen::Vector3d& p) {
                for (int r : ring)
                    if ((p - quad_positions[r]).norm() <= edge_length)
                        return true;
                return false;
            };
            std::set<int> sides;
            for (int r : ring)
                for (int id : sharp.near(quad_positions[r], edge_length))
                    sides.insert(id);
            for (int id : sides)
                sample_side(id, [&](const Eigen::Vector3d& p) {
                    return (p - quad_positions[v]).norm() > edge_length && near_ring(p);
                });
            std::vector<int> inputs;
            for (int r : ring)
                input_vertices.append_within(quad_positions[r], edge_length, inputs);
            for (int r : ring)
                if (r < static_cast<int>(quad_vertex_sets.size()))
                    for (int i : quad_vertex_sets[r])
                        if (i >= 0 && i < positions.cols())
                            inputs.push_back(i);
            std::sort(inputs.begin(), inputs.end());
            inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
            for (int i : inputs)
                samples.push_back(positions.col(i));
        }
        {
            Eigen::Vector3d point, normal;
            for (int f : quads_of[v]) {
                const Eigen::Vector4i& q = quads[f];
                for (int a = 0; a <= 2; ++a)
                    for (int b = 0; b <= 2; ++b) {
                        const double u = a / 2.0, w = b / 2.0;
                        const Eigen::Vector3d p =
                            (1 - u) * (1 - w) * quad_positions[q[0]] + u * (1 - w) * quad_positions[q[1]] +
                            u * w * quad_positions[q[2]] + (1 - u) * w * quad_positions[q[3]];
                        if (surface.nearest(p, point, normal))
                            samples.push_back(point);
                    }
            }
        }
        // The quads of the patch away from the vertex do not move: each point's distance to them is taken
        // once.
        for (int f : quads_of[v])
            patch.erase(f);
        std::vector<double> fixed(samples.size(), std::numeric_limits<double>::infinity());
        for (std::size_t k = 0; k < samples.size(); ++k)
            for (int f : patch) {
                const Eigen::Vector4i& q = quads[f];
                fixed[k] = nearer_to_quad(fixed[k], samples[k], quad_positions[q[0]], quad_positions[q[1]],
                                          quad_positions[q[2]], quad_positions[q[3]]);
            }
        // Each point's distance goes to `distances`.
        std::vector<double> distances(samples.size());
        // The farthest of the points from the quads; the farthest of the quads' centroids and edge midpoints
        // from the surface; and the larger of the two.
        const auto points_error = [&]() {
            double most = 0;
            for (std::size_t k = 0; k < samples.size(); ++k) {
                double nearest = fixed[k];
                for (int f : quads_of[v]) {
                    const Eigen::Vector4i& q = quads[f];
                    nearest = nearer_to_quad(nearest, samples[k], quad_positions[q[0]], quad_positions[q[1]],
                                             quad_positions[q[2]], quad_positions[q[3]]);
                }
                distances[k] = nearest;
                most = std::max(most, nearest);
            }
            return most;
        };
        const auto surface_error = [&]() {
            double most = 0;
            Eigen::Vector3d point, normal;
            for (int f : quads_of[v]) {
                const Eigen::Vector4i& q = quads[f];
                std::vector<Eigen::Vector3d> points{
                    (quad_positions[q[0]] + quad_positions[q[1]] + quad_positions[q[2]] + quad_positions[q[3]]) / 4};
                for (int j = 0; j < 4; ++j)
                    points.push_back((quad_positions[q[j]] + quad_positions[q[(j + 1) % 4]]) / 2);
                for (const Eigen::Vector3d& p : points)
                    if (surface.nearest(p, point, normal))
                        most = std::max(most, (point - p).norm());
            }
            return most;
        };
        const auto error = [&]() { return std::max(points_error(), surface_error()); };
        const auto against = [&]() { return quads_against_surface(surface, quad_positions, quads, quads_of[v]); };
        // Places to try: the nearest corner of sharp sides within reach, and the nearest points of sharp
        // sides.
        std::vector<Eigen::Vector3d> places;
        {
            std::vector<std::pair<double, Eigen::Vector3d>> on_sides;
            std::map<int, int> ends;
            for (int id : close) {
                const Eigen::Vector3d p = sharp.closest(id, quad_positions[v]);
                on_sides.emplace_back((p - quad_positions[v]).norm(), p);
                ++ends[sharp.ends(id).first];
                ++ends[sharp.ends(id).second];
            }
            double corner_best = std::numeric_limits<double>::infinity();
            int corner = -1;
            for (const auto& [e, count] : ends) {
                const double d = (positions.col(e) - quad_positions[v]).norm();
                if (count >= 3 && d <= reach && d < corner_best) {
                    corner_best = d;
                    corner = e;
                }
            }
            if (corner >= 0)
                places.push_back(positions.col(corner));
            // The nearest point of the nearest side, and of the next sides whose nearest points lie half an
            // edge length or more from the places already listed (another feature line than the nearest
            // one, such as the far edge of a groove), up to snap_side_places.
            std::stable_sort(on_sides.begin(), on_sides.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            int listed = 0;
            for (const auto& [d, p] : on_sides) {
                if (listed == snap_side_places)
                    break;
                bool apart = true;
                for (const Eigen::Vector3d& q : places)
                    apart = apart && (q - p).norm() >= 0.5 * edge_length;
                if (apart || listed == 0) {
                    places.push_back(p);
                    ++listed;
                }
            }
        }
        // How far the quads around the vertex stand up from the surface: the least cosine between a
        // quad's normal and the surface's normal nearest to its centroid.
        const auto lean = [&]() {
            double least = 1;
            Eigen::Vector3d point, normal;
            for (int f : quads_of[v]) {
                const Eigen::Vector4i& q = quads[f];
                const Eigen::Vector3d centroid =
                    (quad_positions[q[0]] + quad_positions[q[1]] + quad_positions[q[2]] + quad_positions[q[3]]) / 4;
                const Eigen::Vector3d face = newell_normal(quad_positions, q);
                if (surface.nearest(centroid, point, normal) && face.norm() > 0)
                    least = std::min(least, face.normalized().dot(normal));
            }
            return least;
        };
        // A place on another corner of the vertex's quads, or nearer to one than a quarter of an edge
        // length, would collapse a side.
        const auto crowded = [&](const Eigen::Vector3d& place) {
            for (int r : ring)
                if (r != v && (quad_positions[r] - place).norm() < 0.25 * edge_length)
                    return true;
            return false;
        };
        const double before = error();
        const std::vector<double> distances_before = distances;
        // How far the points stand beyond snap_gain_share edge lengths from the quads, summed.
        const auto excess = [&]() {
            double sum = 0;
            for (double d : distances)
                sum += std::max(0.0, d - snap_gain_share * edge_length);
            return sum;
        };
        const double excess_before = excess();
        // A lower farthest distance alone would let a move carry the quads off a point up to the farthest
        // one elsewhere (a corner of the input nearly an edge length from them); no point may end farther
        // from the quads than before, unless within snap_gain_share edge lengths of them.
        const auto spreads = [&]() {
            for (std::size_t k = 0; k < samples.size(); ++k)
                if (distances[k] > std::max(distances_before[k], snap_gain_share * edge_length))
                    return true;
            return false;
        };
        const int against_before = against();
        const double lean_floor = std::min(lean(), snap_lean_cosine);
        const Eigen::Vector3d old = quad_positions[v];
        // A place gains when it lowers the farthest distance, or keeps it and brings the points beyond
        // snap_gain_share edge lengths nearer by a twentieth of an edge length in sum (a point of the
        // feature the vertex reaches while a farther point elsewhere stays where it is); the place with
        // the lower farthest distance is taken, then the one with the lower sum.
        const double tie = 1e-6 * edge_length;
        Eigen::Vector3d chosen = old;
        double chosen_error = before, chosen_excess = excess_before - 0.05 * edge_length;
        for (const Eigen::Vector3d& place : places) {
            if ((place - old).norm() < tie || crowded(place))
                continue;
            quad_positions[v] = place;
            // The points first (the surface's queries cost more): a place that spreads, or that would not
            // gain even if its quads lay on the surface, is passed over.
            const double points_after = points_error();
            const double after_excess = excess();
            if (spreads() || points_after > chosen_error + tie ||
                (points_after >= chosen_error - tie && after_excess >= chosen_excess))
                continue;
            const double after = std::max(points_after, surface_error());
            const bool better =
                after < chosen_error - tie || (after <= chosen_error + tie && after_excess < chosen_excess);
            if (better && against() <= against_before && lean() >= lean_floor) {
                chosen = place;
                chosen_error = after;
                chosen_excess = after_excess;
            }
        }
        quad_positions[v] = chosen;
        if (chosen != old)
            ++moved;
    }
    return moved;
}

} // namespace velcore
