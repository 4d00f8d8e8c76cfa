/*
 * Re-optimizes an existing integer-grid map: the UVs on the mesh are both the starting point and
 * the source of the cuts, transitions and feature directions that the solve must keep. optimize()
 * unfolds the charts, turns the frame field to agree with them, optionally tries quarter turns and
 * scales, and ends with a checked solve(). Each solve() derives cuts and corner numbers from the
 * current UVs, builds an IGMProblem from field targets and constraints, runs IPOPT or Newton, and
 * writes the point back. The steps share the mesh properties "IGM:uv", "ep_cutpaths" and
 * "hp_matidx", the field and uv_scale, so their order matters. The saved field is put back when
 * optimize() ends.
 */
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Param/BadUVRepair.hh"
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Param/TriangleOrientationLogBarrierElement.hh"
#include "Verrix/IGM/Param/TriangleOrientationSplineBarrierElement.hh"
#include "Verrix/IGM/Core/UVJacobians.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"
#include "Verrix/IGM/Core/UVRotations.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/CombinedProblem.hh"
#include "Verrix/Tavis/IPOPTSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <queue>

namespace IGM {

namespace {

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; a value and its negative round
// to opposite integers.
double nearest(double _v) { return _v >= 0.0 ? std::floor(_v + 0.5) : std::ceil(_v - 0.5); }
// The z component of the cross product, which is twice the signed area of the triangle spanned by
// the two vectors and positive when they turn counterclockwise.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

[[noreturn]] void fail(const char* _why)
{
    std::cerr << "ParametrizationOptimizer: " << _why << "\n";
    throw Error(1);
}

// Computed afresh from the corner UVs on each call, so it follows every change to them. The result
// takes coordinates in the chart of the face of `_h` to the chart of the face across;
// apply_transition relies on this direction.
TransitionFunction transition_of(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, HH _h)
{
    const ConstUVAccessor acc(_mesh, _uv);
    TransitionFunction t;
    uv_transition(acc, false, t, _h);
    return t;
}

// Sets the barrier and anti-flip options and the iteration limit for the rotation test and puts them
// back when it ends, also through an exception.
class RotationTestOptions
{
public:
    RotationTestOptions()
        : log_(Options::ffr_compute_with_log_barrier), spline_(Options::ffr_compute_with_spline_barrier),
          anti_(Options::ffr_compute_with_anti_flip_constraints),
          lazy_(Options::ffr_compute_with_lazy_anti_flip_constraints), iters_(Options::ffr_max_iters)
    {
        Options::ffr_compute_with_log_barrier = false;
        Options::ffr_compute_with_spline_barrier = false;
        Options::ffr_compute_with_anti_flip_constraints = false;
        Options::ffr_compute_with_lazy_anti_flip_constraints = false;
        Options::ffr_max_iters = 1;
    }
    ~RotationTestOptions()
    {
        Options::ffr_compute_with_log_barrier = log_;
        Options::ffr_compute_with_spline_barrier = spline_;
        Options::ffr_compute_with_anti_flip_constraints = anti_;
        Options::ffr_compute_with_lazy_anti_flip_constraints = lazy_;
        Options::ffr_max_iters = iters_;
    }

private:
    bool log_, spline_, anti_, lazy_;
    int iters_;
};

} // namespace

// For each face, the number of quarter turns (0 to 3) between its field and its UV chart, or -1
// for a skipped face. A flood fixes the turns of a component relative to its seed, then a majority
// vote of its triangles fixes the one turn they have in common.
std::vector<int> chart_quarter_turns(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, const FrameField& _field)
{
    const TriMesh& m = _mesh;
    const ConstUVAccessor acc(m, _uv);
    // The % operator keeps the sign of its left operand, so the second step is needed: -1 % 4 is
    // -1, and (-1 + 4) % 4 is 3.
    auto mod4 = [](int _k) { return ((_k % 4) + 4) % 4; };
    std::vector<int> turn(m.n_faces(), -1);
    std::vector<FH> component;
    for (FH seed : m.faces()) {
        if (skipped(m, seed) || turn[seed.idx()] >= 0)
            continue;
        // Turns relative to the seed: crossing h from face(h) to the face across, the chart turns by the
        // UV transition's rotation and the field by its period jump.
        component.clear();
        turn[seed.idx()] = 0;
        component.push_back(seed);
        // The vector doubles as the flood's queue and as the list of the component's faces for the
        // vote. It grows inside the loop, hence the index and the copy of the handle instead of
        // iterators or references.
        for (std::size_t i = 0; i < component.size(); ++i) {
            const FH f = component[i];
            for (HH h : m.fh_range(f)) {
                const FH g = m.opposite_face_handle(h);
                if (!g.is_valid() || skipped(m, g) || turn[g.idx()] >= 0)
                    continue;
                TransitionFunction t;
                uv_transition(acc, false, t, h);
                turn[g.idx()] = mod4(turn[f.idx()] + t.rotation + int(std::lround(_field.pjump(h))));
                component.push_back(g);
            }
        }
        // The component's common turn: each unflipped UV triangle votes for the quarter turns between its
        // field's u axis and the direction in which u grows on the surface.
        int votes[4] = {0, 0, 0, 0};
        for (FH f : component) {
            const HH h = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h), h2 = m.next_halfedge_handle(h1);
            if (cross(m.property(_uv, h1) - m.property(_uv, h), m.property(_uv, h2) - m.property(_uv, h)) <= 0.0)
                continue;
            const std::array<double, 6> j = face_uv_jacobian(acc, f);
            const Vec3 du(j[0], j[1], j[2]);
            if (!std::isfinite(du.norm()) || du.norm() == 0.0)
                continue;
            // If u grows a quarter turn ahead of the field's axis, the quotient is 1 and the turn
            // is mod4(-1) = 3. An angle difference that is off by a full circle changes the
            // quotient by 4 and gives the same turn.
            const int own = mod4(-int(std::lround((_field.angle(f, du) - _field.theta(f)) / M_PI_2)));
            // Taking off the face's relative turn makes the votes of different faces comparable:
            // an own turn of 3 on a face with relative turn 1 is a vote for 2.
            ++votes[mod4(own - turn[f.idx()])];
        }
        // On a tie the smallest turn wins, and a component without a single vote gets 0, so its
        // relative turns stay as they are.
        const int common = int(std::max_element(votes, votes + 4) - votes);
        for (FH f : component)
            turn[f.idx()] = mod4(turn[f.idx()] + common);
    }
    return turn;
}

