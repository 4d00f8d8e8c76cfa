// The discrete tracer's first half: refinement around the flagged vertices, the motorcycle starts and the
// runs along the boundary and the feature curves.
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"

#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

namespace {

// The outgoing halfedges of `_v` from its stored one, turning clockwise (next(opposite)).
std::vector<HH> outgoing_clockwise(const TriMesh& _m, VH _v)
{
    std::vector<HH> out;
    const HH first = _m.halfedge_handle(_v);
    // An isolated vertex has no outgoing halfedge and yields an empty list.
    if (!first.is_valid())
        return out;
    HH d = first;
    // OpenMesh links next through boundary halfedges as well, so the turn closes at boundary
    // vertices too. The size bound ends the walk if the links never lead back to the first
    // halfedge.
    do {
        out.push_back(d);
        d = _m.next_halfedge_handle(_m.opposite_halfedge_handle(d));
    } while (d != first && out.size() <= _m.n_halfedges());
    return out;
}

bool touches_feature(const TriMesh& _m, VH _v)
{
    for (HH g : _m.voh_range(_v))
        if (is_feature(_m, _m.edge_handle(g)))
            return true;
    return false;
}

} // namespace

// Refines the mesh in four passes before any motorcycle exists. The order matters, because each
// pass works on the mesh the previous one left.
void DiscreteMotorcycleTracer::refine_around_singularites()
{
    TriMesh& m = *mesh_;
    // 1. Edges between two flagged vertices: three equal parts.
    const size_t edge_count = m.n_edges();
    for (size_t i = 0; i < edge_count; ++i) {
        const EH e {int(i)};
        if (skipped(m, e))
            continue;
        const HH h = m.halfedge_handle(e, 0);
        const VH end = m.to_vertex_handle(h);
        if (!is_feature(m, m.from_vertex_handle(h)) || !is_feature(m, end))
            continue;
        // The first cut leaves two thirds of the edge, and halving that part puts the second cut
        // at 1/3 + 1/3 = 2/3.
        const VH n = split_edge(h, 1.0 / 3.0);
        split_edge(m.find_halfedge(n, end), 0.5);
    }
    // 2. Vertices next to two or more flagged vertices.
    const size_t vertex_count = m.n_vertices();
    for (size_t i = 0; i < vertex_count; ++i) {
        const VH v {int(i)};
        if (skipped(m, v))
            continue;
        // The halfedges are gathered before the first split, so each neighbour is tested on the
        // fan as it was.
        std::vector<HH> towards;
        for (HH d : outgoing_clockwise(m, v))
            if (is_feature(m, m.to_vertex_handle(d)))
                towards.push_back(d);
        if (towards.size() >= 2)
            for (HH d : towards)
                split_edge_at_midpoint(d);
    }
    // 3. Obtuse corners at flagged vertices, halved by a median.
    for (size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (skipped(m, v) || !is_feature(m, v))
            continue;
        std::vector<HH> incoming;
        for (HH d : outgoing_clockwise(m, v))
            incoming.push_back(m.opposite_halfedge_handle(d));
        // e arrives at v, so the second next from e is the edge facing v in that triangle.
        // Splitting it adds an edge from v to its midpoint, which divides the obtuse corner.
        for (HH e : incoming)
            if (FrameField::corner_angle(m, e) > M_PI_2)
                split_edge_at_midpoint(m.next_halfedge_handle(m.next_halfedge_handle(e)));
    }
    // 4. Edges towards neighbours on feature curves.
    for (size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (skipped(m, v) || !is_feature(m, v))
            continue;
        std::vector<HH> towards;
        for (HH d : outgoing_clockwise(m, v)) {
            if (m.status(d).feature())
                continue;
            if (touches_feature(m, m.to_vertex_handle(d)))
                towards.push_back(d);
        }
        for (HH d : towards)
            split_edge_at_midpoint(d);
    }
    Progress::tick("IGM::DiscreteMotorcycleTracer::refine_around_singularites");
}

// Writes the first edge of a trace as if it had just been travelled, so the runs can continue from
// the record. The edge total and the motorcycle's total both start at this one step.
int DiscreteMotorcycleTracer::start_motorcycle(HH _h, int _label, std::vector<int>& _boundary, std::vector<int>& _feature)
{
    TriMesh& m = *mesh_;
    const int id = next_motorcycle_id_;
    const EH e = m.edge_handle(_h);
    motorcycle_index(_h) = id;
    travel_direction(_h) = _label;
    const double d = travel_step(_h, _label).first;
    total_travel_distance(e) = d;
    edge_travel_distance(e) = d;
    // motorcycle(id) reads position id - 1, so ids must grow in step with this list. The append
    // may reallocate it, so no reference to a record may be held across this call.
    motorcycles_.push_back({id, _label, d, 0.0, false, _h.idx()});
    ++trace_counter_;
    trace_order(e) = trace_counter_;
    // The boundary is tested first: a boundary edge that is also a feature goes to the boundary
    // run.
    if (m.is_boundary(e))
        _boundary.push_back(id);
    else if (is_feature(m, e))
        _feature.push_back(id);
    else
        interior_.push_back(id);
    ++next_motorcycle_id_;
    return id;
}

