/*
 * Keeps a frame field usable while the mesh under it is refined by splits and coarsened by
 * halfedge collapses; the connectivity change itself is left to a delegate. A split reads the old
 * angles, lets the delegate cut, then rewrites theta, reference angles and period jumps to match
 * the new faces. A collapse is tested against indices, features and triangle areas, then recorded,
 * carried out and repaired. The record stack runs parallel to the delegate's own, so undo()
 * reverses both in step. With an option set, a small parametrization around the vanishing vertex
 * also vets the collapse and supplies new frames.
 */
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Core/SubmeshExtraction.hh"
#include "Verrix/IGM/Core/UVJacobians.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

// Reference angle of the edge of `_h` as seen from `_h`.
void set_refangle(const FrameField& _ff, HH _h, double _value)
{
    // The edge stores the value of its even halfedge, so an odd one negates: 0.3 seen from
    // halfedge 7 is stored as -0.3 on edge 3.
    _ff.edge_refangle(_ff.mesh().edge_handle(_h)) = (_h.idx() & 1) ? -_value : _value;
}

// Sorting comes first because std::unique drops only adjacent duplicates: {4, 1, 4} becomes {1,
// 4}.
template <typename T> void sort_unique(std::vector<T>& _v)
{
    std::sort(_v.begin(), _v.end());
    _v.erase(std::unique(_v.begin(), _v.end()), _v.end());
}

} // namespace

// ---------------------------------------------------------------------------------------------- splitter

void FrameField::Splitter::split_edge(VH& _out, HH _h, double _t)
{
    split_edge(_out, BarycentricEdgeCoordinate(_t, _h.idx(), &mesh()));
}

// Each old face is cut in two, one part keeping its edge b and the other its edge c. The old theta
// and reference angles are needed to correct both parts, so they are read before the delegate
// runs.
void FrameField::Splitter::split_edge(VH& _out, const BarycentricEdgeCoordinate& _c)
{
    FrameField& ff = *field_;
    TriMesh& m = ff.mesh();
    const HH h0(_c.halfedge());
    const HH h[2] = {h0, m.opposite_halfedge_handle(h0)};
    // Snapshot of the face on one side of the edge; `face` stays false on a boundary side, which
    // the later loops then skip or replace by zero corrections.
    struct Side
    {
        bool face = false;
        double angle = 0.0, ref_b = 0.0, ref_c = 0.0;
        HH b, c;
    } side[2];
    double ref_h[2], pjump_h[2];
    for (int s = 0; s < 2; ++s) {
        ref_h[s] = ff.refangle(h[s]);
        pjump_h[s] = ff.pjump(h[s]);
        const FH f = m.face_handle(h[s]);
        if (!f.is_valid())
            continue;
        Side& d = side[s];
        d.face = true;
        d.angle = ff.theta(f);
        d.b = m.next_halfedge_handle(h[s]);
        d.c = m.prev_halfedge_handle(h[s]);
        d.ref_b = ff.refangle(d.b);
        d.ref_c = ff.refangle(d.c);
    }
    const VH a[2] = {m.from_vertex_handle(h[0]), m.from_vertex_handle(h[1])};
    delegate_->split_edge(_out, _c);
    const VH n = _out;
    ff.curvature(n) = 0.0;
    ff.stored_index(n) = 0.0;
    // delta of the sub-faces keeping b and c on each side (0 for a missing side).
    double delta_b[2] = {0.0, 0.0}, delta_c[2] = {0.0, 0.0};
    // The sub-faces may measure angles from another reference halfedge than the old face. Theta
    // therefore takes up whatever the outer edge's reference angle lost, which keeps theta plus
    // refangle fixed: if refangle of b goes from 0.5 to 0.3, delta_b is 0.2 and theta of that
    // sub-face grows by 0.2.
    for (int s = 0; s < 2; ++s) {
        Side& d = side[s];
        if (!d.face)
            continue;
        ff.update_reference_angle(m.edge_handle(d.b));
        ff.update_reference_angle(m.edge_handle(d.c));
        delta_b[s] = d.ref_b - ff.refangle(d.b);
        delta_c[s] = d.ref_c - ff.refangle(d.c);
        const FH fb = m.face_handle(d.b), fc = m.face_handle(d.c);
        ff.theta(fb) = d.angle + delta_b[s];
        ff.theta(fc) = d.angle + delta_c[s];
        // The spoke from the opposite vertex to n, seen from its halfedge in the sub-face of b.
        const HH spoke = m.find_halfedge(m.to_vertex_handle(d.b), n);
        // find_halfedge returns the direction towards n, which may lie in either sub-face; the
        // sign of the reference angle depends on picking the one in b's sub-face.
        const HH in_b = m.face_handle(spoke) == fb ? spoke : m.opposite_halfedge_handle(spoke);
        ff.set_pjump_value(in_b, 0.0);
        // Both sub-faces carry the same old direction, so with a zero jump the reference angle
        // must be exactly the difference of their thetas: theta(fb) plus this value gives
        // theta(fc).
        set_refangle(ff, in_b, ff.theta(fc) - ff.theta(fb));
    }
    // The half from a[s] to n borders the c part on its own side and the b part on the other.
    // Subtracting delta_c[s] and adding delta_b[1 - s] cancels the changes of those two thetas, so
    // both halves keep the rotation and the jump of the unsplit edge.
    for (int s = 0; s < 2; ++s) {
        const HH half = m.find_halfedge(a[s], n);
        // A side without a face takes the other side's jump negated, since edge values are
        // antisymmetric.
        const double pj = side[s].face ? pjump_h[s] : -pjump_h[1 - s];
        ff.set_pjump_value(half, pj);
        set_refangle(ff, half, ref_h[s] - delta_c[s] + delta_b[1 - s]);
    }
}

