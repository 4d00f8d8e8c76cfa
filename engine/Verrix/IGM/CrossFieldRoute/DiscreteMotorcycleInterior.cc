// The discrete tracer's interior run: at each vertex a motorcycle scores the edges and faces of the fan
// part between the traces that block it and moves along the best edge, or splits the best face's far edge
// where the field direction crosses it.
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <iostream>

namespace IGM {

// Moves one motorcycle edge by edge until it stops or leaves a vertex flagged vp_original. Each
// pass asks may_pass_vertex if the vertex already carries a trace, then takes the best-scored move
// from candidate_moves, which lets classify_corner look ahead to the end of an untraced edge. The
// move goes into the record and the mesh properties, where later passes of this and other
// motorcycles read it as an obstacle. trace_interior must set the shared move budget first: from
// its initial 0 the first pass throws.
void DiscreteMotorcycleTracer::advance_motorcycle(int _id)
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    for (;;) {
        Motorcycle& r = motorcycle(_id);
        if (--move_budget_ < 0) {
            std::cerr << "IGM::DiscreteMotorcycleTracer: the interior run exceeded its move limit at motorcycle " << _id
                      << std::endl;
            throw Error(1);
        }
        const HH h(r.halfedge);
        const VH v = m.to_vertex_handle(h);
        if (vertex_motorcycle_index(v) != 0) {
            Progress::checkpoint();
            if (!may_pass_vertex(r)) {
                r.stopped = true;
                return;
            }
        }
        std::vector<Candidate> candidates = candidate_moves(h, r.label);
        if (candidates.empty())
            throw Error(1);
        Progress::checkpoint();
        const Candidate* best = &candidates.front();
        for (const Candidate& c : candidates) {
            // Moves that bracket the field direction score exactly 0, so ties are expected. They
            // go to an edge before a face crossing, which saves a split, and then to the lower
            // halfedge index, so the choice does not depend on the order of the fan.
            if (c.score < best->score || (c.score == best->score && (c.kind < best->kind ||
                                                                      (c.kind == best->kind && c.halfedge < best->halfedge))))
                best = &c;
        }
        const Candidate chosen = *best;
        Progress::checkpoint();
        HH g(chosen.halfedge);
        if (chosen.kind == 1) {
            split_edge(m.next_halfedge_handle(g), chosen.t);
            // The split leaves g in the triangle made of g, the near part of the far edge and a
            // new edge back to v; the opposite of prev(g) is therefore the new edge leaving v.
            g = m.opposite_halfedge_handle(m.prev_halfedge_handle(g));
        }
        Motorcycle& s = motorcycle(_id); // the split may have moved the record's halfedge; re-read it
        const HH from(s.halfedge);
        s.label = chosen.label;
        s.halfedge = g.idx();
        const auto [a, b] = travel_step(g, chosen.label);
        const EH e = m.edge_handle(g);
        edge_travel_distance(e) = a;
        s.total_distance += a;
        total_travel_distance(e) = s.total_distance;
        s.lateral_distance += b;
        const bool original = vp_original(v);
        motorcycle_index(g) = s.id;
        ++trace_counter_;
        trace_order(e) = trace_counter_;
        // The vertex being left is marked, not the one reached. The end of g gets its mark on the
        // next move or, if the motorcycle stops there, just below.
        vertex_motorcycle_index(v) = s.id;
        travel_direction(g) = chosen.label;
        // The deviation from the field is carried along the trace: the old deviation plus the turn
        // from the last edge to g. The opposite halfedge holds the same deviation measured in the
        // frame across the edge, hence the subtracted rotation.
        const double align = field_alignment(from) + field_.turn_angle(from, g);
        field_alignment(g) = align;
        field_alignment(m.opposite_halfedge_handle(g)) = align - field_.edge_rotation(g);
        if (chosen.stop) {
            vertex_motorcycle_index(m.to_vertex_handle(g)) = s.id;
            s.stopped = true;
        }
        // Only a departure from a vertex flagged original ends the turn. Vertices that splits put
        // inside an original face are left again at once, before the queue can pick another
        // motorcycle.
        if (original || s.stopped)
            return;
    }
}

