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
#include "Velund/triangle_holes.hh"
#include "Velund/valence_repair.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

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

// Quads the integer edge differences hold: half the sum of the faces' signed lattice areas.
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

// The integer stages on the current position field: edge graph, sharp-edge alignment, change mask,
// balancing and flow. Returns the lattice area they leave.
double solve_integer_layout(Solver& s)
{
    s.build_edge_graph();
    clear_differences_between_opposite_crease_normals(s);
    align_sharp_edges(s);
    const std::set<int> sharp_any = sharp_vertices(s, [](int flag) { return flag != 0; });
    set_allow_change(s, &sharp_any);
    s.build_integer_constraints();
    s.solve_integer_flow();
    return lattice_area(s);
}

// The largest relative miss of the lattice area at which the first solve may still be preferred to a
// solve nearer the target for its shape.
constexpr double first_solve_tolerance = 0.10;

// A copy of the solver for the steps after the integer layout, which read only the finest vertex level of
// the hierarchy: the coarser levels, which only the field solves use, are left out of the copy (on a mesh
// of a million triangles they hold a few hundred megabytes).
Solver copy_for_layout(Solver& s)
{
    Hierarchy& h = s.hierarchy;
    Hierarchy coarse;
    const auto apart = [](auto& levels, auto& into, std::size_t keep) {
        into.clear();
        for (std::size_t l = keep; l < levels.size(); ++l)
            into.push_back(std::move(levels[l]));
        levels.resize(std::min(levels.size(), keep));
    };
    const auto back = [](auto& levels, auto& from) {
        for (auto& level : from)
            levels.push_back(std::move(level));
        from.clear();
    };
    const auto each = [&h, &coarse](const auto& op) {
        op(h.neighbours, coarse.neighbours, 1);
        op(h.positions, coarse.positions, 1);
        op(h.normals, coarse.normals, 1);
        op(h.areas, coarse.areas, 1);
        op(h.colour_classes, coarse.colour_classes, 1);
        op(h.orientation_field, coarse.orientation_field, 1);
        op(h.position_field, coarse.position_field, 1);
        op(h.parent, coarse.parent, 0);
        op(h.children, coarse.children, 0);
        op(h.scale_field, coarse.scale_field, 1);
        op(h.scale_gradient, coarse.scale_gradient, 1);
        op(h.direction_constraints, coarse.direction_constraints, 1);
        op(h.position_constraints, coarse.position_constraints, 1);
        op(h.direction_weights, coarse.direction_weights, 1);
        op(h.position_weights, coarse.position_weights, 1);
    };
    each([&apart](auto& levels, auto& into, std::size_t keep) { apart(levels, into, keep); });
    Solver copy = s;
    each([&back](auto& levels, auto& from, std::size_t) { back(levels, from); });
    return copy;
}

