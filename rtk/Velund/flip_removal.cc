/*
 * Removes flipped faces by changing the integer differences stored on edges. The SAT path gathers
 * the changeable edges around flipped faces, splits them into regions that share no face, solves
 * each as a small local problem and writes the values back. The solver-level functions work on a
 * scratch hierarchy built from the solver's edge arrays and copy its finest level back at the end.
 * The SAT one runs from coarse to fine, pushing each level's result down before the next is
 * solved, and widens the search with every sweep.
 */
#include "Velund/flip_removal.hh"

#include "Velund/field_math.hh"
#include "Velund/local_sat.hh"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace velcore {

namespace {

constexpr int local_solve_seconds = 8;
constexpr int sat_sweeps = 4;
constexpr int sat_top_level = 5;

int next_side(int h) { return 3 * (h / 3) + (h % 3 + 1) % 3; }

} // namespace

// Returns the number of flipped faces left on the level. The early 0 for a missing solver is not
// such a count, so callers should check find_sat_solver first, as remove_flips_with_sat does.
int Hierarchy::fix_flips_with_sat(int level, int sweep)
{
    if (!find_sat_solver()) {
        std::printf("%s", sat_solver_missing_message);
        return 0;
    }
    const FaceTriples& fe = face_edges[level];
    const FaceTriples& rotations = face_edge_rotations[level];
    const EdgePairs& ef = edge_faces[level];
    EdgePairs& diff = edge_differences[level];
    const std::vector<int>& mask = edge_change_mask[level];
    const int face_count = static_cast<int>(fe.size());
    const int edge_count = static_cast<int>(diff.size());
    const std::vector<int> opposite = edge_graph_opposites(level);
    const auto edge_of = [&fe](int h) { return fe[h / 3][h % 3]; };

    // Grow the search from the half-edges of every flipped face: zero-difference edges first (no
    // depth cost), then, around interior vertices, edges whose |x| + |y| keeps the depth within sweep.
    std::vector<char> visited(3 * face_count, 0);
    // Holds half-edges with the depth spent to reach them. Zero-cost steps go to the front and
    // costly ones to the back, so the search spreads over zero-difference edges before spending
    // more depth.
    std::deque<std::pair<int, int>> queue;
    for (int f = 0; f < face_count; ++f)
        if (face_orientation(level, f) < 0)
            for (int k = 0; k < 3; ++k)
                if (!visited[3 * f + k]) {
                    visited[3 * f + k] = 1;
                    queue.emplace_back(3 * f + k, 0);
                }
    while (!queue.empty()) {
        const auto [m, depth] = queue.front();
        queue.pop_front();
        bool closed = false;
        int o = m;
        // Circles the corner where m starts, by crossing to the opposite half-edge and taking the
        // next side. A missing opposite ends the walk with closed still false; the guard bounds it
        // if it never returns to m.
        for (int guard = 0; guard <= 3 * face_count; ++guard) {
            const int a = opposite[o];
            if (a == -1)
                break;
            if (diff[edge_of(a)] == Vector2i(0, 0) && !visited[a]) {
                visited[a] = 1;
                // The opposite half-edge starts at the far end of this edge, so queueing it
                // carries the search on around that neighbouring vertex.
                queue.emplace_front(a, depth);
            }
            o = next_side(a);
            // Marked as reached but not queued, so the edges met around the corner join the
            // candidates whatever their cost.
            visited[o] = 1;
            if (o == m) {
                closed = true;
                break;
            }
        }
        if (!closed)
            continue;
        o = m;
        for (int guard = 0; guard <= 3 * face_count; ++guard) {
            const int a = opposite[o];
            if (a == -1)
                break;
            const int cost = diff[edge_of(a)].cwiseAbs().sum();
            // With sweep 2 and depth 1, a difference of (1, 0) is followed at depth 2, while (1,
            // -1) would need depth 3 and is not.
            if (cost > 0 && depth + cost <= sweep && !visited[a]) {
                visited[a] = 1;
                queue.emplace_back(a, depth + cost);
            }
            o = next_side(a);
            visited[o] = 1;
            if (o == m)
                break;
        }
    }

    // Edges to re-solve: reached, between two distinct faces, and changeable in both components.
    std::vector<char> marked(edge_count, 0);
    for (int h = 0; h < 3 * face_count; ++h)
        if (visited[h])
            marked[edge_of(h)] = 1;
    for (int e = 0; e < edge_count; ++e)
        if (ef[e][0] == ef[e][1] || mask[2 * e] == 0 || mask[2 * e + 1] == 0)
            marked[e] = 0;

    // Flood fill through shared faces. Marked edges of one face always end up in the same region,
    // so no face ties two regions together and each can be solved alone.
    std::vector<int> region_of(edge_count, -1), index_in_region(edge_count, -1);
    int region_count = 0;
    for (int e = 0; e < edge_count; ++e) {
        if (!marked[e] || region_of[e] != -1)
            continue;
        const int region = region_count++;
        std::deque<int> edges = {e};
        region_of[e] = region;
        while (!edges.empty()) {
            const int current = edges.front();
            edges.pop_front();
            for (int side = 0; side < 2; ++side) {
                const int f = ef[current][side];
                if (f < 0)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    const int next = fe[f][k];
                    if (marked[next] && region_of[next] == -1) {
                        region_of[next] = region;
                        edges.push_back(next);
                    }
                }
            }
        }
    }
    if (region_count == 0)
        return count_flipped_faces(level);

    std::vector<LocalProblem> problems(region_count);
    std::vector<int> own_count(region_count, 0);
    // Must finish before the faces are visited, because the slots of constant edges are numbered
    // from the final own_count.
    for (int e = 0; e < edge_count; ++e) {
        const int r = region_of[e];
        if (r == -1)
            continue;
        index_in_region[e] = own_count[r]++;
        problems[r].value.push_back(diff[e].x());
        problems[r].value.push_back(diff[e].y());
    }
    // Keyed by edge and region: faces of one region share the slot of a fixed edge, while a fixed
    // edge bordering two regions gets a slot in each.
    std::map<std::pair<int, int>, int> constant_slot;
    std::vector<std::vector<int>> constant_values(region_count);
    std::vector<std::array<int, 3>> side_index(face_count);
    for (int f = 0; f < face_count; ++f) {
        int region = -1;
        for (int k = 0; k < 3 && region == -1; ++k)
            region = region_of[fe[f][k]];
        if (region == -1)
            continue;
        LocalProblem& p = problems[region];
        std::array<int, 3> index{};
        for (int k = 0; k < 3; ++k) {
            const int e = fe[f][k];
            if (region_of[e] == region) {
                index[k] = index_in_region[e];
                continue;
            }
            const auto [slot, created] = constant_slot.try_emplace({e, region}, 0);
            if (created) {
                constant_values[region].push_back(diff[e].x());
                constant_values[region].push_back(diff[e].y());
                // Fixed edges follow the region's own. With own_count 5 the first gets slot 5,
                // whose x and y are values 10 and 11.
                slot->second = own_count[region] + static_cast<int>(constant_values[region].size()) / 2 - 1;
            }
            index[k] = slot->second;
        }
        // Signed variable numbers (from 1) of each side's rotated x and y.
        int x[3], y[3], sx[3], sy[3];
        for (int k = 0; k < 3; ++k) {
            // Numbering from 1 lets the turn carry a sign even for variable 0. Index 0 with one
            // turn maps (1, 2) to (-2, 1): x is variable 1 negated, y is variable 0.
            const Vector2i turned = rotate_int_quarter_turns(Vector2i(2 * index[k] + 1, 2 * index[k] + 2), rotations[f][k]);
            x[k] = std::abs(turned.x()) - 1;
            sx[k] = turned.x() > 0 ? 1 : -1;
            y[k] = std::abs(turned.y()) - 1;
            sy[k] = turned.y() > 0 ? 1 : -1;
        }
        p.equation_vars.push_back({x[0], x[1], x[2]});
        p.equation_signs.push_back({sx[0], sx[1], sx[2]});
        p.equation_vars.push_back({y[0], y[1], y[2]});
        p.equation_signs.push_back({sy[0], sy[1], sy[2]});
        // These are the factors and signs of x0 * y1 and y0 * x1, the two products in the cross
        // product of the face's first two sides.
        p.flip_vars.push_back({x[0], y[1], y[0], x[1]});
        p.flip_weights.push_back({sx[0] * sy[1], sy[0] * sx[1]});
    }

    for (int r = 0; r < region_count; ++r) {
        LocalProblem& p = problems[r];
        // Taken before the constants are appended, so that only the region's own values become
        // flexible.
        const std::size_t own_values = p.value.size();
        p.value.insert(p.value.end(), constant_values[r].begin(), constant_values[r].end());
        p.flexible.assign(p.value.size(), false);
        std::fill(p.flexible.begin(), p.flexible.begin() + own_values, true);
        // Regions holding a component outside -1..1 cannot be encoded and keep their values.
        solve_local_problem(p, local_solve_seconds);
    }
    for (int e = 0; e < edge_count; ++e) {
        const int r = region_of[e];
        if (r != -1)
            diff[e] = Vector2i(problems[r].value[2 * index_in_region[e]], problems[r].value[2 * index_in_region[e] + 1]);
    }
    return count_flipped_faces(level);
}

