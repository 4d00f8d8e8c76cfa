/*
 * Keeps a cross field on a triangle mesh: an angle, a skew and two lengths per face, a period jump
 * and a reference angle per edge, an index and a curvature per vertex, all held in mesh
 * properties. A face's angle is measured from its reference halfedge, and the reference angle of
 * an edge converts between the frames of its two faces. Directions, reference angles, curvatures
 * and indices are derived values that callers refresh after a change. Curvatures and reference
 * angles have to be current before the indices, which read both. Period jumps count quarter turns,
 * and most walks around a vertex sum corner angles and field rotations.
 */
#include "Verrix/IGM/Field/FrameField.hh"

#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <optional>

namespace IGM {

namespace {

// Serves both as a tolerance in radians and as one on counts of quarter turns.
constexpr double kTol = 1e-6;

// Deviation of `_x` from `_ref` modulo 2 pi, in [0, pi].
double deviation_mod_2pi(double _x, double _ref)
{
    // The shift by pi puts a perfect match in the middle of the range: 2 pi + 0.1 against 0 gives
    // pi + 0.1 here and 0.1 at the end. fmod keeps the sign of its first argument, hence the
    // correction below.
    double x = std::fmod(_x - _ref + M_PI, 2.0 * M_PI);
    if (x < 0.0)
        x += 2.0 * M_PI;
    return std::fabs(x - M_PI);
}

bool near_integer(double _x) { return std::fabs(_x - round_int(_x)) <= kTol; }

} // namespace

// One slot for each property; a filled slot holds values that were saved and not yet put back.
struct FrameField::Backup
{
    std::optional<std::vector<double>> angle, skew, len_u, len_v, pjump, refangle, idx, gcurv;
    std::optional<std::vector<Vec3>> dir_u, dir_v;
};

FrameField::FrameField(TriMesh& _mesh) : mesh_(&_mesh), backup_(std::make_unique<Backup>())
{
    Progress::checkpoint();
    get_or_add_property(_mesh, angle_, "DF_FP_angle");
    get_or_add_property(_mesh, skew_, "DF_FP_skew_angle");
    // The flags pick out the properties that the loop below has to fill, so lengths and directions
    // already on the mesh keep their values.
    const bool new_u = get_or_add_property(_mesh, len_u_, "MIQ_EdgeLength_U");
    const bool new_v = get_or_add_property(_mesh, len_v_, "MIQ_EdgeLength_V");
    get_or_add_property(_mesh, pjump_, "DF_EP_pjump");
    get_or_add_property(_mesh, refangle_, "DF_EP_refangle");
    get_or_add_property(_mesh, idx_, "DF_VP_idx");
    const bool new_du = get_or_add_property(_mesh, dir_u_, "IGM:dir_u");
    const bool new_dv = get_or_add_property(_mesh, dir_v_, "IGM:dir_v");
    get_or_add_property(_mesh, gcurv_, "DF_VP_gcurv");
    // Fresh properties hold unspecified values: give every one its documented initial value.
    for (FH f : _mesh.faces()) {
        if (new_u)
            _mesh.property(len_u_, f) = 1.0;
        if (new_v)
            _mesh.property(len_v_, f) = 1.0;
        if (new_du)
            _mesh.property(dir_u_, f) = Vec3(0.0, 0.0, 0.0);
        if (new_dv)
            _mesh.property(dir_v_, f) = Vec3(0.0, 0.0, 0.0);
    }
}

FrameField::~FrameField() = default;

namespace {

template <typename T, typename Handle, typename Range>
std::vector<T> copy_of(const TriMesh& _m, Handle _h, Range _range)
{
    std::vector<T> out;
    for (auto x : _range)
        out.push_back(_m.property(_h, x));
    return out;
}

template <typename T, typename Handle, typename Range>
void move_back(TriMesh& _m, Handle _h, Range _range, std::optional<std::vector<T>>& _slot)
{
    if (!_slot)
        return;
    size_t i = 0;
    // Values go back by position, so the elements must have the same order as at the time of
    // saving. Elements beyond the saved count keep their present values.
    for (auto x : _range)
        if (i < _slot->size())
            _m.property(_h, x) = (*_slot)[i++];
    // Emptying the slot makes one save good for one restore; a second restore changes nothing.
    _slot.reset();
}

} // namespace

// Holds a single state and not a stack: saving again replaces what was saved before.
void FrameField::save()
{
    TriMesh& m = *mesh_;
    Backup& b = *backup_;
    b.angle = copy_of<double>(m, angle_, m.all_faces());
    b.skew = copy_of<double>(m, skew_, m.all_faces());
    b.len_u = copy_of<double>(m, len_u_, m.all_faces());
    b.len_v = copy_of<double>(m, len_v_, m.all_faces());
    b.pjump = copy_of<double>(m, pjump_, m.all_edges());
    b.refangle = copy_of<double>(m, refangle_, m.all_edges());
    b.idx = copy_of<double>(m, idx_, m.all_vertices());
    b.dir_u = copy_of<Vec3>(m, dir_u_, m.all_faces());
    b.dir_v = copy_of<Vec3>(m, dir_v_, m.all_faces());
    b.gcurv = copy_of<double>(m, gcurv_, m.all_vertices());
}

void FrameField::restore()
{
    TriMesh& m = *mesh_;
    Backup& b = *backup_;
    move_back(m, angle_, m.all_faces(), b.angle);
    move_back(m, skew_, m.all_faces(), b.skew);
    move_back(m, len_u_, m.all_faces(), b.len_u);
    move_back(m, len_v_, m.all_faces(), b.len_v);
    move_back(m, pjump_, m.all_edges(), b.pjump);
    move_back(m, refangle_, m.all_edges(), b.refangle);
    move_back(m, idx_, m.all_vertices(), b.idx);
    move_back(m, dir_u_, m.all_faces(), b.dir_u);
    move_back(m, dir_v_, m.all_faces(), b.dir_v);
    move_back(m, gcurv_, m.all_vertices(), b.gcurv);
}

// The maps live on the destination mesh and give the source index for each of its elements. Values
// are copied as they are, so they keep their meaning only if matched faces have matching reference
// halfedges and matched edges have the same halfedge direction.
void FrameField::copy_to(FrameField& _dst, OpenMesh::VPropHandleT<int> _vmap, OpenMesh::EPropHandleT<int> _emap,
                         OpenMesh::FPropHandleT<int> _fmap) const
{
    const TriMesh& d = _dst.mesh();
    for (VH v : d.all_vertices()) {
        const VH s = mesh_->vertex_handle(d.property(_vmap, v));
        _dst.stored_index(v) = stored_index(s);
        _dst.curvature(v) = curvature(s);
    }
    for (EH e : d.all_edges()) {
        const EH s = mesh_->edge_handle(d.property(_emap, e));
        _dst.edge_pjump(e) = edge_pjump(s);
        _dst.edge_refangle(e) = edge_refangle(s);
    }
    for (FH f : d.all_faces()) {
        const FH s = mesh_->face_handle(d.property(_fmap, f));
        _dst.theta(f) = theta(s);
        _dst.skew(f) = skew(s);
        _dst.length_u(f) = length_u(s);
        _dst.length_v(f) = length_v(s);
        _dst.dir_u(f) = dir_u(s);
        _dst.dir_v(f) = dir_v(s);
    }
}

// The x axis runs along the reference halfedge and the y axis is the normal crossed with it. The
// face needs an edge of nonzero length and a nonzero normal, since both are divided by their
// norms.
FrameField::LocalFrame FrameField::local_frame(FH _f) const
{
    const TriMesh& m = *mesh_;
    LocalFrame fr;
    fr.e_x = m.calc_edge_vector(m.halfedge_handle(_f));
    fr.e_x /= fr.e_x.norm();
    fr.n = m.calc_face_normal(_f);
    fr.n /= fr.n.norm();
    fr.e_y = fr.n % fr.e_x;
    return fr;
}

Vec3 FrameField::direction(FH _f, double _theta) const
{
    const LocalFrame fr = local_frame(_f);
    return std::cos(_theta) * fr.e_x + std::sin(_theta) * fr.e_y;
}

// The vector's part along the normal drops out, since it is measured against the two in-plane axes
// alone. The result lies within -pi and pi, so it matches the argument of direction up to full
// turns.
double FrameField::angle(FH _f, const Vec3& _vector) const
{
    const LocalFrame fr = local_frame(_f);
    return std::atan2(_vector | fr.e_y, _vector | fr.e_x);
}

// Angle at the target of the halfedge, between the next halfedge and the way back. Inside a face
// it is unsigned; on a boundary halfedge it takes its sign from the normal of the face across the
// edge.
double FrameField::corner_angle(const TriMesh& _m, HH _h)
{
    const Vec3 c = _m.point(_m.to_vertex_handle(_h));
    const Vec3 a = _m.point(_m.to_vertex_handle(_m.next_halfedge_handle(_h))) - c;
    const Vec3 b = _m.point(_m.from_vertex_handle(_h)) - c;
    const double l = a.norm() * b.norm();
    if (l == 0.0)
        return 0.0;
    // Rounding can push the cosine slightly beyond 1, for which acos returns NaN.
    const double ang = std::acos(std::clamp((a | b) / l, -1.0, 1.0));
    if (_m.face_handle(_h).is_valid())
        return ang;
    const FH other = _m.face_handle(_m.opposite_halfedge_handle(_h));
    Vec3 n = other.is_valid() ? _m.calc_face_normal(other) : Vec3(0, 0, 0);
    const double nn = n.norm();
    if (nn > 0.0)
        n /= nn;
    return ((a % b) | n) >= 0.0 ? ang : -ang;
}

// Sums the exterior angles on the way from the reference halfedge to the given one. In an
// equilateral triangle the three halfedges get 0, 2 pi / 3 and 4 pi / 3. A halfedge without a face
// gets 0.
double FrameField::halfedge_angle(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h);
    if (!f.is_valid())
        return 0.0;
    double s = 0.0;
    HH g = m.halfedge_handle(f);
    for (int guard = 0; g != _h && guard < 64; ++guard) {
        s += M_PI - corner_angle(m, g);
        g = m.next_halfedge_handle(g);
    }
    return s;
}

