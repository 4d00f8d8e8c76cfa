// The mesh mapper's second stage: a derivative-free pattern search of every movable vertex directly on
// the destination surface. Each vertex tries eight directions at its own step length and staying put,
// keeps the candidate of lowest smoothness energy against one snapshot of its neighbours' points, moves
// half the tried step that way and adapts its step from its successes. All vertices move together.
#include "MeshMapping/map_mesh.hh"

#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "MeshPathUtils/mesh_path_tools.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

// Search state of one vertex, carried from one iteration to the next. During the parallel pass a
// record is touched only by the task that handles its vertex, so it needs no lock.
struct StepRecord
{
    float step = 0.0f;
    int successes = 0;
};

// E(X) = a |X|^2 + b . X
struct Energy
{
    // The energy as a function of one vertex's point with the others held fixed. The constant part
    // is dropped, so values can be compared only between candidates of the same vertex in the same
    // iteration.
    double a = 0.0;
    GePoint3<double> b;
    double at(const GePoint3<float>& x) const
    {
        const GePoint3<double> p(x);
        return a * p.length2() + b.dot(p);
    }
};

// The term of vertex u for the moving vertex v, added to e.
void add_energy_term(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points, bool is_quad_mesh, int u,
                     int v, Energy& e)
{
    const std::vector<MeshTopology::NeighbourInfo>& fan = mesh.vertex_neighbours(u);
    const int n_u = int(fan.size());
    // A vertex without neighbours has no term, and leaving here also keeps the divisions by n_u
    // below away from zero.
    if (n_u == 0)
        return;
    const GePoint3<double> Xu(points[std::size_t(u)]);
    // With four neighbours in fan order, entries 0 and 2 are opposite each other, as are 1 and 3.
    // Each pair adds 0.5 |X_u - (X_a + X_b) / 2|^2, which draws u to the middle of both lines
    // through it.
    if (is_quad_mesh && n_u == 4) {
        for (int pair = 0; pair < 2; ++pair) {
            const int a = fan[std::size_t(pair)].vertex;
            const int b = fan[std::size_t(pair + 2)].vertex;
            const GePoint3<double> Xa(points[std::size_t(a)]), Xb(points[std::size_t(b)]);
            if (v == a) {
                // Expanding the pair's term in X = X_a gives 0.5 * 0.25 = 0.125 for |X|^2 and 0.5
                // (X_b / 2 - X_u) for X. The branch for b mirrors it.
                e.a += 0.5 * 0.25;
                e.b += (Xb * 0.5 - Xu) * 0.5;
            } else if (v == b) {
                e.a += 0.5 * 0.25;
                e.b += (Xa * 0.5 - Xu) * 0.5;
            } else if (v == u) {
                e.a += 0.5;
                e.b += (Xa + Xb) * (-0.5);
            }
        }
        return;
    }
    // The term is |X - c|^2 for the mean c of the neighbours: a = 1 and b = -2c once |c|^2 is
    // dropped.
    if (v == u) {
        GePoint3<double> c;
        for (const MeshTopology::NeighbourInfo& entry : fan)
            c += GePoint3<double>(points[std::size_t(entry.vertex)]);
        c = c * (1.0 / n_u);
        e.a += 1.0;
        e.b += c * -2.0;
        return;
    }
    // For a neighbour v the term is (count / n_u) |X - X_u|^2, a pull toward u. With six
    // neighbours and v listed once, a = 1/6 and b = -X_u / 3.
    int count = 0;
    for (const MeshTopology::NeighbourInfo& entry : fan)
        if (entry.vertex == v)
            ++count;
    e.a += double(count) / n_u;
    e.b += Xu * (-2.0 * count / n_u);
}

} // namespace

