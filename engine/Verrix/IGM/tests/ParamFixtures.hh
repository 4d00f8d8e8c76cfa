// Shared set-up for the global parametrization tests and benchmark: a mesh with its cross field prepared
// as the map computation takes it (features sharper than a dihedral angle, mixed-integer solve, cut and
// period-jump gauge), and the checks of a relaxed parametrization.
#pragma once

#include "Verrix/IGM/ConstraintRefinement.hh"
#include "Verrix/IGM/CrossField.hh"
#include "Verrix/IGM/FrameField.hh"
#include "Verrix/IGM/IGMProblem.hh"
#include "Verrix/IGM/Parametrization.hh"
#include "Verrix/IGM/ParametrizationOptimizer.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/IGM/UVJacobians.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Verrix/IGM/UVQualityChecks.hh"

#include "Shapes.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace IGM::test {

// The feature-constrained mixed-integer cross field, solved again (as the cross-field data does) with a
// one-step sector constraint on every feature sector that closed up and index 1 at every vertex beyond it,
// then cut through its singularities, period jumps normalised on the cut tree and the frame directions
// updated. False when the last solve still breaks the index bounds (the field is still cut and usable).
// With `_sharp_degrees` > 0 the edges sharper than that dihedral angle become features first, and the mesh
// is refined where constraints meet, as the work mesh's feature set-up does before any field: a sector
// of a single triangle between two features has no edge across which the field could turn, so its size is
// fixed by the triangle's corner angle and a one-step constraint on it cannot be met.
inline bool prepare_cross_field(TriMesh& _mesh, double _sharp_degrees)
{
    if (_sharp_degrees > 0.0) {
        mark_sharp_edges(_mesh, _sharp_degrees);
        split_constrained_elements(_mesh);
    }
    CrossField cf(_mesh, 4.0);
    cf.set_feature_constraints();
    cf.max_corrective_solves = 0;
    bool within_bounds = false;
    for (int round = 0; round < 11; ++round) {
        within_bounds = cf.compute_mixed_integer(CrossField::DIRECT);
        int changes = 0;
        for (VH v : _mesh.vertices()) {
            bool sector_set = false;
            for (const auto& s : cf.frame_field().feature_sectors(v))
                if (s.steps <= 0) {
                    cf.set_sector_constraint({s.start, s.end, 1});
                    sector_set = true;
                    ++changes;
                }
            if (!sector_set && std::lround(cf.frame_field().stored_index(v)) > 1) {
                cf.set_index_constraint(v, 1);
                ++changes;
            }
        }
        if (changes == 0)
            break;
    }
    cf.compute_cut_graph();
    cf.fix_tree_period_jumps();
    cf.update_directions();
    return within_bounds;
}

inline double mean_triangle_area(const TriMesh& _mesh)
{
    double a = 0.0;
    for (FH f : _mesh.faces())
        a += _mesh.calc_face_area(f);
    return a / double(_mesh.n_faces());
}

// The map computation's settings of the relaxed stage: target edge length sqrt(10 x mean triangle area),
// exponent 2, frame terms, metric weight 0.1.
inline void configure_as_map_computation(Parametrization& _p, const TriMesh& _mesh)
{
    _p.scale = std::sqrt(10.0 * mean_triangle_area(_mesh));
    _p.problem_mode = 2;
    _p.triangle_term = 3;
    _p.metric_weight = 0.1;
    _p.set_metric_weight(0.1);
}

// The corners of an interior edge's start A and end B on both sides: near in the face of halfedge 2e,
// far in the face of 2e + 1.
struct EdgeCorners
{
    Vec2 a_near, b_near, a_far, b_far;
};

inline EdgeCorners edge_corners(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, EH _e)
{
    const HH h0 = _mesh.halfedge_handle(_e, 0), h1 = _mesh.halfedge_handle(_e, 1);
    return {_mesh.property(_uv, _mesh.prev_halfedge_handle(h0)), _mesh.property(_uv, h0), _mesh.property(_uv, h1),
            _mesh.property(_uv, _mesh.prev_halfedge_handle(h1))};
}

// The UVs of an edge's start and end vertices in the face of its first halfedge that has one.
inline std::pair<Vec2, Vec2> face_side_corners(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, EH _e)
{
    HH h = _mesh.halfedge_handle(_e, 0);
    if (!_mesh.face_handle(h).is_valid())
        h = _mesh.halfedge_handle(_e, 1);
    return {_mesh.property(_uv, _mesh.prev_halfedge_handle(h)), _mesh.property(_uv, h)};
}