// Walks around the target of _in and adds each face's corner there, plus the field's rotation over
// each edge crossed. It stops at _out, whose own edge is not crossed, or after one full turn.
double FrameField::fan_angle(HH _in, HH _out) const
{
    const TriMesh& m = *mesh_;
    const HH first = m.next_halfedge_handle(_in);
    double sum = 0.0;
    HH c = first;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        sum += corner_angle(m, m.prev_halfedge_handle(c));
        if (c == _out)
            break;
        sum += edge_rotation(c);
        c = m.next_halfedge_handle(m.opposite_halfedge_handle(c));
        if (c == first)
            break;
    }
    return sum;
}

// The stored value belongs to the even halfedge of the edge, and the odd one reads it negated.
// With 1 stored on edge 3, halfedge 6 reads 1 and halfedge 7 reads -1; set_pjump_value applies the
// same sign when writing.
double FrameField::pjump(HH _h) const
{
    const double p = mesh_->property(pjump_, mesh_->edge_handle(_h));
    return (_h.idx() & 1) ? -p : p;
}

double FrameField::refangle(HH _h) const
{
    const double r = mesh_->property(refangle_, mesh_->edge_handle(_h));
    return (_h.idx() & 1) ? -r : r;
}

void FrameField::set_pjump_value(HH _h, double _value) const
{
    mesh_->property(pjump_, mesh_->edge_handle(_h)) = (_h.idx() & 1) ? -_value : _value;
}