// Same scheme as split_edge for a point inside a face: each of the three sub-faces keeps one old
// edge g[k], whose old reference angle must be read before the delegate runs.
void FrameField::Splitter::split_face(VH& _out, const BarycentricFaceCoordinate& _c)
{
    FrameField& ff = *field_;
    TriMesh& m = ff.mesh();
    const FH f = m.face_handle(HH(_c.halfedge()));
    HH g[3];
    g[0] = m.halfedge_handle(f);
    g[1] = m.next_halfedge_handle(g[0]);
    g[2] = m.next_halfedge_handle(g[1]);
    const double a = ff.theta(f);
    double old_ref[3];
    for (int k = 0; k < 3; ++k)
        old_ref[k] = ff.refangle(g[k]);
    delegate_->split_face(_out, _c);
    const VH n = _out;
    ff.curvature(n) = 0.0;
    ff.stored_index(n) = 0.0;
    for (int k = 0; k < 3; ++k)
        ff.update_reference_angle(m.edge_handle(g[k]));
    // Keeps theta plus refangle on g[k] at its old value, so the field does not turn relative to
    // the neighbour across that edge.
    for (int k = 0; k < 3; ++k)
        ff.theta(m.face_handle(g[k])) = a + old_ref[k] - ff.refangle(g[k]);
    // The spoke from the start of g[k] separates the sub-face of g[k] from that of the preceding
    // edge, index (k + 2) % 3, which is 2 for k = 0. A zero jump and the theta difference make the
    // field continuous across it.
    for (int k = 0; k < 3; ++k) {
        const FH fk = m.face_handle(g[k]), fp = m.face_handle(g[(k + 2) % 3]);
        const HH spoke = m.find_halfedge(m.from_vertex_handle(g[k]), n);
        const HH in_prev = m.face_handle(spoke) == fp ? spoke : m.opposite_halfedge_handle(spoke);
        ff.set_pjump_value(in_prev, 0.0);
        set_refangle(ff, in_prev, ff.theta(fk) - ff.theta(fp));
    }
}

// --------------------------------------------------------------------------------------------- collapser