struct RelaxedReport
{
    int degenerate = 0, flipped = 0;
    int discontinuous = 0;    // non-cut interior edges whose corners differ
    int bad_transitions = 0;  // cut edges not mapped by one transition with the period jump's rotation
    int off_iso_line = 0;     // feature edges not on an iso-line
    double mean_angle_degrees = 0.0; // area-weighted angle between the field's u and dX/du
};

inline Vec2 rotated(const Vec2& _p, int _r)
{
    Vec2 q = _p;
    for (int i = 0; i < ((_r % 4) + 4) % 4; ++i)
        q = Vec2(-q[1], q[0]);
    return q;
}

inline RelaxedReport check_relaxed(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, const FrameField& _ff,
                                   OpenMesh::EPropHandleT<int> _cut)
{
    RelaxedReport r;
    const ConstUVAccessor acc(_mesh, _uv);
    count_uv_triangle_defects(acc, r.degenerate, r.flipped);
    Vec2 lo(1e300, 1e300), hi(-1e300, -1e300);
    for (HH h : _mesh.halfedges())
        if (_mesh.face_handle(h).is_valid()) {
            lo.minimize(_mesh.property(_uv, h));
            hi.maximize(_mesh.property(_uv, h));
        }
    const double tol = 1e-6 * std::max(1.0, (hi - lo).norm());
    for (EH e : _mesh.edges()) {
        if (!has_two_faces(_mesh, e))
            continue;
        const auto [a_near, b_near, a_far, b_far] = edge_corners(_mesh, _uv, e);
        if (_mesh.property(_cut, e) == 0) {
            r.discontinuous += (a_near - a_far).norm() > tol || (b_near - b_far).norm() > tol;
            continue;
        }
        const double pj = _ff.edge_pjump(e);
        const int rot = ((-int(std::lround(pj))) % 4 + 4) % 4;
        const Vec2 ta = a_far - rotated(a_near, rot), tb = b_far - rotated(b_near, rot);
        r.bad_transitions += (ta - tb).norm() > tol;
    }
    for (EH e : _mesh.edges()) {
        if (!is_feature(_mesh, e))
            continue;
        const auto [a, b] = face_side_corners(_mesh, _uv, e);
        const Vec2 d = b - a;
        r.off_iso_line += std::min(std::fabs(d[0]), std::fabs(d[1])) > tol;
    }
    double area = 0.0, angle = 0.0;
    for (FH f : _mesh.faces()) {
        const auto j = face_uv_jacobian(acc, f);
        const Vec3 du(j[0], j[1], j[2]);
        if (!std::isfinite(du.norm()) || du.norm() == 0.0)
            continue; // a degenerate UV triangle, counted above
        const double a = _mesh.calc_face_area(f);
        const double c = std::clamp((du.normalized() | _ff.dir_u(f).normalized()), -1.0, 1.0);
        angle += a * std::acos(c);
        area += a;
    }
    r.mean_angle_degrees = angle / area * 180.0 / M_PI;
    return r;
}

struct IntegerReport
{
    int degenerate = 0, flipped = 0;
    int bad_transitions = 0;   // cut edges whose two corners are not mapped by one transition with integer translation
    int off_integer_points = 0; // corners of singular or feature vertices away from the integers
    int off_integer_lines = 0;  // feature edges not on an integer iso-line
};

// The integer structure of "IGM:uv" within `_tol`: transitions are quarter turns with integer translations,
// singular vertices and feature corners lie on integer points, feature edges on integer iso-lines.
inline IntegerReport check_integer(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, const FrameField& _ff,
                                   double _tol)
{
    IntegerReport r;
    const ConstUVAccessor acc(_mesh, _uv);
    count_uv_triangle_defects(acc, r.degenerate, r.flipped);
    auto integral = [&](double _x) { return std::fabs(_x - std::round(_x)) <= _tol; };
    for (EH e : _mesh.edges()) {
        if (!has_two_faces(_mesh, e))
            continue;
        const auto [a_near, b_near, a_far, b_far] = edge_corners(_mesh, _uv, e);
        bool ok = false;
        for (int rot = 0; rot < 4 && !ok; ++rot) {
            const Vec2 ta = a_far - rotated(a_near, rot), tb = b_far - rotated(b_near, rot);
            ok = (ta - tb).norm() <= _tol && integral(ta[0]) && integral(ta[1]);
        }
        r.bad_transitions += !ok;
    }
    for (VH v : _mesh.vertices()) {
        if (!is_feature(_mesh, v) && std::lround(_ff.stored_index(v)) == 0)
            continue;
        for (HH h : _mesh.vih_range(v))
            if (_mesh.face_handle(h).is_valid())
                r.off_integer_points += !integral(_mesh.property(_uv, h)[0]) || !integral(_mesh.property(_uv, h)[1]);
    }
    for (EH e : _mesh.edges()) {
        if (!is_feature(_mesh, e))
            continue;
        const auto [a, b] = face_side_corners(_mesh, _uv, e);
        const bool on_u = std::fabs(a[0] - b[0]) <= _tol && integral(a[0]);
        const bool on_v = std::fabs(a[1] - b[1]) <= _tol && integral(a[1]);
        r.off_integer_lines += !on_u && !on_v;
    }
    return r;
}

