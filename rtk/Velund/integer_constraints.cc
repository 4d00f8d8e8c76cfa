/*
 * Sets up the integer problem of making the edge differences of a triangle mesh close around its
 * faces, and starts the flow that solves it. build_edge_graph numbers the edges and stores one
 * integer difference for each; build_integer_constraints turns them into two equations per face
 * and nudges differences to bring the totals of connected equations towards zero;
 * solve_integer_flow hands the result on. They depend on each other in this order through
 * edge_diff, face_edge_ids and face_edge_rotations. Variable 2e + k is component k of edge e, and
 * equation 2f + k is component k of the sum of face f.
 */
#include "Velund/disjoint_sets.hh"
#include "Velund/field_math.hh"
#include "Velund/flow.hh"
#include "Velund/solver.hh"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>

namespace velcore {

namespace {

using Moves = std::vector<std::vector<std::pair<int, int>>>; // per component (variable, step)

// Uniform draw from 0 .. n-1 by rejection on the generator's 32-bit output.
int draw_below(std::mt19937& generator, std::uint32_t n)
{
    const std::uint32_t top = 4294967295u;
    while (true) {
        const std::uint32_t r = generator();
        // The remainder is uniform only if r lies in a complete block of n values. For n = 3 the
        // value 4294967295 starts an incomplete block and is drawn again; for n = 2 the last block
        // is complete, which the second test detects.
        if (r / n < top / n || top % n == n - 1)
            return static_cast<int>(r % n);
    }
}

// Position i swaps with a position drawn from 0 .. i, which gives each order the same chance. A
// list of fewer than two moves uses no draw, so the order a list gets also depends on the lists
// shuffled before it.
void shuffle(std::vector<std::pair<int, int>>& list, std::mt19937& generator)
{
    for (size_t i = 1; i < list.size(); ++i) {
        const size_t j = static_cast<size_t>(draw_below(generator, static_cast<std::uint32_t>(i + 1)));
        if (i != j)
            std::swap(list[i], list[j]);
    }
}

// Steps over the faces (across edges of two faces) from every face whose closure sum is not zero: the
// flow that follows carries each such residual to a nudged edge, so a nudge far from every residual costs
// a long path of changed differences.
std::vector<int> face_steps_to_residuals(const FaceTriples& face_edge_ids, const FaceTriples& face_edge_rotations,
                                         const EdgePairs& edge_diff, const std::vector<Eigen::Vector2i>& edge_halfedges)
{
    const size_t nF = face_edge_ids.size();
    // The largest int means not reached. It stays on faces that no residual can reach, so moves
    // that touch only such faces are sorted last.
    std::vector<int> steps(nF, std::numeric_limits<int>::max());
    std::deque<int> queue;
    for (size_t f = 0; f < nF; ++f) {
        Eigen::Vector2i sum(0, 0);
        for (int j = 0; j < 3; ++j)
            sum += rotate_int_quarter_turns(edge_diff[static_cast<size_t>(face_edge_ids[f][j])], face_edge_rotations[f][j]);
        if (sum != Eigen::Vector2i(0, 0)) {
            steps[f] = 0;
            queue.push_back(static_cast<int>(f));
        }
    }
    // The search starts from all residual faces at once and takes faces in order of distance, so
    // the first value written to a face is its smallest and is never revised.
    while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        for (int j = 0; j < 3; ++j) {
            const Eigen::Vector2i& halves = edge_halfedges[static_cast<size_t>(face_edge_ids[static_cast<size_t>(f)][j])];
            for (int k = 0; k < 2; ++k) {
                const int g = halves[k] / 3;
                // For an empty slot, -1 / 3 gives g = 0, a real face, so the slot itself has to be
                // tested and not g.
                if (halves[k] != -1 && steps[static_cast<size_t>(g)] == std::numeric_limits<int>::max()) {
                    steps[static_cast<size_t>(g)] = steps[static_cast<size_t>(f)] + 1;
                    queue.push_back(g);
                }
            }
        }
    }
    return steps;
}

// Nudges single edge-difference components by +-1 so that the residual of every component moves to zero.
// The candidates of a component are shuffled, then taken nearest to a face with a residual first
// (`face_steps` per face), so that the flow closes each face over a short path of changed differences.
void balance(EdgePairs& edge_diff, const std::vector<Eigen::Vector3i>& edge_variables, const std::vector<int>& allow_change,
             const std::vector<int>& component_of_variable, std::vector<long long> residual, std::mt19937& generator,
             const std::vector<int>& face_steps)
{
    const size_t components = residual.size();
    Moves buckets[2] = {Moves(components), Moves(components)};
    for (size_t v = 0; v < edge_variables.size(); ++v) {
        const int second = edge_variables[v][1], s = edge_variables[v][2];
        // A candidate must move the total of its component: it appears once, or twice with the
        // same sign. A variable with signs +1 and -1 has s = 0, and changing it leaves the total
        // as it was. Values of allow_change other than 1 are not nudged here, even those the flow
        // may still change.
        if (!(second == -1 || s != 0) || allow_change[v] != 1)
            continue;
        const int comp = component_of_variable[v];
        const long long R = residual[static_cast<size_t>(comp)];
        const int x = edge_diff[v / 2][static_cast<int>(v % 2)];
        // Bucket 0 takes moves that shift the total by 2, bucket 1 those that shift it by 1.
        Moves& bucket = buckets[s % 2 == 0 ? 0 : 1];
        // The step is picked so that s * step points against R. The tests on x keep a nonzero
        // difference from growing in size: 2 may go to 1 and 0 to -1 or +1, but 2 does not go to
        // 3.
        if (R > 0) {
            if (s >= 1 && x >= 0)
                bucket[static_cast<size_t>(comp)].emplace_back(static_cast<int>(v), -1);
            if (s < 0 && x <= 0)
                bucket[static_cast<size_t>(comp)].emplace_back(static_cast<int>(v), +1);
        } else if (R < 0) {
            if (s < 0 && x >= 0)
                bucket[static_cast<size_t>(comp)].emplace_back(static_cast<int>(v), -1);
            if (s > 0 && x <= 0)
                bucket[static_cast<size_t>(comp)].emplace_back(static_cast<int>(v), +1);
        }
    }
    for (auto& bucket : buckets)
        for (auto& list : bucket)
            shuffle(list, generator);
    const auto steps_of = [&](int v) {
        int best = std::numeric_limits<int>::max();
        // An equation number halved is its face; the nearer of the variable's faces counts.
        for (int k = 0; k < 2; ++k)
            if (edge_variables[static_cast<size_t>(v)][k] != -1)
                best = std::min(best, face_steps[static_cast<size_t>(edge_variables[static_cast<size_t>(v)][k] / 2)]);
        return best;
    };
    // The sort has to be stable, or the shuffled order among moves at equal distance would be
    // lost.
    for (auto& bucket : buckets)
        for (auto& list : bucket)
            std::stable_sort(list.begin(), list.end(),
                             [&](const auto& a, const auto& b) { return steps_of(a.first) < steps_of(b.first); });
    for (size_t comp = 0; comp < components; ++comp) {
        long long& R = residual[comp];
        if (R == 0)
            continue;
        const auto apply = [&](int b, long long count, int unit) {
            for (long long i = 0; i < count; ++i) {
                const auto [v, step] = buckets[b][comp][static_cast<size_t>(i)];
                edge_diff[static_cast<size_t>(v / 2)][v % 2] += step;
                R += R > 0 ? -unit : unit;
            }
        };
        // Shifts of 2 go first, at most |R| / 2 of them, so R cannot change sign; the second count
        // is read from the R that is left. With R = 5, three moves in bucket 0 and four in bucket
        // 1, two moves bring R to 3 and then 1, and a single move brings it to 0. With bucket 1
        // empty, R stays at 1.
        apply(0, std::min<long long>(static_cast<long long>(buckets[0][comp].size()), std::abs(R) / 2), 2);
        apply(1, std::min<long long>(static_cast<long long>(buckets[1][comp].size()), std::abs(R)), 1);
    }
}

// Each entry becomes (first equation, second equation, sum of signs). A second equation of -1
// marks a variable that only one face uses, and a sum of 0 with two equations means that they hold
// it with opposite signs.
void fill_edge_variables(std::vector<Eigen::Vector3i>& edge_variables, size_t edge_count,
                         const FaceTriples& face_edge_ids, const FaceTriples& face_edge_rotations)
{
    edge_variables.assign(2 * edge_count, Eigen::Vector3i(-1, -1, 0));
    for (size_t f = 0; f < face_edge_ids.size(); ++f)
        for (int j = 0; j < 3; ++j) {
            const int e = face_edge_ids[f][j], r = face_edge_rotations[f][j];
            // The signs are rotated on their own because variable 0 cannot carry a minus; the
            // rotated indices only tell, through abs, which variable lands in which equation.
            const Eigen::Vector2i signs = rotate_int_quarter_turns(Eigen::Vector2i(1, 1), r);
            const Eigen::Vector2i vars = rotate_int_quarter_turns(Eigen::Vector2i(2 * e, 2 * e + 1), r);
            for (int k = 0; k < 2; ++k) {
                Eigen::Vector3i& entry = edge_variables[static_cast<size_t>(std::abs(vars[k]))];
                const int equation = static_cast<int>(2 * f) + k;
                if (entry[0] == -1)
                    entry[0] = equation;
                else
                    entry[1] = equation;
                entry[2] += signs[k];
            }
        }
}

} // namespace