FrameField::Collapser::~Collapser() = default;

// Decides whether s, the start of `_h`, may be merged into t without spoiling singularities,
// feature lines or triangles. The tests run from cheap to costly, with the local parametrization
// last.
bool FrameField::Collapser::is_field_collapse_ok(HH _h)
{
    const FrameField& ff = *field_;
    const TriMesh& m = ff.mesh();
    if (!_h.is_valid() || _h.idx() >= int(m.n_halfedges()))
        return false;
    const VH s = m.from_vertex_handle(_h), t = m.to_vertex_handle(_h);
    const HH o = m.opposite_halfedge_handle(_h);
    const EH e = m.edge_handle(_h);
    // A vertex with a nonzero index is a singularity and must not vanish.
    if (ff.stored_index(s) != 0.0)
        return false;
    // Pulling a boundary vertex along an interior edge would change the boundary, so s may lie on
    // it only when the edge itself has a single face.
    const bool two_faces = has_two_faces(m, e);
    if (two_faces)
        for (HH d : m.voh_range(s))
            if (m.is_boundary(m.edge_handle(d)))
                return false;
    const auto feature = [&](HH _x) { return is_feature(m, m.edge_handle(_x)); };
    int features_at_s = 0;
    for (HH d : m.voh_range(s))
        features_at_s += feature(d);
    // Moving s off its feature line along a plain edge would bend or break that line.
    if (!is_feature(m, e) && features_at_s > 0)
        return false;
    // The face across the edge of `_x`, when it exists and has a feature edge.
    const auto feature_face_across = [&](HH _x) {
        const FH f = m.face_handle(m.opposite_halfedge_handle(_x));
        if (!f.is_valid())
            return false;
        for (HH g : m.fh_range(f))
            if (feature(g))
                return true;
        return false;
    };
    // A collapsing triangle merges its other two edges. If one is a feature, the merged edge is
    // too, and an outer face that already has a feature edge would end up with two.
    for (HH x : {_h, o}) {
        if (!m.face_handle(x).is_valid())
            continue;
        const HH nx = m.next_halfedge_handle(x), px = m.prev_halfedge_handle(x);
        if ((feature(nx) && feature_face_across(px)) || (feature(px) && feature_face_across(nx)))
            return false;
    }
    // Here both merged edges become features. When the same outer face lies behind both, it would
    // receive two feature edges even though neither side fails the previous test.
    if (two_faces && feature(m.next_halfedge_handle(_h)) && feature(m.prev_halfedge_handle(o))) {
        const FH a = m.face_handle(m.opposite_halfedge_handle(m.prev_halfedge_handle(_h)));
        const FH b = m.face_handle(m.opposite_halfedge_handle(m.next_halfedge_handle(o)));
        if (a == b)
            return false;
    }
    // With one feature edge s is the end of a line, with three or more a junction; both have to
    // stay. Zero or two leave a free or pass-through vertex.
    if (features_at_s != 0 && features_at_s != 2)
        return false;
    if (m.valence(s) == 2)
        return false;
    // Two quarter turns are 180 degrees, so the line must run straight through s in the field's
    // sense. A sector of 1 or 3 steps marks a corner, which the collapse would lose.
    for (const FeatureSector& sector : ff.feature_sectors(s))
        if (sector.steps != 2)
            return false;
    // Each triangle at s that does not contain t survives with s moved to t; its area there, half
    // the norm of the cross product, must reach 1e-9. Triangles containing t disappear and are not
    // measured.
    for (HH d : m.voh_range(s)) {
        if (!m.face_handle(d).is_valid())
            continue;
        const VH b = m.to_vertex_handle(d), c = m.to_vertex_handle(m.next_halfedge_handle(d));
        if (b == t || c == t)
            continue;
        const Vec3 pt = m.point(t);
        if (0.5 * ((m.point(b) - pt) % (m.point(c) - pt)).norm() < 1e-9)
            return false;
    }
    // Runs only with the option set; the null argument asks for the verdict without collecting
    // frames.
    if (Options::ffhr_collapse_update && !local_update(_h, nullptr))
        return false;
    return true;
}

