// Maximum-flow helpers of the integer-constraint step. Nodes are 0 .. n-1, node 0 is the source and node
// n-1 the sink; arcs are added in pairs (forward with its capacity, reverse with the reverse capacity).
// A pair may stand for one integer variable (component v % 2 of edge difference v / 2): a unit of flow on
// the forward arc lowers the variable by 1, a unit on the reverse arc raises it by 1. write_back applies
// that to an edge-difference array. A helper is filled once, solved once and written back once.
#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace velcore {

class Hierarchy;

// Makes the faces of every edge-graph level of the hierarchy close, coarsest level first, by changing the
// changeable edge-difference components through maximum flows; with minimum_cost_flow the coarsest level
// takes a flow of minimum total change. Reports nothing; the finest level gets up to ten solves with
// growing bounds.
void solve_integer_constraints_by_flow(Hierarchy& hierarchy, bool minimum_cost_flow);

class MaxFlowHelper
{
public:
    virtual ~MaxFlowHelper() = default;
    // Creates nodes 0 .. nodes-1; arcs is a size hint.
    virtual void set_size(int nodes, int arcs) = 0;
    // Adds the arc pair from -> to (capacity) and to -> from (reverse_capacity); variable -1 for none;
    // cost per unit (used by the minimum-cost helper only).
    virtual void add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int cost) = 0;
    // Maximum flow value from node 0 to the last node.
    virtual int solve() = 0;
    // Adds the flow of every variable arc to the edge differences (one 2-vector per edge).
    virtual void write_back(std::vector<Eigen::Vector2i>& edge_differences) = 0;
};

// Breadth-first augmenting paths, one unit per search: for small networks.
class ECMaxFlowHelper : public MaxFlowHelper
{
public:
    struct FlowArc
    {
        int to = 0;
        int capacity = 0;
        int flow = 0;
        int variable = -1;
        int sign = -1; // -1 forward, +1 reverse
        FlowArc* partner = nullptr;
    };

    void set_size(int nodes, int arcs) override;
    void add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int cost) override;
    int solve() override;
    void write_back(std::vector<Eigen::Vector2i>& edge_differences) override;

private:
    int node_count_ = 0;
    // Arcs leaving each node in insertion order; std::vector<std::unique_ptr> keeps partner pointers valid.
    std::vector<std::vector<std::unique_ptr<FlowArc>>> arcs_;
};

// Boykov-Kolmogorov maximum flow (Boost Graph Library).
class BoykovMaxFlowHelper : public MaxFlowHelper
{
public:
    BoykovMaxFlowHelper();
    ~BoykovMaxFlowHelper() override;
    void set_size(int nodes, int arcs) override;
    void add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int cost) override;
    int solve() override;
    void write_back(std::vector<Eigen::Vector2i>& edge_differences) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A maximum flow of minimum total cost (LEMON preflow for the value, then network simplex).
class NetworkSimplexFlowHelper : public MaxFlowHelper
{
public:
    NetworkSimplexFlowHelper();
    ~NetworkSimplexFlowHelper() override;
    void set_size(int nodes, int arcs) override;
    void add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int cost) override;
    int solve() override;
    void write_back(std::vector<Eigen::Vector2i>& edge_differences) override;
    // Total cost of the flow found by solve().
    long long total_cost() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velcore
