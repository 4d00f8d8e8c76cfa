/*
 * Keeps the steering data of a direction field in named mesh properties, derives constraints from
 * marked edges, curvature and geodesic distance, and prepares a solved field for a
 * parametrization. The setters fill per-face input angles, per-vertex indices and the sector map,
 * which the mixed-integer solve reads later. The curvature and near-curve steps can overwrite or
 * clear input angles, so the hard directions of set_feature_constraints last only if it runs after
 * them. After a solve, compute_cut_graph turns the stored indices into a cut, and
 * fix_tree_period_jumps then walks the faces without crossing it, turning frames until the jumps
 * along its way are zero.
 */
#include "Verrix/IGM/Field/CrossField.hh"

#include "Verrix/IGM/Field/CutGraph.hh"
#include "Verrix/IGM/Field/GeodesicsFM.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Progress/Context.hh"

#include <cfloat>
#include <cmath>
#include <deque>

namespace IGM {

// Values already on the mesh are kept: only a property that had to be added gets starting values,
// so a second CrossField on the same mesh goes on with the constraints and cuts it finds there.
CrossField::CrossField(TriMesh& _mesh, double _symmetry_order)
    : symmetry_order(_symmetry_order), mesh_(&_mesh), frame_field_(_mesh)
{
    Progress::checkpoint();
    TriMesh& m = _mesh;
    if (get_or_add_property(m, inp_angle_, "DF_FP_inp_angle"))
        for (FH f : m.all_faces())
            m.property(inp_angle_, f) = 0.0;
    // The clearing writes inp_angle_ as well as the weight, so the angle's handle must be in place
    // before this step.
    if (get_or_add_property(m, inp_weight_, "DF_FP_inp_angle_weight"))
        clear_angle_constraints();
    if (get_or_add_property(m, index_constraint_, "CF_VP_index_constraint"))
        clear_index_constraints();
    if (get_or_add_property(m, cutpaths_, "ep_cutpaths"))
        for (EH e : m.all_edges())
            m.property(cutpaths_, e) = 0;
}

CrossField::~CrossField() = default;

// Removing a property resets its handle, so the input angles, weights and index constraints cannot
// be accessed afterwards, and a second call skips them. The cut and the wish properties stay on
// the mesh.
void CrossField::release_properties()
{
    if (inp_angle_.is_valid())
        mesh_->remove_property(inp_angle_);
    if (inp_weight_.is_valid())
        mesh_->remove_property(inp_weight_);
    if (index_constraint_.is_valid())
        mesh_->remove_property(index_constraint_);
    GeodesicsFM::remove_properties(*mesh_);
}

namespace {

// Every face (deleted and hidden skipped): value := DBL_MAX, weight := 0.
void clear_face_constraint(TriMesh& _m, OpenMesh::FPropHandleT<double> _value, OpenMesh::FPropHandleT<double> _weight)
{
    for (FH f : _m.faces())
        if (!skipped(_m, f)) {
            _m.property(_value, f) = DBL_MAX;
            _m.property(_weight, f) = 0.0;
        }
}

// The names of the wish properties, value then weight of each of the three wishes.
constexpr const char* WISH_NAMES[3][2] = {
    {"DF_FP_skew_angle_constraints", "DF_FP_skew_angle_constraints_weight"},
    {"DF_FP_rel_ul_constraints", "DF_FP_rel_ul_constraints_weight"},
    {"DF_FP_rel_vl_constraints", "DF_FP_rel_vl_constraints_weight"}};

} // namespace

// Collects the six handles in a local copy and takes them over only when none is missing. wishes_
// is therefore filled completely or not at all, which is why has_wishes can judge by the skew
// handle alone.
bool CrossField::find_wishes() const
{
    const TriMesh& m = *mesh_;
    Wishes found;
    OpenMesh::FPropHandleT<double>* handles[3][2] = {{&found.skew, &found.skew_weight},
                                                     {&found.rel_ul, &found.rel_ul_weight},
                                                     {&found.rel_vl, &found.rel_vl_weight}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 2; ++k)
            if (!m.get_property_handle(*handles[i][k], WISH_NAMES[i][k]))
                return false;
    wishes_ = found;
    return true;
}

bool CrossField::has_wishes() const { return wishes_.skew.is_valid() || find_wishes(); }

// May add properties although it is const: mesh_ points to a mutable mesh and wishes_ is a mutable
// cache. Code that only wants to look asks has_wishes first, as the clear methods do.
const CrossField::Wishes& CrossField::wishes() const
{
    if (has_wishes())
        return wishes_;
    TriMesh& m = *mesh_;
    Wishes added;
    OpenMesh::FPropHandleT<double>* handles[3][2] = {{&added.skew, &added.skew_weight},
                                                     {&added.rel_ul, &added.rel_ul_weight},
                                                     {&added.rel_vl, &added.rel_vl_weight}};
    // As the field's own properties: a pair whose weight is new starts cleared.
    for (int i = 0; i < 3; ++i) {
        get_or_add_property(m, *handles[i][0], WISH_NAMES[i][0]);
        if (get_or_add_property(m, *handles[i][1], WISH_NAMES[i][1]))
            clear_face_constraint(m, *handles[i][0], *handles[i][1]);
    }
    wishes_ = added;
    return wishes_;
}

void CrossField::clear_angle_constraints() { clear_face_constraint(*mesh_, inp_angle_, inp_weight_); }

// Without the properties every face is without a wish already.
void CrossField::clear_skew_angle_constraints()
{
    if (has_wishes())
        clear_face_constraint(*mesh_, wishes_.skew, wishes_.skew_weight);
}

void CrossField::clear_rel_ul_constraints()
{
    if (has_wishes())
        clear_face_constraint(*mesh_, wishes_.rel_ul, wishes_.rel_ul_weight);
}

void CrossField::clear_rel_vl_constraints()
{
    if (has_wishes())
        clear_face_constraint(*mesh_, wishes_.rel_vl, wishes_.rel_vl_weight);
}

void CrossField::clear_index_constraints()
{
    for (VH v : mesh_->vertices())
        if (!skipped(*mesh_, v))
            mesh_->property(index_constraint_, v) = INT_MAX;
}

// Asks a later solve to keep the singularities of the stored field. Regular vertices are pinned to
// 0 as well, not left free, and stored_index must be up to date.
void CrossField::fix_current_indices()
{
    for (VH v : mesh_->vertices())
        if (!skipped(*mesh_, v))
            mesh_->property(index_constraint_, v) = round_int(frame_field_.stored_index(v));
}

void CrossField::set_index_constraint(VH _v, int _steps) { mesh_->property(index_constraint_, _v) = _steps; }

int CrossField::index_constraint(VH _v) const { return mesh_->property(index_constraint_, _v); }

bool CrossField::is_constraint_edge(EH _e) const
{
    const TriMesh& m = *mesh_;
    if (m.has_edge_status() && (m.status(_e).bits() & (STATUS_SELECTED | STATUS_FEATURE)))
        return true;
    return boundary_edges_are_constraints && m.is_boundary(_e);
}

// Turns around the source vertex of _start and adds up the corners it passes: with corners of 40
// and 35 degrees before the next constraint edge, _angle ends as 75 degrees in radians. When
// _start itself does not qualify, both outputs are left untouched; when the walk fails later, they
// hold where it stopped.
bool CrossField::feature_sector(HH _start, HH& _end, double& _angle) const
{
    const TriMesh& m = *mesh_;
    if (!is_constraint_edge(m.edge_handle(_start)) || !m.face_handle(m.opposite_halfedge_handle(_start)).is_valid())
        return false;
    _angle = 0.0;
    HH h = _start;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        // opposite(h) points to the shared vertex, so this is the corner just beyond h; the step
        // after it yields the next halfedge leaving the same vertex.
        _angle += corner_angle_at_target(m, m.opposite_halfedge_handle(h));
        h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
        const EH e = m.edge_handle(h);
        // A boundary edge has to end the walk even when it is no constraint, because there is no
        // face beyond it whose corner could be added.
        if (is_constraint_edge(e) || m.is_boundary(e) || h == _start)
            break;
    }
    _end = h;
    return h != _start && is_constraint_edge(m.edge_handle(h));
}

