/*
 * Turns a frame field on a triangle mesh into one uv coordinate per face corner. The relaxed route
 * numbers the corner copies along the cuts, collects energies, transition rows, feature equalities
 * and integer unknowns in an IGMProblem, solves it without enforcing integrality, and writes the
 * solution back to the mesh. The cross-field route hands the work to
 * CrossFieldBasedParametrization and then runs an optimizer on the resulting mesh. Both share the
 * field lengths and directions, the scale and the feature flags. The relaxed route also needs its
 * cut edges marked in cutpaths before setup, since the numbering and the transitions both depend
 * on them.
 */
#include "Verrix/IGM/Param/Parametrization.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/IPOPTSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <iostream>

namespace IGM {

namespace {

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The result is still a double;
// callers cast it where they need an integer.
double nearest(double _v) { return _v >= 0.0 ? std::floor(_v + 0.5) : std::ceil(_v - 0.5); }

// Selected edges count as well as flagged ones, so sector turns come out the same before and after
// a selection has been turned into feature flags. A mesh without edge status has no features.
bool counts_as_feature(const TriMesh& _m, EH _e)
{
    return _m.has_edge_status() && (_m.status(_e).bits() & (STATUS_FEATURE | STATUS_SELECTED));
}

bool finite3(const Vec3& _v) { return std::isfinite(_v[0]) && std::isfinite(_v[1]) && std::isfinite(_v[2]); }

} // namespace

// matidx is stored on the halfedge that points to the corner's vertex. With h0 running from A to
// B, the four indices are A on the h0 side, A on the h1 side, B on the h0 side and B on the h1
// side. Both sides need a face, which the caller here checks first.
void add_cut_transition(IGMProblem& _problem, const TriMesh& _mesh, OpenMesh::HPropHandleT<int> _matidx, EH _e,
                        const TransitionFunction& _t)
{
    const HH h0 = _mesh.halfedge_handle(_e, 0), h1 = _mesh.halfedge_handle(_e, 1);
    _problem.add_transition(_t, _mesh.property(_matidx, _mesh.prev_halfedge_handle(h0)), _mesh.property(_matidx, h1),
                            _mesh.property(_matidx, h0), _mesh.property(_matidx, _mesh.prev_halfedge_handle(h1)),
                            h0.idx());
}

// An edge with no face on either side still returns a halfedge, so the caller has to test the face
// again.
HH face_side_halfedge(const TriMesh& _mesh, EH _e)
{
    const HH h = _mesh.halfedge_handle(_e, 0);
    return _mesh.face_handle(h).is_valid() ? h : _mesh.halfedge_handle(_e, 1);
}

GlobalOptions& global_options()
{
    // Created on the first call and shared by the whole process; a change made through the
    // returned reference is seen by every later caller.
    static GlobalOptions options;
    return options;
}

Parametrization::Parametrization(TriMesh& _mesh)
    : mesh_(&_mesh), rounding_(_mesh), cross_field_route_(_mesh), field_(std::make_unique<FrameField>(_mesh))
{
    // The properties are looked up by name, so coordinates already stored on the mesh are kept and
    // only a newly added uv is zeroed. The mesh is held by pointer and has to outlive this object.
    TriMesh& m = *mesh_;
    get_or_add_property(m, cutpaths, "ep_cutpaths");
    get_or_add_property(m, matidx, "hp_matidx");
    // A fresh parametrization starts at 0 on every corner (OpenMesh leaves new values unset).
    if (get_or_add_property(m, uv, "IGM:uv"))
        for (HH h : m.all_halfedges())
            m.property(uv, h) = Vec2(0.0, 0.0);
    set_metric_weight(metric_weight);
}

Parametrization::~Parametrization() = default;

// ---------------------------------------------------------------------------------------------------------
// Settings

void Parametrization::set_metric_weight(double _w)
{
    // The pair sums to one: 0.3 is stored as 0.3 and 0.7. Only the frame terms read these two
    // values; the plain triangle term takes metric_weight.
    frame_metric_weight_ = _w;
    frame_metric_complement_ = 1.0 - _w;
}

void Parametrization::configure_for_collapse()
{
    collapse_variant = true;
    // Three bits are cleared and one is set, the rest pass through: 0x1B becomes 0x40001. The
    // flags reach the problem in its constructor, so this has to run before setup_relaxed_problem.
    problem_flags = (problem_flags & ~(0x2 | 0x8 | 0x10)) | 0x40000;
}

// The lengths are stored unscaled; scale is multiplied in where they are used. A zero is accepted
// here and raises an error only when check_face_target meets it.
void Parametrization::set_face_edge_length_u(int _face, double _value) { field_->length_u(FH(_face)) = _value; }
void Parametrization::set_face_edge_length_v(int _face, double _value) { field_->length_v(FH(_face)) = _value; }

// Both the rounding and the cross-field route keep their own target, so they are set together to
// stay in step.
void Parametrization::set_target_face_number(int _n)
{
    rounding_.set_target_face_number(_n);
    cross_field_route_.target_face_number = _n;
}

void Parametrization::set_target_face_number_tolerance(int _n)
{
    rounding_.set_target_face_number_tolerance(_n);
    cross_field_route_.target_face_number_tolerance = _n;
}

void Parametrization::configure_rounding()
{
    rounding_.configure_rounding(rounding_newton_iterations, connection_cuts, symmetry_cuts, scale, metric_weight);
}

// Flags are saved by element index, so the mesh must not be renumbered before
// restore_feature_flags. The pair matters because mark_feature_elements only ever adds edge flags
// and keeps vertex flags that were set.
void Parametrization::store_feature_flags()
{
    TriMesh& m = *mesh_;
    if (m.has_vertex_status()) {
        saved_vertex_features_.assign(m.n_vertices(), false);
        for (VH v : m.all_vertices())
            saved_vertex_features_[v.idx()] = m.status(v).feature();
    }
    if (m.has_edge_status()) {
        saved_edge_features_.assign(m.n_edges(), false);
        for (EH e : m.all_edges())
            saved_edge_features_[e.idx()] = m.status(e).feature();
    }
}

void Parametrization::restore_feature_flags()
{
    TriMesh& m = *mesh_;
    // The loop stops at the smaller of the saved and the current count: elements added since keep
    // their own flags, and a mesh that shrank is not indexed past its end. With nothing saved it
    // does nothing.
    if (m.has_vertex_status())
        for (std::size_t i = 0; i < saved_vertex_features_.size() && i < m.n_vertices(); ++i)
            m.status(VH(int(i))).set_feature(saved_vertex_features_[i]);
    if (m.has_edge_status())
        for (std::size_t i = 0; i < saved_edge_features_.size() && i < m.n_edges(); ++i)
            m.status(EH(int(i))).set_feature(saved_edge_features_[i]);
}

void Parametrization::refresh_field_access() { field_ = std::make_unique<FrameField>(*mesh_); }

void Parametrization::release_properties()
{
    // The coordinates go with the uv property, so results have to be read before this call. The
    // validity tests and resets let it run a second time without removing anything twice.
    TriMesh& m = *mesh_;
    if (cutpaths.is_valid())
        m.remove_property(cutpaths);
    if (matidx.is_valid())
        m.remove_property(matidx);
    if (uv.is_valid())
        m.remove_property(uv);
    cutpaths.reset();
    matidx.reset();
    uv.reset();
    rounding_.release_properties();
}

void Parametrization::cross_field_based_parametrization()
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    // The route traces the field along feature edges: the field must continue across every one of them.
    for (EH e : m.edges()) {
        // A boundary edge has no second face for the field to continue into, so it is left out of
        // the check.
        if (skipped(m, e) || !has_two_faces(m, e) || !is_feature(m, e))
            continue;
        if (std::fabs(field_->edge_rotation(m.halfedge_handle(e, 0))) > 1e-4)
            throw Error(1);
    }
    mark_feature_elements();
    // The route measures its traces in target edge lengths: the frame directions carry them while it runs.
    for (FH f : m.faces()) {
        // With scale 0.5 and length 4, a unit direction becomes 2 long. Until the guard below
        // runs, code reading dir_u or dir_v sees lengths as well as directions.
        field_->dir_u(f) *= scale * field_->length_u(f);
        field_->dir_v(f) *= scale * field_->length_v(f);
    }
    CrossFieldBasedParametrization& route = cross_field_route_;
    route.scale = scale;
    route.quantization_limit = quantization_limit;
    // The work sits in a destructor so that the directions are brought back to unit length even
    // when compute throws. Each is divided by its own current norm, not by the factor applied
    // above, so changes made by the route do not matter. Zero vectors are left alone to avoid a
    // division by zero.
    struct Normalize
    {
        TriMesh& mesh;
        FrameField& field;
        ~Normalize()
        {
            for (FH f : mesh.faces()) {
                const double lu = field.dir_u(f).norm(), lv = field.dir_v(f).norm();
                if (lu > 0.0)
                    field.dir_u(f) /= lu;
                if (lv > 0.0)
                    field.dir_v(f) /= lv;
            }
        }
    };
    {
        // The inner block ends the guard's life right after compute, so the directions are unit
        // vectors again before the optimizer starts.
        const Normalize normalize {m, *field_};
        route.compute();
    }
    route.release_layout(); // before the optimizer's peak: nothing after the route reads the layout
    if (rounding_.mode == 1)
        throw Error(1);
    const auto start = std::chrono::steady_clock::now();
    ParametrizationOptimizer optimizer(result_route == 2 ? route.mesh() : rounding_.decimated_mesh());
    optimizer.problem_mode = problem_mode;
    optimizer.metric_weight = metric_weight;
    optimizer.optimize();
    route.step_seconds.emplace_back("optimize", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// ---------------------------------------------------------------------------------------------------------
// Features

std::vector<int> Parametrization::feature_sector_turns(VH _v) const
{
    // Walks once around the vertex and returns, for each sector between neighbouring feature
    // edges, its opening in quarter turns as the field sees it. Two sides of a straight feature
    // line on a regular vertex give {2, 2}. No feature edge, or an isolated vertex, gives an empty
    // list.
    const TriMesh& m = *mesh_;
    const FrameField& ff = *field_;
    std::vector<int> list;
    const HH h0 = m.halfedge_handle(_v);
    if (!h0.is_valid())
        return list;
    // Marks that no feature edge has been met yet. Angles up to the first one belong to a sector
    // whose start was not seen, so they are not summed.
    const double unset = -3.4028234663852886e38;
    double d = unset;
    int sum = 0;
    HH h = h0;
    // On a boundary vertex whose first edge is a feature, the first sector starts right at that
    // edge, so summing begins at zero and the walk moves on to the next edge.
    if (!m.face_handle(h0).is_valid() && counts_as_feature(m, m.edge_handle(h0))) {
        d = 0.0;
        h = m.next_halfedge_handle(m.opposite_halfedge_handle(h0));
        if (h == h0)
            return list;
    }
    const HH start = h;
    bool first = true;
    // The walk normally begins at h0, so the first pass has to be let through before h0 can serve
    // as the end mark. The test on start ends a walk that closes without meeting h0.
    while (first || h != h0) {
        if (!first && h == start)
            break;
        first = false;
        const FH f = m.face_handle(h);
        if (d != unset && f.is_valid()) {
            const Vec3 p = m.point(_v);
            const Vec3 a = m.point(m.to_vertex_handle(h)) - p;
            const Vec3 b = m.point(m.from_vertex_handle(m.prev_halfedge_handle(h))) - p;
            // atan2 of the cross product's length and the dot product gives an angle from 0 to pi
            // without normalizing, and stays accurate near both ends. An edge of zero length adds
            // nothing.
            const double c = (a % b).norm(), dot = a | b;
            d += (c == 0.0 && dot == 0.0) ? 0.0 : std::atan2(c, dot);
        }
        const EH e = m.edge_handle(h);
        if (counts_as_feature(m, e)) {
            if (d != unset) {
                // The sum is close to a multiple of a right angle when field and features agree:
                // 3.2 rad is 2.04 quarter turns and counts as 2.
                const int turns = int(nearest(d / M_PI_2));
                list.push_back(turns);
                sum += turns;
            }
            d = 0.0;
        } else if (d != unset && has_two_faces(m, e)) {
            // The change of frame across an edge is stored in the direction of its halfedge 0. An
            // odd index is halfedge 1, which crosses the other way, so the sign flips.
            double t = ff.edge_pjump(e) * M_PI_2 + ff.edge_refangle(e);
            if (h.idx() & 1)
                t = -t;
            // Adds how far the field turns between the two faces, so the sector is measured
            // against the field and not by its surface angle alone. At a feature edge the sum
            // restarts instead.
            d += ff.theta(m.face_handle(m.opposite_halfedge_handle(h))) - (t + ff.theta(f));
        }
        h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
    }
    // An interior walk ends before the sector leading back to the first feature edge is closed. It
    // is what remains of four quarter turns after the others and the field index: a single feature
    // edge on a regular vertex gives 4, and one known sector of 2 leaves 2.
    if (d != unset && is_interior(m, _v))
        list.push_back(int(nearest(4.0 - sum - ff.stored_index(_v))));
    return list;
}

void Parametrization::mark_feature_elements()
{
    TriMesh& m = *mesh_;
    // Edges come first because the vertex pass below reads their flags through
    // feature_sector_turns.
    for (EH e : m.edges()) {
        if (skipped(m, e))
            continue;
        if ((m.status(e).bits() & STATUS_SELECTED) || (boundary_is_feature && !has_two_faces(m, e)))
            m.status(e).set_feature(true);
    }
    for (VH v : m.vertices()) {
        if (skipped(m, v))
            continue;
        const std::vector<int> s = feature_sector_turns(v);
        // Starts from the existing flag, so a vertex marked beforehand stays marked whatever its
        // sectors say.
        bool corner = m.status(v).feature();
        for (int k : s)
            corner = corner || k != 2;
        const bool interior = is_interior(m, v);
        // A feature line that just passes through makes two sectors inside the mesh and one on the
        // boundary. More than that means lines meet here, which makes a corner even if each sector
        // is 2.
        corner = corner || (interior && s.size() > 2) || (!interior && s.size() > 1);
        const bool singular = nearest(field_->stored_index(v)) != 0.0;
        m.status(v).set_feature(corner || singular);
    }
}

// Copy k owns unknowns 2k (u) and 2k + 1 (v). The terms of the problem find their unknowns through
// matidx, so this has to follow any change of the cuts and precede those terms.
void Parametrization::number_chart_copies() { number_vertex_sectors(*mesh_, cutpaths, matidx); }

// ---------------------------------------------------------------------------------------------------------
// Targets

void Parametrization::check_face_target(FH _f, const Vec3& _du, const Vec3& _dv, double _lu, double _lv) const
{
    // A face of zero area (its corners collinear, as in a fan triangle over a polygon corner that lies on a
    // straight side) has a frame of non-numbers: name the face's shape, the cause, before its frame.
    const TriMesh& m = *mesh_;
    const HH h = m.halfedge_handle(_f), h1 = m.next_halfedge_handle(h), h2 = m.next_halfedge_handle(h1);
    const Vec3 p[3] = {m.point(m.to_vertex_handle(h)), m.point(m.to_vertex_handle(h1)), m.point(m.to_vertex_handle(h2))};
    const Vec3 normal = (p[1] - p[0]) % (p[2] - p[0]);
    // Only an exactly zero or non-finite normal is rejected; a very thin face with a tiny normal
    // passes.
    if (!finite3(normal) || normal.norm() == 0.0) {
        std::cerr << "Parametrization: face " << _f.idx() << " is degenerate\n";
        throw Error(1);
    }
    // These values are divisors later on: directions are normalized and projections are divided by
    // the lengths, so a zero would spread non-numbers through the whole problem.
    if (!finite3(_du) || !finite3(_dv) || _du.norm() == 0.0 || _dv.norm() == 0.0 || !std::isfinite(_lu) ||
        !std::isfinite(_lv) || _lu == 0.0 || _lv == 0.0) {
        std::cerr << "Parametrization: face " << _f.idx() << " has a zero or non-finite frame or target length\n";
        throw Error(1);
    }
}

// Gives the corners in units of the target edge lengths, with the vertex _h points to at the
// origin, followed by those of the next two halfedges. An edge vector 2 long along u with a scaled
// length of 0.5 lands at u = 4. The halfedge must belong to a face.
std::array<Vec2, 3> Parametrization::target_triangle(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h);
    const Vec3 du = field_->dir_u(f), dv = field_->dir_v(f);
    const double lu = scale * field_->length_u(f), lv = scale * field_->length_v(f);
    check_face_target(f, du, dv, lu, lv);
    const Vec3 p0 = m.point(m.to_vertex_handle(_h));
    const HH h1 = m.next_halfedge_handle(_h), h2 = m.next_halfedge_handle(h1);
    std::array<Vec2, 3> q = {Vec2(0, 0), Vec2(0, 0), Vec2(0, 0)};
    const Vec3 p[2] = {m.point(m.to_vertex_handle(h1)), m.point(m.to_vertex_handle(h2))};
    for (int k = 0; k < 2; ++k)
        q[k + 1] = Vec2(((p[k] - p0) | du.normalized()) / lu, ((p[k] - p0) | dv.normalized()) / lv);
    return q;
}

// Same corner order as target_triangle, but the positions come from the frame element with the
// weights of the frame energy. It is used when triangle_term is 3, so that feature alignment
// refers to the same element as the energy.
std::array<Vec2, 3> Parametrization::target_triangle_frame(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h);
    const Vec3 du = field_->dir_u(f), dv = field_->dir_v(f);
    const double lu = scale * field_->length_u(f), lv = scale * field_->length_v(f);
    check_face_target(f, du, dv, lu, lv);
    const HH h1 = m.next_halfedge_handle(_h), h2 = m.next_halfedge_handle(h1);
    FrameElement e;
    setup_frame_element(e, m.point(m.to_vertex_handle(_h)), m.point(m.to_vertex_handle(h1)),
                        m.point(m.to_vertex_handle(h2)), du.normalized(), dv.normalized(), lu, lv, 1.0,
                        frame_metric_weight_, frame_metric_complement_, frame_metric_weight_,
                        frame_metric_complement_);
    Vec2 q[3];
    if (!frame_element_target(e, q)) {
        std::cerr << "Parametrization: face " << f.idx() << " has a degenerate frame system\n";
        throw Error(1);
    }
    return {q[0], q[1], q[2]};
}