// What is left of the angle difference after taking off the change of frame and the quarter turns.
// Angles 0.2 and 0.2 + pi / 2 with reference angle 0 and jump 1 give 0. The opposite halfedge
// gives the negated value, and an edge without two faces gives 0.
double FrameField::edge_rotation(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h), g = m.face_handle(m.opposite_halfedge_handle(_h));
    if (!f.is_valid() || !g.is_valid())
        return 0.0;
    return theta(g) - theta(f) - refangle(_h) - pjump(_h) * M_PI_2;
}

// The difference between the two faces' angles at which edge_rotation would be 0.
double FrameField::total_rotation(HH _h) const
{
    const TriMesh& m = *mesh_;
    if (!m.face_handle(_h).is_valid() || !m.face_handle(m.opposite_halfedge_handle(_h)).is_valid())
        return 0.0;
    return pjump(_h) * M_PI_2 + refangle(_h);
}

// Adds _k to the jump and turns the face back by as many quarter turns, so the rotation over this
// edge stays the same. The stored directions are not refreshed. On a boundary edge nothing but the
// jump changes.
void FrameField::shift_period_jump(HH _h, int _k)
{
    if (_k == 0)
        return;
    TriMesh& m = *mesh_;
    set_pjump_value(_h, pjump(_h) + _k);
    if (!m.face_handle(_h).is_valid() || !m.face_handle(m.opposite_halfedge_handle(_h)).is_valid())
        return;
    const FH f = m.face_handle(_h);
    theta(f) -= _k * M_PI_2;
    const HH p = m.prev_halfedge_handle(_h), n = m.next_halfedge_handle(_h);
    // The face's angle enters the rotation of its other two edges as well, so their jumps take the
    // same shift.
    set_pjump_value(p, pjump(p) + _k);
    set_pjump_value(n, pjump(n) + _k);
    // An odd number of quarter turns exchanges the axes. With _k = 1 the new v direction is the
    // old u, and the new u is the old v reversed, which holds only if the skew changes sign too.
    if (_k % 2 != 0) {
        std::swap(length_u(f), length_v(f));
        skew(f) = -skew(f);
    }
}

