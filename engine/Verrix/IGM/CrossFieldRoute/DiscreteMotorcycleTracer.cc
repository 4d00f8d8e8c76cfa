// The tracer's state: properties, direction rules, the consistent edge split, the field alignment and the
// event runs. The starts are in DiscreteMotorcycleStarts.cc, the interior run in
// DiscreteMotorcycleInterior.cc.
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace IGM {

namespace {

// Keeps the trace state in mesh properties and drives the motorcycles through it. compute first
// refines the mesh, starts the motorcycles and finishes the curve runs, then flags the mesh it has
// as original, and only then lets the interior run go. Each run pops the motorcycle with the
// smallest travelled distance, moves it and queues it again until it stops. split_edge is the one
// place here that calls the splitter, and it repairs properties and records after each split, so
// traces stay valid while the mesh changes under them.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Min-heap order of (id, distance): smaller distance first, then smaller id.
struct LaterEvent
{
    // std::priority_queue keeps the element that compares greatest on top, so the comparison is
    // reversed. Breaking ties by id makes the order of events repeatable.
    bool operator()(const std::pair<int, double>& _a, const std::pair<int, double>& _b) const
    {
        if (_a.second != _b.second)
            return _a.second > _b.second;
        return _a.first > _b.first;
    }
};

} // namespace

DiscreteMotorcycleTracer::DiscreteMotorcycleTracer(TriMesh& _mesh, double _angle_tolerance, Splitter& _splitter)
    : mesh_(&_mesh), field_(_mesh), angle_tolerance_(_angle_tolerance), splitter_(&_splitter)
{
    Progress::checkpoint();
    _mesh.add_property(mi_, "Motorcycle index");
    _mesh.add_property(miv_, "Motorcycle index (vertex)");
    _mesh.add_property(dir_, "travel_direction");
    _mesh.add_property(total_, "total_travel_distance");
    _mesh.add_property(edge_dist_, "edge_travel_distance");
    _mesh.add_property(order_, "trace order");
    _mesh.add_property(vp_orig_, "vp_original");
    _mesh.add_property(ep_orig_, "ep_original");
    _mesh.add_property(align_, "Field Alignment");
    // The all_ ranges also visit elements marked deleted, so every existing slot starts with a
    // defined value.
    for (HH h : _mesh.all_halfedges()) {
        motorcycle_index(h) = 0;
        travel_direction(h) = 0;
        field_alignment(h) = 0.0;
    }
    for (VH v : _mesh.all_vertices()) {
        vertex_motorcycle_index(v) = 0;
        set_vp_original(v, false);
    }
    for (EH e : _mesh.all_edges()) {
        total_travel_distance(e) = 0.0;
        edge_travel_distance(e) = 0.0;
        trace_order(e) = 0;
        set_ep_original(e, false);
    }
}

DiscreteMotorcycleTracer::~DiscreteMotorcycleTracer() = default;

// The jump is stored once per edge, for its even halfedge, and the odd one takes the negative. A
// stored 1 gives 1 and 3, which add up to 0 modulo 4, so crossing an edge and coming back restores
// the label.
int DiscreteMotorcycleTracer::label_jump(HH _h) const
{
    const double p = field_.edge_pjump(mesh_->edge_handle(_h));
    return label_mod4(round_int((_h.idx() & 1) ? -p : p));
}

// Returns the direction of the label and, as the second axis, the direction of the next label. The
// label must already lie in 0..3; other values give a zero frame, by which frame_coordinates
// cannot divide.
std::pair<Vec3, Vec3> DiscreteMotorcycleTracer::label_frame(FH _f, int _label) const
{
    const Vec3 u = field_.dir_u(_f), v = field_.dir_v(_f);
    switch (_label) {
    case 0: return {u, v};
    case 1: return {v, -u};
    case 2: return {-u, -v};
    case 3: return {-v, u};
    default: return {Vec3(0, 0, 0), Vec3(0, 0, 0)};
    }
}

// Solves _x = along * _d1 + across * _d2. Projecting on p, which is perpendicular to _d1, removes
// _d1 and gives across first. For _d1 = (2,0,0), _d2 = (0,1,0), _x = (4,3,0) and _n along z the
// result is along 2, across 3. _d1 must not be zero and _d2 not parallel to it.
std::pair<double, double> DiscreteMotorcycleTracer::frame_coordinates(const Vec3& _d1, const Vec3& _d2, const Vec3& _x,
                                                                      const Vec3& _n)
{
    const double l1 = _d1.norm();
    const Vec3 d = _d1 / l1;
    const Vec3 p = d % _n;
    const double d2p = _d2 | p;
    const double xp = _x | p;
    const double across = xp / d2p;
    const double along = ((_x | d) * d2p - xp * (d | _d2)) / (d2p * l1);
    return {along, across};
}

std::pair<double, double> DiscreteMotorcycleTracer::travel_step(HH _h, int _label) const
{
    const TriMesh& m = *mesh_;
    const HH o = m.opposite_halfedge_handle(_h);
    const FH fh = m.face_handle(_h), fo = m.face_handle(o);
    const auto f1 = label_frame(fh.is_valid() ? fh : fo, _label);
    // If _h has a face but its opposite has none, the same frame serves both sides and the mean
    // equals that single step.
    const auto f2 = fo.is_valid() ? label_frame(fo, label_mod4(_label - label_jump(_h))) : label_frame(fh, _label);
    const Vec3 x = m.point(m.to_vertex_handle(_h)) - m.point(m.from_vertex_handle(_h));
    const auto c1 = frame_coordinates(f1.first, f1.second, x, f1.first % f1.second);
    const auto c2 = frame_coordinates(f2.first, f2.second, x, f2.first % f2.second);
    return {(c1.first + c2.first) / 2.0, (c1.second + c2.second) / 2.0};
}

double DiscreteMotorcycleTracer::signed_angle(const Vec3& _a, const Vec3& _b, const Vec3& _axis)
{
    const double y = ((_a % _b) | _axis) / _axis.norm();
    const double x = _a | _b;
    // A zero vector gives angle 0. The test is needed because x can be -0.0, for which atan2 would
    // return pi.
    if (x == 0.0 && ((_a % _b) | _axis) == 0.0)
        return 0.0;
    return std::atan2(y, x);
}

std::pair<double, double> DiscreteMotorcycleTracer::label_angles(HH _h, int _label) const
{
    const TriMesh& m = *mesh_;
    const HH o = m.opposite_halfedge_handle(_h);
    const FH f1 = m.face_handle(_h).is_valid() ? m.face_handle(_h) : m.face_handle(o);
    const std::pair<Vec3, Vec3> plain1 {field_.dir_u(f1), field_.dir_v(f1)};
    const FH fo = m.face_handle(o);
    // The frame across the edge is turned by the jump, so that _label picks the matching direction
    // in both frames and the two angles can be averaged.
    const std::pair<Vec3, Vec3> frame2 = fo.is_valid() ? label_frame(fo, label_mod4(-label_jump(_h))) : plain1;
    const auto direction = [_label](const std::pair<Vec3, Vec3>& _fr) {
        switch (_label) {
        case 0: return _fr.first;
        case 1: return _fr.second;
        case 2: return Vec3(-_fr.first);
        default: return Vec3(-_fr.second);
        }
    };
    const Vec3 e = m.point(m.to_vertex_handle(_h)) - m.point(m.from_vertex_handle(_h));
    const double x = signed_angle(e, direction(plain1), plain1.first % plain1.second);
    const double y = signed_angle(e, direction(frame2), frame2.first % frame2.second);
    return {x, y};
}

int DiscreteMotorcycleTracer::halfedge_direction(HH _h) const
{
    const HH o = mesh_->opposite_halfedge_handle(_h);
    if (motorcycle_index(_h) == 0 && motorcycle_index(o) == 0)
        throw Error(1);
    if (motorcycle_index(_h) != 0)
        return travel_direction(_h);
    // Only the opposite halfedge was travelled. Its label is carried into the face of _h and then
    // reversed: with no jump, a trace of label 1 along the opposite reads as 3 along _h.
    return label_mod4(label_mod4(travel_direction(o) - label_jump(o)) + 2);
}

bool DiscreteMotorcycleTracer::is_odd_turn(HH _h) const
{
    const TriMesh& m = *mesh_;
    int a = halfedge_direction(_h);
    if (!m.face_handle(_h).is_valid())
        return false;
    const HH first = m.next_halfedge_handle(_h);
    HH d = first;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        // The label is carried across d into the face of opposite(d), where the other trace's
        // label is read. Reversing a direction adds 2 and leaves the parity alone, so it does not
        // matter which way either trace ran.
        a = label_mod4(a - label_jump(d));
        if (is_traced(m.edge_handle(d)))
            return ((a + halfedge_direction(m.opposite_halfedge_handle(d))) & 1) != 0;
        d = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
        if (d == first)
            break;
    }
    throw Error(1);
}