// When the first solve's lattice misses the face target by more than the search's first tolerance, the
// position field is solved again with the lengths LatticeLengthSearch gives, and the layout keeps the solve
// nearest to the target (a rigid move of the mesh changed the count by up to a quarter with one solve).
// When the kept solve is not the first one and the first one missed the target by at most
// first_solve_tolerance, `first` receives the solver as the first solve left it.
void solve_integer_layout_near_target(Solver& s, std::optional<Solver>& first)
{
    Hierarchy& h = s.hierarchy;
    double area = solve_integer_layout(s);
    const double goal = s.scale > 0 ? s.surface_area / (s.scale * s.scale) : 0.0;
    if (!(goal >= 1) || !std::isfinite(goal))
        return;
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
        return;
    h.position_field = std::move(best_field);
    h.target_edge_length = search.best_length();
    s.find_position_singularities();
    solve_integer_layout(s);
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

void LatticeLengthSearch::record(double length, double area)
{
    const double m = miss(area);
    if (best_ < 0 || m < best_miss_) {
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
    return best_miss_ <= (solves_ == 1 ? rules_.first_tolerance : rules_.retry_tolerance);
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

int input_euler_characteristic(const Eigen::MatrixXi& triangles)
{
    std::set<int> vertices;
    std::set<std::pair<int, int>> edges;
    for (int t = 0; t < triangles.cols(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = triangles(k, t), b = triangles((k + 1) % 3, t);
            vertices.insert(a);
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    return static_cast<int>(vertices.size()) - static_cast<int>(edges.size()) + static_cast<int>(triangles.cols());
}

} // namespace

void repair_quad_valences(Solver& s)
{
    const std::vector<int> pieces =
        input_pieces(s.hierarchy.triangles, static_cast<int>(s.hierarchy.positions[0].cols()));
    QuadMeshView view{s.quad_faces,           s.quad_vertex_sets,       s.quad_positions, s.quad_orientations,
                      s.quad_normals,         s.quad_vertex_halfedge,   s.quad_opposite_halfedge,
                      s.quad_boundary,        s.quad_non_manifold};
    view.input_piece = &pieces;
    view.edge_length = s.hierarchy.target_edge_length;
    repair_quad_valences(view);
}

void close_triangle_holes(Solver& s)
{
    const Eigen::VectorXi* input_boundary =
        s.boundary.size() == s.hierarchy.positions[0].cols() ? &s.boundary : nullptr;
    TriangleHoleMesh mesh{s.quad_faces,       s.quad_positions,          s.quad_normals,
                          s.quad_orientations, s.quad_vertex_sets,      s.quad_vertex_counts,
                          s.hierarchy.positions[0], input_boundary};
    if (input_boundary == nullptr || close_triangle_holes(mesh, input_euler_characteristic(s.hierarchy.triangles)) == 0)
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
    faults.euler_gap = std::abs(quad_euler - input_euler_characteristic(s.hierarchy.triangles));

    // Farthest input vertex from the used quad vertices, in whole edge lengths, found over a grid of cells
    // one edge length wide; a vertex with no quad vertex within far_cap cells counts as far_cap.
    const double h = s.hierarchy.target_edge_length;
    if (!(h > 0) || quad_roots.empty()) {
        faults.far_lengths = LayoutFaults::far_cap;
        return faults;
    }
    using Cell = std::array<long long, 3>;
    const auto cell_of = [h](const Vector3d& p) {
        return Cell{static_cast<long long>(std::floor(p.x() / h)), static_cast<long long>(std::floor(p.y() / h)),
                    static_cast<long long>(std::floor(p.z() / h))};
    };
    std::map<Cell, std::vector<int>> grid;
    for (int i = 0; i < quad_vertices; ++i)
        if (used[i])
            grid[cell_of(s.quad_positions[i])].push_back(i);
    double farthest = 0;
    for (int v = 0; v < n; ++v) {
        const Vector3d p = V.col(v);
        const Cell c = cell_of(p);
        double nearest = std::numeric_limits<double>::infinity();
        for (int r = 0; r <= LayoutFaults::far_cap && nearest > (r - 1) * h; ++r)
            for (long long x = c[0] - r; x <= c[0] + r; ++x)
                for (long long y = c[1] - r; y <= c[1] + r; ++y)
                    for (long long z = c[2] - r; z <= c[2] + r; ++z) {
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r)
                            continue;
                        const auto it = grid.find({x, y, z});
                        if (it != grid.end())
                            for (int i : it->second)
                                nearest = std::min(nearest, (s.quad_positions[i] - p).norm());
                    }
        farthest = std::max(farthest, std::min(nearest, LayoutFaults::far_cap * h));
    }
    faults.far_lengths = static_cast<int>(farthest / h);
    return faults;
}

void compute_quad_layout(Solver& s, int with_scale, const std::function<void(double)>& progress)
{
    const auto done = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    std::optional<Solver> first;
    solve_integer_layout_near_target(s, first);
    done(0.2);

    // A solve nearer the face target may lay out a thin part or a small piece worse than the first one: a
    // horn extracted as a chain of closed quad pairs, which the valence repair then erases, or a piece left
    // without quads. When the kept solve comes out of the repair with a lost or split piece or an input
    // vertex two edge lengths or more from every quad vertex, the first solve goes through the same steps
    // and is taken when it comes out with fewer such faults.
    CurveMap curves = extract_layout(s, done);
    repair_quad_valences(s);
    if (first) {
        // Only a run that kept a re-solve has a first solve to compare with: the faults are measured there.
        const LayoutFaults kept = layout_faults(s);
        if (kept.any()) {
            CurveMap first_curves = extract_layout(*first, {});
            repair_quad_valences(*first);
            if (layout_faults(*first) < kept) {
                s = std::move(*first);
                curves = std::move(first_curves);
            }
        }
    }
    first.reset();
    close_triangle_holes(s);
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
    quad_edge_targets(s, with_scale, halfedge_map, targets, counts);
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
    pull_onto_input(h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held, h.target_edge_length);

    // Quads the extraction or the relaxation left facing against the input are unfolded by moving their
    // corners over the surface; the kept and curve-held vertices stay.
    untangle_flipped_quads(QuadUntangleInput{h.triangles, h.positions[0], s.quad_positions, s.quad_faces, held});
}

} // namespace velcore