// Needs a mesh that already has a parametrization with its cut and corner properties, otherwise
// throws IGM::Error 1. It then picks uv_scale so that the field's target triangles have the same
// total area as the current UVs.
ParametrizationOptimizer::ParametrizationOptimizer(TriMesh& _mesh) : mesh_(&_mesh)
{
    if (!_mesh.get_property_handle(uv_, "IGM:uv") || !_mesh.get_property_handle(cutpaths_, "ep_cutpaths") ||
        !_mesh.get_property_handle(matidx_, "hp_matidx"))
        fail("the mesh lacks \"IGM:uv\", \"ep_cutpaths\" or \"hp_matidx\"");
    field_ = std::make_unique<FrameField>(_mesh);
    // target_area() reads uv_scale, so it has to be 1 while the unscaled target areas are summed.
    uv_scale = 1.0;
    double sum_uv = 0.0, sum_target = 0.0;
    for (FH f : _mesh.faces()) {
        if (skipped(_mesh, f))
            continue;
        const HH h = _mesh.halfedge_handle(f), h1 = _mesh.next_halfedge_handle(h), h2 = _mesh.next_halfedge_handle(h1);
        const Vec2 a = _mesh.property(uv_, h), b = _mesh.property(uv_, h1), c = _mesh.property(uv_, h2);
        sum_uv += cross(b - a, c - a);
        sum_target += target_area(f);
    }
    // Target areas grow with the square of the scale, hence the root: a UV sum of 400 against a
    // target sum of 100 gives 2. Both sums hold doubled areas, so the factor cancels. A negative
    // UV sum gives NaN and a zero target sum gives infinity or NaN, which the test below refuses.
    uv_scale = std::sqrt(sum_uv / sum_target);
    if (!std::isfinite(uv_scale) || !(uv_scale > 0.0)) {
        std::cerr << "ParametrizationOptimizer: the UV area (" << sum_uv << ") and the target area (" << sum_target
                  << ") give no positive scale\n";
        throw Error(1);
    }
}

ParametrizationOptimizer::~ParametrizationOptimizer() = default;

