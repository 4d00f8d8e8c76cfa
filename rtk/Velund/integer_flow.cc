/*
 * Removes the leftover closure sums of the faces by sending them as flow through the edge
 * differences, from the coarsest level of the hierarchy to the finest. A face supplies two
 * equations as nodes, and a changeable difference held by two equations with opposite signs is an
 * arc between them. solve_level builds and solves one such network and writes the flow into the
 * differences of its level. solve_integer_constraints_by_flow carries these down level by level
 * and stops solving once a level has moved its whole supply.
 */
#include "Velund/field_math.hh"
#include "Velund/flow.hh"
#include "Velund/hierarchy.hh"

#include <algorithm>
#include <memory>

namespace velcore {

namespace {

// Where a variable enters the equations, with its sign in each; on a boundary edge only the first
// slot is filled and count ends at 1.
struct Appearance
{
    int component[2] = {-1, -1};
    int sign[2] = {0, 0};
    int count = 0;
};

struct VariableArc
{
    int from, to, capacity, reverse_capacity, variable;
};

// One flow solve of level e with bound b; returns (flow, supply).
std::pair<int, int> solve_level(Hierarchy& h, size_t e, int bound, bool use_minimum_cost)
{
    const FaceTriples& FE = h.face_edges[e];
    const FaceTriples& FR = h.face_edge_rotations[e];
    EdgePairs& D = h.edge_differences[e];
    const std::vector<int>& mask = h.edge_change_mask[e];
    const int nf = static_cast<int>(FE.size());
    const size_t variables = 2 * D.size();

    std::vector<long long> residual(static_cast<size_t>(2 * nf), 0);
    std::vector<Appearance> appearances(variables);
    for (int f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) {
            const int edge = FE[static_cast<size_t>(f)][k];
            const int r = FR[static_cast<size_t>(f)][k];
            const Eigen::Vector2i value = rotate_int_quarter_turns(D[static_cast<size_t>(edge)], r);
            residual[static_cast<size_t>(2 * f)] += value.x();
            residual[static_cast<size_t>(2 * f + 1)] += value.y();
            const Eigen::Vector2i signed_variables =
                rotate_int_quarter_turns(Eigen::Vector2i(2 * edge + 1, 2 * edge + 2), r);
            for (int c = 0; c < 2; ++c) {
                const int m = signed_variables[c];
                Appearance& a = appearances[static_cast<size_t>(std::abs(m) - 1)];
                const int slot = a.count == 0 ? 0 : 1;
                a.component[slot] = 2 * f + c;
                a.sign[slot] = m > 0 ? 1 : -1;
                ++a.count;
            }
        }

    std::vector<VariableArc> arcs;
    for (size_t v = 0; v < variables; ++v) {
        const Appearance& a = appearances[v];
        if (mask[v] == 0 || a.count < 2 || a.sign[0] == a.sign[1])
            continue;
        const int plus = a.sign[0] > 0 ? a.component[0] : a.component[1];
        const int minus = a.sign[0] > 0 ? a.component[1] : a.component[0];
        const int w = D[v / 2][static_cast<int>(v % 2)];
        int capacity, reverse;
        // The capacities treat a unit from plus to minus as lowering the variable by one. Mask 1
        // allows -bound .. bound: with bound 2 and w = 1, that is 3 down and 1 up. Another nonzero
        // mask keeps a nonzero w on its side of zero: w = 1 gives 0 down and 1 up, so the range is
        // 1 .. 2.
        if (mask[v] == 1) {
            capacity = bound + w;
            reverse = bound - w;
        } else if (w > 0) {
            capacity = w - 1;
            reverse = bound - w;
        } else {
            capacity = w + bound;
            reverse = -w - 1;
        }
        // The clamp covers a w outside the bound: w = 3 with bound 2 would give a reverse capacity
        // of -1.
        arcs.push_back({plus + 1, minus + 1, std::max(0, capacity), std::max(0, reverse), static_cast<int>(v)});
    }
    // Swapping with an empty vector releases the memory before the solver is set up, which clear()
    // would not do.
    std::vector<Appearance>().swap(appearances);
    long long supply = 0;
    int terminal_arcs = 0;
    for (long long r : residual) {
        if (r > 0)
            supply += r;
        if (r != 0)
            ++terminal_arcs;
    }

    std::unique_ptr<MaxFlowHelper> helper;
    if (use_minimum_cost)
        helper = std::make_unique<NetworkSimplexFlowHelper>();
    else if (supply >= 20)
        helper = std::make_unique<BoykovMaxFlowHelper>();
    else
        helper = std::make_unique<ECMaxFlowHelper>();
    // Node 0 is the source, nodes 1 to 2 * nf are the equations and the last is the sink.
    const int nodes = 2 * nf + 2;
    helper->set_size(nodes, static_cast<int>(arcs.size()) + terminal_arcs);
    for (const VariableArc& arc : arcs)
        helper->add_arc(arc.from, arc.to, arc.capacity, arc.reverse_capacity, arc.variable, 1);
    std::vector<VariableArc>().swap(arcs);
    for (int k = 0; k < 2 * nf; ++k) {
        const long long r = residual[static_cast<size_t>(k)];
        if (r > 0)
            helper->add_arc(0, k + 1, static_cast<int>(r), 0, -1, 1);
        else if (r < 0)
            helper->add_arc(k + 1, nodes - 1, static_cast<int>(-r), 0, -1, 1);
    }
    const int flow = helper->solve();
    // A partial flow is written back too, so the next solve of this level starts from the reduced
    // residuals.
    helper->write_back(D);
    return {flow, static_cast<int>(supply)};
}

} // namespace

void solve_integer_constraints_by_flow(Hierarchy& h, bool minimum_cost_flow)
{
    if (h.edge_level_count() == 0)
        return;
    const int C = static_cast<int>(h.coarse_edge_of.size());
    int bound = 2;
    bool full = false;
    for (int e = C; e >= 0; --e) {
        const size_t level = static_cast<size_t>(e);
        if (!full) {
            // Coarser levels get one solve each. Level 0 may repeat up to ten times, with the
            // bound growing by 1 after each shortfall, from 2 up to 11.
            for (int solves = 1;; ++solves) {
                const auto [flow, supply] = solve_level(h, level, bound, minimum_cost_flow && e == C);
                if (flow == supply)
                    full = true;
                if (e > 0 || full || solves == 10)
                    break;
                ++bound;
            }
        }
        if (e > 0) {
            EdgePairs& fine = h.edge_differences[level - 1];
            const EdgePairs& coarse = h.edge_differences[level];
            for (size_t k = 0; k < fine.size(); ++k) {
                // Undoes the rotation between the fine and the coarse edge: 1 is reversed by 3,
                // and 0 stays 0 through the % 4. A fine edge with a negative index keeps its own
                // difference.
                const int j = h.coarse_edge_of[level - 1][k];
                if (j >= 0)
                    fine[k] = rotate_int_quarter_turns(coarse[static_cast<size_t>(j)],
                                                       (4 - h.coarse_edge_rotation[level - 1][k]) % 4);
            }
        }
    }
}

void Hierarchy::solve_flow(bool minimum_cost_flow) { solve_integer_constraints_by_flow(*this, minimum_cost_flow); }

} // namespace velcore
