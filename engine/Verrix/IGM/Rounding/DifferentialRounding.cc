/*
 * Makes the working copy that the rounding edits, measures its UV triangles and carries its
 * parametric points back to the input surface. Closed loops must be opened by init before
 * build_decimated_mesh, since the copy inherits the feature marks and the opened paths; the
 * measures and traces then read the properties the build adds. A UV point of a copy face becomes
 * barycentric weights, then a point in the "IGM:uv2" chart, then, through the face's reference
 * transition, a point in an input face's chart. A trace over the input mesh finds the face that
 * holds it, and evaluate turns it into a 3D position. release_properties ends this cycle by
 * invalidating the property handles.
 */
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/SurfacePoints.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/IGM/Core/UVTracer.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace IGM {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Positive when `_b` lies counterclockwise of `_a`; for two edge vectors of a triangle it is twice
// the signed area.
double cross2(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

// Resetting the handle makes a second call do nothing, so a release without a build before it, or
// a repeated one, is harmless.
template <typename Handle> void remove_if_valid(TriMesh& _m, Handle& _h)
{
    if (_h.is_valid())
        _m.remove_property(_h);
    _h.reset();
}

// The input mesh as the rounding's traces see it: its "IGM:uv" corners, and the reference transitions of
// its edges (inverted for odd halfedges).
template <typename RoundingT> class RefTraceAccessorDiffT : public ConstUVMeshAccessor
{
public:
    explicit RefTraceAccessorDiffT(const RoundingT& _rounding) : rounding_(_rounding) {}
    void uv(Vec2& _out, HH _h) const override { _out = rounding_.mesh().property(rounding_.input_uv, _h); }
    const TriMesh& mesh() const override { return rounding_.mesh(); }
    void transition(TransitionFunction& _out, HH _h) const override
    {
        const TriMesh& m = rounding_.mesh();
        const TransitionFunction& t = m.property(rounding_.input_transition, m.edge_handle(_h));
        // Transitions are stored per edge for its even halfedge. OpenMesh pairs halfedges 2e and
        // 2e + 1, so the lowest index bit tells which direction is asked for.
        _out = (_h.idx() & 1) ? t.inverse() : t;
    }

private:
    // Held by reference: the accessor must not outlive the rounding, and it reads the handles as
    // they are at the time of each query.
    const RoundingT& rounding_;
};

// Removes from a copy of the work mesh what no step on the copy can reach or reads: the unnamed
// properties (only the owner of a handle on the work mesh reaches one: the curves' segments, 32 bytes an
// edge, and the import's face indices) other than the mesh kernel's own, and the vertex and face normals
// (the rounding's steps compute normals from the points). On bunny00 that is 6.6 MB of the copy before
// its arrays grow.
void remove_unread_properties(TriMesh& _copy)
{
    const TriMesh fresh; // a default mesh holds exactly the kernel's own unnamed properties
    const auto drop = [](auto _begin, auto _end, auto _kernel_begin, auto _kernel_end) {
        std::size_t slot = 0;
        for (auto it = _begin; it != _end; ++it, ++slot) {
            const std::size_t kernel_slots = std::size_t(std::distance(_kernel_begin, _kernel_end));
            // A property is recognised as the kernel's by its slot number alone: the slot must
            // exist and be filled in the default mesh too. With three filled slots there, slots 0
            // to 2 are kept and slot 3 goes on to the name test.
            const bool kernel = slot < kernel_slots && *std::next(_kernel_begin, std::ptrdiff_t(slot)) != nullptr;
            if (*it == nullptr || kernel)
                continue;
            const std::string& name = (*it)->name();
            // OpenMesh gives a property added without a name a placeholder in angle brackets, so
            // names without the brackets are kept here.
            if (name.size() < 2 || name.front() != '<' || name.back() != '>')
                continue;
            // Property handles are slot indices. Erasing the slot would shift the later properties
            // and make their handles point at the wrong arrays.
            delete *it; // the slot stays, empty, as remove_named_properties leaves it
            *it = nullptr;
        }
    };
    drop(_copy.vprops_begin(), _copy.vprops_end(), fresh.vprops_begin(), fresh.vprops_end());
    drop(_copy.hprops_begin(), _copy.hprops_end(), fresh.hprops_begin(), fresh.hprops_end());
    drop(_copy.eprops_begin(), _copy.eprops_end(), fresh.eprops_begin(), fresh.eprops_end());
    drop(_copy.fprops_begin(), _copy.fprops_end(), fresh.fprops_begin(), fresh.fprops_end());
    // OpenMesh counts the requests for a standard property and the copy inherits that count, so
    // one release may not be enough to free the array.
    while (_copy.has_vertex_normals())
        _copy.release_vertex_normals();
    while (_copy.has_face_normals())
        _copy.release_face_normals();
}

} // namespace

Vec2 applied(const TransitionFunction& _t, const Vec2& _p)
{
    // apply changes its arguments in place, so it works on local copies and `_p` stays as it was.
    double u = _p[0], v = _p[1];
    _t.apply(u, v);
    return Vec2(u, v);
}

TransitionFunction edge_uv_transition(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, EH _e)
{
    TransitionFunction t;
    uv_transition(ConstUVAccessor(_mesh, _uv), false, t, _mesh.halfedge_handle(_e, 0));
    // Stops a non-finite translation here, before it is stored and spreads through the charts that
    // traces compose.
    if (!std::isfinite(t.tu) || !std::isfinite(t.tv))
        throw Error(1);
    return t;
}

// Starts with an empty copy, so that decimated_mesh() has a mesh to refer to before the first
// build.
DifferentialRounding::DifferentialRounding(TriMesh& _mesh)
    : input_(&_mesh), decimated_(std::make_unique<TriMesh>())
{
    make_status(*decimated_);
    frame_field_ = std::make_unique<FrameField>(*decimated_);
}

// Defined here because FrameField is an incomplete type in the header, and unique_ptr needs the
// full type to delete it.
DifferentialRounding::~DifferentialRounding() = default;

// The reference lasts until the next build_decimated_mesh, which drops the field and makes a new
// one only in modes 2 and 3.
FrameField& DifferentialRounding::frame_field() const
{
    if (!frame_field_)
        throw Error(1);
    return *frame_field_;
}

void DifferentialRounding::configure_rounding(int _newton_iterations, const std::vector<FeaturePath>& _feature_paths,
                                              const std::vector<FeaturePath>& _closed_loops, double _scale,
                                              double _metric_weight)
{
    newton_iterations = _newton_iterations;
    feature_paths = _feature_paths;
    closed_feature_loops = _closed_loops;
    scale = _scale;
    metric_weight = _metric_weight;
}

// Each loop is cut at a corner, written as a halfedge that points to the start vertex. The list of
// start vertices is emptied first, so clear_loop_marks has to run before another init, or the
// earlier marks can no longer be found.
void DifferentialRounding::init()
{
    TriMesh& m = *input_;
    loop_start_vertices.clear();
    for (FeaturePath& loop : closed_feature_loops) {
        if (!loop.closed || loop.crossings.empty())
            throw Error(1);
        loop.closed = false;
        std::size_t k = 0;
        int start = -1;
        for (; k < loop.crossings.size(); ++k) {
            const HH h(loop.crossings[k]);
            if (is_feature(m, m.to_vertex_handle(h))) {
                // The opposite halfedge leaves to_vertex(h), so its predecessor points to that
                // vertex, within the face on the opposite's side.
                start = m.prev_halfedge_handle(m.opposite_halfedge_handle(h)).idx();
                break;
            }
            if (is_feature(m, m.from_vertex_handle(h))) {
                // Here the opposite itself already points to the feature vertex, so it serves as
                // the start directly.
                start = m.opposite_halfedge_handle(h).idx();
                break;
            }
        }
        if (start >= 0) {
            // Makes the crossing at the chosen vertex the first one while keeping the cyclic
            // order: with k = 2, crossings a b c d become c d a b.
            std::rotate(loop.crossings.begin(), loop.crossings.begin() + std::ptrdiff_t(k), loop.crossings.end());
        } else {
            start = m.prev_halfedge_handle(m.opposite_halfedge_handle(HH(loop.crossings.front()))).idx();
        }
        loop.start = loop.end = start;
    }
    // Marking waits until the starts of all loops are chosen, so a mark made for one loop cannot
    // steer the search of another.
    for (const FeaturePath& loop : closed_feature_loops) {
        const VH c = m.to_vertex_handle(HH(loop.start));
        // A vertex that was a feature already is not listed, so clear_loop_marks leaves its flag
        // alone. Two loops sharing a start vertex list it once for the same reason.
        if (is_feature(m, c))
            continue;
        loop_start_vertices.push_back(c.idx());
        m.status(c).set_feature(true);
        for (FH f : m.vf_range(c))
            m.status(f).set_feature(true);
    }
    feature_paths.insert(feature_paths.end(), closed_feature_loops.begin(), closed_feature_loops.end());
    closed_feature_loops.clear();
}

void DifferentialRounding::clear_loop_marks()
{
    for (int v : loop_start_vertices)
        if (v >= 0 && v < int(input_->n_vertices()))
            input_->status(VH(v)).set_feature(false);
    loop_start_vertices.clear();
}

void DifferentialRounding::build_decimated_mesh()
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::build_decimated_mesh", 2);
    Progress::checkpoint();
    // The fresh copy carries the relaxed UVs again, whose transitions need not have integer
    // translations, so rounding them must be off.
    integer_transitions = false;

    const TriMesh& in = *input_;
    // The input's corner UVs must exist before anything is rebuilt.
    if (!in.get_property_handle(input_uv, "IGM:uv"))
        throw Error(1);

    // A copy with connectivity, points, status and every property with its name, but the inputs of the
    // field and of the relaxed stage that no step of the rounding reads: the copy's arrays double at its
    // first split, and every property it carries doubles with them.
    auto copy = std::make_unique<TriMesh>(in);
    remove_field_inputs(*copy);
    remove_unread_properties(*copy);
    const bool field_route = mode == 2 || mode == 3;
    if (!field_route) {
        // Only the frame-field routes read the field: its ten properties take 16 bytes a vertex, 16 an edge
        // and 80 a face, 8.4 MB of bunny00's copy before its arrays double.
        remove_named_properties(*copy, {"DF_FP_angle", "DF_FP_skew_angle", "MIQ_EdgeLength_U", "MIQ_EdgeLength_V",
                                        "DF_EP_pjump", "DF_EP_refangle", "DF_VP_idx", "IGM:dir_u", "IGM:dir_v",
                                        "DF_VP_gcurv"});
    }
    make_status(*copy);
    // The field refers to the old copy, so it is destroyed before the assignment below frees that
    // mesh.
    frame_field_.reset();
    decimated_ = std::move(copy);
    if (field_route)
        frame_field_ = std::make_unique<FrameField>(*decimated_);
    TriMesh& d = *decimated_;

    hard_edges = false;
    for (EH e : d.edges())
        if (!skipped(d, e) && (d.status(e).bits() & (STATUS_SELECTED | STATUS_FEATURE))) {
            hard_edges = true;
            break;
        }

    get_or_add_property(d, cutpaths, "ep_cutpaths");
    // Only boundary edges are cleared; interior edges keep the cut flags the property holds.
    for (EH e : d.edges())
        if (d.is_boundary(e))
            d.property(cutpaths, e) = 0;
    get_or_add_property(d, uv, "IGM:uv"); // copied with the mesh
    get_or_add_property(d, uv2, "IGM:uv2");
    // Both charts start out equal. Later steps move "IGM:uv", while "IGM:uv2" stays the chart
    // through which a face finds its place on the input.
    for (HH h : d.halfedges())
        d.property(uv2, h) = d.property(uv, h);
    get_or_add_property(*input_, input_transition, "DecimRoundingT:TransitionFunction");
    get_or_add_property(d, ref_face, "DecimRoundingT:RefFaceIdx");
    get_or_add_property(d, ref_transition, "DecimRoundingT:RefTransitionFunction");
    // The copy has the input's face numbering at this point, so each face refers to itself with
    // the identity. This holds only before the first edit of the copy's connectivity.
    for (FH f : d.faces()) {
        d.property(ref_face, f) = f.idx();
        d.property(ref_transition, f) = TransitionFunction();
    }
    get_or_add_property(d, matidx, "hp_matidx");
    get_or_add_property(d, orig_vertex, "DecimRoundingT:OrigVIdx");
    for (VH v : d.all_vertices())
        d.property(orig_vertex, v) = v.idx();
    get_or_add_property(d, halfarc, "Halfarc");
    get_or_add_property(d, uv_axis, "uv axis");
    get_or_add_property(d, node, "Node");
    get_or_add_property(d, vertex_progenitor, "VertexProgenitor");
    get_or_add_property(d, edge_progenitor, "EdgeProgenitor");
    get_or_add_property(d, face_progenitor, "FaceProgenitor");
    // The first number is the element kind, 1 for a vertex, 2 for an edge and 3 for a face; the
    // second is its index in the input.
    for (VH v : d.all_vertices())
        d.property(vertex_progenitor, v) = Progenitor {1, v.idx()};
    for (EH e : d.all_edges())
        d.property(edge_progenitor, e) = Progenitor {2, e.idx()};
    for (FH f : d.all_faces())
        d.property(face_progenitor, f) = Progenitor {3, f.idx()};
    get_or_add_property(d, input_singularity, "InputSingularity");
    get_or_add_property(d, new_sing_index, "NewSingIndex");

    compute_reference_transitions();
    // The test reads corner angles and feature edges, not feature vertices, so marking vertices
    // during the loop does not change later results.
    for (VH v : d.vertices())
        if (is_singular_vertex(v))
            d.status(v).set_feature(true);
    set_feature_axis_flags();
    working_feature_paths = feature_paths;
    working_loops = closed_feature_loops;
    // Taken after the singular vertices were marked, so the flag covers them together with the
    // feature vertices inherited from the input, including the loop starts.
    for (VH v : d.all_vertices())
        d.property(input_singularity, v) = d.status(v).feature();
}