// ---------------------------------------------------------------------------------------------------------
// The relaxed problem

void Parametrization::add_triangle_terms(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    // One term per face: reserved, so that the largest arrays of the problem are not copied as they grow.
    _problem.triangles.reserve(_problem.triangles.size() + m.n_faces());
    if (triangle_term == 3)
        _problem.frame_terms.reserve(_problem.frame_terms.size() + m.n_faces());
    // These two flag bits go with sector rows. configure_for_collapse clears both, so no space is
    // taken for them there.
    if (_problem.flags & (0x8 | 0x10))
        _problem.sector_constraints.reserve(m.n_faces());
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        const HH h = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h), h2 = m.next_halfedge_handle(h1);
        // The indices follow the same order as the points below and as the result of
        // target_triangle; changing one order alone would attach targets to the wrong corners.
        const std::array<int, 3> k = {m.property(matidx, h), m.property(matidx, h1), m.property(matidx, h2)};
        if (triangle_term == 3) {
            const Vec3 du = field_->dir_u(f), dv = field_->dir_v(f);
            const double lu = field_->length_u(f), lv = field_->length_v(f);
            // The other branch runs this check inside target_triangle; here it has to come before
            // the directions are normalized.
            check_face_target(f, du, dv, scale * lu, scale * lv);
            const std::array<Vec3, 3> p = {m.point(m.to_vertex_handle(h)), m.point(m.to_vertex_handle(h1)),
                                           m.point(m.to_vertex_handle(h2))};
            // Weighting by the inverse target area uses the unscaled lengths: 2 by 2 gives 0.25,
            // while 2 by 0.5 gives 1.
            const double weight = size_weighting == 0 ? 1.0 : 1.0 / (lu * lv);
            _problem.add_triangle_frame(k, p, du.normalized(), dv.normalized(), scale * lu, scale * lv,
                                        frame_metric_weight_, frame_metric_complement_, frame_metric_weight_,
                                        frame_metric_complement_, weight, 3);
        } else {
            _problem.add_triangle(k, target_triangle(h), Vec2(1, 0), 1.0, metric_weight, 1.0);
        }
    }
}

