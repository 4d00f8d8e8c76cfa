#include "Velund/quad_layout.hh"

#include "Velund/connectivity.hh"
#include "Velund/edge_diff_subdivision.hh"
#include "Velund/field_math.hh"
#include "Velund/flip_removal.hh"
#include "Velund/optimizer.hh"
#include "Velund/position_solves.hh"
#include "Velund/quad_extraction.hh"
#include "Velund/quad_relaxation.hh"
#include "Velund/quad_untangle.hh"
#include "Velund/short_loops.hh"
#include "Velund/triangle_holes.hh"
#include "Velund/valence_repair.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace velcore {

namespace {

EdgeDiffMesh subdivision_view(Solver& s)
{
    Hierarchy& h = s.hierarchy;
    return {h.triangles,
            h.positions[0],
            h.normals[0],
            h.orientation_field[0],
            h.position_field[0],
            h.scale_field[0],
            s.vertex_halfedge,
            h.opposite_half_edge,
            s.boundary,
            s.non_manifold,
            s.edge_diff,
            s.edge_vertices,
            s.face_edge_rotations,
            s.face_edge_ids,
            s.sharp_halfedges};
}

int edge_of_halfedge(const Solver& s, int h) { return s.face_edge_ids[h / 3][h % 3]; }

// Normals below which the two ends of an edge face apart: more than 120 degrees.
constexpr double opposite_normals = -0.5;

// Ends of the half-edges whose sharp flag passes the test.
template <typename Test>
std::set<int> sharp_vertices(const Solver& s, Test test)
{
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    std::set<int> result;
    for (int h = 0; h < static_cast<int>(s.sharp_halfedges.size()) && h < 3 * F.cols(); ++h)
        if (test(s.sharp_halfedges[h])) {
            result.insert(F(h % 3, h / 3));
            result.insert(F((h + 1) % 3, h / 3));
        }
    return result;
}

// Every component may change, except the zero components of sharp edges (with, when given, both ends
// in vertices).
void set_allow_change(Solver& s, const std::set<int>* vertices)
{
    s.allow_change.assign(2 * s.edge_diff.size(), 1);
    for (int h = 0; h < static_cast<int>(s.sharp_halfedges.size()); ++h) {
        if (s.sharp_halfedges[h] == 0)
            continue;
        const int e = edge_of_halfedge(s, h);
        if (vertices && (!vertices->count(s.edge_vertices[e].x()) || !vertices->count(s.edge_vertices[e].y())))
            continue;
        for (int k = 0; k < 2; ++k)
            if (s.edge_diff[e][k] == 0)
                s.allow_change[2 * e + k] = 0;
    }
}

// A sharp edge keeps only the difference component along the frame axis its position difference
// follows more.
void align_sharp_edges(Solver& s)
{
    const Eigen::MatrixXd& O = s.hierarchy.position_field[0];
    const Eigen::MatrixXd& Q = s.hierarchy.orientation_field[0];
    const Eigen::MatrixXd& N = s.hierarchy.normals[0];
    for (int h = 0; h < static_cast<int>(s.sharp_halfedges.size()); ++h) {
        if (s.sharp_halfedges[h] == 0)
            continue;
        const int e = edge_of_halfedge(s, h);
        Vector2i& diff = s.edge_diff[e];
        if (diff.x() == 0 || diff.y() == 0)
            continue;
        const int x = s.edge_vertices[e].x(), y = s.edge_vertices[e].y();
        const Vector3d d = O.col(y) - O.col(x);
        const Vector3d q = Q.col(x), n = N.col(x);
        if (std::abs(q.dot(d)) > n.cross(q).dot(d))
            diff.y() = 0;
        else
            diff.x() = 0;
    }
}

using QuadConstraints = std::map<int, std::pair<Vector3d, Vector3d>>;

// Quad vertices holding a sharp input vertex are kept by the relaxation and held on their curve.
void quad_sharp_constraints(Solver& s, const CurveMap& curves, std::vector<int>& flags, QuadConstraints& constraints)
{
    const Eigen::MatrixXd& O = s.hierarchy.position_field[0];
    flags.assign(s.quad_positions.size(), 0);
    for (int i = 0; i < static_cast<int>(s.quad_vertex_sets.size()); ++i)
        for (int p : s.quad_vertex_sets[i]) {
            const auto curve = curves.find(p);
            if (curve == curves.end())
                continue;
            flags[i] = 1;
            const auto held = constraints.find(i);
            if (held != constraints.end() && held->second.second.isZero(0.0))
                continue;
            s.quad_positions[i] = O.col(p);
            constraints[i] = {s.quad_positions[i], curve->second.second};
        }
}

// Target vectors of the quad half-edges from the unit integer edges of the input mesh they cover.
void quad_edge_targets(const Solver& s, int with_scale, const std::map<std::pair<int, int>, int>& halfedge_map,
                       std::vector<Vector3d>& targets, std::vector<int>& counts)
{
    const Hierarchy& hy = s.hierarchy;
    const Eigen::MatrixXi& F = hy.triangles;
    const Eigen::MatrixXd& Q = hy.orientation_field[0];
    const Eigen::MatrixXd& N = hy.normals[0];
    const Eigen::MatrixXd& S = hy.scale_field[0];
    const double scale = hy.target_edge_length;

    std::vector<std::vector<int>> quad_vertices_of(hy.positions[0].cols());
    for (int i = 0; i < static_cast<int>(s.quad_vertex_sets.size()); ++i)
        for (int v : s.quad_vertex_sets[i])
            quad_vertices_of[v].push_back(i);
    targets.assign(4 * s.quad_faces.size(), Vector3d::Zero());
    counts.assign(4 * s.quad_faces.size(), 0);

    for (int t = 0; t < F.cols(); ++t)
        for (int l = 0; l < 3; ++l) {
            const int i1 = F(l, t), i2 = F((l + 1) % 3, t);
            const int e = s.face_edge_ids[t][l];
            const Vector2i& diff = s.edge_diff[e];
            if (i1 != s.edge_vertices[e].x() || diff.cwiseAbs().sum() != 1 || quad_vertices_of[i1].size() != 1 ||
                quad_vertices_of[i2].size() != 1)
                continue;
            const int c1 = quad_vertices_of[i1][0], c2 = quad_vertices_of[i2][0];
            const auto forward = halfedge_map.find({c1, c2});
            if (forward == halfedge_map.end())
                continue;
            const auto [a, b] = orientation_match_index(Q.col(i1), N.col(i1), Q.col(i2), N.col(i2));
            const int r = (b - a + 4) % 4;
            const Vector3d q1 = Q.col(i1), n1 = N.col(i1), q2 = Q.col(i2), n2 = N.col(i2);
            const Vector3d qx = 0.5 * (q1 + rotate_quarter_turns(q2, n2, r));
            const Vector3d qy = 0.5 * (n1.cross(q1) + rotate_quarter_turns(n2.cross(q2), n2, r));
            double sx = 1.0, sy = 1.0;
            if (with_scale) {
                const int swap = r % 2;
                sx = 0.5 * (S(0, i1) + S(swap, i2));
                sy = 0.5 * (S(1, i1) + S(1 - swap, i2));
            }
            const Vector3d offset = qx * (scale * sx * diff.x()) + qy * (scale * sy * diff.y());
            targets[forward->second] += offset;
            counts[forward->second] += 1;
            const auto backward = halfedge_map.find({c2, c1});
            if (backward != halfedge_map.end()) {
                targets[backward->second] -= offset;
                counts[backward->second] += 1;
            }
        }

    for (int t = 0; t < F.cols(); ++t) {
        const Vector2i d0 = rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[t][0]], s.face_edge_rotations[t][0]);
        const Vector2i d1 = rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[t][1]], s.face_edge_rotations[t][1]);
        if (static_cast<long long>(d0.x()) * d1.y() - static_cast<long long>(d0.y()) * d1.x() >= 0)
            continue;
        for (int k = 0; k < 3; ++k)
            for (int c : quad_vertices_of[F(k, t)])
                for (int c2 : quad_vertices_of[F((k + 1) % 3, t)]) {
                    const auto it = halfedge_map.find({c, c2});
                    if (it != halfedge_map.end()) {
                        targets[it->second] = Vector3d::Zero();
                        counts[it->second] = 0;
                    }
                }
    }
    for (std::size_t h = 0; h < targets.size(); ++h)
        if (counts[h] != 0) {
            targets[h] /= counts[h];
            counts[h] = 1;
        }
}

} // namespace