void DifferentialRounding::compute_reference_transitions()
{
    TriMesh& m = *input_;
    for (EH e : m.all_edges())
        m.property(input_transition, e) = edge_uv_transition(m, input_uv, e);
}

void DifferentialRounding::set_feature_axis_flags()
{
    TriMesh& d = *decimated_;
    for (EH e : d.edges()) {
        if (!is_feature(d, e))
            continue;
        HH h = d.halfedge_handle(e, 0);
        if (!d.face_handle(h).is_valid())
            h = d.halfedge_handle(e, 1);
        if (!d.face_handle(h).is_valid())
            continue;
        // A corner UV belongs to the vertex its halfedge points to, so this is target minus
        // source, both read in the same face.
        const Vec2 delta = d.property(uv, h) - d.property(uv, d.prev_halfedge_handle(h));
        // A tie counts as along v. With delta (0.1, 3) the flag is set; after a transition of
        // rotation 1 the opposite halfedge gets it clear, after rotation 2 set, since only odd
        // quarter turns swap the axes.
        const bool along_v = std::fabs(delta[1]) >= std::fabs(delta[0]);
        d.status(h).set_tagged2(along_v);
        const bool odd = edge_uv_transition(d, uv, e).rotation % 2 != 0;
        d.status(d.opposite_halfedge_handle(h)).set_tagged2(odd ? !along_v : along_v);
    }
}