void Solver::build_edge_graph()
{
    const Eigen::MatrixXi& F = hierarchy.triangles;
    const Eigen::VectorXi& O = hierarchy.opposite_half_edge;
    const Eigen::Index nF = F.cols();
    edge_diff.clear();
    edge_vertices.clear();
    face_edge_ids.assign(static_cast<size_t>(nF), Eigen::Vector3i(-1, -1, -1));
    for (Eigen::Index f = 0; f < nF; ++f)
        for (int j = 0; j < 3; ++j) {
            const Eigen::Index h = 3 * f + j;
            const int v0 = F(j, f), v1 = F((j + 1) % 3, f);
            const Eigen::Vector2i offset(corner_offset(2 * j, f), corner_offset(2 * j + 1, f));
            // A difference is stored from the smaller vertex to the larger, in the frame of the
            // smaller. Both faces of an edge thus use one convention, although they walk the edge
            // in opposite directions.
            const Eigen::Vector2i d = v1 < v0 ? Eigen::Vector2i(-rotate_int_quarter_turns(offset, corner_rotation((j + 1) % 3, f)))
                                              : rotate_int_quarter_turns(offset, corner_rotation(j, f));
            int& id = face_edge_ids[static_cast<size_t>(f)][j];
            if (id == -1) {
                id = static_cast<int>(edge_vertices.size());
                edge_vertices.emplace_back(std::min(v0, v1), std::max(v0, v1));
                edge_diff.push_back(d);
                // The opposite half-edge gets the number right away, so the visit to its face
                // finds the id set and makes no second edge.
                const int o = O[h];
                if (o != -1)
                    face_edge_ids[static_cast<size_t>(o / 3)][o % 3] = id;
            } else if (!singularities.count(static_cast<int>(f))) {
                edge_diff[static_cast<size_t>(id)] = d;
            }
        }
}

