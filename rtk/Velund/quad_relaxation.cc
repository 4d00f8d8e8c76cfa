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

// Whether some used quad vertex lies within `limit` of p, over a grid of cells of the edge length.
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
        const Cell c = cell_of(p);
        const long long r = static_cast<long long>(std::ceil(limit / cell_));
        for (long long x = c[0] - r; x <= c[0] + r; ++x)
            for (long long y = c[1] - r; y <= c[1] + r; ++y)
                for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                    const auto it = grid_.find(key({x, y, z}));
                    if (it == grid_.end())
                        continue;
                    for (int i : it->second)
                        if ((points_[i] - p).norm() < limit)
                            return true;
                }
        return false;
    }

private:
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

// How far from the input the quads around a vertex moved to a tip may stand, in edge lengths (or as far as
// before the move).
constexpr double off_input_share = 1.0;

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

    // The input vertices far from every quad vertex, by the quad vertex that stands for them.
    const NearbyVertices nearby(quad_positions, used, edge_length);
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
    std::map<int, std::vector<int>> far_members;
    for (int v = 0; v < inputs; ++v) {
        if (nearby.any_within(positions.col(v), limit))
            continue;
        const int i = owner[v] >= 0 ? owner[v] : nearest_used(v);
        if (i >= 0 && movable(i))
            far_members[i].push_back(v);
    }

    if (far_members.empty())
        return 0;
    const SurfaceQuery surface(triangles, positions, edge_length);
    int moved = 0;
    for (const auto& [i, far] : far_members) {
        // The quads around the vertex and its neighbours, and the input vertices they stand for.
        std::set<int> ring{i};
        for (int f : quads_of[i])
            for (int j = 0; j < 4; ++j)
                ring.insert(quads[f][j]);
        std::set<int> patch;
        for (int r : ring)
            patch.insert(quads_of[r].begin(), quads_of[r].end());
        std::vector<int> points = far;
        for (int r : ring)
            for (int v : quad_vertex_sets[r])
                if (v >= 0 && v < inputs)
                    points.push_back(v);
        const auto distance = [&](int v) {
            double nearest = std::numeric_limits<double>::infinity();
            for (int f : patch) {
                const Eigen::Vector4i& q = quads[f];
                nearest = std::min(nearest, distance_to_quad(positions.col(v), quad_positions[q[0]], quad_positions[q[1]],
                                                             quad_positions[q[2]], quad_positions[q[3]]));
            }
            return nearest;
        };
        int tip = far.front();
        double tip_distance = -1;
        for (int v : far) {
            const double d = distance(v);
            if (d > tip_distance) {
                tip_distance = d;
                tip = v;
            }
        }
        if (tip_distance < gap)
            continue;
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
        // The farthest point from the patch with corner m (-1: none) where it stands now; once a point lies
        // `bound` or farther, that distance is returned.
        const auto farthest = [&](int m, double bound) {
            std::vector<char> at_m(patch_size, 0);
            for (std::size_t k = 0; k < patch_size; ++k)
                for (int j = 0; j < 4; ++j)
                    at_m[k] = at_m[k] || quads[patch_quads[k]][j] == m;
            double most = 0;
            for (std::size_t p = 0; p < points.size(); ++p) {
                double nearest = std::numeric_limits<double>::infinity();
                for (std::size_t k = 0; k < patch_size; ++k) {
                    if (!at_m[k]) {
                        nearest = std::min(nearest, apart[p * patch_size + k]);
                        continue;
                    }
                    const Eigen::Vector4i& q = quads[patch_quads[k]];
                    nearest = std::min(nearest, distance_to_quad(positions.col(points[p]), quad_positions[q[0]],
                                                                 quad_positions[q[1]], quad_positions[q[2]], quad_positions[q[3]]));
                }
                most = std::max(most, nearest);
                if (most >= bound)
                    break;
            }
            return most;
        };
        const double before = farthest(-1, std::numeric_limits<double>::infinity());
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
        // The vertex the part was collapsed into goes out to the tip; where that turns one of its quads
        // against the input (the part leaves the surface past one of its neighbours, sideways), a corner
        // of its quads nearer the part's way may go instead. Of the moves that pass, the one that brings
        // the farthest vertex nearest is kept, the collapsed vertex's own on a tie.
        std::vector<int> candidates{i};
        for (int r : ring)
            if (r != i && movable(r))
                candidates.push_back(r);
        int chosen = -1;
        double chosen_distance = before;
        for (int m : candidates) {
            const Eigen::Vector3d old = quad_positions[m];
            // The distances first, as they cost least: a move that brings nothing nearer is not judged further.
            quad_positions[m] = positions.col(tip);
            const double after = farthest(m, chosen_distance);
            quad_positions[m] = old;
            if (!(after < chosen_distance))
                continue;
            const double off_before = std::max(off_input(m), off_input_share * edge_length);
            const int against_before = against(m, nearest_member(m));
            // A corner other than the collapsed vertex stands for none of the part's vertices, so its quads
            // are also judged by the surface's own normals; so are a bump's, whose top is no thin part.
            const bool by_surface = m != i || bump_pass;
            const int surface_before = by_surface ? quads_against_surface(surface, quad_positions, quads, quads_of[m]) : 0;
            // Where the surface is smooth, as at a bump's top, no quad around the moved corner may face
            // against it, nor stand up from it more than bump_lean_cosine allows (or the steepest did).
            const int surface_limit = bump_pass ? 0 : surface_before;
            const double upright_limit =
                bump_pass ? std::min(bump_lean_cosine, least_upright(surface, quad_positions, quads, quads_of[m])) : -1;
            quad_positions[m] = positions.col(tip);
            // A move that turns a quad around the vertex against the input would cover the tip from the
            // wrong side.
            const bool ok =
                against(m, tip) <= against_before && off_input(m) <= off_before &&
                (!by_surface || quads_against_surface(surface, quad_positions, quads, quads_of[m]) <= surface_limit) &&
                (!bump_pass || least_upright(surface, quad_positions, quads, quads_of[m]) >= upright_limit);
            quad_positions[m] = old;
            if (ok) {
                chosen = m;
                chosen_distance = after;
            }
        }
        if (chosen >= 0) {
            quad_positions[chosen] = positions.col(tip);
            ++moved;
        }
    }
    return moved;
}

} // namespace velcore