// Resets the deviations to infinity and then fills in both sides of traced edges only. Traces on
// the boundary and on feature edges count as following the field exactly.
void DiscreteMotorcycleTracer::compute_field_alignment()
{
    TriMesh& m = *mesh_;
    for (HH h : m.halfedges())
        if (!skipped(m, m.edge_handle(h)))
            field_alignment(h) = kInf;
    for (HH h : m.halfedges()) {
        if (skipped(m, m.edge_handle(h)) || motorcycle_index(h) == 0)
            continue;
        const EH e = m.edge_handle(h);
        const HH o = m.opposite_halfedge_handle(h);
        // Handling the boundary here also keeps faceless halfedges away from the face lookup
        // below.
        if (m.is_boundary(e) || is_feature(m, e)) {
            field_alignment(h) = 0.0;
            field_alignment(o) = 0.0;
            continue;
        }
        const double d = field_.halfedge_angle(h) - field_.theta(m.face_handle(h)) - halfedge_direction(h) * M_PI_2;
        // Wraps the deviation into [-pi, pi). fmod keeps the sign of its argument, hence the
        // correction: -3pi/2 becomes -pi/2, then 3pi/2, and finally pi/2.
        double w = std::fmod(d + M_PI, 2.0 * M_PI);
        if (w < 0.0)
            w += 2.0 * M_PI;
        w -= M_PI;
        field_alignment(h) = w;
        field_alignment(o) = w - field_.edge_rotation(h);
    }
}