void FrameField::set_period_jump(HH _h, int _k) { shift_period_jump(_h, _k - round_int(pjump(_h))); }

// Changes the frame and not the field: the face's angle drops by the new halfedge's angle and the
// reference angles rise by it, so the edge rotations keep their values. The angle has to be taken
// before the halfedge is replaced, as it is measured from the old one.
void FrameField::set_face_reference_halfedge(FH _f, HH _h)
{
    TriMesh& m = *mesh_;
    const double b = halfedge_angle(_h);
    theta(_f) -= b;
    for (HH g : m.fh_range(_f))
        mesh_->property(refangle_, m.edge_handle(g)) += (g.idx() & 1) ? -b : b;
    m.set_halfedge_handle(_f, _h);
}

// Combines the angles of the edge in both faces, less half a turn because the two halfedges run in
// opposite directions. With h0 as its face's reference and h1 one step after its own in an
// equilateral triangle, the result is 2 pi / 3 - pi = -pi / 3.
void FrameField::update_reference_angle(EH _e)
{
    const TriMesh& m = *mesh_;
    const HH h0 = m.halfedge_handle(_e, 0), h1 = m.halfedge_handle(_e, 1);
    const double a1 = m.face_handle(h1).is_valid() ? halfedge_angle(h1) : 0.0;
    double r = a1 - M_PI;
    const FH f0 = m.face_handle(h0);
    if (f0.is_valid()) {
        const HH ref = m.halfedge_handle(f0);
        double s = 0.0;
        HH g = h0;
        for (int guard = 0; g != ref && guard < 64; ++guard) {
            // Walks on from h0 to the reference halfedge. The exterior angles of a triangle add up
            // to 2 pi, so adding this sum equals subtracting the angle of h0, up to a full turn.
            s += M_PI - corner_angle(m, g);
            g = m.next_halfedge_handle(g);
        }
        r += s;
    }
    // The choice of the full turn matters: 2 pi more on an edge would change the index at an
    // interior end vertex by a whole unit.
    while (r < -M_PI)
        r += 2.0 * M_PI;
    while (r > M_PI)
        r -= 2.0 * M_PI;
    edge_refangle(_e) = r;
}