void Parametrization::add_transition_constraints(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (EH e : m.edges()) {
        if (skipped(m, e) || !has_two_faces(m, e) || m.property(cutpaths, e) == 0)
            continue;
        TransitionFunction t;
        // The remainder of a negative number is negative in C++, so 4 is added and the remainder
        // taken again to land in 0 to 3. A jump of 1 becomes -1 and then 3; a jump of -2 becomes
        // 2.
        t.rotation = ((-int(nearest(field_->edge_pjump(e)))) % 4 + 4) % 4;
        add_cut_transition(_problem, m, matidx, e, t);
    }
}

void Parametrization::add_feature_alignment(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (EH e : m.edges()) {
        if (skipped(m, e) || !is_feature(m, e))
            continue;
        const HH h = face_side_halfedge(m, e);
        if (!m.face_handle(h).is_valid())
            continue;
        // q[0] is the end of h and q[2] its start, matching the order of the two corner indices
        // passed below. The target has to be of the same kind as the triangle term in use.
        const std::array<Vec2, 3> q = triangle_term == 3 ? target_triangle_frame(h) : target_triangle(h);
        _problem.add_coordinate_equality(m.property(matidx, m.prev_halfedge_handle(h)), m.property(matidx, h), q[2],
                                         q[0]);
    }
}