// Two singular or feature-corner vertices, at most a few edges apart on the surface, whose corners sit on
// one UV point of one chart: no flip-free map with this integer structure exists, as the path between
// them would have to collapse.
struct RoundingCollision
{
    int a = -1, b = -1, hops = 0;
    Vec2 uv;
};

inline std::vector<RoundingCollision> rounding_collisions(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv,
                                                          OpenMesh::EPropHandleT<int> _cut, const FrameField& _ff,
                                                          int _max_hops = 12)
{
    std::vector<int> chart(_mesh.n_faces(), -1);
    int charts = 0;
    for (FH f : _mesh.faces()) {
        if (chart[f.idx()] >= 0)
            continue;
        std::vector<FH> stack {f};
        chart[f.idx()] = charts;
        while (!stack.empty()) {
            const FH g = stack.back();
            stack.pop_back();
            for (HH h : _mesh.fh_range(g)) {
                const FH o = _mesh.opposite_face_handle(h);
                if (o.is_valid() && chart[o.idx()] < 0 && _mesh.property(_cut, _mesh.edge_handle(h)) == 0) {
                    chart[o.idx()] = charts;
                    stack.push_back(o);
                }
            }
        }
        ++charts;
    }
    auto integral = [&](VH _v) { return is_feature(_mesh, _v) || std::lround(_ff.stored_index(_v)) != 0; };
    std::vector<RoundingCollision> out;
    std::vector<int> hops(_mesh.n_vertices(), -1);
    for (VH a : _mesh.vertices()) {
        if (!integral(a))
            continue;
        std::vector<VH> reached {a};
        hops[a.idx()] = 0;
        for (std::size_t i = 0; i < reached.size(); ++i) {
            const VH v = reached[i];
            if (hops[v.idx()] < _max_hops)
                for (VH w : _mesh.vv_range(v))
                    if (hops[w.idx()] < 0) {
                        hops[w.idx()] = hops[v.idx()] + 1;
                        reached.push_back(w);
                    }
            if (v.idx() <= a.idx() || !integral(v))
                continue;
            bool found = false;
            for (HH ha : _mesh.vih_range(a))
                for (HH hb : _mesh.vih_range(v))
                    if (!found && _mesh.face_handle(ha).is_valid() && _mesh.face_handle(hb).is_valid() &&
                        chart[_mesh.face_handle(ha).idx()] == chart[_mesh.face_handle(hb).idx()] &&
                        _mesh.property(_uv, ha) == _mesh.property(_uv, hb)) {
                        out.push_back({a.idx(), v.idx(), hops[v.idx()], _mesh.property(_uv, ha)});
                        found = true;
                    }
        }
        for (VH v : reached)
            hops[v.idx()] = -1;
    }
    return out;
}

// The frame energy of the relaxed problem's terms at the current "IGM:uv", each triangle read in the gauge
// of its own frame: a chart that was turned by whole quarter turns against the field (as the optimizer's
// unfolding turns them) is turned back before its triangle is measured, so the figure does not depend on
// how the map's charts are laid out.
inline double frame_energy(TriMesh& _mesh, Parametrization& _p)
{
    std::unique_ptr<IGMProblem> problem = _p.setup_relaxed_problem();
    const std::vector<int> turns = chart_quarter_turns(_mesh, _p.uv, _p.field());
    std::vector<double> x;
    int t = 0;
    for (FH f : _mesh.faces()) {
        if (skipped(_mesh, f))
            continue;
        const HH h = _mesh.halfedge_handle(f);
        for (HH c : {h, _mesh.next_halfedge_handle(h), _mesh.prev_halfedge_handle(h)}) {
            const Vec2 w = rotated(_mesh.property(_p.uv, c), -turns[f.idx()]);
            x.push_back(w[0]);
            x.push_back(w[1]);
        }
        problem->triangles[std::size_t(t)] = {3 * t, 3 * t + 1, 3 * t + 2};
        ++t;
    }
    return problem->value(x.data());
}