void FrameField::update_reference_angles()
{
    for (EH e : mesh_->edges())
        if (!skipped(*mesh_, e))
            update_reference_angle(e);
}

// The index an interior vertex would have if all period jumps around it were 0; other vertices
// give 0.
double FrameField::reference_index(VH _v) const
{
    const TriMesh& m = *mesh_;
    if (!is_interior(m, _v))
        return 0.0;
    double s = 0.0;
    for (HH h : m.voh_range(_v))
        s += refangle(h);
    return (s + curvature(_v)) / (2.0 * M_PI);
}

double FrameField::vertex_index(VH _v) const
{
    const TriMesh& m = *mesh_;
    if (!is_interior(m, _v))
        return boundary_vertex_index(_v);
    int jumps = 0;
    for (HH h : m.voh_range(_v))
        jumps += round_int(pjump(h));
    // Each quarter turn counts 0.25, so a reference index of 0 with jumps adding up to 1 gives
    // 0.25.
    return reference_index(_v) + 0.25 * jumps;
}

double FrameField::boundary_vertex_index(VH _v) const
{
    const TriMesh& m = *mesh_;
    if (is_interior(m, _v))
        return vertex_index(_v);
    double b = 0.0;
    for (HH a : m.voh_range(_v))
        if (m.face_handle(a).is_valid())
            b += corner_angle(m, m.prev_halfedge_handle(a)) + edge_rotation(a);
    // Compares the angle the field sees with a straight boundary. A total of pi gives 0, and a
    // corner of pi / 2 gives 0.25.
    return (2.0 - b / M_PI_2) * 0.25;
}

void FrameField::update_indices()
{
    for (VH v : mesh_->vertices())
        if (!skipped(*mesh_, v))
            stored_index(v) = round_int(4.0 * vertex_index(v));
}

void FrameField::update_vertex_gauss_curvature(VH _v) { curvature(_v) = vertex_angle_defect(*mesh_, _v); }

void FrameField::update_gauss_curvature()
{
    Progress::checkpoint();
    for (VH v : mesh_->vertices())
        if (!skipped(*mesh_, v))
            update_vertex_gauss_curvature(v);
    Progress::checkpoint();
}

// The skew moves both axes by the same amount in opposite senses, which leaves an angle of pi / 2
// - 2 * skew between them.
void FrameField::update_face_directions(FH _f)
{
    dir_u(_f) = direction(_f, theta(_f) + skew(_f));
    dir_v(_f) = direction(_f, theta(_f) + M_PI_2 - skew(_f));
}

void FrameField::update_directions()
{
    Progress::checkpoint();
    for (FH f : mesh_->faces())
        if (!skipped(*mesh_, f))
            update_face_directions(f);
    Progress::checkpoint();
}