// Both coordinates of each corner copy at a singular or feature vertex are listed as integer
// unknowns. The relaxed solve does not round them. The feature flags must be final by now, which
// is why setup_relaxed_problem marks features first.
void Parametrization::collect_integer_vertices(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    bool first = true;
    for (VH v : m.vertices()) {
        if (skipped(m, v))
            continue;
        if (nearest(field_->stored_index(v)) == 0.0 && !is_feature(m, v))
            continue;
        for (HH g : m.vih_range(v)) {
            if (!m.face_handle(g).is_valid())
                continue;
            const int k = m.property(matidx, g);
            _problem.add_integer_unknown(2 * k);
            _problem.add_integer_unknown(2 * k + 1);
            // The first copy found becomes the reference at (0, 0). If no vertex qualifies, the
            // reference fields are not touched here.
            if (first) {
                _problem.reference_unknown_a = 2 * k;
                _problem.reference_unknown_b = 2 * k + 1;
                _problem.reference_value_a = _problem.reference_value_b = 0.0;
                first = false;
            }
        }
    }
}

void Parametrization::anchor_charts(IGMProblem& _problem)
{
    // The bounds below need the number of variables, so the system is built once before them.
    // setup_relaxed_problem builds it again afterwards, with the bounds in place.
    _problem.build_system();
    TriMesh& m = *mesh_;
    std::vector<bool> visited(m.n_faces(), false);
    const int n = _problem.variable_count();
    for (FH f : m.faces()) {
        if (skipped(m, f) || visited[f.idx()])
            continue;
        // Each unvisited face starts a new chart, and one of its corners is fixed at the origin.
        // Without that the chart could slide freely at no cost in energy. Two charts give four
        // bounds.
        const int k = m.property(matidx, m.halfedge_handle(f));
        _problem.rounded_bounds.emplace_back(2 * k, 0.0, n, TAVIS::BoundConstraint::EQUAL);
        _problem.rounded_bounds.emplace_back(2 * k + 1, 0.0, n, TAVIS::BoundConstraint::EQUAL);
        std::vector<FH> stack = {f};
        visited[f.idx()] = true;
        while (!stack.empty()) {
            const FH g = stack.back();
            stack.pop_back();
            for (HH h : m.fh_range(g)) {
                const EH e = m.edge_handle(h);
                const FH o = m.opposite_face_handle(h);
                // Cut edges border the charts, so the fill does not cross them. A face is marked
                // when it is pushed, not when it is popped, so it enters the stack only once.
                if (o.is_valid() && !skipped(m, o) && !visited[o.idx()] && m.property(cutpaths, e) == 0) {
                    visited[o.idx()] = true;
                    stack.push_back(o);
                }
            }
        }
    }
}