void CrossField::set_feature_constraints()
{
    Progress::checkpoint();
    TriMesh& m = *mesh_;
    for (EH e : m.edges()) {
        if (skipped(m, e) || !is_constraint_edge(e))
            continue;
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        const Vec3 d = m.point(m.to_vertex_handle(h0)) - m.point(m.to_vertex_handle(h1));
        for (HH h : {h0, h1}) {
            const FH f = m.face_handle(h);
            if (!f.is_valid())
                continue;
            // Both sides share one direction in space, but each measures it in its own face frame,
            // so the two angles can differ. A face with several constraint edges keeps the one
            // visited last.
            input_angle(f) = frame_field_.angle(f, d);
            input_weight(f) = DBL_MAX;
        }
    }
}

// Without both curvature properties the existing inputs stay as they are. With them every live
// face is rewritten, including faces that held a hard direction.
void CrossField::set_curvature_alignment()
{
    Progress::checkpoint();
    TriMesh& m = *mesh_;
    OpenMesh::FPropHandleT<double> saliency;
    OpenMesh::FPropHandleT<Vec3> min_curv;
    if (!m.get_property_handle(saliency, "CurvSaliency") || !m.get_property_handle(min_curv, "PropMinCurv"))
        return;
    int live_faces = 0;
    for (FH f : m.faces())
        live_faces += !skipped(m, f);
    // With the default limit, 200000 live faces give 50000 / 200000 = 0.25, so a saliency of 0.8
    // becomes a weight of 0.2.
    const double scale = live_faces > full_weight_faces && full_weight_faces > 0 ? double(full_weight_faces) / double(live_faces) : 1.0;
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        const double s = m.property(saliency, f);
        if (s > 0.0) {
            input_angle(f) = frame_field_.angle(f, m.property(min_curv, f));
            input_weight(f) = scale * s;
        }
        else {
            input_angle(f) = DBL_MAX;
            input_weight(f) = 0.0;
        }
    }
}