// Frees a group of derived values if computing them again gives the stored ones bit for bit, so
// that rebuild_derived_values can bring them back. A group with one differing value stays in
// memory.
bool FrameField::release_derived_values()
{
    TriMesh& m = *mesh_;
    // Rebuilding writes all elements, including skipped ones, so a group is kept if skipped
    // elements are among those it needs.
    const bool faces = !any_skipped<FH>(m, m.n_faces()), edges = !any_skipped<EH>(m, m.n_edges()),
               vertices = !any_skipped<VH>(m, m.n_vertices());
    const auto all = [](auto _range, auto _current) { return std::all_of(_range.begin(), _range.end(), _current); };
    // The indices read the reference angles and the curvatures: they are checked while both are there.
    if (!indices_released_ && faces && edges && vertices &&
        all(m.all_vertices(), [&](VH v) { return same_bits(stored_index(v), double(round_int(4.0 * vertex_index(v)))); })) {
        free_property_values(m.property(idx_));
        indices_released_ = true;
    }
    const auto refangle_current = [&](EH e) {
        const double stored = edge_refangle(e);
        update_reference_angle(e);
        const bool same = same_bits(edge_refangle(e), stored);
        // The check computes in place, so the stored value is put back whether or not it matched.
        edge_refangle(e) = stored;
        return same;
    };
    if (!refangles_released_ && faces && edges && all(m.all_edges(), refangle_current)) {
        free_property_values(m.property(refangle_));
        refangles_released_ = true;
    }
    const auto directions_current = [&](FH f) {
        return same_bits(dir_u(f), direction(f, theta(f) + skew(f))) &&
               same_bits(dir_v(f), direction(f, theta(f) + M_PI_2 - skew(f)));
    };
    if (!directions_released_ && faces && all(m.all_faces(), directions_current)) {
        free_property_values(m.property(dir_u_));
        free_property_values(m.property(dir_v_));
        directions_released_ = true;
    }
    if (!curvatures_released_ && vertices &&
        all(m.all_vertices(), [&](VH v) { return same_bits(curvature(v), vertex_angle_defect(m, v)); })) {
        free_property_values(m.property(gcurv_));
        curvatures_released_ = true;
    }
    // Also true if an earlier call released something that has not been rebuilt since.
    return indices_released_ || refangles_released_ || directions_released_ || curvatures_released_;
}

void FrameField::rebuild_derived_values()
{
    TriMesh& m = *mesh_;
    const auto rebuild = [](bool& _released, auto& _property, std::size_t _n, auto _range, auto _update) {
        if (!_released)
            return;
        _property.data_vector().resize(_n);
        for (auto x : _range)
            _update(x);
        _released = false;
    };
    // update_face_directions writes both directions, but the helper resizes a single property, so
    // the second one needs its room beforehand.
    if (directions_released_)
        m.property(dir_v_).data_vector().resize(m.n_faces());
    rebuild(directions_released_, m.property(dir_u_), m.n_faces(), m.all_faces(), [&](FH f) { update_face_directions(f); });
    rebuild(curvatures_released_, m.property(gcurv_), m.n_vertices(), m.all_vertices(),
            [&](VH v) { update_vertex_gauss_curvature(v); });
    rebuild(refangles_released_, m.property(refangle_), m.n_edges(), m.all_edges(), [&](EH e) { update_reference_angle(e); });
    // Comes last because vertex_index reads the curvatures and reference angles rebuilt above.
    rebuild(indices_released_, m.property(idx_), m.n_vertices(), m.all_vertices(),
            [&](VH v) { stored_index(v) = round_int(4.0 * vertex_index(v)); });
}