void Parametrization::add_symmetry_constraints(IGMProblem& _problem)
{
    // The extra solve is needed only when there are cuts to connect, so it is skipped when both
    // lists are empty. It runs on the built system before the connection rows exist.
    if (connection_cuts.empty() && symmetry_cuts.empty())
        return;
    TAVIS::ConstrainedSolver solver(true);
    TAVIS::solve_quadratic_problem(solver, &_problem, _problem.constraints, {}, 0.0, false);
    _problem.add_connection_constraints(*mesh_, connection_cuts);
    _problem.add_connection_constraints(*mesh_, symmetry_cuts);
}

std::unique_ptr<IGMProblem> Parametrization::setup_relaxed_problem()
{
    auto problem = std::make_unique<IGMProblem>(problem_mode, problem_flags);
    Base::ScopeTimer timer("Initialize Relaxed Problem", 2);
    // The collapse variant works with the feature flags as the mesh has them and does not derive
    // new ones.
    if (!collapse_variant)
        mark_feature_elements();
    number_chart_copies();
    problem->clear();
    add_triangle_terms(*problem);
    add_transition_constraints(*problem);
    add_feature_alignment(*problem);
    collect_integer_vertices(*problem);
    if (collapse_variant)
        anchor_charts(*problem);
    // Has to follow all the terms and bounds added above, and precede the symmetry step, which
    // solves the built problem.
    problem->build_system();
    add_symmetry_constraints(*problem);
    return problem;
}