VH DiscreteMotorcycleTracer::split_edge(HH _a, double _t)
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    // The far side of the edge is split instead; 1 - t keeps the new vertex at the same place
    // because the opposite runs the other way.
    if (!m.face_handle(_a).is_valid())
        return split_edge(m.opposite_halfedge_handle(_a), 1.0 - _t);
    const double t = std::clamp(_t, 0.1, 0.9);
    if (t != _t) {
        Progress::checkpoint();
        Progress::checkpoint();
    }
    const HH b = m.opposite_halfedge_handle(_a);
    const EH e = m.edge_handle(_a);
    const VH from = m.from_vertex_handle(_a), to = m.to_vertex_handle(_a);
    // All values are read before the split, since afterwards _a no longer spans the whole edge.
    const bool ep = ep_original(e);
    const double md = edge_travel_distance(e), o = total_travel_distance(e);
    const int mi_a = motorcycle_index(_a), mi_b = motorcycle_index(b);
    const int dir_a = travel_direction(_a), dir_b = travel_direction(b);
    const double al_a = field_alignment(_a), al_b = field_alignment(b);
    const int order = trace_order(e);

    VH n;
    splitter_->split_edge(n, _a, t);

    // Both parts are looked up by their end vertices, so nothing here depends on which part keeps
    // the old handle.
    const HH first = m.find_halfedge(from, n), second = m.find_halfedge(n, to);
    const HH first_back = m.opposite_halfedge_handle(first), second_back = m.opposite_halfedge_handle(second);
    const EH e1 = m.edge_handle(first), e2 = m.edge_handle(second);
    // The spokes to the third vertices first (their halfedge values are not copied by the split).
    for (HH g : m.voh_range(n)) {
        const EH s = m.edge_handle(g);
        if (s == e1 || s == e2)
            continue;
        set_ep_original(s, false);
        total_travel_distance(s) = 0.0;
        edge_travel_distance(s) = 0.0;
        trace_order(s) = 0;
        for (HH x : {g, m.opposite_halfedge_handle(g)}) {
            motorcycle_index(x) = 0;
            travel_direction(x) = 0;
            field_alignment(x) = kInf;
        }
    }
    for (EH s : {e1, e2}) {
        set_ep_original(s, ep);
        trace_order(s) = order;
    }
    for (HH x : {first, second}) {
        motorcycle_index(x) = mi_a;
        travel_direction(x) = dir_a;
        field_alignment(x) = al_a;
    }
    for (HH x : {first_back, second_back}) {
        motorcycle_index(x) = mi_b;
        travel_direction(x) = dir_b;
        field_alignment(x) = al_b;
    }
    // The new vertex counts as occupied if the edge was traced in either direction, so a
    // motorcycle arriving here later is checked by may_pass_vertex.
    vertex_motorcycle_index(n) = std::max(mi_a, mi_b);
    // A motorcycle whose last edge was split still stands at the same vertex, so its record moves
    // to the part that ends there: the second part along _a, the first part along the opposite.
    // The size check skips ids that have no record.
    if (mi_a > 0 && size_t(mi_a) <= motorcycles_.size() && motorcycle(mi_a).halfedge == _a.idx())
        motorcycle(mi_a).halfedge = second.idx();
    if (mi_b > 0 && size_t(mi_b) <= motorcycles_.size() && motorcycle(mi_b).halfedge == b.idx())
        motorcycle(mi_b).halfedge = first_back.idx();
    const double l1 = (m.point(n) - m.point(from)).norm(), l2 = (m.point(to) - m.point(n)).norm();
    // The shares come from the measured lengths of the two parts.
    const double w1 = l1 / (l1 + l2), w2 = l2 / (l1 + l2);
    // The part travelled last keeps the old total. With a step of 4, a total of 10 and a cut at
    // one quarter, travel along _a gives totals 7 and 10; travel the other way gives 10 for the
    // first part and 9 for the second. The steps are 1 and 3 in both cases.
    if (mi_a > 0) {
        total_travel_distance(e1) = o - md * w2;
        edge_travel_distance(e1) = md * w1;
        total_travel_distance(e2) = o;
        edge_travel_distance(e2) = md * w2;
    } else {
        total_travel_distance(e1) = o;
        edge_travel_distance(e1) = md * w1;
        total_travel_distance(e2) = o - md * w1;
        edge_travel_distance(e2) = md * w2;
    }
    // A vertex on an original edge counts as original, so the interior run ends a turn when it
    // leaves one.
    set_vp_original(n, ep);
    return n;
}