int ParametrizationOptimizer::problem_flags()
{
    // Bit 0x40000 is set unless integer constraints are disabled. Of the two anti-flip bits at
    // most one is set, and the lazy option wins when both are on.
    int flags = Options::ffr_disable_integer_constraints ? 0x7 : 0x40007;
    if (Options::ffr_compute_with_lazy_anti_flip_constraints)
        flags |= 0x10;
    else if (Options::ffr_compute_with_anti_flip_constraints)
        flags |= 0x8;
    return flags;
}

int ParametrizationOptimizer::energy_kind()
{
    // The two energies select different problem kinds, so a request for both is refused instead of
    // silently preferring one.
    if (Options::ffr_symmetric_dirichlet_energy && Options::ffr_miq_plus)
        fail("ffr_miq_plus and ffr_symmetric_dirichlet_energy exclude each other");
    return Options::ffr_symmetric_dirichlet_energy ? 4 : Options::ffr_miq_plus ? 3 : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Targets

std::array<Vec2, 3> ParametrizationOptimizer::field_target_triangle(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h);
    const FrameField& ff = *field_;
    // The skew turns the u direction forward and the v direction back, so the angle between them
    // is a quarter turn less twice the skew.
    const Vec3 du = ff.direction(f, ff.theta(f) + ff.skew(f));
    const Vec3 dv = ff.direction(f, ff.theta(f) + M_PI_2 - ff.skew(f));
    const Vec3 p0 = m.point(m.to_vertex_handle(_h));
    const HH h1 = m.next_halfedge_handle(_h), h2 = m.next_halfedge_handle(h1);
    std::array<Vec2, 3> q = {Vec2(0, 0), Vec2(0, 0), Vec2(0, 0)};
    const Vec3 p[2] = {m.point(m.to_vertex_handle(h1)), m.point(m.to_vertex_handle(h2))};
    // Each edge vector from the target vertex of `_h` is projected on the two directions and
    // divided by the target length per UV unit: 3 mesh units along a unit u direction with length
    // 1.5 and uv_scale 1 give 2 UV units.
    for (int k = 0; k < 2; ++k)
        q[k + 1] = Vec2(((p[k] - p0) | du) * uv_scale / ff.length_u(f), ((p[k] - p0) | dv) * uv_scale / ff.length_v(f));
    return q;
}

double ParametrizationOptimizer::target_area(FH _f) const
{
    // This is twice the signed triangle area, as no half is applied; solve() halves the sum where
    // it needs a true area.
    const std::array<Vec2, 3> q = field_target_triangle(mesh_->halfedge_handle(_f));
    return cross(q[1] - q[0], q[2] - q[0]);
}

// ---------------------------------------------------------------------------------------------------------
// Charts and the problem

void ParametrizationOptimizer::derive_charts()
{
    // The cut marks are rewritten from the UVs first because the corner numbering reads them:
    // corners of a vertex get their numbers by the sectors between cuts. Any UV change that moves
    // a seam makes both properties stale until the next call.
    UVAccessor acc(*mesh_, "IGM:uv");
    mark_seam_edges(acc, cutpaths_);
    number_vertex_sectors(*mesh_, cutpaths_, matidx_);
}

void ParametrizationOptimizer::add_field_triangle_terms(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    const FrameField& ff = *field_;
    // The targets divide by length and multiply by uv_scale, so the frame form gets lengths
    // divided by uv_scale to describe the same size.
    const double a = 1.0 / uv_scale;
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        const HH h = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h), h2 = m.next_halfedge_handle(h1);
        // The corner numbers follow the order of field_target_triangle(): the target of h, then of
        // next(h), then of the one after. A different order would pair the corners with the wrong
        // target points.
        const std::array<int, 3> k = {m.property(matidx_, h), m.property(matidx_, h1), m.property(matidx_, h2)};
        if (Options::ffr_miq_plus) {
            const Vec3 du = ff.direction(f, ff.theta(f) + ff.skew(f)).normalized();
            const Vec3 dv = ff.direction(f, ff.theta(f) + M_PI_2 - ff.skew(f)).normalized();
            _problem.add_triangle_frame(k,
                                        {m.point(m.to_vertex_handle(h)), m.point(m.to_vertex_handle(h1)),
                                         m.point(m.to_vertex_handle(h2))},
                                        du, dv, a * ff.length_u(f), a * ff.length_v(f), metric_weight,
                                        1 - metric_weight, metric_weight, 1 - metric_weight, 1.0, 3);
        } else {
            _problem.add_triangle(k, field_target_triangle(h), Vec2(1, 0), 1.0, metric_weight, 1.0);
        }
    }
}