void FrameField::set_frame(FH _f, const Vec3& _u, const Vec3& _v)
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    const double c = angle(_f, _u);
    double d = angle(_f, _v);
    // Places v counterclockwise after u, within one full turn.
    if (c > d)
        d += 2.0 * M_PI;
    // Solves angle + skew = c and angle + pi / 2 - skew = d. With c = 0.1 and d = pi / 2 + 0.3 the
    // angle is 0.2 and the skew -0.1.
    const double t1 = (c + d - M_PI_2) / 2.0, s1 = (c - d + M_PI_2) / 2.0;
    const double t0 = theta(_f), s0 = skew(_f);
    // The skews cancel out, leaving the old angle less the new one in full turns. Adding them
    // keeps the angle near its old value, to which the period jumps refer: 6.4 before and 0.1 now
    // give one turn.
    const int k = round_int((((t0 + M_PI_2 - s0) - (t1 + M_PI_2 - s1)) + ((s0 + t0) - (s1 + t1))) * 0.5 / (2.0 * M_PI));
    theta(_f) = k * 2.0 * M_PI + t1;
    skew(_f) = s1;
    length_u(_f) = _u.norm();
    length_v(_f) = _v.norm();
    Progress::checkpoint();
    HH g = m.halfedge_handle(_f);
    HH feature;
    // The first feature edge found decides; further ones on the same face are not looked at.
    for (int i = 0; i < 3; ++i, g = m.next_halfedge_handle(g))
        if (is_feature(m, m.edge_handle(g))) {
            feature = g;
            break;
        }
    if (feature.is_valid()) {
        const double cc = halfedge_angle(feature);
        // Signed deviation from the feature edge modulo pi, from -pi / 2 up to pi / 2, since an
        // axis may run along the edge either way.
        auto dev = [&](double _x) {
            double r = std::fmod(_x - cc + M_PI_2, M_PI);
            if (r < 0.0)
                r += M_PI;
            return r - M_PI_2;
        };
        const double G = dev(theta(_f) + skew(_f)), H = dev(theta(_f) + M_PI_2 - skew(_f));
        // Turns the nearer axis onto the edge. The skew goes into the angle because it is cleared
        // below. For an edge at 0, angle 0.2 and skew 0.1, u deviates by 0.3 and v by about -1.47,
        // so the angle becomes 0.2 - 0.3 + 0.1 = 0.
        if (std::fabs(H) > std::fabs(G)) {
            theta(_f) -= G;
            theta(_f) += skew(_f);
        }
        else {
            theta(_f) -= H;
            theta(_f) -= skew(_f);
        }
    }
    // The frame ends up orthogonal in either case; without a feature edge the angle stays midway
    // between the two given directions.
    skew(_f) = 0.0;
}

void FrameField::reset_edge_lengths()
{
    for (FH f : mesh_->faces()) {
        length_u(f) = 1.0;
        length_v(f) = 1.0;
    }
}

void FrameField::reset_skew()
{
    for (FH f : mesh_->faces())
        skew(f) = 0.0;
}

// Adds corners and field rotations from one feature edge at a vertex to the next, which is
// returned in _end. The rotations over the two bounding edges are left out. The walk enters
// through the opposite halfedge, so callers check that it has a face. If _h is the sole feature
// edge there, it ends at _h itself.
double FrameField::feature_sector(HH _h, HH& _end) const
{
    const TriMesh& m = *mesh_;
    double sum = 0.0;
    HH g = _h;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        if (g != _h)
            sum += edge_rotation(g);
        const HH x = m.opposite_halfedge_handle(g);
        sum += corner_angle_at_target(m, x);
        g = m.next_halfedge_handle(x);
        if (is_feature(m, m.edge_handle(g)))
            break;
    }
    _end = g;
    return sum;
}

FrameField::FeatureSector FrameField::feature_sector_record(HH _h) const
{
    HH end;
    const double sum = feature_sector(_h, end);
    // Rounds to whole quarter turns: a sum of 3.1 is recorded as 2.
    return FeatureSector {_h.idx(), end.idx(), round_int(sum / M_PI_2)};
}

std::vector<FrameField::FeatureSector> FrameField::feature_sectors(VH _v) const
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    std::vector<FeatureSector> out;
    for (HH a : m.voh_range(_v))
        if (is_feature(m, m.edge_handle(a)) && m.face_handle(m.opposite_halfedge_handle(a)).is_valid())
            out.push_back(feature_sector_record(a));
    return out;
}

