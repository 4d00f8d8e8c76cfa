// The final optimisation of the rounded map: the log-barrier solve under the integer structure with its
// adaptive weights, refinement and flips (mode 1), and the frame-field route (modes 2 and 3).
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Param/TriangleOrientationLogBarrierElement.hh"
#include "Verrix/IGM/Core/UVJacobians.hh"
#include "Verrix/IGM/Core/UVRotations.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/CombinedProblem.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>
#include <memory>

namespace IGM {

namespace {

// Solves for final UV coordinates on the decimated mesh, with a barrier that penalises inverted
// triangles and with integer positions held fixed. In the adaptive route each solve first rebuilds
// the cut graph and the corner numbering, turns faces and seams into a constrained problem, runs
// Newton and writes the result back to "IGM:uv". If the map is still not positively oriented, the
// solve is repeated with a larger weight; otherwise badly distorted edges are split, edges are
// flipped and the next pass starts. The frame-field route hands the mesh to a separate optimizer
// instead of this loop. The two routes share the mesh, its "IGM:uv" property and the settings held
// in the class.
constexpr double kHalfPi = 1.5707963267948966;

// Per-corner values are stored on the halfedge that points to the corner, so this order also fixes
// the order of corners, points and indices in the callers.
std::array<HH, 3> face_halfedges(const TriMesh& _m, FH _f)
{
    const HH h = _m.halfedge_handle(_f), n = _m.next_halfedge_handle(h);
    return {h, n, _m.next_halfedge_handle(n)};
}

// The images of the u and v directions under the map of a face's "IGM:uv" triangle onto its "IGM:uv2" one.
std::pair<Vec2, Vec2> uv_to_uv2_columns(const DifferentialRounding& _r, FH _f)
{
    const TriMesh& d = _r.decimated_mesh();
    const std::array<HH, 3> h = face_halfedges(d, _f);
    const Vec2 p[3] = {d.property(_r.uv, h[0]), d.property(_r.uv, h[1]), d.property(_r.uv, h[2])};
    const Vec2 q[3] = {d.property(_r.uv2, h[0]), d.property(_r.uv2, h[1]), d.property(_r.uv2, h[2])};
    double m[2][2];
    triangle_map_jacobian(p, q, m);
    return {Vec2(m[0][0], m[1][0]), Vec2(m[0][1], m[1][1])};
}

// Rounding can push the cosine of two parallel vectors slightly past 1, where acos gives NaN; the
// clamp keeps the result within 0 to pi.
double angle_between(const Vec2& _a, const Vec2& _b)
{
    const double c = (_a | _b) / (_a.norm() * _b.norm());
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// Divides by the mean length, so the order of the arguments does not matter: lengths 1 and 3 give
// 2 / 2 = 1.
double relative_difference(const Vec2& _a, const Vec2& _b)
{
    const double la = _a.norm(), lb = _b.norm();
    return std::fabs((la - lb) / (0.5 * (la + lb)));
}

} // namespace

// Copies the axis labels into a temporary integer property that serves as the tree's priority,
// recharts faces as the tree grows, and then prunes the cut graph, with singular vertices marked
// out by the predicate. The local struct removes the property on exit, even when a step throws.
void DifferentialRounding::rechart_along_spanning_tree()
{
    TriMesh& d = *decimated_;
    struct Priority
    {
        TriMesh& mesh;
        OpenMesh::HPropHandleT<int> handle;
        explicit Priority(TriMesh& _m) : mesh(_m) { mesh.add_property(handle); }
        ~Priority() { mesh.remove_property(handle); }
    } priority(d);
    for (HH h : d.all_halfedges())
        d.property(priority.handle, h) = d.property(uv_axis, h).idx;
    spanning_tree_cut_graph(d, priority.handle, cutpaths, [this](HH _h) { rechart_face(_h); });
    prune_cut_graph(d, cutpaths, [this](VH _v) { return is_singular_vertex(_v); });
}

// The numbering is derived from cutpaths, so it has to be redone after each change to the cut
// graph or the mesh.
void DifferentialRounding::update_matidx() { number_vertex_sectors(*decimated_, cutpaths, matidx); }

// Each corner's matidx k stands for the unknowns 2k (u) and 2k + 1 (v), so corners with the same
// index share one UV point. With _shape_only the seam, feature and integer conditions are left out
// and only the triangle terms and start values remain.
void DifferentialRounding::setup_barrier_problem(IGMProblem& _problem, bool _shape_only)
{
    TriMesh& d = *decimated_;
    _problem.clear();
    auto pairs = [&](const std::array<HH, 3>& _h) {
        return std::array<int, 3> {d.property(matidx, _h[0]), d.property(matidx, _h[1]), d.property(matidx, _h[2])};
    };
    const bool frame_targets = mode == 2 || mode == 3;
    // Its edge lengths are "MIQ_EdgeLength_U" and "MIQ_EdgeLength_V".
    const FrameField* ff = frame_targets ? &frame_field() : nullptr;
    for (FH f : d.faces()) {
        const std::array<HH, 3> h = face_halfedges(d, f);
        const std::array<int, 3> k = pairs(h);
        if (!frame_targets) {
            // Without frame targets, the face's "IGM:uv2" triangle is the shape to aim for.
            _problem.add_triangle(k, {d.property(uv2, h[0]), d.property(uv2, h[1]), d.property(uv2, h[2])}, Vec2(1.0, 0.0),
                                  1.0, metric_weight, 1.0);
            continue;
        }
        // The skew turns the two directions towards each other by the same amount: with s = 0 they
        // are perpendicular, with s = 0.1 they enclose pi/2 - 0.2.
        const double a = ff->theta(f), s = ff->skew(f);
        const Vec3 du = ff->direction(f, a + s).normalized(), dv = ff->direction(f, a + kHalfPi - s).normalized();
        const double lu = scale * ff->length_u(f), lv = scale * ff->length_v(f);
        const Vec3 p0 = d.point(d.to_vertex_handle(h[0])), p1 = d.point(d.to_vertex_handle(h[1])),
                   p2 = d.point(d.to_vertex_handle(h[2]));
        if (Options::map_ff_energy_miq_plus) {
            _problem.add_triangle_frame(k, {p0, p1, p2}, du, dv, lu, lv, metric_weight, 1.0 - metric_weight, metric_weight,
                                        1.0 - metric_weight, 1.0, 3);
        } else {
            const Vec3 e1 = p1 - p0, e2 = p2 - p0;
            // Flattens the face into target UV units with its first corner at the origin: an edge
            // of length 3 along du with lu = 1.5 spans 2 units in u.
            _problem.add_triangle(k, {Vec2(0.0, 0.0), Vec2((e1 | du) / lu, (e1 | dv) / lv), Vec2((e2 | du) / lu, (e2 | dv) / lv)},
                                  Vec2(1.0, 0.0), 1.0, metric_weight, 1.0);
        }
    }
    _problem.build_system();
    // Start values: the current "IGM:uv" corners.
    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid()) {
            // Corners sharing an index write to the same slot and the last one visited wins, so
            // their UVs should already agree, which is why the charts are aligned before this.
            const std::size_t k = std::size_t(d.property(matidx, h));
            _problem.x[2 * k] = d.property(uv, h)[0];
            _problem.x[2 * k + 1] = d.property(uv, h)[1];
        }
    if (!_shape_only) {
        // Corners on the two sides of a cut have separate unknowns; the transition ties them
        // together again. Boundary edges have no second side to tie.
        for (EH e : d.edges())
            if (d.property(cutpaths, e) != 0 && has_two_faces(d, e))
                add_cut_transition(_problem, d, matidx, e, transition(d.halfedge_handle(e, 0)));
        for (EH e : d.edges()) {
            if (!is_feature(d, e))
                continue;
            const HH h = face_side_halfedge(d, e);
            if (!d.face_handle(h).is_valid())
                continue;
            // The corners at p and h are the two ends of the feature edge, and their current UVs
            // are passed along with their indices.
            const HH p = d.prev_halfedge_handle(h);
            _problem.add_coordinate_equality(d.property(matidx, p), d.property(matidx, h), d.property(uv, p), d.property(uv, h));
        }
        for (VH v : d.vertices()) {
            if (!is_feature(d, v))
                continue;
            // One incoming corner stands for the vertex, and both of its coordinates become
            // integer unknowns.
            const HH g = d.opposite_halfedge_handle(d.halfedge_handle(v));
            if (!d.face_handle(g).is_valid())
                continue;
            const int k = d.property(matidx, g);
            _problem.add_integer_unknown(2 * k);
            _problem.add_integer_unknown(2 * k + 1);
            // Only the first feature vertex that gets here supplies the reference candidates.
            if (_problem.reference_candidates.empty()) {
                _problem.reference_candidates.push_back(2 * k);
                _problem.reference_candidates.push_back(2 * k + 1);
            }
        }
    }
    _problem.build_system();
}

// Solves once from the current "IGM:uv" with barrier weight _w, overwrites those UVs and returns
// the combined energy at the solution. The UVs are written whether or not triangles are inverted,
// so the caller must check orientation.
double DifferentialRounding::solve_barrier(double _w)
{
    TriMesh& d = *decimated_;
    IGMProblem problem(problem_mode, 0x40007);
    setup_barrier_problem(problem, false);
    problem.set_reference_unknowns();
    // The anchors: every integer unknown (fixed corners, feature lines, seam translations) keeps its
    // rounded value.
    problem.round_integer_unknowns();
    problem.build_system();
    problem.remove_dependent_constraints();

    TAVIS::FiniteElementProblem elements(unsigned(problem.variable_count()));
    TAVIS::FiniteElementSet<TriangleOrientationLogBarrierElement> barrier;
    problem.fill_triangle_elements(elements, barrier, _w);
    TAVIS::CombinedProblem combined(&problem, &elements, 1.0, 1.0);
    Eigen::SparseMatrix<double> rows;
    // Taken after the dependent constraints are dropped, so Newton gets only the reduced set of
    // rows.
    constraints_to_matrix(problem.constraints, rows);
    TAVIS::NewtonSolver newton(1e-4, 1e-6, newton_iterations, 0.2, 0.6);
    newton.solve(&combined, rows);

    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid()) {
            const std::size_t k = std::size_t(d.property(matidx, h));
            d.property(uv, h) = Vec2(problem.x[2 * k], problem.x[2 * k + 1]);
        }
    return combined.value(problem.x.data());
}