std::vector<Vec2> DifferentialRounding::collect_singularities() const
{
    const TriMesh& d = *decimated_;
    std::vector<Vec2> points;
    for (VH v : d.vertices())
        if (d.status(v).feature() && is_singular_vertex(v))
            points.push_back(d.property(uv, d.opposite_halfedge_handle(d.halfedge_handle(v))));
    return points;
}

// Positive for a counterclockwise triangle and negative for a flipped one: corners (0,0), (2,0),
// (0,1) give 2, for an area of 1.
double DifferentialRounding::face_uv_area2(FH _f) const
{
    const TriMesh& d = *decimated_;
    const HH h0 = d.halfedge_handle(_f), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
    const Vec2 a = d.property(uv, h0);
    return cross2(d.property(uv, h1) - a, d.property(uv, h2) - a);
}

double DifferentialRounding::uv_area() const
{
    // Without a build, or after release_properties, there are no UVs to read and the area is 0.
    // Flipped faces subtract from the sum.
    if (!uv.is_valid())
        return 0.0;
    double sum = 0.0;
    for (FH f : decimated_->faces())
        sum += face_uv_area2(f);
    return 0.5 * sum;
}

double DifferentialRounding::corner_angle(HH _h) const
{
    const TriMesh& d = *decimated_;
    if (!d.face_handle(_h).is_valid())
        return 0.0;
    const Vec2 p = d.property(uv, _h), q = d.property(uv, d.next_halfedge_handle(_h)),
               r = d.property(uv, d.prev_halfedge_handle(_h));
    // Cross and dot product give a signed angle without normalising the edges: vectors (1,0) and
    // (0,1) give c = 1, s = 0 and pi/2. A flipped face gives negative angles, which lower the
    // angle sum at its vertices.
    const double c = cross2(q - p, r - p), s = (q - p) | (r - p);
    if (c == 0.0 && s == 0.0)
        return 0.0;
    return std::atan2(c, s);
}