void ParametrizationOptimizer::uvs_to_point(IGMProblem& _problem)
{
    const TriMesh& m = *mesh_;
    for (HH h : m.halfedges())
        if (m.face_handle(h).is_valid() && !skipped(m, m.face_handle(h))) {
            // Corner number k owns the unknowns 2k (u) and 2k + 1 (v). Corners that share a number
            // write the same pair, so the last one visited decides; a number whose pair lies
            // beyond x is passed over.
            const int k = m.property(matidx_, h);
            if (std::size_t(2 * k + 1) < _problem.x.size()) {
                _problem.x[2 * k] = m.property(uv_, h)[0];
                _problem.x[2 * k + 1] = m.property(uv_, h)[1];
            }
        }
}

void ParametrizationOptimizer::point_to_uvs(const IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (HH h : m.halfedges())
        if (m.face_handle(h).is_valid() && !skipped(m, m.face_handle(h))) {
            // The inverse of uvs_to_point(), with the same indexing and the same bound, so a
            // corner without unknowns keeps its UV.
            const int k = m.property(matidx_, h);
            if (std::size_t(2 * k + 1) < _problem.x.size())
                m.property(uv_, h) = Vec2(_problem.x[2 * k], _problem.x[2 * k + 1]);
        }
}

void ParametrizationOptimizer::add_uv_transitions(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (EH e : m.edges()) {
        if (skipped(m, e) || !has_two_faces(m, e) || m.property(cutpaths_, e) == 0)
            continue;
        // The transition is read across the edge's first halfedge because add_cut_transition()
        // expects that direction. As it comes from the current UVs, the solve keeps the rotation
        // and translation the map already has.
        TransitionFunction t = transition_of(m, uv_, m.halfedge_handle(e, 0));
        for (double* c : {&t.tu, &t.tv}) {
            const double r = nearest(*c);
            // Small drift is removed so that the constraint holds an exact integer: 2.00003
            // becomes 2, while 2.3 ends the solve with IGM::Error 1. This test applies even when
            // integer constraints are disabled.
            if (std::fabs(*c - r) > 1e-4) {
                std::cerr << "ParametrizationOptimizer: edge " << e.idx() << " has the translation " << *c
                          << ", not an integer\n";
                throw Error(1);
            }
            *c = r;
        }
        add_cut_transition(_problem, m, matidx_, e, t);
    }
}

void ParametrizationOptimizer::add_uv_feature_alignment(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (EH e : m.edges()) {
        if (skipped(m, e) || !is_feature(m, e))
            continue;
        const HH h = face_side_halfedge(m, e);
        if (!m.face_handle(h).is_valid())
            continue;
        // The previous halfedge points to the start of h, so p and h are the corners at the two
        // ends of the edge in one chart. Their current UVs are passed along with their numbers for
        // the choice of the coordinate to equate.
        const HH p = m.prev_halfedge_handle(h);
        const bool u_equal =
            _problem.add_coordinate_equality(m.property(matidx_, p), m.property(matidx_, h), m.property(uv_, p),
                                             m.property(uv_, h));
        m.status(h).set_tagged2(u_equal);
        // The tag says whether u is the constant coordinate, seen from each side's own chart.
        // Across an odd number of quarter turns u and v trade places, so a line of constant u on
        // one side is a line of constant v on the other.
        const bool odd = transition_of(m, uv_, h).rotation % 2 == 1;
        m.status(m.opposite_halfedge_handle(h)).set_tagged2(odd ? !u_equal : u_equal);
    }
}

void ParametrizationOptimizer::add_integer_vertices(IGMProblem& _problem)
{
    TriMesh& m = *mesh_;
    for (VH v : m.vertices()) {
        // Vertices with a non-zero field index and feature vertices go on integer points. Each
        // corner that has a face is entered, so the copies on all sides of a cut are covered.
        if (skipped(m, v) || (field_->stored_index(v) == 0.0 && !is_feature(m, v)))
            continue;
        for (HH g : m.vih_range(v)) {
            if (!m.face_handle(g).is_valid())
                continue;
            const int k = m.property(matidx_, g);
            _problem.add_integer_unknown(2 * k);
            _problem.add_integer_unknown(2 * k + 1);
            _problem.reference_candidates.push_back(2 * k);
            _problem.reference_candidates.push_back(2 * k + 1);
        }
    }
}