// Solves the relaxed problem's quadratic model under its equalities (with its integer variables when
// `_integers`) by the mixed-integer solver and writes the solution into "IGM:uv".
inline void quadratic_solve(TriMesh& _mesh, Parametrization& _p, bool _integers)
{
    std::unique_ptr<IGMProblem> problem = _p.setup_relaxed_problem();
    TAVIS::ConstrainedSolver solver(true);
    TAVIS::solve_quadratic_problem(solver, problem.get(), problem->constraints,
                                   _integers ? problem->integer_variables : std::vector<std::pair<int, int>> {}, 0.0,
                                   false);
    for (HH h : _mesh.halfedges()) {
        const int k = _mesh.property(_p.matidx, h);
        if (k >= 0)
            _mesh.property(_p.uv, h) = Vec2(problem->x[2 * k], problem->x[2 * k + 1]);
    }
}

// The relaxed global parametrization of a real mesh as the map computation sets it up (target edge length
// sqrt(10 x mean triangle area), problem mode 2, triangle term 3, metric weight 0.1), on the cross field the
// caller prepared (prepare_cross_field). Throws what the stage throws.
inline void relaxed_parametrization(TriMesh& _mesh, Parametrization& _p)
{
    configure_as_map_computation(_p, _mesh);
    _p.relaxed_global_parametrization();
}

// cube-meshed.off ([-1, 1]^3) with exact integer charts: edges sharper than 60 degrees (the cube's edges)
// FEATURE, the cross field prepared, and in every face "IGM:uv" = 4 x its two in-plane coordinates, u along
// the in-plane axis nearest to the face's field direction and v completing a counter-clockwise chart (so
// corners and cube edges lie on integers and every transition is a quarter turn with an integral
// translation). The corner and singular vertices are marked FEATURE as the relaxed stage marks them.
inline void cube_charts(TriMesh& _mesh, Parametrization& _p)
{
    prepare_cross_field(_mesh, 60.0);
    _p.mark_feature_elements();
    const FrameField& ff = _p.field();
    for (FH f : _mesh.faces()) {
        const Vec3 n = _mesh.calc_face_normal(f);
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (std::fabs(n[c]) > std::fabs(n[axis]))
                axis = c;
        const Vec3 d = ff.direction(f, ff.theta(f));
        int ua = -1;
        for (int c = 0; c < 3; ++c)
            if (c != axis && (ua < 0 || std::fabs(d[c]) > std::fabs(d[ua])))
                ua = c;
        Vec3 eu(0, 0, 0);
        eu[ua] = d[ua] > 0 ? 1.0 : -1.0;
        Vec3 nn(0, 0, 0);
        nn[axis] = n[axis] > 0 ? 1.0 : -1.0;
        const Vec3 ev = nn % eu;
        for (HH h : _mesh.fh_range(f)) {
            const Vec3 q = _mesh.point(_mesh.to_vertex_handle(h));
            _mesh.property(_p.uv, h) = Vec2(4.0 * (q | eu), 4.0 * (q | ev));
        }
    }
}

// The same set-up on a cross field made here (edges sharper than 60 degrees FEATURE); the parametrization
// stays alive for its properties ("IGM:uv"); errors pass through.
inline std::unique_ptr<Parametrization> relaxed_parametrization(TriMesh& _mesh)
{
    prepare_cross_field(_mesh, 60.0);
    auto p = std::make_unique<Parametrization>(_mesh);
    relaxed_parametrization(_mesh, *p);
    return p;
}

// The relaxed parametrization of a test mesh, made once per process (callers run on copies).
inline const TriMesh& parametrized_mesh(const std::string& _name)
{
    static std::map<std::string, std::unique_ptr<TriMesh>> cache;
    auto& slot = cache[_name];
    if (!slot) {
        auto mesh = std::make_unique<TriMesh>(load_mesh(_name));
        relaxed_parametrization(*mesh);
        slot = std::move(mesh);
    }
    return *slot;
}

// Per-face charts of an axis-aligned cube mesh: the two in-plane coordinates of each triangle's cube face,
// times `_scale`, ordered so that every triangle is counter-clockwise. Transitions across cube edges are
// whole quarter turns with integral translations when the cube's corners are at integers / `_scale`.
inline void cube_face_charts(TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, double _scale)
{
    for (FH f : _mesh.faces()) {
        const Vec3 n = _mesh.calc_face_normal(f);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(n[k]) > std::fabs(n[axis]))
                axis = k;
        // (a, b, axis) right-handed: a x b = +axis; flip one coordinate for a face looking down the axis.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        const double s = n[axis] > 0.0 ? 1.0 : -1.0;
        for (HH h : _mesh.fh_range(f)) {
            const Vec3 q = _mesh.point(_mesh.to_vertex_handle(h));
            _mesh.property(_uv, h) = Vec2(_scale * s * q[a], _scale * q[b]);
        }
    }
}

} // namespace IGM::test