// Free vertices closer to a constraint curve than _separation get index 0, and faces closer than
// _influence lose their input direction, a hard one too. A radius of zero or less switches its
// half off.
void CrossField::constrain_near_curves(double _separation, double _influence)
{
    Progress::checkpoint();
    if (_separation <= 0.0 && _influence <= 0.0)
        return;
    TriMesh& m = *mesh_;
    // The distances and the cached edge lengths are scratch of this call: they leave the mesh with the
    // solver (they would otherwise be carried, and copied, through every later stage of the map).
    struct DropDistances
    {
        TriMesh& mesh;
        ~DropDistances() { GeodesicsFM::remove_properties(mesh); }
    } drop {m};
    // Declared after drop and so destroyed before it: the properties outlive the solver that works
    // on them, on the early return below as well.
    GeodesicsFM fm(m, 1);
    for (EH e : m.edges())
        if (!skipped(m, e) && is_constraint_edge(e)) {
            fm.seed_vertices.push_back(m.to_vertex_handle(m.halfedge_handle(e, 0)).idx());
            fm.seed_vertices.push_back(m.to_vertex_handle(m.halfedge_handle(e, 1)).idx());
        }
    if (fm.seed_vertices.empty())
        return;
    fm.update_edge_lengths();
    // The margin of a tenth matters for faces at the rim: one whose mean distance is under
    // _influence can have a corner beyond it, and that corner must be frozen too for the face to
    // count.
    fm.compute(1.1 * std::max(_separation, _influence));
    // Far larger than a usual radius, so a vertex the front did not reach fails the separation
    // test, while three such values still add up to a finite double.
    constexpr double kFar = 3.4028234663852886e38;
    auto dist = [&](VH _v) { return fm.is_frozen(_v) ? fm.distance(_v) : kFar; };
    for (VH v : m.vertices()) {
        if (skipped(m, v) || index_constraint(v) != INT_MAX)
            continue;
        const double d = dist(v);
        // Vertices on the curves themselves stay free, so a corner or an end of a curve can still
        // carry an index.
        if (fm.is_frozen(v) && d == 0.0)
            continue;
        if (d < _separation)
            set_index_constraint(v, 0);
    }
    for (FH f : m.faces()) {
        if (skipped(m, f))
            continue;
        double sum = 0.0;
        bool all = true;
        for (VH v : m.fv_range(f)) {
            all = all && fm.is_frozen(v);
            sum += dist(v);
        }
        // Distances of 0, 2 and 4 have the mean 2, so with _influence = 3 the face is cleared
        // although one corner lies outside.
        if (all && sum / 3.0 < _influence) {
            input_angle(f) = DBL_MAX;
            input_weight(f) = 0.0;
        }
    }
}