// Removes the solver's remaining error on coordinates that must be integers. Feature vertices are
// rounded in both coordinates; other vertices on a feature edge are rounded only in the one that
// is constant along the edge, as they may slide along it.
void ParametrizationOptimizer::snap_to_integers()
{
    TriMesh& m = *mesh_;
    for (VH v : m.vertices()) {
        if (skipped(m, v) || !is_feature(m, v))
            continue;
        for (HH g : m.vih_range(v))
            if (m.face_handle(g).is_valid()) {
                Vec2& w = m.property(uv_, g);
                w = Vec2(nearest(w[0]), nearest(w[1]));
            }
    }
    for (HH g : m.halfedges()) {
        if (!m.face_handle(g).is_valid() || skipped(m, m.face_handle(g)) || !is_feature(m, m.edge_handle(g)))
            continue;
        const VH w = m.to_vertex_handle(g);
        if (is_feature(m, w))
            continue;
        const Vec2 d = m.property(uv_, g) - m.property(uv_, m.prev_halfedge_handle(g));
        // The coordinate that changes less along the edge is the constant one: for a difference of
        // (0.0001, 2) the edge runs along v, so u (index 0) is rounded.
        int c = std::fabs(d[1]) > std::fabs(d[0]) ? 0 : 1;
        HH h = g;
        // Walks around w through the halfedges pointing to it and rounds the same line's
        // coordinate in every face it passes, which keeps the corners of w equal within a chart.
        // It ends after a full turn or at a boundary; the guard bounds the loop by the number of
        // halfedges.
        for (std::size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
            Vec2& uv = m.property(uv_, h);
            uv[c] = nearest(uv[c]);
            const HH next = m.next_halfedge_handle(h);
            const HH o = m.opposite_halfedge_handle(next);
            // Past an odd rotation the line that was constant in u is constant in v, so the index
            // is swapped before the next corner is rounded.
            if (transition_of(m, uv_, next).rotation % 2 == 1)
                c = 1 - c;
            h = o;
            if (h == g || !m.face_handle(h).is_valid())
                break;
        }
    }
}

// Rewrites the three corners of the face of `_h` in the chart of the face across, so that the edge
// is no longer a seam. With integer translations asked for, a translation more than 1e-5 from an
// integer throws IGM::Error 1 and leaves this face unchanged.
void ParametrizationOptimizer::apply_transition(HH _h, bool _integer_translations)
{
    TriMesh& m = *mesh_;
    // Must be read before the loop below, which overwrites the corners that define it.
    TransitionFunction t = transition_of(m, uv_, _h);
    if (_integer_translations)
        for (double* c : {&t.tu, &t.tv}) {
            const double r = nearest(*c);
            if (std::fabs(*c - r) > 1e-5) {
                std::cerr << "ParametrizationOptimizer: halfedge " << _h.idx() << " has the translation " << *c
                          << ", not an integer\n";
                throw Error(1);
            }
            *c = r;
        }
    if (t.rotation == 0 && t.tu == 0.0 && t.tv == 0.0)
        return;
    HH h = _h;
    for (int i = 0; i < 3; ++i, h = m.next_halfedge_handle(h)) {
        Vec2& w = m.property(uv_, h);
        t.apply(w[0], w[1]);
    }
}

// Floods over the faces and moves each newly reached one into the chart of the face it was reached
// from. The edges crossed form a spanning tree of the faces and lose their cut mark; the other
// interior edges stay marked. On a tetrahedron with 4 faces and 6 edges, 3 edges are opened and 3
// remain cut.
void ParametrizationOptimizer::unfold_charts(bool _integer_translations)
{
    TriMesh& m = *mesh_;
    if (m.n_faces() == 0)
        return;
    for (EH e : m.edges())
        m.property(cutpaths_, e) = has_two_faces(m, e) ? 1 : 0;
    FH start;
    for (FH f : m.all_faces())
        if (!(m.has_face_status() && m.status(f).deleted())) {
            start = f;
            break;
        }
    if (!start.is_valid())
        return;
    std::vector<bool> visited(m.n_faces(), false);
    std::queue<HH> queue;
    visited[start.idx()] = true;
    for (HH h : m.fh_range(start))
        queue.push(h);
    while (!queue.empty()) {
        const HH v = queue.front();
        queue.pop();
        const EH e = m.edge_handle(v);
        if (!has_two_faces(m, e))
            continue;
        const HH o = m.opposite_halfedge_handle(v);
        const FH f = m.face_handle(o);
        if (visited[f.idx()] || skipped(m, f))
            continue;
        // The halfedge on the new face's side is passed, since that face is the one to move; the
        // visited face across already has its final chart. Passing v would move the visited face
        // instead and break the edges opened before.
        apply_transition(o, _integer_translations);
        m.property(cutpaths_, e) = 0;
        visited[f.idx()] = true;
        // Only the two other sides are queued, as the third leads back to the face just left.
        queue.push(m.next_halfedge_handle(o));
        queue.push(m.next_halfedge_handle(m.next_halfedge_handle(o)));
    }
}