// Walks clockwise over the edges leaving the reached vertex and looks for traces that arrived
// there. A head-on trace always blocks; one from the side blocks once the angle and distance
// settings are met.
bool DiscreteMotorcycleTracer::may_pass_vertex(Motorcycle& _r)
{
    TriMesh& m = *mesh_;
    Progress::checkpoint();
    if (!crossing_enabled)
        return false;
    if (_r.total_distance > 5000.0) {
        Progress::checkpoint();
        return false;
    }
    const HH h(_r.halfedge);
    const VH v = m.to_vertex_handle(h);
    if (!is_interior(m, v) && m.face_handle(h).is_valid())
        return false;
    // trace_interior sizes this array; the resize covers a direct call made before it.
    if (side_angles_.size() < motorcycles_.size())
        side_angles_.resize(motorcycles_.size(), {M_PI_2, M_PI_2});
    // The smallest angle per side is kept for the motorcycle's whole run, so a side trace met at
    // an earlier vertex still counts here.
    std::pair<double, double>& sides = side_angles_[size_t(_r.id - 1)];
    const HH c0 = m.opposite_halfedge_handle(h);
    int c = _r.label;
    HH ci = m.next_halfedge_handle(h);
    for (size_t guard = 0; ci != c0 && guard <= m.n_halfedges(); ++guard) {
        // c is the motorcycle's own label carried into the face of opposite(ci), the frame in
        // which travel_direction(in) is stored; the labels could not be compared otherwise.
        c = label_mod4(c - label_jump(ci));
        const HH in = m.opposite_halfedge_handle(ci);
        if (motorcycle_index(in) != 0) {
            const int dir = travel_direction(in);
            if (dir == label_mod4(c + 2))
                return false;
            // The angle compares the two running totals: equal totals give pi/4, and a side trace
            // much shorter than this one gives an angle near 0. Two zero totals give NaN, which
            // ends the run with an error.
            const double theta = std::atan(total_travel_distance(m.edge_handle(ci)) / total_travel_distance(m.edge_handle(h)));
            if (std::isnan(theta))
                throw Error(1);
            if (dir == label_mod4(c + 1))
                sides.second = std::min(sides.second, theta);
            else
                sides.first = std::min(sides.first, theta);
            // Both sides start at pi/2, so with the default limit of pi and a minimum distance of
            // 0 the first side trace found already blocks.
            if (crossing_max_angle >= sides.second && crossing_max_angle >= sides.first &&
                total_travel_distance(m.edge_handle(h)) >= crossing_min_distance)
                return false;
        }
        ci = m.next_halfedge_handle(m.opposite_halfedge_handle(ci));
    }
    return true;
}