bool DifferentialRounding::is_singular_vertex(VH _v) const
{
    const TriMesh& d = *decimated_;
    double s = 0.0;
    for (HH h : d.vih_range(_v))
        s += corner_angle(h);
    // The tolerance is half a quarter turn, so small distortion does not count: a sum of 1.9 pi is
    // regular, while 1.5 pi is off by pi/2 and singular.
    if (!d.is_boundary(_v))
        return std::fabs(s - 2.0 * kPi) > kPi / 4.0;
    int features = 0;
    for (HH h : d.voh_range(_v)) {
        const EH e = d.edge_handle(h);
        if (d.is_boundary(e) && d.status(e).feature())
            ++features;
    }
    // With two or more feature boundary edges the vertex is regular near a straight angle, so a
    // right-angled corner is singular. With exactly one, where the feature line ends, it is
    // singular whatever its angle; with none it is not.
    if (features >= 2)
        return std::fabs(s - kPi) > kPi / 4.0;
    return features == 1;
}

RoundingQuality DifferentialRounding::quality_report() const
{
    const TriMesh& d = *decimated_;
    RoundingQuality q;
    q.vertices = int(d.n_vertices());
    q.faces = int(d.n_faces());
    for (FH f : d.all_faces()) {
        if (d.status(f).deleted())
            continue;
        const HH h[3] = {d.halfedge_handle(f), d.next_halfedge_handle(d.halfedge_handle(f)),
                         d.prev_halfedge_handle(d.halfedge_handle(f))};
        const Vec2 p[3] = {d.property(uv, h[0]), d.property(uv, h[1]), d.property(uv, h[2])};
        const int o = uv_orientation(p[0], p[1], p[2]);
        q.flipped += o < 0;
        q.degenerate += o == 0;
        double largest = 0.0;
        bool all_feature = true;
        for (int i = 0; i < 3; ++i) {
            const double a = corner_angle(h[i]);
            // Corner angles are signed, so a flipped face can push the minimum below zero.
            q.min_angle = std::min(q.min_angle, a);
            q.max_angle = std::max(q.max_angle, a);
            largest = std::max(largest, a);
            const double l = (p[(i + 1) % 3] - p[i]).norm();
            q.min_edge = std::min(q.min_edge, l);
            q.max_edge = std::max(q.max_edge, l);
            all_feature = all_feature && d.status(d.to_vertex_handle(h[i])).feature();
        }
        if (all_feature) {
            // Both limits are in radians and the counts overlap: a largest angle of 2.5 adds 2 to
            // both counters, one of 2.0 adds 2 to sharp_110 alone.
            if (largest >= 1.9198621771937625)
                q.sharp_110 += 2;
            if (largest >= 2.356194490192345)
                q.sharp_135 += 2;
        }
    }
    return q;
}