// Ends after num_iterations, when the longest step of the movable vertices falls below 1e-8, or on
// an interrupt. max_constrained_distance is compared directly with 3D distances, so it is a length
// here, not a multiple of the average edge.
void MeshMapper::optimize_using_3d(bool is_quad_mesh, int num_iterations, double max_constrained_distance)
{
    const int num_src = _src_topo.num_vertices();
    const double avg = _src_topo.average_edge_length();
    std::vector<StepRecord> steps(std::size_t(num_src), StepRecord{float(avg * 0.25), 0});
    const double max_step = avg * 0.1;
    const double damping = 0.5;
    const double h = max_constrained_distance;
    auto may_move = [&](int v) { return h > 0 || !_src_is_constrained[std::size_t(v)]; };

    // Both buffers keep the iteration independent of thread scheduling: candidates are judged
    // against points, results go to new_positions, and _src_positions stays unchanged until the
    // serial loop commits them.
    std::vector<GePoint3<float>> points(static_cast<std::size_t>(num_src));
    std::vector<TriangleInterpolant> new_positions(static_cast<std::size_t>(num_src));
    ConsoleProgress progress("optimize mesh 3d", std::max(num_iterations, 1), 79);
    for (int i = 0; i < num_iterations; ++i) {
        // One iteration against a snapshot of the mapped points.
        tbb::parallel_for(tbb::blocked_range<int>(0, num_src), [&](const tbb::blocked_range<int>& range) {
            for (int v = range.begin(); v != range.end(); ++v)
                points[std::size_t(v)] = _src_positions[std::size_t(v)].position(_dst_topo);
        });
        tbb::parallel_for(tbb::blocked_range<int>(0, num_src), [&](const tbb::blocked_range<int>& range) {
            std::vector<int> distinct;
            for (int v = range.begin(); v != range.end(); ++v) {
                const TriangleInterpolant& current = _src_positions[std::size_t(v)];
                new_positions[std::size_t(v)] = current;
                if (!may_move(v))
                    continue;
                Energy energy;
                add_energy_term(_src_topo, points, is_quad_mesh, v, v, energy);
                // The neighbours' terms also depend on this vertex. Each neighbour is added once,
                // because add_energy_term already accounts for repeated fan entries; terms of
                // vertices further away do not contain X and cannot change the choice.
                distinct.clear();
                for (const MeshTopology::NeighbourInfo& entry : _src_topo.vertex_neighbours(v)) {
                    if (entry.vertex == v ||
                        std::find(distinct.begin(), distinct.end(), entry.vertex) != distinct.end())
                        continue;
                    distinct.push_back(entry.vertex);
                    add_energy_term(_src_topo, points, is_quad_mesh, entry.vertex, v, energy);
                }
                StepRecord& record = steps[std::size_t(v)];
                const float s = record.step;
                const bool constrained = _src_is_constrained[std::size_t(v)];
                const GePoint3<float>& home = _src_topo.vertex(v);
                double best_energy = 1e30;
                TriangleInterpolant best = current;
                int best_index = 8;
                double dx = 1.0, dy = 0.0;
                double best_dx = 0.0, best_dy = 0.0;
                const double c45 = std::cos(M_PI / 4.0), s45 = std::sin(M_PI / 4.0);
                // k = 0 .. 7 are directions 45 degrees apart, each traced afresh from the current
                // position; k = 8 is staying put.
                for (int k = 0; k <= 8; ++k) {
                    TriangleInterpolant candidate = current;
                    GePoint3<float> point = points[std::size_t(v)];
                    if (k < 8) {
                        candidate = trace_surface_path(_dst_topo, current, dx, dy, double(s));
                        if (candidate.is_valid())
                            point = candidate.position(_dst_topo);
                    }
                    // A constrained vertex may not try points further than h from its own source
                    // position. If no candidate is usable, best is still the current position and
                    // best_index still 8, so the vertex stays and its step is halved.
                    const bool usable = candidate.is_valid() &&
                                        !(constrained && double((point - home).length()) > h);
                    if (usable) {
                        const double value = energy.at(point);
                        // Staying put comes last and wins ties, so a vertex moves only for a
                        // strict gain. A vertex without neighbours has energy 0 everywhere and
                        // therefore stays.
                        if (value < best_energy || (k == 8 && value == best_energy)) {
                            best_energy = value;
                            best = candidate;
                            best_index = k;
                            best_dx = k < 8 ? dx : 0.0;
                            best_dy = k < 8 ? dy : 0.0;
                        }
                    }
                    const double rx = dx * c45 - dy * s45;
                    const double ry = dx * s45 + dy * c45;
                    dx = rx;
                    dy = ry;
                }
                RTK_CHECK(best.face() >= 0, "best_pos.face() >= 0");
                // A failure halves the step and breaks the run; two successes in a row lengthen it
                // by half, up to max_step. For an average edge of 1, a step of 0.04 grows to 0.06,
                // and 0.08 is cut to 0.1 instead of 0.12.
                if (best_index == 8) {
                    record.step *= 0.5f;
                    record.successes = 0;
                } else if (++record.successes == 2) {
                    record.step = float(std::min(max_step, double(record.step) * 1.5));
                    record.successes = 0;
                }
                if (best_index != 8) {
                    // Follows the winning direction again for half the tried length. s was read
                    // before the record was adapted, so the move matches the step that was judged.
                    // The shorter move tempers overshoot, since the neighbours move at the same
                    // time.
                    TriangleInterpolant moved = trace_surface_path(_dst_topo, current, best_dx, best_dy, damping * s);
                    RTK_CHECK(moved.face() >= 0, "buffer[v].face() >= 0");
                    if (moved.face() >= 0)
                        new_positions[std::size_t(v)] = moved;
                }
            }
        });
        // g is the largest distance moved in this iteration, measured against the snapshot that
        // points still holds. It is only reported; the stopping test uses l.
        double g = 0.0;
        for (int v = 0; v < num_src; ++v) {
            if (!may_move(v))
                continue;
            const GePoint3<float> moved = new_positions[std::size_t(v)].position(_dst_topo);
            g = std::max(g, double((moved - points[std::size_t(v)]).length()));
            _src_positions[std::size_t(v)] = new_positions[std::size_t(v)];
        }
        double l = 0.0;
        for (int v = 0; v < num_src; ++v)
            if (may_move(v))
                l = std::max(l, double(steps[std::size_t(v)].step));
        // With no movable vertex l is 0, and the first iteration ends the search. From a first
        // step of 0.25, 25 failures in a row bring a step to about 7.5e-9, below the limit.
        if (i + 1 == num_iterations || l < 1e-8) {
            progress.update(i + 1);
            progress.update(num_iterations);
            Message::info("Iter : %6d/%d : %30.25f  (%30.25f)\n", i + 1, num_iterations, l, g);
            return;
        }
        progress.update(i + 1);
        if ((i + 1) % 1000 == 0)
            Message::info("Iter : %6d/%d : %30.25f  (%30.25f)\n", i + 1, num_iterations, l, g);
        // Polled after the commit, so an interrupted run leaves the positions of a whole
        // iteration.
        if (i % 10 == 0 && interrupted())
            return;
    }
}

} // namespace RTK