namespace {

// A lazy list read by position. When it starts with a problem's sector rows in their order (build_system
// puts them first), they are read from the rows' blocks and their pointers leave the list: the relaxed
// stage of bunny00 at 5000 faces holds 553,000 of them (4.5 MB) through both runs of the solver.
class LazyList : public TAVIS::ConstraintList
{
public:
    // Takes the sector rows out of the caller's list, which stays shorter after this object is
    // gone. Both arguments are kept by reference and must outlive it. If the list is too short or
    // its start differs from the rows, nothing is removed and all reads go to the list.
    LazyList(SectorRows& _rows, std::vector<TAVIS::NConstraintInterface*>& _list) : rows_(_rows), rest_(_list)
    {
        if (_list.size() < _rows.size())
            return;
        std::size_t k = 0;
        bool first = true;
        _rows.for_each([&](SectorRows::Row& _r) { first = first && _list[k++] == &_r; });
        if (!first)
            return;
        sector_ = _rows.size();
        _list.erase(_list.begin(), _list.begin() + std::ptrdiff_t(sector_));
        // Erasing alone keeps the capacity; the memory is given back only by asking for a smaller
        // buffer.
        _list.shrink_to_fit();
    }
    std::size_t size() const override { return sector_ + rest_.size(); }
    TAVIS::NConstraintInterface* at(std::size_t _i) const override
    {
        // With 3 sector rows and 2 others, positions 0 to 2 come from the rows and position 3 is
        // rest_[0]. The order is the one the full list had.
        return _i < sector_ ? &rows_.row(_i) : rest_[_i - sector_];
    }

private:
    SectorRows& rows_;
    const std::vector<TAVIS::NConstraintInterface*>& rest_;
    std::size_t sector_ = 0;
};

} // namespace