// Refines, starts a motorcycle for each start direction, then runs the boundary and feature lists
// to their end. The interior ids stay in interior_ for trace_interior.
void DiscreteMotorcycleTracer::initialize_motorcycles()
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    refine_around_singularites();
    motorcycles_.clear();
    interior_.clear();
    next_motorcycle_id_ = 1;
    // The start vertices are gathered first because the starts below split edges and add vertices.
    std::vector<VH> start_vertices;
    for (VH v : m.vertices()) {
        if (skipped(m, v))
            continue;
        const double idx = field_.stored_index(v);
        // Written as a negated comparison, the test also accepts a NaN index as a start vertex.
        if (!(idx == 0.0) || is_feature(m, v))
            start_vertices.push_back(v);
    }
    std::vector<int> boundary, feature;
    for (VH v : start_vertices) {
        // The directions are computed per vertex just before use, since splits made for earlier
        // vertices may have changed this fan.
        const std::vector<StartDirection> starts = start_directions(v);
        for (size_t i = 0; i < starts.size();) {
            const StartDirection& s = starts[i];
            if (s.kind == 0) {
                start_motorcycle(HH(s.halfedge), s.label, boundary, feature);
                ++i;
                continue;
            }
            // A run of starts across the same face: split the far edge left to right, re-expressing each
            // parameter on the part still unsplit.
            const HH h0(s.halfedge);
            HH g = m.next_halfedge_handle(h0);
            const VH w = m.to_vertex_handle(g);
            double rest = 1.0;
            for (; i < starts.size() && starts[i].kind == 1 && starts[i].halfedge == h0.idx(); ++i) {
                // Starts in one face must be adjacent and in order of rising t. For t = 0.25 and
                // 0.75 the first cut is at 0.25 and leaves rest = 0.75; the second is at (0.75 -
                // 0.25) / 0.75 = 2/3 of what remains.
                const double p = std::clamp((starts[i].t - (1.0 - rest)) / rest, 0.1, 0.9);
                const VH n = split_edge(g, p);
                // v lies opposite the split edge, so the split itself created the edge from v to n
                // that the motorcycle leaves on.
                start_motorcycle(m.find_halfedge(v, n), starts[i].label, boundary, feature);
                rest = 1.0 - starts[i].t;
                g = m.find_halfedge(n, w);
            }
        }
    }
    run_boundary_motorcycles(boundary);
    run_feature_motorcycles(feature);
    // Must follow both curve runs, since it reads their traces; the interior run continues from
    // the deviations stored here.
    compute_field_alignment();
}

// Moves a motorcycle by one edge along its curve: finds the next curve edge at the vertex it
// stands on, checks it for earlier traces, picks the best label and records the step.
void DiscreteMotorcycleTracer::advance_along(int _id, Curve _curve)
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    Motorcycle& r = motorcycle(_id);
    // Another motorcycle may have stopped this one while it waited in the queue.
    if (r.stopped)
        return;
    const HH h(r.halfedge);
    const VH v = m.to_vertex_handle(h);
    const auto qualifies = [&](HH _c) {
        const EH e = m.edge_handle(_c);
        return _curve == Curve::Boundary ? m.is_boundary(e) : (is_feature(m, e) && has_two_faces(m, e));
    };
    // Turning clockwise from next(h) reaches opposite(h) last, so the edge just travelled is
    // considered only after the others.
    const HH first = m.next_halfedge_handle(h);
    HH c = first;
    for (size_t guard = 0; !qualifies(c) && guard <= m.n_halfedges(); ++guard) {
        c = m.next_halfedge_handle(m.opposite_halfedge_handle(c));
        if (c == first)
            break;
    }
    // A mark on the opposite of c belongs to a trace that came along this edge towards v, so the
    // two have met and both are stopped.
    const int other = motorcycle_index(m.opposite_halfedge_handle(c));
    if (other != 0) {
        Progress::checkpoint();
        r.stopped = true;
        motorcycle(other).stopped = true;
        vertex_motorcycle_index(v) = r.id;
    } else if (motorcycle_index(c) != 0) {
        // The curve ahead was travelled this way already (a closed loop run round): stop here.
        r.stopped = true;
        vertex_motorcycle_index(v) = r.id;
        return;
    }
    int label = 0;
    double best = 0.0;
    // The label is chosen anew for each edge, as the direction closest to it. Summing sines and
    // cosines averages the two sides' angles correctly across the wrap: 3.1 and -3.1 average to
    // pi, not 0. On a tie the lower label stays.
    for (int k = 0; k < 4; ++k) {
        const auto [x, y] = label_angles(c, k);
        const double mk = std::fabs(std::atan2(std::sin(y) + std::sin(x), std::cos(y) + std::cos(x)));
        if (k == 0 || mk < best) {
            best = mk;
            label = k;
        }
    }
    const double g = travel_step(c, label).first;
    r.label = label;
    r.total_distance += g;
    r.halfedge = c.idx();
    const EH e = m.edge_handle(c);
    edge_travel_distance(e) = g;
    total_travel_distance(e) = r.total_distance;
    Progress::checkpoint();
    motorcycle_index(c) = r.id;
    ++trace_counter_;
    trace_order(e) = trace_counter_;
    vertex_motorcycle_index(v) = r.id;
    travel_direction(c) = label;
}

} // namespace IGM