void remove_flips_hierarchical(Solver& solver)
{
    // The work happens on a copy; the solver's arrays change only when the finest level is stored
    // back.
    Hierarchy scratch;
    DownsampleEdgeGraph(scratch, solver.face_edge_rotations, solver.face_edge_ids, solver.edge_diff,
                        solver.allow_change, -1);
    scratch.remove_flips();
    scratch.store_finest_edge_graph(solver.face_edge_rotations, solver.face_edge_ids, solver.edge_diff);
}

void remove_flips_with_sat(Solver& solver)
{
    if (solver.sat_flip_removal == 0)
        return;
    if (!find_sat_solver()) {
        std::printf("%s", sat_solver_missing_message);
        return;
    }
    for (int sweep = 1; sweep <= sat_sweeps; ++sweep) {
        // Rebuilt each sweep so that the coarse levels reflect the differences stored by the
        // previous one.
        Hierarchy scratch;
        DownsampleEdgeGraph(scratch, solver.face_edge_rotations, solver.face_edge_ids, solver.edge_diff,
                            solver.allow_change, -1);
        const int top = std::min(scratch.edge_level_count() - 1, sat_top_level);
        int remaining = 0;
        // Every level down to 0 is visited: a coarse level without flips says nothing about the faces
        // that only exist on finer levels, and its values must still reach level 0.
        for (int level = top; level >= 0; --level) {
            // Overwritten at each level, so after the loop it holds the count for level 0, which
            // decides whether another sweep is needed.
            remaining = scratch.fix_flips_with_sat(level, sweep);
            if (level > 0)
                scratch.PushDownwardFlip(level);
        }
        scratch.store_finest_edge_graph(solver.face_edge_rotations, solver.face_edge_ids, solver.edge_diff);
        if (remaining == 0)
            break;
    }
}

} // namespace velcore