// Each motorcycle has at most one entry in the queue, provided the ids are distinct, and it is
// queued again with its new distance only after its step. No entry therefore carries an outdated
// distance.
template <typename Step> void DiscreteMotorcycleTracer::run(const std::vector<int>& _ids, Step _step)
{
    std::priority_queue<std::pair<int, double>, std::vector<std::pair<int, double>>, LaterEvent> queue;
    for (int id : _ids)
        queue.emplace(id, motorcycle(id).total_distance);
    while (!queue.empty()) {
        const int id = queue.top().first;
        queue.pop();
        _step(id);
        const Motorcycle& r = motorcycle(id);
        if (!r.stopped)
            queue.emplace(id, r.total_distance);
    }
}

// Because the shorter trace moves first, two motorcycles approaching each other on one curve meet
// near the middle, measured in frame units.
void DiscreteMotorcycleTracer::run_boundary_motorcycles(const std::vector<int>& _ids)
{
    Progress::checkpoint();
    run(_ids, [this](int _id) { advance_along(_id, Curve::Boundary); });
}

void DiscreteMotorcycleTracer::run_feature_motorcycles(const std::vector<int>& _ids)
{
    Progress::checkpoint();
    run(_ids, [this](int _id) { advance_along(_id, Curve::Feature); });
}

// Resets the side angles and the move budget, both of which the interior steps rely on.
void DiscreteMotorcycleTracer::trace_interior()
{
    Progress::checkpoint();
    side_angles_.assign(motorcycles_.size(), {M_PI_2, M_PI_2});
    // Every move traces one edge, and a split adds at most three edges: a run that moves more often than a
    // generous multiple of the edge count is cycling.
    move_budget_ = 64L * long(mesh_->n_edges()) + 1024L;
    run(interior_, [this](int _id) { advance_motorcycle(_id); });
    Progress::checkpoint();
}

void DiscreteMotorcycleTracer::compute()
{
    Progress::checkpoint();
    initialize_motorcycles();
    Progress::checkpoint();
    TriMesh& m = *mesh_;
    // Flagging happens after the starts, so splits made by refinement and by the starts count as
    // original. Only edges that the interior run adds inside faces are not, and this is what
    // decides where its turns end.
    for (EH e : m.edges())
        if (!skipped(m, e))
            set_ep_original(e, true);
    for (VH v : m.vertices())
        if (!skipped(m, v))
            set_vp_original(v, true);
    trace_interior();
    Progress::checkpoint();
}

} // namespace IGM