double lattice_area(const Solver& s)
{
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    long long twice = 0;
    for (int t = 0; t < F.cols(); ++t) {
        const Vector2i d0 = rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[t][0]], s.face_edge_rotations[t][0]);
        const Vector2i d1 = rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[t][1]], s.face_edge_rotations[t][1]);
        twice += static_cast<long long>(d0.x()) * d1.y() - static_cast<long long>(d0.y()) * d1.x();
    }
    return static_cast<double>(twice) / 2.0;
}

namespace {

// The integer stages on the current position field: edge graph, sharp-edge alignment, change mask,
// balancing and flow. Returns the lattice area they leave; `before_flow`, when given, receives the
// lattice area of the balanced differences before the flow.
double solve_integer_layout(Solver& s, double* before_flow = nullptr)
{
    s.build_edge_graph();
    clear_differences_between_opposite_crease_normals(s);
    align_sharp_edges(s);
    const std::set<int> sharp_any = sharp_vertices(s, [](int flag) { return flag != 0; });
    set_allow_change(s, &sharp_any);
    s.build_integer_constraints();
    if (before_flow != nullptr)
        *before_flow = lattice_area(s);
    s.solve_integer_flow();
    return lattice_area(s);
}

// The largest relative miss of the lattice area at which the first solve may still be preferred to a
// solve nearer the target for its shape.
constexpr double first_solve_tolerance = 0.10;

// Calls op(levels of a, levels of b, first level) for every per-level array of the two hierarchies, with
// the first of the coarser levels (0 for the arrays that link a level to the next one).
template <typename Op>
void for_each_level_array(Hierarchy& a, Hierarchy& b, const Op& op)
{
    op(a.neighbours, b.neighbours, 1);
    op(a.positions, b.positions, 1);
    op(a.normals, b.normals, 1);
    op(a.areas, b.areas, 1);
    op(a.colour_classes, b.colour_classes, 1);
    op(a.orientation_field, b.orientation_field, 1);
    op(a.position_field, b.position_field, 1);
    op(a.parent, b.parent, 0);
    op(a.children, b.children, 0);
    op(a.scale_field, b.scale_field, 1);
    op(a.scale_gradient, b.scale_gradient, 1);
    op(a.direction_constraints, b.direction_constraints, 1);
    op(a.position_constraints, b.position_constraints, 1);
    op(a.direction_weights, b.direction_weights, 1);
    op(a.position_weights, b.position_weights, 1);
}

// A copy of the solver for the steps after the integer layout, which read only the finest vertex level of
// the hierarchy: the coarser levels, which only the field solves use, are left out of the copy (on a mesh
// of a million triangles they hold a few hundred megabytes).
Solver copy_for_layout(Solver& s)
{
    Hierarchy coarse;
    for_each_level_array(s.hierarchy, coarse, [](auto& levels, auto& into, std::size_t keep) {
        into.clear();
        for (std::size_t l = keep; l < levels.size(); ++l)
            into.push_back(std::move(levels[l]));
        levels.resize(std::min(levels.size(), keep));
    });
    Solver copy = s;
    for_each_level_array(s.hierarchy, coarse, [](auto& levels, auto& from, std::size_t) {
        for (auto& level : from)
            levels.push_back(std::move(level));
        from.clear();
    });
    return copy;
}

// Clears what solve_integer_layout builds again from the position field (the edge graph, its levels and
// variables), so that a kept copy of the solver before its extraction holds only the fields.
void clear_integer_layout(Solver& s)
{
    const auto clear = [](auto&... arrays) { (std::decay_t<decltype(arrays)>().swap(arrays), ...); };
    clear(s.edge_diff, s.edge_vertices, s.face_edge_ids, s.face_edge_rotations, s.edge_variables, s.allow_change);
    Hierarchy& h = s.hierarchy;
    clear(h.face_edges, h.face_edge_rotations, h.edge_faces, h.edge_differences, h.edge_change_mask,
          h.singular_faces, h.coarse_edge_of, h.coarse_edge_rotation, h.coarse_face_of);
}

// Moves the coarser levels of `from`'s hierarchy into `into` (a copy_for_layout of a solver). The
// extraction changes level 0 only, so a solver after its extraction still holds the coarser levels of
// the state it was copied from before.
void move_coarse_levels(Solver& into, Solver& from)
{
    for_each_level_array(into.hierarchy, from.hierarchy, [](auto& to, auto& levels, std::size_t keep) {
        to.resize(std::min(to.size(), keep));
        for (std::size_t l = keep; l < levels.size(); ++l)
            to.push_back(std::move(levels[l]));
        levels.resize(std::min(levels.size(), keep));
    });
}

// The number of quads the solver's scale asks for: its surface area over the squared scale (0 when there is
// no face target).
double face_goal(const Solver& s)
{
    const double goal = s.scale > 0 ? s.surface_area / (s.scale * s.scale) : 0.0;
    return goal >= 1 && std::isfinite(goal) ? goal : 0.0;
}

// The orientation field smoothed again with the crosses compared in one tangent plane, the scale field (when
// adaptive, as it follows the orientation field) and the position field solved on it, and its integer
// layout. The new fields are kept when their flow keeps a larger share of the lattice area than the one
// the first solve left (`before_flow` and `area`, updated then); otherwise the first fields are put back
// and their layout solved again. Returns the lattice area of the kept layout.
double solve_on_field_compared_in_tangent_planes(Solver& s, double& before_flow, double area)
{
    Hierarchy& h = s.hierarchy;
    const std::vector<Eigen::MatrixXd> orientation = h.orientation_field, positions = h.position_field,
                                       scales = h.scale_field, slopes = h.scale_gradient;
    const std::map<int, int> singularities = s.singularities;
    relax_orientation_field(h, CrossComparison::in_tangent_plane);
    s.find_orientation_singularities();
    if (h.adaptive_scale != 0) {
        // The slopes are summed into level 0's gradient.
        h.scale_gradient[0].setZero();
        s.estimate_scale_slopes();
        optimize_scale_field(h, s.vertex_density, 1);
    }
    optimize_position_field(h, 1);
    s.find_position_singularities();
    double turned_before = 0;
    const double turned = solve_integer_layout(s, &turned_before);
    if (lattice_share_kept(turned_before, turned) > lattice_share_kept(before_flow, area)) {
        before_flow = turned_before;
        return turned;
    }
    h.orientation_field = orientation;
    h.position_field = positions;
    h.scale_field = scales;
    h.scale_gradient = slopes;
    s.singularities = singularities;
    s.find_position_singularities();
    return solve_integer_layout(s, &before_flow);
}

// When the first solve's lattice misses the face target by more than the search's first tolerance, the
// position field is solved again with the lengths LatticeLengthSearch gives, and the layout keeps the solve
// nearest to the target (a rigid move of the mesh changed the count by up to a quarter with one solve).
// When the kept solve is not the first one and the first one missed the target by at most
// first_solve_tolerance, `first` receives the solver as the first solve left it. Returns whether the kept
// solve's lattice came within the search's tolerance of the target.
bool solve_integer_layout_near_target(Solver& s, std::optional<Solver>& first)
{
    Hierarchy& h = s.hierarchy;
    double before_flow = 0;
    double area = solve_integer_layout(s, &before_flow);
    if (lattice_share_kept(before_flow, area) < turned_field_lattice_share)
        area = solve_on_field_compared_in_tangent_planes(s, before_flow, area);
    const double goal = face_goal(s);
    if (goal == 0 || flow_sheared_the_lattice(before_flow, area))
        return false;
    LatticeLengthSearch search(goal);
    search.record(h.target_edge_length, area);
    if (!search.done() && search.best_miss() <= first_solve_tolerance)
        first.emplace(copy_for_layout(s));
    std::vector<Eigen::MatrixXd> best_field;
    while (!search.done()) {
        if (search.best() == search.solves() - 1)
            best_field = h.position_field;
        h.target_edge_length = search.next_length();
        optimize_position_field(h, 1);
        s.find_position_singularities();
        search.record(h.target_edge_length, solve_integer_layout(s));
    }
    if (search.best() == 0)
        first.reset();
    if (search.best() == search.solves() - 1)
        return search.reached();
    h.position_field = std::move(best_field);
    h.target_edge_length = search.best_length();
    s.find_position_singularities();
    solve_integer_layout(s);
    return search.reached();
}

// Connected piece of every vertex over the triangles (the root of its set).
std::vector<int> input_pieces(const Eigen::MatrixXi& triangles, int vertices)
{
    DisjointSets sets(vertices);
    for (int t = 0; t < triangles.cols(); ++t)
        for (int k = 1; k < 3; ++k)
            sets.merge(triangles(0, t), triangles(k, t));
    std::vector<int> piece(vertices);
    for (int v = 0; v < vertices; ++v)
        piece[v] = sets.find(v);
    return piece;
}

} // namespace