// Compares how the maps of the two adjacent faces stretch and turn the u and v directions, and
// reports the worse of the two. Exceeding either limit is enough to flag the edge. On a boundary
// edge the outputs are left untouched.
bool DifferentialRounding::edge_distortion(EH _e, double _max_angle, double _max_length, double& _angle, double& _length)
{
    TriMesh& d = *decimated_;
    if (d.is_boundary(_e))
        return false;
    // Both faces must be measured in matching charts, or a quarter turn between them would read as
    // an angle of pi/2 on an undistorted edge. This makes the test more than a read-only query.
    rechart_face(d.halfedge_handle(_e, 1));
    const auto [a1, b1] = uv_to_uv2_columns(*this, d.face_handle(d.halfedge_handle(_e, 0)));
    const auto [a2, b2] = uv_to_uv2_columns(*this, d.face_handle(d.halfedge_handle(_e, 1)));
    _angle = std::max(angle_between(a1, a2), angle_between(b1, b2));
    _length = std::max(relative_difference(a1, a2), relative_difference(b1, b2));
    return _angle > _max_angle || _length > _max_length;
}

// Collects edges first and splits afterwards, so edges created by splitting are not examined in
// the same call. The set keeps an edge shared by several bad neighbourhoods from being split
// twice. Returns the number of splits.
int DifferentialRounding::refine_bad_edges(int _vertex_limit, double _max_angle, double _max_length, double _min_length_ratio)
{
    TriMesh& d = *decimated_;
    std::set<int> edges;
    const int n = int(d.n_edges());
    for (int i = 0; i < n; ++i) {
        const EH e(i);
        double angle = 0.0, length = 0.0;
        if (skipped(d, e) || !edge_distortion(e, _max_angle, _max_length, angle, length))
            continue;
        edges.insert(i);
        // Takes in the edges of both adjacent faces, five for an ordinary interior edge. Both
        // faces exist, since boundary edges were rejected above.
        for (HH h : {d.halfedge_handle(e, 0), d.halfedge_handle(e, 1)})
            for (HH k : d.fh_range(d.face_handle(h)))
                edges.insert(d.edge_handle(k).idx());
    }
    int splits = 0;
    for (int i : edges) {
        const HH h = d.halfedge_handle(EH(i), 0);
        // The ratio is squared to match the squared length: 0.5 admits edges longer than 0.5,
        // tested as 0.25. The vertex count is read anew each time, so splitting stops as soon as
        // the limit is reached.
        if (edge_length_sq_uv2(h) > _min_length_ratio * _min_length_ratio && int(d.n_vertices()) < _vertex_limit) {
            split_edge(h, 0.5, true);
            ++splits;
        }
    }
    d.garbage_collection();
    return splits;
}