ReferencePoint DifferentialRounding::reference_location(FH _face, const Vec2& _p) const
{
    const TriMesh& d = *decimated_;
    const HH h0 = d.halfedge_handle(_face), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
    std::array<double, 3> w;
    // A triangle without usable weights, for example one collapsed in "IGM:uv", falls back to its
    // centre, so the caller still gets a point of the right face.
    if (!barycentric_2d(d.property(uv, h0), d.property(uv, h1), d.property(uv, h2), _p, w[0], w[1], w[2]) ||
        !std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2]))
        w = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    // The same weights on the "IGM:uv2" corners carry the point from the moving chart to the one
    // the reference link understands.
    const Vec2 q = w[0] * d.property(uv2, h0) + w[1] * d.property(uv2, h1) + w[2] * d.property(uv2, h2);
    return map_to_reference(_face, q);
}

Vec2 DifferentialRounding::face_centroid_uv2(FH _f) const
{
    const TriMesh& d = *decimated_;
    Vec2 c(0.0, 0.0);
    for (HH h : d.fh_range(_f))
        c += d.property(uv2, h) * 0.3333333333333333;
    return c;
}

std::pair<FH, TransitionFunction> DifferentialRounding::trace_to_reference(FH _f, const Vec2& _start,
                                                                           const Vec2& _target) const
{
    Progress::checkpoint();
    const TriMesh& d = *decimated_;
    // The start is still in the face's own chart and must be moved into the reference face's
    // chart; the target is given there already.
    const Vec2 s = applied(d.property(ref_transition, _f), _start);
    const RefTraceAccessorDiffT<DifferentialRounding> acc(*this);
    UVTracer tracer(&acc);
    int face = -1;
    TransitionFunction t;
    const int status = tracer.trace(d.property(ref_face, _f), s, _target, face, t);
    if (status > UVTracer::LEFT_MESH || face < 0)
        throw Error(1);
    return {FH(face), t};
}