// Computes a new cross field whose cone indices are those of the current UV map and copies it into
// this mesh's field. The work runs on a compacted copy, so element numbers are translated back at
// the end.
void ParametrizationOptimizer::recompute_cross_field()
{
    TriMesh& m = *mesh_;
    // The compacted copy: a full copy without its deleted elements. Garbage collection keeps each edge's
    // halfedge order and each face's reference halfedge, so angles and period jumps mean the same on both.
    TriMesh copy = m;
    OpenMesh::VPropHandleT<int> copy_v;
    OpenMesh::EPropHandleT<int> copy_e;
    OpenMesh::FPropHandleT<int> copy_f;
    copy.add_property(copy_v);
    copy.add_property(copy_e);
    copy.add_property(copy_f);
    // The original numbers are stored as properties before garbage collection, which renumbers the
    // elements but carries their properties along.
    for (VH v : copy.all_vertices())
        copy.property(copy_v, v) = v.idx();
    for (EH e : copy.all_edges())
        copy.property(copy_e, e) = e.idx();
    for (FH f : copy.all_faces())
        copy.property(copy_f, f) = f.idx();
    copy.garbage_collection();

    field_->reset_skew();
    field_->reset_edge_lengths();

    CrossField cf(copy, 4.0);
    cf.max_boundary_index = 1;
    cf.max_interior_index = 3;
    cf.boundary_edges_are_constraints = true;
    cf.clear_sector_constraints();
    cf.clear_index_constraints();
    cf.clear_rel_vl_constraints();
    cf.clear_rel_ul_constraints();
    cf.clear_skew_angle_constraints();
    cf.clear_angle_constraints();
    cf.set_small_angle_index_constraints();
    cf.set_narrow_sector_constraints();
    const ConstUVAccessor acc(m, uv_);
    // Every vertex is bound to the cone index measured in the UVs, which are read on the original
    // mesh through the stored number. Without this the new field could place its singularities
    // where the map has none.
    for (VH v : copy.vertices())
        cf.set_index_constraint(v, vertex_cone_index(acc, m.vertex_handle(copy.property(copy_v, v))));
    cf.set_feature_constraints();
    if (!cf.compute_mixed_integer_alignment_jumps())
        fail("the recomputed cross field breaks the index bounds");
    cf.compute_cut_graph();
    cf.fix_tree_period_jumps();
    cf.update_directions();

    // Maps from the mesh's elements to the copy's; a deleted element reads element 0 of the copy (its
    // values are never used).
    OpenMesh::VPropHandleT<int> vmap;
    OpenMesh::EPropHandleT<int> emap;
    OpenMesh::FPropHandleT<int> fmap;
    m.add_property(vmap);
    m.add_property(emap);
    m.add_property(fmap);
    for (VH v : m.all_vertices())
        m.property(vmap, v) = 0;
    for (EH e : m.all_edges())
        m.property(emap, e) = 0;
    for (FH f : m.all_faces())
        m.property(fmap, f) = 0;
    for (VH v : copy.all_vertices())
        m.property(vmap, VH(copy.property(copy_v, v))) = v.idx();
    for (EH e : copy.all_edges())
        m.property(emap, EH(copy.property(copy_e, e))) = e.idx();
    for (FH f : copy.all_faces())
        m.property(fmap, FH(copy.property(copy_f, f))) = f.idx();
    // An empty copy has no element 0, to which the maps point by default, so nothing is copied
    // then.
    if (copy.n_vertices() > 0 && copy.n_edges() > 0 && copy.n_faces() > 0)
        cf.frame_field().copy_to(*field_, vmap, emap, fmap);
    m.remove_property(vmap);
    m.remove_property(emap);
    m.remove_property(fmap);
    unfold_charts(true);
}