void Parametrization::optimize_continuous(IGMProblem& _problem, std::vector<TAVIS::NConstraintInterface*>& _constraints,
                                          std::vector<TAVIS::NConstraintInterface*>& _lazy)
{
    Base::ScopeTimer timer("IGM::Parametrization::optimize_continuous", 2);
    // This variant solves with the constraints as one sparse matrix of linear rows and does not
    // look at the lazy ones.
    if (collapse_variant) {
        Eigen::SparseMatrix<double> rows;
        constraints_to_matrix(_constraints, rows);
        TAVIS::NewtonSolver newton(1e-4, 1e-6, 1, 0.2, 0.6);
        newton.solve(&_problem, rows);
        return;
    }
    const LazyList lazy(_problem.sector_constraints, _lazy);
    TAVIS::IPOPTSolver ipopt;
    ipopt.set_incremental_lazy_constraints(false);
    // The quadratic energies are sums of squares; with linear rows the runs are convex quadratic programs.
    ipopt.set_convex(true);
    // The transition rows and coordinate equalities tie corner copies across the cut and the translations
    // along a cut path: eliminated before Ipopt sees them, they leave its linear systems smaller (bunny00:
    // every one of the 8,072 rows goes, KKT order 91,552 -> 75,408 and 144,744 -> 128,600).
    ipopt.set_substitute_equalities(true);
    // Linear rows and sector rows are safe to read from several threads at once (cone rows are not known
    // to be).
    ipopt.set_concurrent_constraint_reads(_problem.cone_constraints.empty());
    ipopt.solve(&_problem, _constraints, lazy);
}