void CrossField::set_narrow_sector_constraints()
{
    const TriMesh& m = *mesh_;
    for (VH v : m.vertices()) {
        if (skipped(m, v))
            continue;
        for (HH h : m.voh_range(v)) {
            if (!is_constraint_edge(m.edge_handle(h)) || !m.face_handle(m.opposite_halfedge_handle(h)).is_valid())
                continue;
            HH end;
            double angle = 0.0;
            // For N = 4 the limit is 90 * 1.005 = 90.45 degrees, so a right corner measured as
            // 90.2 degrees still gets its one step. Entries are keyed by the start halfedge, so an
            // earlier constraint on the same sector is replaced.
            if (feature_sector(h, end, angle) && angle < 2.0 * M_PI * 1.005 / symmetry_order)
                set_sector_constraint({h.idx(), end.idx(), 1});
        }
    }
}

// Caps the index where the surface angle around a vertex is small. regular_turns is the number of
// quarter turns around a flat vertex, and each index step takes one away: with the bound 2, an
// interior vertex is capped below (4 - 2) * 90 = 180 degrees; with the bound 1, a boundary vertex
// below 90.
void CrossField::set_small_angle_index_constraints()
{
    const TriMesh& m = *mesh_;
    for (VH v : m.vertices()) {
        // OpenMesh keeps a boundary halfedge as the outgoing halfedge of a boundary vertex, so a
        // missing face here tells the two cases apart.
        const HH b = m.halfedge_handle(v);
        if (skipped(m, v) || !b.is_valid())
            continue;
        int bound, regular_turns;
        if (!m.face_handle(b).is_valid()) {
            if (!is_constraint_edge(m.edge_handle(b)) || !is_constraint_edge(m.edge_handle(m.prev_halfedge_handle(b))))
                continue;
            bound = max_boundary_index;
            regular_turns = 2;
        }
        else {
            bound = max_interior_index;
            regular_turns = 4;
        }
        // INT_MAX, the free state, passes the second test, while a constraint at or below the
        // bound is kept.
        if (vertex_angle_sum(m, v) < (regular_turns - bound) * M_PI_2 && index_constraint(v) > bound)
            set_index_constraint(v, bound);
    }
}

// An input angle has meaning only in its face's frame, and the split changes the faces. The
// directions are therefore taken into space before it and measured again in each new face after
// it.
VH CrossField::split_edge(EH _e)
{
    TriMesh& m = *mesh_;
    struct Side
    {
        bool has_face = false;
        VH apex;
        Vec3 dir;
        double weight = 0.0;
    } sides[2];
    for (int k = 0; k < 2; ++k) {
        const HH h = m.halfedge_handle(_e, k);
        const FH f = m.face_handle(h);
        if (!f.is_valid())
            continue;
        sides[k] = {true, m.to_vertex_handle(m.next_halfedge_handle(h)), direction(f, input_angle(f)), input_weight(f)};
    }
    const VH v = m.add_vertex(m.calc_edge_midpoint(_e));
    m.split(_e, v);
    if (m.to_vertex_handle(m.halfedge_handle(_e, 1)) != v)
        throw Error(1);
    // Each new face keeps the corner opposite the split edge on its side, so that apex tells which
    // old face it came from.
    for (FH f : m.vf_range(v))
        for (const Side& s : sides) {
            if (!s.has_face)
                continue;
            bool holds = false;
            for (VH w : m.fv_range(f))
                holds = holds || w == s.apex;
            if (holds) {
                input_angle(f) = frame_field_.angle(f, s.dir);
                input_weight(f) = s.weight;
                break;
            }
        }
    return v;
}