double lattice_share_kept(double before_flow, double after_flow)
{
    return before_flow > 0 ? after_flow / before_flow : 0.0;
}

bool flow_sheared_the_lattice(double before_flow, double after_flow)
{
    return before_flow > 0 && after_flow < sheared_lattice_share * before_flow;
}

void LatticeLengthSearch::record(double length, double area, bool eligible)
{
    const double m = miss(area);
    if (eligible && (best_ < 0 || m < best_miss_)) {
        best_ = solves_;
        best_miss_ = m;
        best_length_ = length;
    }
    constant_sum_ += std::max(area, 1.0) * length * length;
    last_length_ = length;
    ++solves_;
}

bool LatticeLengthSearch::done() const
{
    if (solves_ == 0)
        return false;
    if (solves_ > rules_.retries)
        return true;
    if (best_ < 0)
        return false;
    return best_miss_ <= (solves_ == 1 ? rules_.first_tolerance : rules_.retry_tolerance);
}

bool LatticeLengthSearch::reached() const
{
    return best_ >= 0 && best_miss_ <= (solves_ == 1 ? rules_.first_tolerance : rules_.retry_tolerance);
}

double LatticeLengthSearch::next_length() const
{
    const double wanted = std::sqrt(constant_sum_ / solves_ / goal_);
    return std::clamp(wanted, last_length_ / rules_.largest_length_step, last_length_ * rules_.largest_length_step);
}

void clear_differences_between_opposite_crease_normals(Solver& s)
{
    if (s.preserve_sharp == 0)
        return;
    const std::set<int> crease = sharp_vertices(s, [](int flag) { return flag != 0; });
    const Eigen::MatrixXd& N = s.hierarchy.normals[0];
    std::vector<char> sharp_edge(s.edge_diff.size(), 0);
    for (int h = 0; h < static_cast<int>(s.sharp_halfedges.size()); ++h)
        if (s.sharp_halfedges[h] != 0)
            sharp_edge[edge_of_halfedge(s, h)] = 1;
    for (std::size_t e = 0; e < s.edge_diff.size(); ++e) {
        const int x = s.edge_vertices[e].x(), y = s.edge_vertices[e].y();
        if (!sharp_edge[e] && crease.count(x) && crease.count(y) && N.col(x).dot(N.col(y)) < opposite_normals)
            s.edge_diff[e] = Vector2i::Zero();
    }
}

namespace {

int triangles_euler_characteristic(const Eigen::MatrixXi& triangles)
{
    const int n = static_cast<int>(triangles.cols());
    if (n == 0)
        return 0;
    // Vertices marked over the index range, edges as sorted packed pairs: the hierarchy's finest level
    // can hold a million triangles, and this runs for every layout that is judged.
    const int lowest = triangles.minCoeff();
    std::vector<char> seen(static_cast<std::size_t>(triangles.maxCoeff() - lowest) + 1, 0);
    std::vector<std::uint64_t> edges;
    edges.reserve(3 * static_cast<std::size_t>(n));
    int vertices = 0;
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = triangles(k, t), b = triangles((k + 1) % 3, t);
            char& mark = seen[static_cast<std::size_t>(a - lowest)];
            vertices += mark ? 0 : 1;
            mark = 1;
            const auto lo = static_cast<std::uint32_t>(std::min(a, b) - lowest);
            const auto hi = static_cast<std::uint32_t>(std::max(a, b) - lowest);
            edges.push_back(static_cast<std::uint64_t>(lo) << 32 | hi);
        }
    std::sort(edges.begin(), edges.end());
    const auto distinct = std::unique(edges.begin(), edges.end()) - edges.begin();
    return vertices - static_cast<int>(distinct) + n;
}

// The number of input pieces the triangles touch (`pieces` per vertex, as input_pieces gives them).
int touched_piece_count(const Eigen::MatrixXi& triangles, const std::vector<int>& pieces)
{
    std::vector<char> seen(pieces.size(), 0);
    int count = 0;
    for (int t = 0; t < triangles.cols(); ++t) {
        char& mark = seen[static_cast<std::size_t>(pieces[static_cast<std::size_t>(triangles(0, t))])];
        count += mark ? 0 : 1;
        mark = 1;
    }
    return count;
}

} // namespace

namespace {

// The solver's quads as the valence repair sees them, with the input's pieces (`pieces`, per input
// vertex), positions and triangles.
QuadMeshView repair_view(Solver& s, const std::vector<int>& pieces)
{
    QuadMeshView view{s.quad_faces,           s.quad_vertex_sets,       s.quad_positions, s.quad_orientations,
                      s.quad_normals,         s.quad_vertex_halfedge,   s.quad_opposite_halfedge,
                      s.quad_boundary,        s.quad_non_manifold};
    view.input_piece = &pieces;
    view.edge_length = s.hierarchy.target_edge_length;
    view.input_positions = &s.hierarchy.positions[0];
    view.input_triangles = &s.hierarchy.triangles;
    return view;
}

} // namespace

void repair_quad_valences(Solver& s)
{
    const std::vector<int> pieces =
        input_pieces(s.hierarchy.triangles, static_cast<int>(s.hierarchy.positions[0].cols()));
    QuadMeshView view = repair_view(s, pieces);
    s.quad_pinch_inputs.clear();
    view.pinch_inputs = &s.quad_pinch_inputs;
    // Only an input with a handle or a boundary has a handle for the extraction to pinch.
    const int euler = triangles_euler_characteristic(s.hierarchy.triangles);
    if (euler < 2 * touched_piece_count(s.hierarchy.triangles, pieces))
        view.input_euler_characteristic = euler;
    repair_quad_valences(view);
}

void close_triangle_holes(Solver& s, HoleClosing closing)
{
    const Eigen::VectorXi* input_boundary =
        s.boundary.size() == s.hierarchy.positions[0].cols() ? &s.boundary : nullptr;
    TriangleHoleMesh mesh{s.quad_faces,       s.quad_positions,          s.quad_normals,
                          s.quad_orientations, s.quad_vertex_sets,      s.quad_vertex_counts,
                          s.hierarchy.positions[0], input_boundary};
    if (input_boundary == nullptr || close_triangle_holes(mesh, triangles_euler_characteristic(s.hierarchy.triangles), closing) == 0)
        return;
    build_quad_connectivity(s.quad_positions, s.quad_faces, s.quad_vertex_halfedge, s.quad_opposite_halfedge,
                            s.quad_boundary, s.quad_non_manifold);
}

namespace {

// From the solved integer layout to the extracted quads: subdivision, flip removal, the position solves
// and the extraction. Returns the sharp curves the position solves found.
CurveMap extract_layout(Solver& s, const std::function<void(double)>& done)
{
    const auto report = [&done](double fraction) {
        if (done)
            done(fraction);
    };
    subdivide_edgeDiff(subdivision_view(s), s.singularities, 1);
    set_allow_change(s, nullptr);
    remove_flips_hierarchical(s);
    subdivide_edgeDiff(subdivision_view(s), s.singularities, 1);
    // The second subdivision may add edges: the change mask must cover them too.
    set_allow_change(s, nullptr);
    report(0.35);
    remove_flips_with_sat(s);
    report(0.45);

    const std::set<int> sharp_one = sharp_vertices(s, [](int flag) { return flag == 1; });
    CurveMap curves;
    optimize_positions_sharp(s.hierarchy, s.edge_vertices, s.edge_diff, s.sharp_halfedges, sharp_one, curves);
    optimize_positions_fixed(s.hierarchy, s.edge_vertices, s.edge_diff, sharp_one, curves, s.adaptive_scale);
    report(0.7);

    extract_quads(s);
    return curves;
}

} // namespace