void Solver::build_integer_constraints()
{
    const Eigen::MatrixXi& F = hierarchy.triangles;
    const Eigen::MatrixXd& Q = hierarchy.orientation_field[0];
    const Eigen::MatrixXd& N = hierarchy.normals[0];
    const int nF = static_cast<int>(F.cols());
    const size_t nE = edge_diff.size();
    // Without a layout driver's choice every component may change.
    if (allow_change.size() != 2 * nE)
        allow_change.assign(2 * nE, 1);

    face_edge_rotations.assign(static_cast<size_t>(nF), Eigen::Vector3i::Zero());
    // Both balancing runs draw from this one generator, so the second continues where the first
    // stopped, and the number of draws in the first affects the second.
    std::mt19937 generator(static_cast<std::uint32_t>(hierarchy.random_seed));
    std::vector<Eigen::Vector2i> edge_halfedges(nE, Eigen::Vector2i(-1, -1));
    for (int f = 0; f < nF; ++f) {
        const int v0 = F(0, f), v1 = F(1, f), v2 = F(2, f);
        const auto [a1, b1] = orientation_match_index(Q.col(v0), N.col(v0), Q.col(v1), N.col(v1));
        const auto [a2, b2] = orientation_match_index(Q.col(v0), N.col(v0), Q.col(v2), N.col(v2));
        // Quarter turns that bring the frames of v1 and v2 to that of v0, which serves as the
        // frame of the face. Adding 4 keeps the remainder from going negative.
        const int r1 = (a1 - b1 + 4) % 4, r2 = (a2 - b2 + 4) % 4;
        Eigen::Vector3i& rot = face_edge_rotations[static_cast<size_t>(f)];
        // Brings each stored difference into the frame of v0 and adds a half turn, 2, where the
        // face walks the edge from the larger vertex to the smaller. The three rotated differences
        // then add up to the closure of the face. Vertices 7, 3, 5 give (r1 + 2) % 4, r1 and r2.
        rot[0] = v1 < v0 ? (r1 + 2) % 4 : 0;
        rot[1] = v2 < v1 ? (r2 + 2) % 4 : r1;
        rot[2] = v2 < v0 ? r2 : 2;
        for (int j = 0; j < 3; ++j) {
            Eigen::Vector2i& slots = edge_halfedges[static_cast<size_t>(face_edge_ids[static_cast<size_t>(f)][j])];
            if (slots[0] == -1)
                slots[0] = 3 * f + j;
            else
                slots[1] = 3 * f + j;
        }
    }
    std::vector<int> sharp_edge(nE, 0);
    for (size_t e = 0; e < nE; ++e)
        for (int s = 0; s < 2; ++s) {
            const int h = edge_halfedges[e][s];
            // One marked half-edge is enough to make the edge sharp. The size test lets
            // sharp_halfedges be empty, in which case no edge is.
            if (h != -1 && static_cast<size_t>(h) < sharp_halfedges.size() && sharp_halfedges[static_cast<size_t>(h)])
                sharp_edge[e] = 1;
        }
    auto rotation_at = [&](int h) { return face_edge_rotations[static_cast<size_t>(h / 3)][h % 3]; };

    OrientedDisjointSets frames(nF);
    // Asks for frames in which the two rotations of the edge differ by 2, so that its difference
    // enters the two faces with opposite signs. The rotations are read when this runs, so the
    // merges have to come before the loop that rewrites them.
    auto merge_edge = [&](size_t e) {
        const int h0 = edge_halfedges[e][0], h1 = edge_halfedges[e][1];
        frames.merge(h0 / 3, h1 / 3, (rotation_at(h1) + 2) % 4, rotation_at(h0));
    };
    auto both = [&](size_t e) { return edge_halfedges[e][1] != -1; };
    // The order sets priorities: edges between regular faces are merged first, then those of
    // singular faces, and sharp edges last.
    for (size_t e = 0; e < nE; ++e)
        if (both(e) && !sharp_edge[e] && !singularities.count(edge_halfedges[e][0] / 3) &&
            !singularities.count(edge_halfedges[e][1] / 3))
            merge_edge(e);
    for (const auto& [f, index] : singularities)
        for (int j = 0; j < 3; ++j) {
            const size_t e = static_cast<size_t>(face_edge_ids[static_cast<size_t>(f)][j]);
            if (both(e) && !sharp_edge[e])
                merge_edge(e);
        }
    for (size_t e = 0; e < nE; ++e)
        if (both(e) && sharp_edge[e])
            merge_edge(e);
    for (int f = 0; f < nF; ++f) {
        const int o = frames.orientation(f);
        // The three rotations of a face turn by the same amount, which only rotates its sum, so a
        // face that closes still closes.
        for (int j = 0; j < 3; ++j)
            face_edge_rotations[static_cast<size_t>(f)][j] = (o + face_edge_rotations[static_cast<size_t>(f)][j]) % 4;
    }

    // Regions of faces whose frames agree across non-sharp edges.
    std::vector<int> face_component(static_cast<size_t>(nF), -1);
    int components = 0;
    for (int f = 0; f < nF; ++f) {
        if (face_component[static_cast<size_t>(f)] != -1)
            continue;
        const int id = components++;
        face_component[static_cast<size_t>(f)] = id;
        std::deque<int> queue{f};
        while (!queue.empty()) {
            const int g = queue.front();
            queue.pop_front();
            for (int j = 0; j < 3; ++j) {
                const size_t e = static_cast<size_t>(face_edge_ids[static_cast<size_t>(g)][j]);
                if (!both(e) || sharp_edge[e])
                    continue;
                const int h0 = edge_halfedges[e][0], h1 = edge_halfedges[e][1];
                // Rotations 1 and 3, or 0 and 2, agree in this sense. The edge then adds opposite
                // amounts to its two faces and cancels in the total of the region.
                if ((rotation_at(h0) - rotation_at(h1) + 4) % 4 != 2)
                    continue;
                for (const int h : {h0, h1}) {
                    const int other = h / 3;
                    if (face_component[static_cast<size_t>(other)] == -1) {
                        face_component[static_cast<size_t>(other)] = id;
                        queue.push_back(other);
                    }
                }
            }
        }
    }
    std::vector<Eigen::Vector2i> face_sums(static_cast<size_t>(nF), Eigen::Vector2i(0, 0));
    std::vector<long long> residual(static_cast<size_t>(components), 0);
    for (int f = 0; f < nF; ++f) {
        for (int j = 0; j < 3; ++j) {
            const int e = face_edge_ids[static_cast<size_t>(f)][j];
            face_sums[static_cast<size_t>(f)] +=
                rotate_int_quarter_turns(edge_diff[static_cast<size_t>(e)], face_edge_rotations[static_cast<size_t>(f)][j]);
        }
        // Adds x and y into one number per region; what remains comes from the edges that do not
        // cancel.
        residual[static_cast<size_t>(face_component[static_cast<size_t>(f)])] +=
            face_sums[static_cast<size_t>(f)].x() + face_sums[static_cast<size_t>(f)].y();
    }
    fill_edge_variables(edge_variables, nE, face_edge_ids, face_edge_rotations);
    std::vector<int> component_of_variable(edge_variables.size());
    for (size_t v = 0; v < edge_variables.size(); ++v)
        component_of_variable[v] = face_component[static_cast<size_t>(edge_variables[v][0] / 2)];
    // The distances are an argument and so are computed from the differences as they stand before
    // this run nudges them.
    balance(edge_diff, edge_variables, allow_change, component_of_variable, residual, generator,
            face_steps_to_residuals(face_edge_ids, face_edge_rotations, edge_diff, edge_halfedges));

    // Equations joined by changeable variables of opposite signs.
    std::vector<Eigen::Vector4i> equation_signs(2 * nE, Eigen::Vector4i(-1, 0, -1, 0));
    for (int f = 0; f < nF; ++f)
        for (int j = 0; j < 3; ++j) {
            const int e = face_edge_ids[static_cast<size_t>(f)][j];
            // Counting the variables from 1 lets the sign of the first one survive the rotation.
            const Eigen::Vector2i m =
                rotate_int_quarter_turns(Eigen::Vector2i(2 * e + 1, 2 * e + 2), face_edge_rotations[static_cast<size_t>(f)][j]);
            for (int k = 0; k < 2; ++k) {
                Eigen::Vector4i& entry = equation_signs[static_cast<size_t>(std::abs(m[k]) - 1)];
                const int slot = entry[0] == -1 ? 0 : 2;
                entry[slot] = 2 * f + k;
                entry[slot + 1] = m[k] > 0 ? 1 : -1;
            }
        }
    DisjointSets equations(2 * nF);
    for (size_t v = 0; v < equation_signs.size(); ++v) {
        const Eigen::Vector4i& entry = equation_signs[v];
        // Joins two equations where a unit step adds to one and takes from the other, the same
        // test by which solve_level makes an arc. Such steps cannot change the total of a joined
        // set, so that total must already be zero for the flow to clear every equation in it.
        if (allow_change[v] != 0 && entry[0] != -1 && entry[2] != -1 && entry[1] * entry[3] < 0)
            equations.merge(entry[0], entry[2]);
    }
    equations.number_components();
    // Residuals of the differences as the first balancing left them.
    for (int f = 0; f < nF; ++f) {
        face_sums[static_cast<size_t>(f)].setZero();
        for (int j = 0; j < 3; ++j)
            face_sums[static_cast<size_t>(f)] += rotate_int_quarter_turns(
                edge_diff[static_cast<size_t>(face_edge_ids[static_cast<size_t>(f)][j])],
                face_edge_rotations[static_cast<size_t>(f)][j]);
    }
    // A region total of 0 can hide +3 in one set of equations and -3 in another that no variable
    // joins to it, so the totals are taken again for each set and balanced a second time.
    std::vector<long long> equation_residual(static_cast<size_t>(equations.component_count), 0);
    for (int f = 0; f < nF; ++f) {
        equation_residual[static_cast<size_t>(equations.component_id[static_cast<size_t>(2 * f)])] += face_sums[static_cast<size_t>(f)].x();
        equation_residual[static_cast<size_t>(equations.component_id[static_cast<size_t>(2 * f + 1)])] += face_sums[static_cast<size_t>(f)].y();
    }
    fill_edge_variables(edge_variables, nE, face_edge_ids, face_edge_rotations);
    for (size_t v = 0; v < edge_variables.size(); ++v)
        component_of_variable[v] = equations.component_id[static_cast<size_t>(edge_variables[v][0])];
    balance(edge_diff, edge_variables, allow_change, component_of_variable, equation_residual, generator,
            face_steps_to_residuals(face_edge_ids, face_edge_rotations, edge_diff, edge_halfedges));
}

void Solver::solve_integer_flow()
{
    // The order matters: the flow works on the edge levels of the hierarchy, and its result is
    // then fetched from the finest one.
    DownsampleEdgeGraph(hierarchy, face_edge_rotations, face_edge_ids, edge_diff, allow_change, 1);
    hierarchy.solve_flow(minimum_cost_flow != 0);
    hierarchy.take_finest_level(face_edge_rotations, face_edge_ids, edge_diff);
}

} // namespace velcore