// The centroid lies in the plane of the face, so the old direction is tangent to all three new
// faces. It must be read before the split, while _f still has its old shape.
VH CrossField::split_face(FH _f)
{
    TriMesh& m = *mesh_;
    const double w = input_weight(_f);
    const Vec3 dir = direction(_f, input_angle(_f));
    const VH v = m.add_vertex(m.calc_face_centroid(_f));
    m.split(_f, v);
    for (FH f : m.vf_range(v)) {
        input_angle(f) = frame_field_.angle(f, dir);
        input_weight(f) = w;
    }
    return v;
}

double CrossField::smoothness_energy() const
{
    const TriMesh& m = *mesh_;
    double e = 0.0;
    for (EH ed : m.edges())
        if (!skipped(m, ed) && has_two_faces(m, ed)) {
            const double r = frame_field_.edge_rotation(m.halfedge_handle(ed, 0));
            e += r * r;
        }
    return e;
}

// Needs current stored indices, as left by a solve. Interior vertices with a nonzero index are
// handed to the cut search, and the result replaces the earlier marks, 2 on the cut and 0
// elsewhere.
void CrossField::compute_cut_graph()
{
    TriMesh& m = *mesh_;
    if (m.n_faces() == 0)
        return;
    std::vector<int> singular;
    for (VH v : m.vertices())
        if (!skipped(m, v) && is_interior(m, v) && frame_field_.stored_index(v) != 0.0)
            singular.push_back(v.idx());
    std::vector<bool> cut;
    CutGraph::greedy_cut_graph(m, singular, cut, 0);
    for (size_t e = 0; e < cut.size(); ++e)
        m.property(cutpaths_, EH(int(e))) = cut[e] ? 2 : 0;
}

// Breadth-first walk over the faces from face 0. A queued halfedge lies in the face to be entered,
// and its opposite in a face already visited. The cut must be computed first, since without marks
// the walk would pass through every interior edge. Faces that cannot be reached from face 0 keep
// their frames.
void CrossField::fix_tree_period_jumps()
{
    Progress::checkpoint();
    TriMesh& m = *mesh_;
    if (m.n_faces() <= 1)
        return;
    std::vector<char> visited(m.n_faces(), 0);
    std::deque<HH> queue;
    const FH f0(0);
    visited[0] = 1;
    for (HH h : m.fh_range(f0))
        queue.push_back(m.opposite_halfedge_handle(h));
    while (!queue.empty()) {
        const HH h = queue.front();
        queue.pop_front();
        const FH f = m.face_handle(h);
        if (!f.is_valid()) {
            frame_field_.edge_pjump(m.edge_handle(h)) = 0.0;
            continue;
        }
        // A jump across the cut, or between two faces already visited, is left alone: turning a
        // visited face again would spoil the zero on the edge through which it was entered.
        if (cut_path(m.edge_handle(h)) != 0 || visited[f.idx()])
            continue;
        visited[f.idx()] = 1;
        rotate_face_frame(h);
        // The loop starts with h itself, whose opposite leads back to the face just left; that
        // entry is dropped later because the face is visited.
        HH g = h;
        for (int i = 0; i < 3; ++i, g = m.next_halfedge_handle(g))
            queue.push_back(m.opposite_halfedge_handle(g));
    }
}

// Sets the jump across _h to 0 and carries the constraints of its face along, returning the old
// jump. With b = 1, an input angle of 0.3 becomes 1.8708 and the u and v wishes change places;
// with b = 2 the angle grows by pi and the wishes stay.
double CrossField::rotate_face_frame(HH _h)
{
    Progress::checkpoint();
    const FH f = mesh_->face_handle(_h);
    const double b = frame_field_.pjump(_h);
    frame_field_.set_period_jump(_h, 0);
    // Without a weight the angle may be the DBL_MAX marker, which must not be shifted.
    if (input_weight(f) > 0.0)
        input_angle(f) += b * M_PI_2;
    // A quarter turn swaps the wishes of u and v; a mesh without wish properties has none to swap.
    if (std::abs(round_int(b)) % 2 == 1 && has_wishes()) {
        // The "none" marker DBL_MAX stays a marker; only a real wish turns with the frame.
        if (skew_constraint(f) != DBL_MAX)
            skew_constraint(f) = -skew_constraint(f);
        std::swap(rel_ul_constraint(f), rel_vl_constraint(f));
        std::swap(rel_ul_constraint_weight(f), rel_vl_constraint_weight(f));
    }
    return b;
}

} // namespace IGM