void Parametrization::relaxed_global_parametrization()
{
    Base::ScopeTimer timer("IGM::Parametrization::relaxed_global_parametrization", 1);
    Progress::checkpoint();
    // Everything the solver needs is copied into the problem here, which is what allows parts of
    // the mesh and field to be released below.
    std::unique_ptr<IGMProblem> problem = setup_relaxed_problem();
    {
        Base::ScopeTimer solve_timer("Optimize Relaxed Problem with IPOPT", 2);
        // The solve reads only the problem: the field's values and the normals that follow from the rest,
        // and status bits and corner coordinates that are the same everywhere, are rebuilt after it (or
        // given back as they were when it throws) instead of lying under its peak.
        if (before_relaxed_solve)
            before_relaxed_solve();
        field_->release_derived_values();
        // Remembers whether normals were dropped, so that they are rebuilt only in that case.
        const bool normals = release_current_normals(*mesh_);
        const UniformStatus status = release_uniform_status(*mesh_); // last: the checks above read it
        // Before its first solve the parametrization is 0 everywhere: nothing to keep but that (3.6 MB).
        UniformValues<Vec2> corners;
        if (uv.is_valid())
            corners = release_uniform_values(mesh_->property(uv));
        auto rebuild = [&] {
            rebuild_status(*mesh_, status);
            if (uv.is_valid())
                refill_uniform_values(mesh_->property(uv), mesh_->n_halfedges(), corners);
            field_->rebuild_derived_values();
            if (normals)
                rebuild_normals(*mesh_);
            // This hook can run twice when something in the rebuild throws, so it has to tolerate
            // being repeated.
            if (after_relaxed_solve)
                after_relaxed_solve();
        };
        // Every step of the rebuild can run again. A host's abort throws at one checkpoint only (the call
        // counts as aborted from then on): when it comes during the rebuild, a second pass completes the
        // rebuild before the abort leaves the stage.
        auto rebuild_whole = [&] {
            try {
                rebuild();
            } catch (...) {
                rebuild();
                throw;
            }
        };
        // The mesh is made whole again before an exception leaves. The rebuild after success
        // stands outside the try block, so that an exception from it does not start the handler's
        // rebuild as well.
        try {
            optimize_continuous(*problem, problem->constraints, problem->lazy_constraints);
        } catch (...) {
            rebuild_whole();
            throw;
        }
        rebuild_whole();
    }
    // Without a solution the previous coordinates stay as they are.
    if (!problem->x.empty()) {
        TriMesh& m = *mesh_;
        for (HH h : m.halfedges()) {
            const int k = m.property(matidx, h);
            // Halfedges with a negative index or one beyond the solution keep their old value.
            // Copy 3 reads x[6] and x[7], so it needs at least 8 entries.
            if (k >= 0 && std::size_t(2 * k + 1) < problem->x.size())
                m.property(uv, h) = Vec2(problem->x[2 * k], problem->x[2 * k + 1]);
        }
    }
    // An abort raised here comes after the coordinates have been written, so the new result is
    // already on the mesh.
    Progress::checkpoint();
}

} // namespace IGM