namespace {

// Per input vertex (of level 0) the distance to the nearest used quad vertex, found over a grid of cells
// one target edge length wide; a vertex with no used quad vertex within far_cap cells gets far_cap edge
// lengths.
std::vector<double> distances_to_quad_vertices(const Solver& s, const std::vector<char>& used)
{
    const Eigen::MatrixXd& V = s.hierarchy.positions[0];
    const int n = static_cast<int>(V.cols());
    const double h = s.hierarchy.target_edge_length;
    using Cell = std::array<long long, 3>;
    const auto cell_of = [h](const Vector3d& p) {
        return Cell{static_cast<long long>(std::floor(p.x() / h)), static_cast<long long>(std::floor(p.y() / h)),
                    static_cast<long long>(std::floor(p.z() / h))};
    };
    // The least distance does not depend on the order the points are met in: the cells are hashed, and a
    // cell whose box lies farther than the nearest point found (by more than rounding) is passed over.
    const auto key = [](long long x, long long y, long long z) {
        return static_cast<std::size_t>(x * 73856093LL ^ y * 19349663LL ^ z * 83492791LL);
    };
    std::unordered_map<std::size_t, std::vector<std::pair<Cell, int>>> grid;
    for (int i = 0; i < static_cast<int>(used.size()); ++i)
        if (used[i]) {
            const Cell c = cell_of(s.quad_positions[i]);
            grid[key(c[0], c[1], c[2])].emplace_back(c, i);
        }
    std::vector<double> distance(n);
    for (int v = 0; v < n; ++v) {
        const Vector3d p = V.col(v);
        const Cell c = cell_of(p);
        double nearest = std::numeric_limits<double>::infinity();
        const auto gap = [&](long long index, int axis) {
            const double low = static_cast<double>(index) * h;
            return std::max({0.0, low - p[axis], p[axis] - (low + h)});
        };
        for (int r = 0; r <= LayoutFaults::far_cap && nearest > (r - 1) * h; ++r)
            for (long long x = c[0] - r; x <= c[0] + r; ++x)
                for (long long y = c[1] - r; y <= c[1] + r; ++y)
                    for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r)
                            continue;
                        if (r > 0) {
                            const Vector3d outside(gap(x, 0), gap(y, 1), gap(z, 2));
                            if (outside.norm() > nearest * (1 + 1e-9) + 1e-9 * h)
                                continue;
                        }
                        const auto it = grid.find(key(x, y, z));
                        if (it != grid.end())
                            for (const auto& [cell, i] : it->second)
                                if (cell == Cell{x, y, z})
                                    nearest = std::min(nearest, (s.quad_positions[i] - p).norm());
                    }
        distance[v] = std::min(nearest, LayoutFaults::far_cap * h);
    }
    return distance;
}

} // namespace

LayoutFaults layout_faults(const Solver& s)
{
    LayoutFaults faults;
    const Eigen::MatrixXd& V = s.hierarchy.positions[0];
    const int n = static_cast<int>(V.cols());
    const std::vector<int> pieces = input_pieces(s.hierarchy.triangles, n);
    const int quad_vertices = static_cast<int>(s.quad_vertex_sets.size());
    std::vector<char> used(quad_vertices, 0);
    DisjointSets quad_pieces(quad_vertices);
    for (const Eigen::Vector4i& q : s.quad_faces)
        for (int j = 0; j < 4; ++j)
            if (q[j] >= 0 && q[j] < quad_vertices) {
                used[q[j]] = 1;
                if (q[0] >= 0 && q[0] < quad_vertices)
                    quad_pieces.merge(q[0], q[j]);
            }
    std::set<int> covered, quad_roots;
    for (int i = 0; i < quad_vertices; ++i)
        if (used[i]) {
            quad_roots.insert(quad_pieces.find(i));
            for (int p : s.quad_vertex_sets[i])
                if (p >= 0 && p < n)
                    covered.insert(pieces[p]);
        }
    const std::set<int> all(pieces.begin(), pieces.end());
    faults.uncovered_pieces = static_cast<int>(all.size() - covered.size());
    faults.extra_pieces = std::abs(static_cast<int>(quad_roots.size()) - static_cast<int>(covered.size()));
    std::set<std::pair<int, int>> quad_edges;
    for (const Eigen::Vector4i& q : s.quad_faces)
        for (int j = 0; j < 4; ++j)
            quad_edges.insert({std::min(q[j], q[(j + 1) % 4]), std::max(q[j], q[(j + 1) % 4])});
    const int quad_euler = static_cast<int>(std::count(used.begin(), used.end(), 1)) -
                           static_cast<int>(quad_edges.size()) + static_cast<int>(s.quad_faces.size());
    faults.euler_gap = std::abs(quad_euler - triangles_euler_characteristic(s.hierarchy.triangles));

    // Farthest input vertex from the used quad vertices, in whole edge lengths.
    const double h = s.hierarchy.target_edge_length;
    if (!(h > 0) || quad_roots.empty()) {
        faults.far_lengths = LayoutFaults::far_cap;
        faults.far_reach = LayoutFaults::far_cap;
        return faults;
    }
    const std::vector<double> nearest = distances_to_quad_vertices(s, used);
    const double farthest = nearest.empty() ? 0.0 : *std::max_element(nearest.begin(), nearest.end());
    faults.far_reach = farthest / h;
    faults.far_lengths = static_cast<int>(faults.far_reach);
    return faults;
}