void ParametrizationOptimizer::align_field_to_uvs()
{
    TriMesh& m = *mesh_;
    // All turns are computed before the first shift, because the computation reads the same field
    // that the loop below changes.
    const std::vector<int> turns = chart_quarter_turns(m, uv_, *field_);
    for (FH f : m.faces()) {
        const int k = turns[f.idx()];
        // Covers both the faces that already agree (0) and the skipped ones (-1).
        if (k <= 0)
            continue;
        // One shift per face is enough, through the first side that has a face across; a face
        // without any neighbour is left as it is.
        for (HH h : m.fh_range(f))
            if (m.opposite_face_handle(h).is_valid()) {
                field_->shift_period_jump(h, k);
                break;
            }
    }
}

bool ParametrizationOptimizer::is_valid() const
{
    const ConstUVAccessor acc(*mesh_, uv_);
    // The check compares cone angles with the vertex index property, so a mesh without that
    // property counts as not valid.
    OpenMesh::VPropHandleT<double> index;
    if (!mesh_->get_property_handle(index, "DF_VP_idx"))
        return false;
    return is_valid_uv(acc, index);
}

// ---------------------------------------------------------------------------------------------------------
// Solve and optimize

double ParametrizationOptimizer::solve()
{
    Progress::checkpoint();
    // Asked first so that contradictory energy options fail before the charts are changed.
    const int kind = energy_kind();
    IGMProblem problem(problem_mode, problem_flags());
    problem.energy_kind = kind;
    Progress::checkpoint();
    derive_charts();
    problem.clear();
    add_field_triangle_terms(problem);
    // The unknowns are set up from the triangle terms before uvs_to_point() fills them, since it
    // passes over corners that have no place in x. The system is built again once the constraints
    // are in, and a third time after the integer unknowns are rounded.
    problem.build_system();
    uvs_to_point(problem);
    add_uv_transitions(problem);
    add_uv_feature_alignment(problem);
    if (!Options::ffr_disable_integer_constraints)
        add_integer_vertices(problem);
    problem.build_system();
    Progress::checkpoint();
    problem.set_reference_unknowns();
    problem.round_integer_unknowns();
    problem.build_system();
    problem.remove_dependent_constraints();

    TAVIS::FiniteElementProblem elements(unsigned(problem.variable_count()));
    TAVIS::FiniteElementSet<TriangleOrientationLogBarrierElement> log_set;
    TAVIS::FiniteElementSet<TriangleOrientationSplineBarrierElement> spline_set;
    const bool log_barrier = Options::ffr_compute_with_log_barrier;
    const bool spline_barrier = Options::ffr_compute_with_spline_barrier;
    if (log_barrier && spline_barrier)
        fail("ffr_compute_with_log_barrier and ffr_compute_with_spline_barrier exclude each other");
    if (log_barrier) {
        std::vector<double> constants;
        double sum = 0.0;
        for (FH f : mesh_->faces()) {
            if (skipped(*mesh_, f))
                continue;
            // The constants hold reciprocals, so a zero, negative or non-finite target is refused.
            // They are collected in the face order and with the skip test of
            // add_field_triangle_terms(), which keeps them in step with the problem's triangles.
            const double c = target_area(f);
            if (!std::isfinite(c) || !(c > 0.0)) {
                std::cerr << "ParametrizationOptimizer: face " << f.idx() << " has the target area " << c << "\n";
                throw Error(1);
            }
            sum += c;
            constants.push_back(1.0 / c);
        }
        // The weight is the mean target area per mesh face, capped at 0.01. Doubled areas summing
        // to 1 over 100 faces give 0.005; a sum of 300 gives 1.5 and is cut to 0.01.
        const double w = std::min(0.01, (sum / 2) / double(mesh_->n_faces()));
        Progress::checkpoint();
        problem.fill_weighted_triangle_elements(elements, log_set, constants, w);
    } else if (spline_barrier) {
        problem.fill_area_triangle_elements(elements, spline_set, Options::ffr_spline_barrier_support);
        // Tied to the solver choice: IPOPT takes the Hessian's sparsity structure once, before it
        // iterates, so entries cannot appear later.
        spline_set.element().full_pattern = Options::ffr_compute_with_ipopt;
    }
    const bool barrier = log_barrier || spline_barrier;
    TAVIS::CombinedProblem combined(&problem, &elements, Options::ffr_compute_with_miq_weight, 1.0);
    TAVIS::NProblemInterface* objective = &problem;
    if (barrier)
        objective = &combined;
    else if (kind != 4)
        problem.step_limit_off = true;
    // Only the starting point is cleared. The transitions and feature rows were already taken from
    // the UVs and stay in force.
    if (Options::ffr_compute_with_infeasible_start)
        std::fill(problem.x.begin(), problem.x.end(), 0.0);

    Progress::checkpoint();
    if (Options::ffr_compute_with_ipopt) {
        TAVIS::IPOPTSolver ipopt;
        ipopt.set_max_iterations(Options::ffr_max_iters);
        ipopt.set_incremental_lazy_constraints(false);
        if (Options::ffr_compute_with_ipopt_lbfgs) {
            ipopt.set_option("hessian_approximation", "limited-memory");
            ipopt.set_option("limited_memory_update_type", "bfgs");
        }
        // Only this branch receives the lazy constraints; the Newton branch below works with the
        // linear rows of problem.constraints alone.
        ipopt.solve(objective, problem.constraints, problem.lazy_constraints);
    } else {
        Eigen::SparseMatrix<double> rows;
        constraints_to_matrix(problem.constraints, rows);
        TAVIS::NewtonSolver newton(Options::ffr_convergence_eps, 1e-6, Options::ffr_max_iters, 0.2, 0.6);
        newton.solve(objective, rows);
    }
    point_to_uvs(problem);
    Progress::checkpoint();
    // Measured at the solver's point, before the snapping, which changes the UVs but not x. The
    // returned energy leaves out the barrier, whose value is kept apart in barrier_value.
    const double energy = problem.value(problem.x.data());
    barrier_value = barrier ? elements.value(problem.x.data()) : 0.0;
    Progress::checkpoint();
    snap_to_integers();
    // Trial solves of the rotation and scale tests skip this check, as they are run for comparison
    // and their result need not be a valid map.
    if (!evaluating_ && !is_valid())
        fail("the optimised map has a flipped or degenerate triangle or a wrong cone angle");
    return energy;
}