bool FrameField::Collapser::is_collapse_ok(HH _h) { return is_field_collapse_ok(_h) && delegate_->is_collapse_ok(_h); }

// Everything a collapse of `_h` may change: the values of s, t and their neighbours, the edges of the faces
// at s and t, and the faces at s, t and the two wing vertices (the sector repair may turn those).
FrameField::Collapser::Record FrameField::Collapser::record_of(HH _h) const
{
    const FrameField& ff = *field_;
    const TriMesh& m = ff.mesh();
    const VH s = m.from_vertex_handle(_h), t = m.to_vertex_handle(_h);
    // The stars of s and t overlap, so the lists gather duplicates that sort_unique removes before
    // the values are read.
    std::vector<int> vs {s.idx(), t.idx()}, es, fs;
    vs.reserve(32);
    es.reserve(64);
    fs.reserve(48);
    for (VH c : {s, t}) {
        for (HH d : m.voh_range(c)) {
            vs.push_back(m.to_vertex_handle(d).idx());
            es.push_back(m.edge_handle(d).idx());
            if (m.face_handle(d).is_valid()) {
                es.push_back(m.edge_handle(m.next_halfedge_handle(d)).idx());
                fs.push_back(m.face_handle(d).idx());
            }
        }
    }
    // The wing vertex opposite `_h` in each adjacent triangle may own a sector whose repair turns
    // a face that touches neither s nor t.
    for (HH x : {_h, m.opposite_halfedge_handle(_h)})
        if (m.face_handle(x).is_valid())
            for (FH f : m.vf_range(m.to_vertex_handle(m.next_halfedge_handle(x))))
                fs.push_back(f.idx());
    sort_unique(vs);
    sort_unique(es);
    sort_unique(fs);
    Record r;
    r.vertices.reserve(vs.size());
    r.edges.reserve(es.size());
    r.faces.reserve(fs.size());
    for (int v : vs)
        r.vertices.push_back({v, ff.stored_index(VH(v)), ff.curvature(VH(v))});
    for (int e : es)
        r.edges.push_back({e, ff.edge_pjump(EH(e)), ff.edge_refangle(EH(e))});
    for (int f : fs) {
        const FH fh(f);
        // The reference halfedge is stored along with theta because theta is measured from it and
        // means nothing without it.
        r.faces.push_back({f, m.halfedge_handle(fh).idx(), ff.theta(fh), ff.skew(fh), ff.length_u(fh),
                           ff.length_v(fh), ff.dir_u(fh), ff.dir_v(fh)});
    }
    return r;
}

// Writes the raw values back, edge values without sign conversion because they were read per edge.
// The connectivity must already be that of the time of recording, since face reference halfedges
// are reset too.
void FrameField::Collapser::restore(const Record& _r)
{
    FrameField& ff = *field_;
    TriMesh& m = ff.mesh();
    for (const VertexEntry& v : _r.vertices) {
        ff.stored_index(VH(v.vertex)) = v.index;
        ff.curvature(VH(v.vertex)) = v.curvature;
    }
    for (const EdgeEntry& e : _r.edges) {
        ff.edge_pjump(EH(e.edge)) = e.pjump;
        ff.edge_refangle(EH(e.edge)) = e.refangle;
    }
    for (const FaceEntry& f : _r.faces) {
        const FH fh(f.face);
        m.set_halfedge_handle(fh, HH(f.reference));
        ff.theta(fh) = f.angle;
        ff.skew(fh) = f.skew;
        ff.length_u(fh) = f.length_u;
        ff.length_v(fh) = f.length_v;
        ff.dir_u(fh) = f.dir_u;
        ff.dir_v(fh) = f.dir_v;
    }
}