// Angle from _h0 to _a around the target of _h0, as the field sees it. If _a is not met, the sum
// over the full turn is returned.
double FrameField::swept_angle(HH _h0, HH _a) const
{
    const TriMesh& m = *mesh_;
    const HH start = m.next_halfedge_handle(_h0);
    HH g = start;
    double sum = 0.0;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        if (g == _a)
            return sum + corner_angle(m, m.prev_halfedge_handle(_a));
        sum += corner_angle(m, m.prev_halfedge_handle(g)) + edge_rotation(g);
        g = m.next_halfedge_handle(m.opposite_halfedge_handle(g));
        if (g == start)
            break;
    }
    return sum;
}

// What is missing to a straight continuation: 0 if the swept angle is pi.
double FrameField::remaining_angle(HH _h0, HH _a) const { return M_PI - swept_angle(_h0, _a); }

bool FrameField::is_edge_consistent(EH _e) const
{
    const TriMesh& m = *mesh_;
    const HH h0 = m.halfedge_handle(_e, 0), h1 = m.halfedge_handle(_e, 1);
    const double a0 = halfedge_angle(h0), a1 = halfedge_angle(h1);
    // Tests the relation that update_reference_angle sets up, modulo full turns. A side without a
    // face counts as angle 0 in both places, so boundary edges fit as well.
    double x = std::fmod(a1 + M_PI - (a0 + edge_refangle(_e)) + M_PI, 2.0 * M_PI);
    if (x < 0.0)
        x += 2.0 * M_PI;
    if (std::fabs(x - M_PI) > kTol)
        return false;
    if (!near_integer(edge_pjump(_e)))
        return false;
    if (!is_feature(m, _e))
        return true;
    // Between feature edges the field has to make whole quarter turns, on each side that has a
    // face.
    for (HH c : {h0, h1}) {
        if (!m.face_handle(m.opposite_halfedge_handle(c)).is_valid())
            continue;
        HH end;
        if (!near_integer(feature_sector(c, end) / M_PI_2))
            return false;
    }
    return true;
}

bool FrameField::is_halfedge_aligned(HH _h) const
{
    const TriMesh& m = *mesh_;
    const FH f = m.face_handle(_h);
    if (!is_feature(m, m.edge_handle(_h)) || !f.is_valid())
        return true;
    const double a = halfedge_angle(_h), t = theta(f), s = skew(f);
    double best = M_PI;
    // The four arms of the cross, u and v and their opposites; one of them has to follow the
    // feature edge.
    for (double d : {t + s, t + M_PI_2 - s, t + s + M_PI, t + M_PI_2 - s + M_PI})
        best = std::min(best, deviation_mod_2pi(d, a));
    return best <= kTol;
}

bool FrameField::is_vertex_consistent(VH _v) const
{
    const TriMesh& m = *mesh_;
    if (is_interior(m, _v))
        return true;
    // For a boundary vertex OpenMesh keeps a boundary halfedge here, so this one and its
    // predecessor are the two boundary edges that meet at the vertex.
    const HH b = m.halfedge_handle(_v);
    if (!b.is_valid())
        return true;
    if (!is_feature(m, m.edge_handle(b)) || !is_feature(m, m.edge_handle(m.prev_halfedge_handle(b))))
        return true;
    // The stored index is in quarters, hence the factor on the computed one.
    const double d = stored_index(_v), x = 4.0 * vertex_index(_v);
    return near_integer(d) && near_integer(x) && round_int(d) == round_int(x);
}

bool FrameField::is_consistent() const
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    bool ok = true;
    for (VH v : m.vertices())
        if (!skipped(m, v))
            ok = is_vertex_consistent(v) && ok;
    for (EH e : m.edges()) {
        if (skipped(m, e))
            continue;
        // The check stands left of the &&, so it still runs for the remaining elements after a
        // failure.
        ok = is_edge_consistent(e) && ok;
        ok = is_halfedge_aligned(m.halfedge_handle(e, 0)) && ok;
        ok = is_halfedge_aligned(m.halfedge_handle(e, 1)) && ok;
    }
    Progress::checkpoint();
    return ok;
}

} // namespace IGM