double ParametrizationOptimizer::optimize()
{
    Base::ScopeTimer timer("IGM::ParametrizationOptimizer::optimize", 1);
    Progress::checkpoint();
    if (Options::ffr_improve_bad_uvs)
        improve_bad_uv_triangles(*mesh_);
    // The field is saved before the recomputation and the alignment below change it. The guard is
    // declared after the view, so it is destroyed first and can still restore through it, also
    // when an exception leaves the function.
    FrameField view(*mesh_);
    view.save();
    struct Restore
    {
        FrameField& f;
        ~Restore() { f.restore(); }
    } restore {view};
    if (Options::ffhr_recompute_cross_field) {
        Progress::checkpoint();
        recompute_cross_field();
    }
    // After this the faces reached share one chart apart from the remaining cuts, and the field is
    // then turned to match. A face whose field was a quarter turn off would otherwise get a target
    // triangle rotated by 90 degrees against its UVs.
    unfold_charts(true);
    align_field_to_uvs();
    if (Options::map_test_rotations) {
        int best = 0;
        {
            // The reduced options last only for this block, so the scale test and the final solve
            // run with the user's settings again.
            const RotationTestOptions options;
            evaluating_ = true;
            double value = 0.0;
            try {
                best = best_quarter_turn(*mesh_, uv_, [this] { return solve(); }, false, value);
            } catch (...) {
                // The flag has to be cleared on the way out too, or a later solve on this object
                // would skip its validity check.
                evaluating_ = false;
                throw;
            }
            evaluating_ = false;
        }
        rotate_uvs(*mesh_, uv_, best);
    }
    if (Options::map_test_scales) {
        evaluating_ = true;
        try {
            sweep_uv_scales(*mesh_, uv_, [this] { solve(); });
        } catch (...) {
            evaluating_ = false;
            throw;
        }
        evaluating_ = false;
    }
    // The solve that counts: evaluating_ is false here, so a flipped triangle or a wrong cone
    // angle throws instead of being returned.
    return solve();
}

} // namespace IGM