// Lists the feature sectors bordering the collapsing triangles, with the quarter turns they hold
// before the collapse, for restore_sector to re-establish. A sector runs from the face across its
// start to the face of its end; the flag names the end that touches the collapsing triangle, whose
// face will be corrected.
std::vector<FrameField::Collapser::Sector> FrameField::Collapser::sectors_of(HH _h) const
{
    const FrameField& ff = *field_;
    const TriMesh& m = ff.mesh();
    const auto feature = [&](HH _x) { return is_feature(m, m.edge_handle(_x)); };
    const auto has_face = [&](HH _x) { return m.face_handle(_x).is_valid(); };
    // The first feature halfedge met when turning x -> opposite(prev(x)) from `_x` (included).
    const auto first_feature = [&](HH _x) {
        HH x = _x;
        // The guard bounds the walk when the fan closes without meeting a feature halfedge.
        for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
            if (feature(x))
                return x;
            if (!has_face(x))
                return HH();
            x = m.opposite_halfedge_handle(m.prev_halfedge_handle(x));
        }
        return HH();
    };
    const auto record = [&](HH _start, bool _at_start) {
        const FeatureSector r = ff.feature_sector_record(_start);
        return Sector {r.start, r.end, r.steps, _at_start};
    };
    std::vector<Sector> out;
    const HH o = m.opposite_halfedge_handle(_h);
    // `_h` is itself a feature: these are the two sectors at t on either side of it, one starting
    // at the reversed halfedge and one ending there.
    if (feature(_h)) {
        if (has_face(_h))
            out.push_back(record(o, true));
        if (has_face(o)) {
            const HH x = first_feature(m.opposite_halfedge_handle(m.prev_halfedge_handle(o)));
            if (x.is_valid() && has_face(m.opposite_halfedge_handle(x)))
                out.push_back(record(x, false));
        }
    }
    // The remaining cases are sectors at the wing vertices, bounded by the feature edge that leads
    // to t.
    const HH nh = m.next_halfedge_handle(_h);
    if (has_face(_h) && feature(nh))
        out.push_back(record(m.opposite_halfedge_handle(nh), true));
    if (has_face(o) && feature(m.prev_halfedge_handle(o))) {
        const HH x = first_feature(m.opposite_halfedge_handle(m.next_halfedge_handle(o)));
        if (x.is_valid() && has_face(m.opposite_halfedge_handle(x)))
            out.push_back(record(x, false));
    }
    return out;
}

// Corrects one theta so that the sector again spans its recorded number of quarter turns, after
// the collapse has changed the angles.
void FrameField::Collapser::restore_sector(const Sector& _s)
{
    FrameField& ff = *field_;
    TriMesh& m = ff.mesh();
    const auto gone = [&](HH _x) { return m.status(m.edge_handle(_x)).deleted(); };
    HH start(_s.start);
    // The collapse may have deleted the recorded start. The walk then turns from the surviving
    // end, against the sector's direction, to the next feature halfedge, and gives up at a face
    // gap.
    if (gone(start)) {
        const HH end(_s.end);
        if (gone(end))
            return; // nothing left to walk from
        HH x = m.opposite_halfedge_handle(m.prev_halfedge_handle(end));
        bool found = false;
        for (size_t guard = 0; guard <= m.n_halfedges() && x.is_valid(); ++guard) {
            if (is_feature(m, m.edge_handle(x))) {
                found = true;
                break;
            }
            if (!m.face_handle(x).is_valid())
                break;
            x = m.opposite_halfedge_handle(m.prev_halfedge_handle(x));
        }
        if (!found)
            return;
        start = x;
    }
    HH end;
    const double sum = ff.feature_sector(start, end);
    // Only one feature halfedge leaves the vertex, so there is no second one to measure against.
    // The faces on both sides are snapped to the nearest quarter turn from the edge: with edge
    // angle 0.2 and theta 1.9, 1.7 / 1.571 rounds to 1 and theta becomes 1.771.
    if (end == start) {
        for (HH x : {start, m.opposite_halfedge_handle(start)}) {
            const FH f = m.face_handle(x);
            if (!f.is_valid())
                continue;
            const double b = ff.halfedge_angle(x);
            ff.theta(f) = round_int((ff.theta(f) - b) / M_PI_2) * M_PI_2 + b;
        }
        return;
    }
    // Shortfall of the sector: for 2 steps and a measured 3.10 it is about 0.042. The first face
    // takes it with a minus sign, the last face with a plus.
    const double d = _s.steps * M_PI_2 - sum;
    if (_s.anchored_at_start) {
        const FH f = m.face_handle(m.opposite_halfedge_handle(start));
        if (f.is_valid())
            ff.theta(f) -= d;
    }
    else {
        const FH f = m.face_handle(end);
        if (f.is_valid())
            ff.theta(f) += d;
    }
}

