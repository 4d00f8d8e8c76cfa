/*
 * Chooses an integer length for each live edge of a T-mesh and writes it back, in one of two
 * modes. The equal-sides mode turns the patches into linear equations and repeats a weighted,
 * fully rounded least-squares solve, raising targets and weights of edges that break a bound,
 * until the result also keeps the nodes apart. The per-edge mode rounds each edge alone and then
 * adds units along paths between patches until the perimeters are even. Both work on local length
 * arrays, so a thrown failure leaves the mesh with the lengths it had.
 */
#include "QuantizeForTests.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <set>
#include <sstream>

namespace IGM::test {

namespace {

using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// Per live patch the two equations sum(side 0) = sum(side 2) and sum(side 1) = sum(side 3), as coefficient
// maps over edges (an edge on both sides of a pair cancels).
std::vector<std::map<int, int>> side_equations(TMesh& _t)
{
    _t.update_faces();
    std::vector<std::map<int, int>> rows;
    for (int f : _t.faces()) {
        const int h = _t.face_halfedge(f);
        int corners = 0;
        for (int g : _t.face_loop(h))
            corners += _t.corner(g) ? 1 : 0;
        // With exactly four corners, the four next_side steps below visit each side once and the
        // pairs 0/2 and 1/3 are opposite.
        if (corners != 4)
            throw QuantizationFailure("patch " + std::to_string(f) + " has " + std::to_string(corners) + " corners");
        int sides[4];
        sides[0] = _t.next_side(h);
        for (int s = 1; s < 4; ++s)
            sides[s] = _t.next_side(sides[s - 1]);
        for (int s = 0; s < 2; ++s) {
            std::map<int, int> row;
            for (int g : _t.side_path(sides[s]))
                row[TMesh::edge_of(g)] += 1;
            for (int g : _t.side_path(sides[s + 2]))
                row[TMesh::edge_of(g)] -= 1;
            // Dropping zero coefficients keeps a cancelled edge out of the system. A row that
            // becomes empty holds for any lengths and is not stored. A side of edges a and b
            // facing a single edge c leaves a + b - c = 0.
            for (auto it = row.begin(); it != row.end();)
                it = it->second == 0 ? row.erase(it) : std::next(it);
            if (!row.empty())
                rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Per-edge lengths with even perimeters (QuantizeMode::per_edge).
int quantize_per_edge(TMesh& _t, double _unit, int _min_length)
{
    _t.update_faces();
    const int n_faces = _t.n_faces();
    for (int f = 0; f < n_faces; ++f) {
        int corners = 0;
        for (int g : _t.face_loop(_t.face_halfedge(f)))
            corners += _t.corner(g) ? 1 : 0;
        if (corners != 4)
            throw QuantizationFailure("patch " + std::to_string(f) + " has " + std::to_string(corners) + " corners");
    }
    std::vector<int> lengths(_t.n_edges(), 0);
    // With unit 1 and min_length 0, a real length of 0.3 rounds to 0 and is lifted to 1, while 2.7
    // becomes 3.
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            lengths[e] = std::max({int(std::lround(_t.length(e) / _unit)), _min_length, 1});
    // Holds 1 for a patch whose perimeter is odd. An edge with the same patch on both sides is met
    // twice in its loop and cancels out.
    std::vector<int> parity(n_faces, 0);
    for (int f = 0; f < n_faces; ++f)
        for (int g : _t.face_loop(_t.face_halfedge(f)))
            parity[f] ^= lengths[TMesh::edge_of(g)] & 1;

    // One more unit on an edge flips the parity of the patches on its two sides (of one patch when the other
    // side is the surface boundary; an edge with one patch on both sides changes nothing).
    int added = 0;
    // Each round makes `start` even, and the partner too if one was found, without changing the
    // parity of another patch, so patches already passed stay even.
    for (int start = 0; start < n_faces; ++start) {
        if (!parity[start])
            continue;
        // Breadth-first over the patches from `start`: the first other odd patch, else the first boundary edge.
        std::vector<int> via(n_faces, -1); // the halfedge of the patch's own loop it was entered through
        std::vector<char> seen(n_faces, 0);
        std::queue<int> queue;
        queue.push(start);
        seen[start] = 1;
        int found = -1, boundary_edge = -1, boundary_face = -1;
        while (!queue.empty() && found < 0) {
            const int f = queue.front();
            queue.pop();
            for (int g : _t.face_loop(_t.face_halfedge(f))) {
                const int other = _t.face(TMesh::opposite(g));
                if (_t.boundary(TMesh::opposite(g))) {
                    // Only the first boundary edge met is remembered, and the search goes on
                    // because another odd patch takes precedence over the boundary.
                    if (boundary_edge < 0)
                        boundary_edge = TMesh::edge_of(g), boundary_face = f;
                    continue;
                }
                if (other < 0 || other == f || seen[other])
                    continue;
                seen[other] = 1;
                via[other] = TMesh::opposite(g);
                if (parity[other]) {
                    found = other;
                    break;
                }
                queue.push(other);
            }
        }
        int end = found;
        if (found < 0) {
            // An odd patch with neither a partner nor a boundary edge in reach cannot be evened
            // out by this search; only the local array has changed so far.
            if (boundary_edge < 0)
                throw QuantizationFailure("patch " + std::to_string(start) + " has an odd perimeter that no other patch pairs");
            ++lengths[boundary_edge];
            ++added;
            end = boundary_face;
        }
        // Walks back to `start` over the entry halfedges. A patch in between gains one unit on
        // entry and one on exit, so its parity stays. For start, m, found this adds 2 units and
        // flips only the two ends. In the boundary case the extra unit above balances the path's
        // unit at `boundary_face`; if that is `start` itself, the loop does not run.
        for (int f = end; f != start; f = _t.face(TMesh::opposite(via[f]))) {
            ++lengths[TMesh::edge_of(via[f])];
            ++added;
        }
        parity[start] = 0;
        if (found >= 0)
            parity[found] = 0;
    }
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            _t.set_integer_length(e, lengths[e]);
    return added;
}

} // namespace

int quantize_for_tests(TMesh& _t, double _unit, int _min_length, QuantizeMode _mode)
{
    // Written as a negation so that a NaN unit is refused as well.
    if (!(_unit > 0.0) || _min_length < 0)
        throw QuantizationFailure("unit must be positive and min_length not negative");
    if (_mode == QuantizeMode::per_edge)
        return quantize_per_edge(_t, _unit, _min_length);
    const std::vector<std::map<int, int>> equations = side_equations(_t);
    // `edges` lists the live edges in the order of the unknowns and `column` is its inverse, with
    // -1 for deleted edges.
    std::vector<int> edges, column(_t.n_edges(), -1);
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e)) {
            column[e] = int(edges.size());
            edges.push_back(e);
        }
    const int n = int(edges.size());
    // Edges that join the same two nodes (loop edges alone), for the zero-total rule.
    std::map<std::pair<int, int>, std::vector<int>> joining;
    for (int e : edges) {
        // The node pair is sorted so that edges running in opposite directions between the same
        // nodes share one entry; a loop edge has both numbers equal.
        const int a = _t.from_node(2 * e), b = _t.to_node(2 * e);
        joining[{std::min(a, b), std::max(a, b)}].push_back(e);
    }

    // Lengths below a bound get the bound as their target and a growing weight, until the rounded solve
    // meets every bound (the side equations hold exactly in every solve).
    std::vector<double> target(n), weight(n, 1.0);
    for (int i = 0; i < n; ++i)
        target[i] = _t.length(edges[i]) / _unit;
    std::vector<int> lengths(n);
    // The target never falls, and the weight runs 1, 4, 16 and so on up to the cap of 1e8. A
    // target of 0.3 with bound 1 becomes 1 with weight 4; if the target already meets the bound,
    // only the weight grows.
    const auto raise = [&](int _i, int _bound) {
        target[_i] = std::max(target[_i], double(_bound));
        weight[_i] = std::min(4.0 * weight[_i], 1e8);
    };
    for (int solves = 1; solves <= 60; ++solves) {
        std::vector<Eigen::Triplet<double>> entries;
        int r = 0;
        for (const auto& row : equations) {
            for (const auto& [e, c] : row)
                entries.emplace_back(r, column[e], double(c));
            ++r;
        }
        // Column n, one past the unknowns, gets no entry, so each equation reads sum = 0.
        RowMatrix C(r, n + 1);
        C.setFromTriplets(entries.begin(), entries.end());
        Eigen::SparseMatrix<double> A(n, n);
        std::vector<Eigen::Triplet<double>> diagonal;
        Eigen::VectorXd rhs(n), x;
        for (int i = 0; i < n; ++i) {
            // The diagonal and right side are those of minimizing the sum of weight * (x -
            // target)^2, so an edge free of equations would land on its target before rounding.
            diagonal.emplace_back(i, i, weight[i]);
            rhs[i] = weight[i] * target[i];
        }
        A.setFromTriplets(diagonal.begin(), diagonal.end());
        std::vector<int> round_all(n);
        for (int i = 0; i < n; ++i)
            round_all[i] = i;
        TAVIS::ConstrainedSolver solver;
        try {
            solver.solve(C, A, x, rhs, round_all);
        } catch (const Base::Error& e) {
            throw QuantizationFailure("the constrained solve failed with error " + std::to_string(e.code));
        }
        for (int i = 0; i < n; ++i) {
            lengths[i] = int(std::lround(x[i]));
            // The negated comparison also catches a NaN from the solver.
            if (!(std::abs(x[i] - lengths[i]) < 1e-6))
                throw QuantizationFailure("edge " + std::to_string(edges[i]) + " came back off the integers");
        }
        // The equations are checked again on the rounded integers, where equality can be tested
        // exactly.
        for (const auto& row : equations) {
            long sum = 0;
            for (const auto& [e, c] : row)
                sum += long(c) * lengths[column[e]];
            if (sum != 0)
                throw QuantizationFailure("the solve left opposite sides unequal");
        }

        bool violated = false;
        for (int i = 0; i < n; ++i)
            if (lengths[i] < _min_length) {
                raise(i, _min_length);
                violated = true;
            }
        for (const auto& [nodes, list] : joining) {
            int total = 0, longest = list.front();
            for (int e : list) {
                // Negative lengths count as 0 here so that they cannot hide a positive edge of the
                // same group.
                total += std::max(lengths[column[e]], 0);
                if (_t.length(e) > _t.length(longest))
                    longest = e;
            }
            const bool loop = nodes.first == nodes.second;
            // A group of loop edges totalling 0 has all its edges raised, parallel edges only the
            // longest one. A single edge between two different nodes may stay at 0.
            if (total == 0 && (loop || list.size() > 1)) {
                for (int e : loop ? list : std::vector<int> {longest})
                    raise(column[e], 1);
                violated = true;
            }
        }
        if (violated)
            continue;

        // nodes_separated() reads the lengths from the mesh, so the candidate is written first and
        // the old values are kept for a rejected attempt.
        std::vector<int> old(n);
        for (int i = 0; i < n; ++i) {
            old[i] = _t.integer_length(edges[i]);
            _t.set_integer_length(edges[i], lengths[i]);
        }
        if (_t.nodes_separated())
            return solves;
        // Zero edges at singular or mapped nodes hold the nodes together: they should have length 1.
        for (int i = 0; i < n; ++i) {
            const int a = _t.from_node(2 * edges[i]), b = _t.to_node(2 * edges[i]);
            if (lengths[i] == 0 && (_t.singular(a) || _t.mapped(a) || _t.singular(b) || _t.mapped(b))) {
                raise(i, 1);
                violated = true;
            }
        }
        // Restored before the next solve or a throw, so only an accepted result stays in the mesh.
        for (int i = 0; i < n; ++i)
            _t.set_integer_length(edges[i], old[i]);
        // With nothing raised, the next solve would have the same targets and weights, so
        // repeating it could not help.
        if (!violated)
            throw QuantizationFailure("nodes stay at zero distance");
    }
    throw QuantizationFailure("the bounds are still broken after 60 solves");
}

} // namespace IGM::test