// Turns clockwise from the edge just travelled and collects edges and faces between the blocking
// traces. A verdict f of 2 drops everything gathered so far, 1 ends the walk after the face before
// the edge, and 0 keeps the edge as a move. An empty result makes the caller throw.
std::vector<DiscreteMotorcycleTracer::Candidate> DiscreteMotorcycleTracer::candidate_moves(HH _h, int _label)
{
    TriMesh& m = *mesh_;
    std::vector<HH> fan;
    const HH c0 = m.opposite_halfedge_handle(_h);
    HH d = c0;
    do {
        fan.push_back(d);
        d = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
    } while (d != c0 && fan.size() <= m.n_halfedges());
    const size_t count = fan.size();
    std::vector<Candidate> candidates;
    int a = _label;
    for (size_t j = 1; j <= count; ++j) {
        const size_t e = j % count;
        // Crossing fan[j - 1] carries the label into the face of fan[j]; the first edge lies in
        // the face of _h, where _label already holds.
        if (j >= 2)
            a = label_mod4(a - label_jump(fan[j - 1]));
        const HH ce = fan[e];
        int f = 1;
        bool stop = false;
        if (e != 0) {
            const HH g = ce;
            const HH in = m.opposite_halfedge_handle(g);
            if (motorcycle_index(in) != 0)
                f = label_mod4(travel_direction(in) - label_jump(in)) == label_mod4(a + 1) ? 1 : 2;
            else
                f = classify_corner(_h, g, stop);
        }
        // (A fan side without a face, at a boundary vertex, offers no face crossing.)
        if ((e == 0 || f != 2) && m.face_handle(ce).is_valid()) {
            Candidate k;
            k.halfedge = ce.idx();
            k.label = a;
            k.kind = 1;
            candidates.push_back(k);
        }
        if (f == 1) {
            Progress::checkpoint();
            break;
        }
        if (f == 2) {
            candidates.clear();
        } else {
            Candidate k;
            k.halfedge = ce.idx();
            k.label = a;
            k.kind = 0;
            k.stop = stop;
            candidates.push_back(k);
        }
        Progress::checkpoint();
    }
    for (Candidate& k : candidates) {
        const HH c(k.halfedge);
        // A is the signed deviation of c from the field direction, continued from the deviation
        // stored on _h.
        const double A = field_alignment(_h) + field_.turn_angle(_h, c);
        if (k.kind == 1) {
            const HH p = m.prev_halfedge_handle(c);
            const double B = A + FrameField::corner_angle(m, p);
            if (A * B <= 0.0) {
                k.score = 0.0;
                const double lc = m.calc_edge_length(c), lp = m.calc_edge_length(p);
                // Law of sines for the point where the field direction meets the far edge,
                // measured from the end of c. With both sides of length 1, A = -pi/6 and B = pi/2,
                // t is 0.5 / (1 + 0.5) = 1/3.
                const double t = lc * std::sin(-A) / (lp * std::sin(B) + lc * std::sin(-A));
                k.t = std::clamp(t, 0.1, 0.9);
            } else if (A > 0.0) {
                // The field direction misses the face on the side of c, so the split goes as close
                // to c as the clamp allows and the miss angle is the score. The next branch does
                // the same for the other side.
                k.score = A;
                k.t = 0.1;
            } else {
                k.score = -B;
                k.t = 0.9;
            }
        } else {
            // B is the deviation seen from the face across the edge. With A = 0.2, a rotation of
            // 0.3 gives B = -0.1 and score 0; a rotation of 0.05 gives B = 0.15 and score 0.15.
            const double B = A - field_.edge_rotation(c);
            k.score = A * B <= 0.0 ? 0.0 : std::min(std::fabs(A), std::fabs(B));
        }
    }
    return candidates;
}

// Judges the move along _g by the traces at its end vertex, on either side of _g. Without a trace
// there the edge is free. Otherwise each side is measured in quarter turns of the field, and a
// side that rounds below one rules the edge out.
int DiscreteMotorcycleTracer::classify_corner(HH _h, HH _g, bool& _stop)
{
    TriMesh& m = *mesh_;
    _stop = false;
    const auto traced = [&](HH _c) { return is_traced(m.edge_handle(_c)); };
    // Clockwise from next(g): the first trace met.
    HH c = m.next_halfedge_handle(_g);
    const HH c_first = c;
    bool found = false;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        if (traced(c)) {
            found = true;
            break;
        }
        c = m.next_halfedge_handle(m.opposite_halfedge_handle(c));
        if (c == c_first)
            break;
    }
    if (!found)
        return 0;
    // Counter-clockwise from opposite(prev(opposite(g))): the first trace met on the other side.
    HH d = m.opposite_halfedge_handle(m.prev_halfedge_handle(m.opposite_halfedge_handle(_g)));
    const HH d_first = d;
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        if (traced(d))
            break;
        d = m.opposite_halfedge_handle(m.prev_halfedge_handle(d));
        if (d == d_first)
            break;
    }
    const HH i = m.opposite_halfedge_handle(d);
    const double A = field_alignment(_h) + field_.turn_angle(_h, _g);
    const double B = A - field_.edge_rotation(_g);
    // Rounding puts the limit at half a quarter turn: 40 degrees is 0.44 and counts as 0, 100
    // degrees is 1.11 and counts as 1.
    const int t1 = round_int((field_.fan_angle(_g, c) - A + field_alignment(c)) * 2.0 / M_PI);
    const int t2 = round_int((field_.fan_angle(i, m.opposite_halfedge_handle(_g)) - field_alignment(i) + B) * 2.0 / M_PI);
    if (t1 < 1)
        return 2;
    if (t2 < 1)
        return 1;
    _stop = t1 == 2 || t2 == 2;
    return 0;
}

} // namespace IGM