void DifferentialRounding::trace(HH _h, const Vec2& _start, const Vec2& _end, std::vector<int>& _crossings) const
{
    const TriMesh& d = *decimated_;
    const FH f = d.face_handle(_h);
    if (!f.is_valid())
        throw Error(1);
    const HH h[3] = {_h, d.next_halfedge_handle(_h), d.prev_halfedge_handle(_h)};
    // Weight i belongs to the vertex that h[i] points to. A start of (0.999995, 0) gives w[1]
    // within 5e-6 of 1, so the trace is reversed if that vertex is a feature.
    const double w[3] = {1.0 - _start[0] - _start[1], _start[0], _start[1]};
    bool reversed = false;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(1.0 - w[i]) < 1e-5 && d.status(d.to_vertex_handle(h[i])).feature())
            reversed = true;
    const TransitionFunction& r = d.property(ref_transition, f);
    auto reference_point = [&](const Vec2& _b) {
        return applied(r, (1.0 - _b[0] - _b[1]) * d.property(uv2, h[0]) + _b[0] * d.property(uv2, h[1]) +
                              _b[1] * d.property(uv2, h[2]));
    };
    const Vec2 from = reference_point(reversed ? _end : _start), to = reference_point(reversed ? _start : _end);
    const RefTraceAccessorDiffT<DifferentialRounding> acc(*this);
    // First to the segment's start from the face's anchor, then along the segment.
    int face = -1;
    TransitionFunction t;
    // The first trace only finds the input face that holds the segment's start; its crossings are
    // not used, because they lead from the anchor and not along the segment.
    UVTracer locate(&acc);
    if (locate.trace(d.property(ref_face, f), applied(r, face_centroid_uv2(f)), from, face, t) > UVTracer::LEFT_MESH ||
        face < 0)
        throw Error(1);
    int end_face = -1;
    TransitionFunction end_t;
    UVTracer walk(&acc);
    // Both ends are in the reference face's chart, while the walk begins in the face just found,
    // so `t` must be applied to both.
    if (walk.trace(face, applied(t, from), applied(t, to), end_face, end_t) > UVTracer::LEFT_MESH)
        throw Error(1);
    const std::vector<int>& crossed = walk.crossed_halfedges();
    if (reversed)
        _crossings.insert(_crossings.end(), crossed.rbegin(), crossed.rend());
    else
        _crossings.insert(_crossings.end(), crossed.begin(), crossed.end());
}

// The reference link is anchored at the face's centroid: the centroid's image is what the stored
// reference face stands for. The trace therefore starts there, and the transition it gathers on
// the way is applied to the point as well.
ReferencePoint DifferentialRounding::map_to_reference(FH _f, const Vec2& _p) const
{
    const Vec2 p = applied(decimated_->property(ref_transition, _f), _p);
    const auto [g, t] = trace_to_reference(_f, face_centroid_uv2(_f), p);
    return {g, applied(t, p)};
}

// Reads the input's corner UVs through input_uv, so it needs a built copy and must not be called
// after release_properties.
Vec3 DifferentialRounding::evaluate(FH _input_face, const Vec2& _p, bool _clamp) const
{
    const ConstUVAccessor acc(*input_, input_uv);
    return uv_to_surface_point(*input_, acc, _p[0], _p[1], _input_face.idx(), _clamp);
}

Vec3 DifferentialRounding::surface_point(double _u, double _v, FH _face) const
{
    const ReferencePoint r = reference_location(_face, Vec2(_u, _v));
    // Clamping matters because a trace that left the input mesh returns a point outside its last
    // face.
    return evaluate(r.face, r.uv, true);
}

void DifferentialRounding::release_properties()
{
    TriMesh& d = *decimated_;
    remove_if_valid(*input_, input_transition);
    // Only the handle is dropped: "IGM:uv" belongs to the input mesh and must survive, unlike the
    // copy's own "IGM:uv" removed below.
    input_uv.reset();
    remove_if_valid(d, cutpaths);
    remove_if_valid(d, uv);
    remove_if_valid(d, uv2);
    remove_if_valid(d, ref_face);
    remove_if_valid(d, ref_transition);
    remove_if_valid(d, matidx);
    remove_if_valid(d, orig_vertex);
    remove_if_valid(d, halfarc);
    remove_if_valid(d, uv_axis);
    remove_if_valid(d, node);
    remove_if_valid(d, vertex_progenitor);
    remove_if_valid(d, edge_progenitor);
    remove_if_valid(d, face_progenitor);
    remove_if_valid(d, input_singularity);
    remove_if_valid(d, new_sing_index);
}

} // namespace IGM