namespace {

// Input vertices (those of level 0 before the layout's subdivision, indices below `original`) of the
// extraction's collapsed vertex groups that wrap around the surface: groups whose own vertices, edges and
// triangles have an Euler characteristic of 0 or less hold a loop around a tube. Where a tube is thinner
// than the lattice spacing, every edge around it rounds to a zero difference and the whole ring becomes
// one quad vertex: the quads around it cut the tube or leave a hole beside it.
std::vector<int> vertices_of_wrapping_groups(const Solver& s, int original)
{
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    const std::vector<int>& group = s.vertex_groups.component_id;
    const int groups = s.vertex_groups.component_count;
    const int n = static_cast<int>(group.size());
    std::vector<int> euler(groups, 0);
    for (int v = 0; v < n; ++v)
        ++euler[group[v]];
    std::set<std::pair<int, int>> inner_edges;
    for (int t = 0; t < F.cols(); ++t) {
        if (F(0, t) >= n || F(1, t) >= n || F(2, t) >= n)
            continue;
        const int g = group[F(0, t)];
        if (g == group[F(1, t)] && g == group[F(2, t)])
            ++euler[g];
        for (int k = 0; k < 3; ++k) {
            const int a = F(k, t), b = F((k + 1) % 3, t);
            if (group[a] == group[b] && inner_edges.insert({std::min(a, b), std::max(a, b)}).second)
                --euler[group[a]];
        }
    }
    std::vector<int> result;
    for (int v = 0; v < std::min(n, original); ++v)
        if (euler[group[v]] <= 0)
            result.push_back(v);
    return result;
}

// Scales level 0's scale field down to `factor` within `reach` of the seed vertices (distance along the
// input's edges), rising back to the old scale at twice the reach, and carries it to the coarser levels.
void refine_scale_near(Hierarchy& h, const std::vector<int>& seeds, double factor, double reach)
{
    const Eigen::MatrixXd& V = h.positions[0];
    const int n = static_cast<int>(V.cols());
    std::vector<double> distance(n, std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (int v : seeds)
        if (v >= 0 && v < n) {
            distance[v] = 0;
            queue.push({0.0, v});
        }
    while (!queue.empty()) {
        const auto [d, v] = queue.top();
        queue.pop();
        if (d > distance[v])
            continue;
        for (const Link& link : h.neighbours[0][v]) {
            const double next = d + (V.col(link.id) - V.col(v)).norm();
            if (next < distance[link.id] && next <= 2 * reach) {
                distance[link.id] = next;
                queue.push({next, link.id});
            }
        }
    }
    Eigen::MatrixXd& S = h.scale_field[0];
    for (int v = 0; v < n && v < S.cols(); ++v)
        if (std::isfinite(distance[v]))
            S.col(v) *= factor + (1 - factor) * std::clamp(distance[v] / reach - 1, 0.0, 1.0);
    carry_scale_field_up(h);
}

// Edges of the quad mesh with one quad: holes the layout opened (the holes closing comes later and
// closes only three-sided ones).
int open_edges(const Solver& s)
{
    std::map<std::pair<int, int>, int> uses;
    for (const Eigen::Vector4i& q : s.quad_faces)
        for (int j = 0; j < 4; ++j)
            ++uses[{std::min(q[j], q[(j + 1) % 4]), std::max(q[j], q[(j + 1) % 4])}];
    return static_cast<int>(std::count_if(uses.begin(), uses.end(), [](const auto& e) { return e.second == 1; }));
}

// Scale factors tried, one after the other, around the seeds of a local re-solve.
constexpr double wrap_refinements[] = {0.5, 0.25};

// Lattice edges along the shortest loop around a handle narrower than the lattice, tried one after the
// other: the scale within the loop's length of it is the loop's length over this many edges.
constexpr double cut_refinements[] = {4, 8, 12};

// The largest scale factor along such a loop.
constexpr double largest_cut_factor = 0.5;

// The largest share of the input's area the wrapping groups may cover for a re-solve. At half the scale
// a region holds four times the quads: above this share the count goes 15% over before the re-solve at a
// longer edge, and the layouts cost more than they give (a sponge with dozens of handles below the
// resolution, where the groups cover a sixth of the surface).
constexpr double largest_refined_share = 0.05;

// The largest relative miss of the face target a refined layout may have (or the kept one's, when
// larger).
constexpr double refined_count_tolerance = 0.08;

// Bounds of the power of the inverse length the quad count of a refined layout is taken to follow between
// two solves (2 for a uniform lattice).
constexpr double smallest_count_power = 1.0;
constexpr double largest_count_power = 4.0;

// Used quad vertices of the solver's quads.
std::vector<char> used_quad_vertices(const Solver& s)
{
    std::vector<char> used(s.quad_vertex_sets.size(), 0);
    for (const Eigen::Vector4i& q : s.quad_faces)
        for (int j = 0; j < 4; ++j)
            if (q[j] >= 0 && q[j] < static_cast<int>(used.size()))
                used[q[j]] = 1;
    return used;
}

// The input's smallest distance from every quad vertex, in target edge lengths, at which a part counts as
// lost (LayoutFaults::far_lengths above 1).
constexpr double lost_part_lengths = 2.0;

// A lost part's re-solve goes on until every input vertex lies within this many edge lengths of a quad
// vertex: a part laid out up to two edge lengths short (a pin's tip) is still missing a ring of quads.
constexpr double held_part_lengths = 1.0;

// The distance, in edge lengths, from which input vertices seed a lost part's finer scale. Below the
// lost-part distance, so that the finer scale covers the part's side and not only its tip: seeded at
// the tip alone, a pin laid out 2.6 edge lengths short (oblong at 1000) comes back no better.
constexpr double lost_part_seed_lengths = 1.5;

// The reach of a lost part's finer scale around its seeds, in edge lengths (that of the wrapping
// groups' is one).
constexpr double lost_part_reach_lengths = 2.0;

// The largest relative miss of the face target a lost part's re-solve may have before it is solved
// again at the edge length that brings its count to the goal. A re-solve for one far vertex of a torus
// at 1000 faces otherwise takes 1036 quads where the layout had 1000, and the count follows the input's
// placement instead of the target.
constexpr double lost_part_count_tolerance = 0.03;

// Input vertices (indices below `original`) at least `lengths` edge lengths from every used quad
// vertex: around a thin part the layout or its repair lost.
std::vector<int> vertices_of_lost_parts(const Solver& s, int original, double lengths)
{
    const std::vector<double> distance = distances_to_quad_vertices(s, used_quad_vertices(s));
    const double limit = lengths * s.hierarchy.target_edge_length;
    std::vector<int> result;
    for (int v = 0; v < std::min(original, static_cast<int>(distance.size())); ++v)
        if (distance[v] >= limit)
            result.push_back(v);
    return result;
}

// What a local re-solve mends: the input's topology around collapsed groups that wrap the surface, around
// the pinches the valence repair left closed or along the shortest loops through handles narrower than the
// lattice, or a part of the input left far from every quad vertex.
enum class RefineFocus { wrapping_groups, pinches, handle_cuts, lost_parts };

// The longest loop, in target edge lengths, taken for a handle narrower than the lattice: a group that
// wraps a tube the lattice could hold lies on no loop that short (femur at 1000: loops of 0.22 and 0.41
// edge lengths at its two handles, 3.8 to 27 through the other groups). Longer loops cost more than the
// count allows: turbine at 1000 has ten loops of 1.34 edge lengths around its blades, and eight lattice
// edges along each took 3953 quads.
constexpr double handle_cut_lengths = 1.0;

// Roots tried per wrapping group for the shortest loop around its handle, at most.
constexpr int loop_roots_per_group = 8;

// Per wrapping group of s, the shortest of the loops through its input vertices (at most
// loop_roots_per_group of them, spread over the group) that go around or through a handle of the input
// (ShortLoopFinder over `finest`'s level 0), when it is at most handle_cut_lengths long and lies on
// vertices below `original`: a tube or tunnel narrower than the lattice spacing is cut or closed at its
// narrowest, and refining the scale along that loop alone holds the handle for far fewer quads than
// refining the group's whole region (femur at 1000: the wrapping groups cover 1.35% of the area, and an
// eighth of the scale there holds both handles only at 1990 quads; along the loops, at 1055).
std::vector<SurfaceLoop> handle_cuts_of(const Solver& s, const Solver& finest, int original)
{
    const std::vector<int> wrapping = vertices_of_wrapping_groups(s, original);
    if (wrapping.empty())
        return {};
    const Eigen::MatrixXi& F = finest.hierarchy.triangles;
    const Eigen::MatrixXd& V = finest.hierarchy.positions[0];
    std::map<int, std::vector<int>> groups;
    for (int v : wrapping)
        groups[s.vertex_groups.component_id[v]].push_back(v);
    const ShortLoopFinder finder(F, V);
    const double longest = handle_cut_lengths * s.hierarchy.target_edge_length;
    std::vector<SurfaceLoop> result;
    for (const auto& [group, members] : groups) {
        SurfaceLoop best;
        best.length = std::numeric_limits<double>::infinity();
        const std::size_t step = (members.size() + loop_roots_per_group - 1) / loop_roots_per_group;
        for (std::size_t i = 0; i < members.size(); i += step) {
            SurfaceLoop loop = finder.shortest_loop_through(members[i], longest);
            if (!loop.vertices.empty() && loop.length < best.length)
                best = std::move(loop);
        }
        if (best.length > 0 && best.length <= longest &&
            std::all_of(best.vertices.begin(), best.vertices.end(), [original](int v) { return v < original; }))
            result.push_back(std::move(best));
    }
    return result;
}

// The fault a re-solve of the focus has to lower (0 when the layout does not have it): the Euler gap, or
// the farthest input vertex's distance from the quad vertices in edge lengths once it is above
// held_part_lengths.
double focus_fault(RefineFocus focus, const LayoutFaults& faults)
{
    if (focus != RefineFocus::lost_parts)
        return faults.euler_gap;
    return faults.far_reach > held_part_lengths ? faults.far_reach : 0.0;
}

// Where no collapsed group wraps the surface (`seeds` is empty), the input vertices (indices below
// `original`) the valence repair found around pinches it left closed. With wrapping groups as well, the
// wider region gave worse layouts (helmet subdivided once, at 1000 faces: two handles lost instead of
// none).
void add_pinch_inputs(const Solver& s, int original, std::vector<int>& seeds)
{
    if (!seeds.empty())
        return;
    for (int v : s.quad_pinch_inputs)
        if (v < original)
            seeds.push_back(v);
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
}

// When the kept layout has the focus's fault (its Euler characteristic differs from the input's with
// collapsed groups wrapping the surface or pinches the repair left closed, or a part of the input lies two
// edge lengths or more from every quad vertex), the position field is solved again from the state before
// the layout's extraction (`finest`, a copy_for_layout of it, with the coarser levels moved out of s) with
// a finer local scale around the seeds (the wrapping groups' input vertices; for pinches the input vertices
// around the pinches the repair left closed; for handle cuts the loops of handle_cuts_of, each refined
// within its own length to its length over cut_refinements edges; for lost parts the far input vertices),
// and a layout is taken when its fault is smaller and it is no worse otherwise (see `attempt`). Returns
// whether one was taken.
bool refine_locally(Solver& s, const Solver& finest, CurveMap& curves, RefineFocus focus)
{
    LayoutFaults kept = layout_faults(s);
    // A lost part is one that lies lost_part_lengths or more from every quad vertex; once re-solving, the
    // part is solved until it is held.
    if (s.quad_faces.empty() || focus_fault(focus, kept) == 0 ||
        (focus == RefineFocus::lost_parts && kept.far_reach < lost_part_lengths))
        return false;
    const bool lost_parts = focus == RefineFocus::lost_parts;
    const bool handle_cuts = focus == RefineFocus::handle_cuts;
    double reach_lengths = lost_parts ? lost_part_reach_lengths : 1.0;
    const double count_tolerance = lost_parts ? lost_part_count_tolerance : refined_count_tolerance;
    const int original = static_cast<int>(finest.hierarchy.positions[0].cols());
    const double goal = s.scale > 0 ? s.surface_area / (s.scale * s.scale) : 0.0;
    const auto miss = [goal](const Solver& x) {
        return goal > 0 ? std::abs(static_cast<double>(x.quad_faces.size()) / goal - 1.0) : 0.0;
    };
    const Eigen::VectorXd& areas = finest.hierarchy.areas[0];
    const auto area_of = [&areas](const std::vector<int>& vertices) {
        double sum = 0;
        for (int v : vertices)
            sum += v < areas.size() ? areas[v] : 0.0;
        return sum;
    };
    // A lost part's seeds reach down to lost_part_seed_lengths where their share allows it, else they
    // are the far vertices alone, refined within one edge length as the wrapping groups (dino at 1000:
    // the wider seeds cover 5.06% of the area, and the part split off the body stayed unsolved).
    double seed_lengths = lost_part_seed_lengths;
    std::vector<int> seeds = lost_parts ? vertices_of_lost_parts(s, original, seed_lengths)
                             : focus == RefineFocus::wrapping_groups ? vertices_of_wrapping_groups(s, original)
                                                                     : std::vector<int>{};
    const std::vector<SurfaceLoop> cuts = handle_cuts ? handle_cuts_of(s, finest, original) : std::vector<SurfaceLoop>{};
    for (const SurfaceLoop& cut : cuts)
        seeds.insert(seeds.end(), cut.vertices.begin(), cut.vertices.end());
    if (focus == RefineFocus::pinches)
        add_pinch_inputs(s, original, seeds);
    double seed_area = area_of(seeds);
    if (lost_parts && !(seed_area <= largest_refined_share * areas.sum())) {
        seed_lengths = lost_part_lengths;
        reach_lengths = 1.0;
        seeds = vertices_of_lost_parts(s, original, seed_lengths);
        seed_area = area_of(seeds);
    }
    if (seeds.empty() || !(seed_area <= largest_refined_share * areas.sum()))
        return false;
    Solver base = finest;
    move_coarse_levels(base, s);
    bool taken = false;
    // One re-solve from `base` at edge length `length`, with the scale factor around the seeds; taken when
    // its fault is smaller, its Euler characteristic no farther from the input's, it loses or splits no
    // more pieces, has no more open edges and its count is near enough. Returns the trial's fault, and its
    // quad count when only the count kept it out (0 otherwise).
    struct Attempt
    {
        double fault = 0;
        double quads_over = 0;
    };
    const auto attempt = [&](double factor, double length, std::vector<int>& more) {
        Solver trial = base;
        Hierarchy& h = trial.hierarchy;
        h.target_edge_length = length;
        if (handle_cuts)
            for (const SurfaceLoop& cut : cuts)
                refine_scale_near(h, cut.vertices, std::min(largest_cut_factor, cut.length / (factor * length)),
                                  cut.length);
        else
            refine_scale_near(h, seeds, factor, reach_lengths * length);
        optimize_position_field(h, 1);
        trial.find_position_singularities();
        // A trial whose lattice the subdivision cannot bring to unit differences is refused, not the run
        // (femur subdivided once, at 1000 faces: the extraction of a trial along the handles' loops
        // failed with "edge diff should be lower than 1").
        CurveMap trial_curves;
        try {
            solve_integer_layout(trial);
            trial_curves = extract_layout(trial, {});
        } catch (const std::runtime_error&) {
            return Attempt{std::numeric_limits<double>::infinity(), 0.0};
        }
        if (!lost_parts && !handle_cuts)
            more = vertices_of_wrapping_groups(trial, original);
        repair_quad_valences(trial);
        if (!lost_parts && !handle_cuts)
            add_pinch_inputs(trial, original, more);
        // Around a pinch the finer scale may cut the handle through and leave a pair of three-sided
        // holes, which the holes closing joins by a tube before the output: they are closed here so
        // that the trial is judged by the quads it ends with.
        if (focus == RefineFocus::pinches || handle_cuts)
            close_triangle_holes(trial, HoleClosing::input_topology);
        if (focus == RefineFocus::lost_parts)
            more = vertices_of_lost_parts(trial, original, seed_lengths);
        const LayoutFaults faults = layout_faults(trial);
        Attempt result{focus_fault(focus, faults), 0.0};
        if (result.fault >= focus_fault(focus, kept) || faults.euler_gap > kept.euler_gap ||
            open_edges(trial) > open_edges(s) || faults.uncovered_pieces > kept.uncovered_pieces ||
            faults.extra_pieces > kept.extra_pieces)
            return result;
        if (miss(trial) <= std::max(miss(s), count_tolerance)) {
            s = std::move(trial);
            curves = std::move(trial_curves);
            kept = faults;
            taken = true;
        } else {
            result.quads_over = static_cast<double>(trial.quad_faces.size());
        }
        return result;
    };
    double fault = focus_fault(focus, kept);
    const std::vector<double> factors(handle_cuts ? std::begin(cut_refinements) : std::begin(wrap_refinements),
                                      handle_cuts ? std::end(cut_refinements) : std::end(wrap_refinements));
    for (double factor : factors) {
        std::vector<int> more;
        const double length = base.hierarchy.target_edge_length;
        const Attempt tried = attempt(factor, length, more);
        // A layout with a smaller fault but a count too far from the goal is solved again at the edge length
        // that brings its count to the goal: first taking the count as proportional to the inverse square
        // of the length, then along the power law through the last two solves (the finer region does not
        // follow the global length alone).
        if (tried.quads_over > 0 && goal > 0) {
            std::vector<int> unused;
            const double next = length * std::sqrt(tried.quads_over / goal);
            const Attempt again = attempt(factor, next, unused);
            if (again.quads_over > 0 && again.quads_over != tried.quads_over) {
                const double power = std::clamp(std::log(tried.quads_over / again.quads_over) / std::log(next / length),
                                                smallest_count_power, largest_count_power);
                attempt(factor, length * std::pow(tried.quads_over / goal, 1.0 / power), unused);
            }
        }
        // For the wrapping groups a finer scale is tried only after this one lowered the fault (taken or
        // not): on an input with many handles below the resolution (a sponge) each try costs a layout and
        // the finer ones give nothing. A lost part has one seed region, and a finer scale may hold it
        // where a coarser one made it worse (oblong at 1000: 2.6 edge lengths, 4.7 at half the scale, 1.4
        // at a quarter).
        if ((taken && focus_fault(focus, kept) == 0) || (tried.fault >= fault && !lost_parts && !handle_cuts))
            break;
        fault = tried.fault;
        seeds.insert(seeds.end(), more.begin(), more.end());
        std::sort(seeds.begin(), seeds.end());
        seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    }
    // The coarser levels go back for a further re-solve.
    if (!taken)
        move_coarse_levels(s, base);
    return taken;
}

// The largest relative miss of the face target the repaired layout may have before the position field is
// solved again for the quads that leave the repair. The lattice search ends within its tolerances of the
// lattice area, and the valence repair then takes 0-5% of the quads, depending on the layout, so that the
// counts of rigid moves of one mesh ended 5-10% apart (camel at 1000: lattices of 960 to 1029 quads,
// outputs of 948 to 999). Below this miss the layout is left as it is: each re-solve is another draw of
// the layout's shape, and only the runs that miss the target by more pay for one.
constexpr double repaired_count_tolerance = 0.025;

// Re-solves for the repaired count, at most.
constexpr int repaired_count_retries = 4;

// The largest relative miss for which the repaired count is solved again when the lattice search did not
// reach its tolerance. Such a layout farther off has not lost quads to the repair but is broken as a whole
// (pyramid at 5000: 1212 quads, five lattices of a third of the target or less), and solving it at ever
// shorter lengths only makes each solve slower (over 13 minutes there, against 79 s).
constexpr double repaired_count_reach = 0.10;

// The same when the lattice search ended within its tolerance: there the extraction, not the lattice,
// departed from the target (a moved camel at 1000: a lattice of 1012 quads extracted as 1166, while the
// other moves' lattices of 960 to 1025 gave 948 to 1038 quads after the repair). Also when the layout holds
// every part of the input within lost_part_lengths of its quad vertices, whatever the lattice search did:
// a layout broken as a whole leaves parts far out (the coarse polyhedra at 1000 to 5000: 3 to 14 edge
// lengths), while one whose lattice draws only fell on either side of the target holds its shape (another
// moved camel at 1000: five lattices of 847 to 1142 quads, none within the search's tolerance, the kept
// one 1121 quads after the repair with its farthest input vertex 1.99 edge lengths out).
constexpr double repaired_count_reach_of_reached_lattice = 0.25;

// How much farther from its quad vertices, in edge lengths, a solve for the count may leave the input's
// farthest vertex than the layout the re-solve started from. Solves of one mesh at lengths a few percent
// apart leave it within about a tenth of an edge length of each other (elephant at 2000: 1.47 to 1.68
// around 1.57); the solves each taken for being nearer the target could walk it out much farther (elk at
// 1000: from 1.06 through 1.34 and 1.45 to 1.51, Hausdorff 2.9% of the diagonal instead of 2.1%).
constexpr double repaired_count_reach_slack = 0.25;

// When the repaired layout in s misses the face target by more than repaired_count_tolerance (and at most
// repaired_count_reach, or repaired_count_reach_of_reached_lattice when `lattice_reached`: the lattice
// search ended within its tolerance, or when the layout leaves no part lost_part_lengths or more from its
// quads) and has all the input's pieces and its Euler characteristic, the
// position field is solved again from `before_extraction` (the kept solve's fields, a copy_for_layout of the
// solver with the coarser levels moved out of s) at the lengths a LatticeLengthSearch over the repaired
// counts gives, and each solve is extracted and repaired. A solve is taken when its repaired count is nearer
// the target (within repaired_count_tolerance when the layout missed by at most twice that and the solve
// leaves a part lost_part_lengths or more from the quads) and it lost no more of the shape, with its
// farthest input vertex no farther from the quads once that is two edge lengths or more (dino at 5000: a
// solve 0.7% off with a part 14 edge lengths away instead of 6, which the lost-part re-solve then could not
// bring back, ended 11% of the diagonal away; bull at 2000: 5.6 edge lengths instead of 5.4, 3.1% instead of
// 1.8%), and at most repaired_count_reach_slack farther than in the layout the re-solve started from;
// `before_extraction` and `curves` then follow it. A solve that may not be
// taken informs the next length but does not end the search (a moved man at 5000: the re-solve came 1.6% off
// the target with a piece split, and the layout stayed 6.3% over). The coarser levels are left in s.
void solve_again_for_repaired_count(Solver& s, Solver& before_extraction, CurveMap& curves, bool lattice_reached)
{
    const double goal = face_goal(s);
    if (goal == 0 || s.quad_faces.empty())
        return;
    const auto quads = [](const Solver& x) { return static_cast<double>(x.quad_faces.size()); };
    LatticeSearchRules rules;
    rules.first_tolerance = rules.retry_tolerance = repaired_count_tolerance;
    rules.retries = repaired_count_retries;
    LatticeLengthSearch search(goal, rules);
    search.record(s.hierarchy.target_edge_length, quads(s));
    // A layout that lost or split a piece or changed the topology is left to the re-solves that mend it
    // from its own fields: on dino at 1000 a solve for the count kept the split part, and the lost-part
    // re-solve from it left the part 6.4% of the diagonal from the quads instead of joining it.
    const LayoutFaults faults = layout_faults(s);
    const bool holds_its_parts = faults.far_reach < lost_part_lengths;
    const double reach =
        lattice_reached || holds_its_parts ? repaired_count_reach_of_reached_lattice : repaired_count_reach;
    if (search.done() || std::abs(quads(s) - goal) > reach * goal || faults.uncovered_pieces > 0 ||
        faults.extra_pieces > 0 || faults.euler_gap > 0)
        return;
    // A layout that misses the target by less than twice the tolerance takes a solve outside the tolerance
    // only when that solve leaves no part lost: one a few quads nearer with a part still two edge lengths or
    // more out is another draw as far off, at a shape no one measured (a moved man at 1000: 967 quads taken
    // to 1032 with a part 3.3 edge lengths out, while the other moves ended at 973 to 992). A nearer solve
    // that holds every part is still taken (cow at 5000: 5172 to 4843 quads, its farthest part from 2.3 to
    // 1.5 edge lengths; the solve within the tolerance after it had the part at 2.3 again, and 2.1% of the
    // diagonal away instead of 1.4%).
    const bool near_misses_only = search.miss(quads(s)) <= 2 * repaired_count_tolerance;
    LayoutFaults kept = faults;
    Solver base = before_extraction;
    move_coarse_levels(base, s);
    bool taken = false;
    while (!search.done()) {
        Solver trial = base;
        Hierarchy& h = trial.hierarchy;
        h.target_edge_length = search.next_length();
        optimize_position_field(h, 1);
        trial.find_position_singularities();
        solve_integer_layout(trial);
        Solver fields = copy_for_layout(trial);
        clear_integer_layout(fields);
        CurveMap trial_curves = extract_layout(trial, {});
        repair_quad_valences(trial);
        const LayoutFaults trial_faults = layout_faults(trial);
        const bool no_farther = trial_faults.far_reach <= std::max(kept.far_reach, lost_part_lengths) &&
                                trial_faults.far_reach <= faults.far_reach + repaired_count_reach_slack;
        const bool near_enough = !near_misses_only || search.miss(quads(trial)) <= repaired_count_tolerance ||
                                 trial_faults.far_reach < lost_part_lengths;
        search.record(h.target_edge_length, quads(trial), no_farther && near_enough && !(kept < trial_faults));
        if (search.best() == search.solves() - 1) {
            s = std::move(trial);
            curves = std::move(trial_curves);
            before_extraction = std::move(fields);
            kept = trial_faults;
            taken = true;
        }
    }
    if (!taken)
        move_coarse_levels(s, base);
}

// Whether the solver's input has a handle or a boundary: an Euler characteristic below twice its pieces.
bool input_has_handles_or_boundaries(const Solver& s)
{
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    const std::vector<int> pieces = input_pieces(F, static_cast<int>(s.hierarchy.positions[0].cols()));
    return triangles_euler_characteristic(F) < 2 * touched_piece_count(F, pieces);
}

} // namespace

void compute_quad_layout(Solver& s, int with_scale, const std::function<void(double)>& progress)
{
    const auto done = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    std::optional<Solver> first;
    const bool lattice_reached = solve_integer_layout_near_target(s, first);
    done(0.2);

    // The state before the extraction, for a re-solve with a finer local scale where the layout changes
    // the topology around a tube or loses a thin part.
    std::optional<Solver> before_extraction;
    before_extraction.emplace(copy_for_layout(s));
    clear_integer_layout(*before_extraction);
    CurveMap curves = extract_layout(s, done);
    repair_quad_valences(s);

    // A solve nearer the face target may lay out a thin part or a small piece worse than the first one: a
    // horn extracted as a chain of closed quad pairs, which the valence repair then erases, or a piece left
    // without quads. When the kept solve comes out of the repair with a lost or split piece, a changed Euler
    // characteristic or an input vertex two edge lengths or more from every quad vertex, the first solve
    // goes through the same steps and is taken when it comes out with fewer lost or split pieces or
    // handles, or as many and none of its input vertices that far. A first solve that only brings such a
    // part nearer without laying it out does not come back: it missed the target by up to
    // first_solve_tolerance, which made the counts of rigid moves of one mesh 8-10% apart for an input
    // vertex one edge length nearer the quads.
    bool first_taken = false;
    if (first) {
        // Only a run that kept a re-solve has a first solve to compare with: the faults are measured there.
        const auto lost = [](const LayoutFaults& f) {
            return std::array<int, 4>{f.uncovered_pieces, f.extra_pieces, f.euler_gap, f.far_lengths > 1 ? 1 : 0};
        };
        const LayoutFaults kept = layout_faults(s);
        if (kept.any()) {
            CurveMap first_curves = extract_layout(*first, {});
            repair_quad_valences(*first);
            if (lost(layout_faults(*first)) < lost(kept)) {
                // The coarser levels stay for a re-solve from the state before the extraction.
                if (before_extraction)
                    move_coarse_levels(*first, s);
                s = std::move(*first);
                curves = std::move(first_curves);
                first_taken = true;
            }
        }
    }
    first.reset();
    // Only an input with handles or boundaries has a tube to cut.
    // Where the wrapping groups' re-solve takes no layout, the pinches the repair left closed seed one of
    // their own (helmet at 1000: the groups' half scale keeps the Euler gap, the pinch's closes it). Where
    // the Euler characteristic is still not the input's, the shortest loops through handles narrower than
    // the lattice seed a finer scale along themselves alone (femur at 1000, 2000 and 5000: tunnels a
    // fifth to half an edge length around, which the groups' half and quarter scales never held).
    bool refined = false;
    if (input_has_handles_or_boundaries(s)) {
        refined = refine_locally(s, *before_extraction, curves, RefineFocus::wrapping_groups) ||
                  refine_locally(s, *before_extraction, curves, RefineFocus::pinches);
        refined = refine_locally(s, *before_extraction, curves, RefineFocus::handle_cuts) || refined;
    }
    refined = refine_locally(s, *before_extraction, curves, RefineFocus::lost_parts) || refined;
    // The count is mended last, from the fields the kept layout came from, and only where no re-solve
    // above took a layout: a re-solve for the count first changes the fields the local re-solves start
    // from (dino at 5000: it brought a part from 6.7 to 3.6 edge lengths, and the lost-part re-solve from
    // there took nothing where from the first layout it held the part; Hausdorff 1.8% -> 2.9%).
    if (!refined && !first_taken)
        solve_again_for_repaired_count(s, *before_extraction, curves, lattice_reached);
    before_extraction.reset();
    // Pieces the kept layout still leaves apart over one input piece are joined by tubes.
    {
        const std::vector<int> pieces =
            input_pieces(s.hierarchy.triangles, static_cast<int>(s.hierarchy.positions[0].cols()));
        join_pieces_apart(repair_view(s, pieces));
    }
    close_triangle_holes(s, HoleClosing::closed_surface);
    done(0.8);

    std::vector<int> keep;
    QuadConstraints constraints;
    quad_sharp_constraints(s, curves, keep, constraints);

    std::map<std::pair<int, int>, int> halfedge_map;
    for (int q = 0; q < static_cast<int>(s.quad_faces.size()); ++q)
        for (int j = 0; j < 4; ++j)
            halfedge_map[{s.quad_faces[q][j], s.quad_faces[q][(j + 1) % 4]}] = 4 * q + j;
    std::vector<Vector3d> targets;
    std::vector<int> counts;
    // A locally refined layout's edges follow its scale field.
    quad_edge_targets(s, with_scale != 0 || refined ? 1 : 0, halfedge_map, targets, counts);
    done(0.85);

    const Hierarchy& h = s.hierarchy;
    relax_quad_positions(QuadRelaxInput{h.triangles, h.positions[0], h.normals[0], h.orientation_field[0],
                                        s.quad_vertex_sets, s.quad_positions, s.quad_faces, s.quad_vertex_halfedge,
                                        s.quad_opposite_halfedge, targets, counts, halfedge_map, keep, constraints});

    std::vector<int> held(s.quad_positions.size(), 0);
    for (std::size_t v = 0; v < held.size() && v < keep.size(); ++v)
        held[v] = keep[v];
    for (const auto& entry : constraints)
        if (entry.first >= 0 && entry.first < static_cast<int>(held.size()))
            held[entry.first] = 1;
    // A move changes the quads the parts beside it are judged against, so that a part whose moves were
    // all refused, or that was reached only part of the way, may be reached once its neighbours' corners
    // have moved; the thin tips are gone over again while a round moves any corner, at most
    // thin_tip_rounds times (tetrahedron at 2000, where the quads cut its creases: 32, 19, 8 and 1 corners
    // moved over four rounds, and the two surfaces' largest distance went from 2.80% to 2.15% of the
    // diagonal).
    constexpr int thin_tip_rounds = 4;
    for (int round = 0; round < thin_tip_rounds; ++round)
        if (reach_thin_tips(h.triangles, h.positions[0], h.normals[0], s.quad_vertex_sets, s.quad_positions,
                            s.quad_faces, held, h.target_edge_length) == 0)
            break;
    // What the thin tips leave: a bump or a fold the lattice is coarser than, whose top the quads cut
    // across about an edge length under it (the ear of bunny00 at 1000).
    reach_thin_tips(h.triangles, h.positions[0], h.normals[0], s.quad_vertex_sets, s.quad_positions, s.quad_faces,
                    held, h.target_edge_length, bump_lengths, bump_gap_lengths);
    pull_onto_input(h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held, h.target_edge_length);
    // Before the untangling the corners of stretched quads stay: the edge turns rework the folds they span.
    lift_sunken_corners(h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held, h.target_edge_length,
                        stretched_quad_lengths);
    snap_to_sharp_features(h.triangles, h.positions[0], s.quad_vertex_sets, s.quad_positions, s.quad_faces, held,
                           h.target_edge_length);

    // Quads the extraction or the relaxation left facing against the input are unfolded by moving their
    // corners over the surface; the kept and curve-held vertices stay.
    // The corner moves keep the quads on the input they cover; the free moves of before may still leave
    // fewer quads flipped (bull at 1000: two quads left flipped, none with the free moves), or, with the
    // turns and collapses the guarded moves leave to do, the input nearer where the two part
    // (triceratops at 2000: a horn's tip 3.3 edge lengths off after a collapse the free moves did not
    // need). Both are run where anything is flipped: the one with fewer flipped is kept, and between as
    // many, the free one only where it keeps the input nearer.
    const auto untangle_all = [&](bool keep_covered, bool& turned, bool& removed) {
        const QuadUntangleInput untangle{h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held};
        QuadUntangleOptions options;
        options.keep_covered = keep_covered;
        int left = untangle_flipped_quads(untangle, options);
        // Where the layout itself folds, no corner move unfolds the quads: an edge of each turned within the
        // hexagon of its two quads may, and where a corner of valence three blocks the turns, removing it
        // (its three quads become two) may; the untangling then goes over the new quads. Where more than one
        // quad in a hundred is left flipped the layout is broken as a whole (on a coarse input whose integer
        // layout folds over), and turns there scatter irregular vertices without unfolding it. The rounds go
        // on while they turn or remove anything, at most six: the untangling after a round may leave a fold
        // a further turn undoes (triceratops at 5000: five quads flipped after the second round, four after
        // the third). In a round where nothing is turned or removed, the crushed quads at the folds are
        // collapsed instead: where the lattice's rows run together the fold lies among quads too thin for
        // any corner move (diplodocus at 5000: six quads flipped amid 29 of less than a tenth of the usual
        // area, two left after the collapses and the untangling over them).
        constexpr int turn_rounds = 6;
        const bool few_left = 100 * static_cast<std::size_t>(left) <= s.quad_faces.size();
        for (int round = 0; round < turn_rounds && left > 0 && few_left; ++round) {
            const int turns = turn_edges_of_flipped_quads(h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held);
            const int removals = remove_folded_valence_three_vertices(h.triangles, h.positions[0], s.quad_positions,
                                                                      s.quad_faces, held);
            const int collapses = turns + removals == 0 ? collapse_crushed_quads_at_folds(h.triangles, h.positions[0],
                                                                                          s.quad_positions, s.quad_faces, held)
                                                        : 0;
            if (turns + removals + collapses == 0)
                break;
            turned = true;
            removed = removed || removals > 0 || collapses > 0;
            left = untangle_flipped_quads(untangle, options);
        }
        return left;
    };
    const std::vector<Vector3d> start_positions = s.quad_positions;
    const std::vector<Eigen::Vector4i> start_faces = s.quad_faces;
    bool turned = false, removed = false;
    const int left = untangle_all(true, turned, removed);
    if (turned || s.quad_positions != start_positions) {
        std::vector<Vector3d> covered_positions = s.quad_positions;
        std::vector<Eigen::Vector4i> covered_faces = s.quad_faces;
        s.quad_positions = start_positions;
        s.quad_faces = start_faces;
        bool free_turned = false, free_removed = false;
        const int free_left = untangle_all(false, free_turned, free_removed);
        bool free_kept = free_left < left;
        // Between as many flipped, the one leaving fewer quads almost sideways to the input (whose side the
        // output's rounding may turn), then the one nearer the input where the two part.
        constexpr double sideways_share = 0.02;
        const int barely = free_left == left ? quads_barely_facing_the_input(h.triangles, h.positions[0], covered_positions,
                                                                            covered_faces, sideways_share)
                                             : 0;
        const int free_barely = free_left == left ? quads_barely_facing_the_input(h.triangles, h.positions[0],
                                                                                 s.quad_positions, s.quad_faces,
                                                                                 sideways_share)
                                                  : 0;
        if (free_barely != barely) {
            free_kept = free_barely < barely;
        } else if (free_left == left) {
            const std::pair<double, double> farthest =
                farthest_where_apart(h.triangles, h.positions[0], covered_positions, covered_faces, s.quad_positions,
                                     s.quad_faces, h.target_edge_length);
            free_kept = farthest.second < farthest.first;
        }
        if (free_kept) {
            turned = free_turned;
            removed = free_removed;
        } else {
            s.quad_positions = std::move(covered_positions);
            s.quad_faces = std::move(covered_faces);
        }
    }
    // What the corner moves leave under the surface.
    lift_sunken_corners(h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held, h.target_edge_length);
    if (removed)
        drop_unused_quad_vertices(QuadMeshView{s.quad_faces, s.quad_vertex_sets, s.quad_positions,
                                               s.quad_orientations, s.quad_normals, s.quad_vertex_halfedge,
                                               s.quad_opposite_halfedge, s.quad_boundary, s.quad_non_manifold});
    else if (turned)
        build_quad_connectivity(s.quad_positions, s.quad_faces, s.quad_vertex_halfedge, s.quad_opposite_halfedge,
                                s.quad_boundary, s.quad_non_manifold);
}

} // namespace velcore