// Merges s into t. Values depending on the old connectivity are gathered before the delegate runs,
// and derived values are recomputed after it, before the indices and sectors that are checked
// against them.
void FrameField::Collapser::collapse(HH _h)
{
    FrameField& ff = *field_;
    TriMesh& m = ff.mesh();
    Progress::checkpoint();
    // Recorded before the first change, so the handler below can put the field back if an abort
    // arrives early.
    undo_.push_back(record_of(_h));
    bool delegated = false;
    try {
        std::vector<std::pair<int, std::array<double, 6>>> jacobians;
        // When the local solve rejects the collapse here, the collapse still goes ahead, only
        // without new frames.
        const bool update = Options::ffhr_collapse_update && local_update(_h, &jacobians);
        Progress::checkpoint();
        const VH s = m.from_vertex_handle(_h), t = m.to_vertex_handle(_h);
        // The edge opposite s does not move, so measuring theta from it keeps the faces' frames
        // tied to something the collapse leaves in place.
        for (HH d : m.voh_range(s))
            if (m.face_handle(d).is_valid())
                ff.set_face_reference_halfedge(m.face_handle(d), m.next_halfedge_handle(d));
        Progress::checkpoint();
        const std::vector<Sector> sectors = sectors_of(_h);
        // Merge the period jumps of the two edges that each collapsing triangle joins.
        for (HH x : {_h, m.opposite_halfedge_handle(_h)}) {
            if (!m.face_handle(x).is_valid())
                continue;
            const VH w = m.to_vertex_handle(m.next_halfedge_handle(x));
            const HH ws = m.find_halfedge(w, s), wt = m.find_halfedge(w, t);
            // Seen from w, one of these halfedges lies in the vanishing triangle and the other
            // outside, so the sum is the jump for crossing the whole triangle: 1 and -1 give 0.
            // Both edges receive it, so it does not matter which one survives.
            const double sum = ff.pjump(ws) + ff.pjump(wt);
            ff.set_pjump_value(ws, sum);
            ff.set_pjump_value(wt, sum);
        }
        delegate_->collapse(_h);
        delegated = true;
        ff.update_vertex_gauss_curvature(t);
        for (VH n : m.vv_range(t))
            ff.update_vertex_gauss_curvature(n);
        for (HH w : m.voh_range(t))
            ff.update_reference_angle(m.edge_handle(w));
        // The new reference angles can shift a neighbour's index by whole turns. Stored indices
        // count quarters, vertex_index full turns: stored 1 with a computed -0.75 gives k = 1, and
        // the jump seen from the neighbour grows by 4 quarter turns.
        for (HH w : m.voh_range(t)) {
            const VH n = m.to_vertex_handle(w);
            const int k = round_int(ff.stored_index(n) * 0.25 - ff.vertex_index(n));
            const HH back = m.opposite_halfedge_handle(w);
            ff.set_pjump_value(back, ff.pjump(back) + 4.0 * k);
        }
        Progress::checkpoint();
        for (const Sector& sector : sectors)
            restore_sector(sector);
        Progress::checkpoint();
        // Comes last, so the solved frames replace whatever the sector repair left in these faces.
        if (update) {
            for (const auto& [face, j] : jacobians) {
                const FH f(face);
                ff.set_frame(f, Vec3(j[0], j[1], j[2]), Vec3(j[3], j[4], j[5]));
                ff.update_face_directions(f);
            }
            Progress::checkpoint();
        }
    } catch (...) {
        // Keep both undo stacks paired: a collapse that never reached the delegate leaves no record.
        if (!delegated) {
            restore(undo_.back());
            undo_.pop_back();
        }
        throw;
    }
}