// Within a pass, the weight grows until the map is positively oriented; a fifth failure throws.
// The weight is not reset between passes, so a later pass starts from the value that last worked.
void DifferentialRounding::final_optimize_adaptive_barrier()
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::final_optimize_adaptive_barrier", 2);
    double w = 0.01;
    for (int pass = 1; pass <= pass_limit; ++pass) {
        for (int attempt = 1;; ++attempt) {
            {
                Base::ScopeTimer solve_timer("IGM::DifferentialRounding::final_optimize_barrier", 2);
                // Splits and flips of the previous pass change the connectivity, so the cuts come
                // first and then the numbering that depends on them.
                rechart_along_spanning_tree();
                update_matidx();
                solve_barrier(w);
                if (Options::map_test_rotations) {
                    // Each trial runs a full solve, and the energy it returns is the score by
                    // which the turns are compared.
                    double best = 0.0;
                    best_quarter_turn(*decimated_, uv, [this, w] { return solve_barrier(w); }, true, best);
                }
                Progress::tick("IGM::DifferentialRounding::final_optimize_barrier");
            }
            const std::unique_ptr<Map> map(make_rounding_map(*this, 1));
            if (map->is_positively_oriented())
                break;
            if (attempt == 5)
                throw Error(1);
            // In the first pass the attempts use 0.01, 10, 1e4, 1e7 and 1e10. A retry starts from
            // the UVs the failed solve left behind.
            w *= 1000.0;
        }
        // Leaves before refining, so the last permitted pass does not add vertices that no solve
        // would place.
        if (pass == pass_limit)
            break;
        const int splits = refine_bad_edges(vertex_limit, max_angle_deviation, max_length_deviation, min_length_ratio);
        Progress::tick("IGM::DifferentialRounding::final_optimize_adaptive_barrier");
        // Runs even when nothing was split, but only splits lead to another pass.
        flip_pass();
        if (splits <= 0)
            break;
    }
}

// Decimates through the collapser chain, then lets the optimizer work on the same mesh. Only the
// hierarchical variant is handed the chain's rounding collapser; the other two calls take no
// collapser.
void DifferentialRounding::final_optimize_barrier_frame_field()
{
    TriMesh& d = *decimated_;
    RoundingCollapserChain chain(*this);
    decimate_preserving_original_mesh(chain.rounding, chain.uv);
    // Set after the decimation above, so it can affect only later collapses.
    chain.map.refuse_feature_vertices = true;
    ParametrizationOptimizer optimizer(d);
    optimizer.problem_mode = problem_mode;
    optimizer.metric_weight = metric_weight;
    if (mode == 3 && Options::ffhr_disable_undecimation)
        optimizer.optimize_hierarchical(chain.rounding);
    else if (mode == 3)
        optimizer.optimize_with_decimation();
    else
        optimizer.optimize();
}

} // namespace IGM