// The delegate goes first because restore() needs the old connectivity. An empty record stack
// still counts as success: the delegate has undone a step for which no field values were kept.
bool FrameField::Collapser::undo()
{
    if (!delegate_->undo())
        return false;
    if (undo_.empty())
        return true;
    restore(undo_.back());
    undo_.pop_back();
    return true;
}

// Copies the star of s with its field, computes a relaxed parametrization of it and performs the
// collapse on that copy. Returns whether all uv triangles keep an area above 1e-6 before and
// after; the real mesh and field stay untouched.
bool FrameField::Collapser::local_update(HH _h, std::vector<std::pair<int, std::array<double, 6>>>* _jacobians)
{
    Progress::checkpoint();
    const FrameField& ff = *field_;
    const TriMesh& m = ff.mesh();
    TriMesh local;
    make_status(local);
    OpenMesh::VPropHandleT<int> vp;
    OpenMesh::EPropHandleT<int> ep;
    OpenMesh::FPropHandleT<int> fp;
    local.add_property(vp, "<vprop>");
    local.add_property(ep, "<eprop>");
    local.add_property(fp, "<fprop>");
    const VH s = m.from_vertex_handle(_h);
    extract_vertex_star(m, s, local, vp, ep, fp);
    FrameField lf(local);
    ff.copy_to(lf, vp, ep, fp);
    OpenMesh::EPropHandleT<int> cut;
    get_or_add_property(local, cut, "ep_cutpaths");
    // Interior edges with a nonzero period jump are marked as cuts; edges lacking a second face
    // are not.
    for (EH e : local.edges())
        local.property(cut, e) = has_two_faces(local, e) ? (lf.edge_pjump(e) != 0.0 ? 1 : 0) : 0;
    Progress::checkpoint();
    {
        Parametrization p(local);
        p.refresh_field_access();
        p.scale = 1.0;
        p.problem_mode = 2;
        p.rounding().problem_mode = 2;
        p.triangle_term = 3;
        p.rounding_newton_iterations = 100;
        p.quantization_limit = 31536000.0;
        p.metric_weight = 0.1;
        p.set_metric_weight(0.1);
        lf.update_directions();
        p.configure_for_collapse();
        p.relaxed_global_parametrization();
    }
    Progress::checkpoint();
    UVAccessor uv(local, "IGM:uv");
    // Written as a negated comparison so that a NaN area is rejected as well.
    for (FH f : local.faces())
        if (!(uv.uv_face_area(f) > 1e-6))
            return false;
    HH local_h;
    // Local vertex 0 is taken as the copy of s; the edge map then identifies which of its
    // halfedges corresponds to `_h`.
    for (HH d : local.voh_range(VH(0)))
        if (local.property(ep, local.edge_handle(d)) == m.edge_handle(_h).idx())
            local_h = d;
    if (!local_h.is_valid())
        throw Error(1);
    BasicCollapser basic(local);
    MapCollapser map(uv, basic);
    map.collapse(local_h);
    bool ok = true;
    for (FH f : local.faces())
        if (!local.status(f).deleted())
            ok = ok && uv.uv_face_area(f) > 1e-6;
    // Filled only on success, and keyed by the face index in the source mesh, so collapse() can
    // apply the entries directly.
    if (ok && _jacobians)
        for (FH f : local.faces())
            if (!local.status(f).deleted())
                _jacobians->emplace_back(local.property(fp, f), face_uv_jacobian(uv, f));
    return ok;
}

} // namespace IGM
