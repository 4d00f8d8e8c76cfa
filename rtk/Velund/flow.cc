/*
 * Solves maximum-flow problems in three interchangeable ways and turns the resulting flow into
 * changes of integer edge differences. A caller sets the size, adds arc pairs, solves, then writes
 * back; arcs refer to nodes by index, and write_back reads flows that solve leaves in the helper.
 * The helpers store the network as linked residual arcs searched breadth first, as a flat list
 * compressed just before solving, or as a LEMON digraph with arc maps. They share add_to_variable,
 * so a variable number means the same in each.
 */
#include "Velund/flow.hh"

#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/property_map/property_map.hpp>

#include <lemon/network_simplex.h>
#include <lemon/preflow.h>
#include <lemon/smart_graph.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velcore {

namespace {

// The variable number packs edge and component: variable 7 is component 1 of edge 3, since 7 / 2 =
// 3 and 7 % 2 = 1. It must not be negative, so callers filter out -1 first.
void add_to_variable(std::vector<Eigen::Vector2i>& differences, int variable, int amount)
{
    differences[static_cast<size_t>(variable / 2)][variable % 2] += amount;
}

} // namespace

// ---- own breadth-first helper ------------------------------------------------------------------------

void ECMaxFlowHelper::set_size(int nodes, int /*arcs*/)
{
    node_count_ = nodes;
    arcs_.resize(static_cast<size_t>(nodes));
}

void ECMaxFlowHelper::add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int /*cost*/)
{
    // Each arc serves as the other's residual. With capacity 1 and reverse capacity 0, one unit
    // forward gives flows 1 and -1; the reverse arc then has room although its capacity is 0,
    // because -1 < 0, and a later path can cancel the unit.
    auto forward = std::make_unique<FlowArc>(FlowArc{to, capacity, 0, variable, -1, nullptr});
    auto reverse = std::make_unique<FlowArc>(FlowArc{from, reverse_capacity, 0, variable, +1, nullptr});
    forward->partner = reverse.get();
    reverse->partner = forward.get();
    arcs_[static_cast<size_t>(from)].push_back(std::move(forward));
    arcs_[static_cast<size_t>(to)].push_back(std::move(reverse));
}

// Repeats a breadth-first search for a path with spare room and sends one unit along it, until the
// sink is out of reach. Each round adds exactly one unit, so the number of rounds is the flow
// value and the running time grows with it.
int ECMaxFlowHelper::solve()
{
    if (node_count_ < 2)
        return 0;
    const int sink = node_count_ - 1;
    struct Entry
    {
        int node, parent;
        FlowArc* arc;
    };
    int augmentations = 0;
    while (true) {
        std::vector<char> visited(static_cast<size_t>(node_count_), 0);
        std::vector<Entry> queue{{0, -1, nullptr}};
        visited[0] = 1;
        bool reached = false;
        for (size_t i = 0; i < queue.size() && !reached; ++i) {
            for (const auto& arc : arcs_[static_cast<size_t>(queue[i].node)]) {
                if (visited[static_cast<size_t>(arc->to)] || arc->flow >= arc->capacity)
                    continue;
                queue.push_back({arc->to, static_cast<int>(i), arc.get()});
                visited[static_cast<size_t>(arc->to)] = 1;
                if (arc->to == sink) {
                    reached = true;
                    break;
                }
            }
        }
        if (!reached)
            return augmentations;
        // The search stops right after queueing the sink, so the last entry ends the path. Parents
        // are queue positions, not node numbers; the root has parent -1 and no arc.
        for (int k = static_cast<int>(queue.size()) - 1; queue[static_cast<size_t>(k)].parent != -1;
             k = queue[static_cast<size_t>(k)].parent) {
            FlowArc* arc = queue[static_cast<size_t>(k)].arc;
            arc->flow += 1;
            arc->partner->flow -= 1;
        }
        ++augmentations;
    }
}

void ECMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& edge_differences)
{
    // The two flows of a pair are negatives of each other, so at most one is positive and the net
    // change is applied once.
    for (const auto& list : arcs_)
        for (const auto& arc : list)
            if (arc->flow > 0 && arc->variable != -1)
                add_to_variable(edge_differences, arc->variable, arc->flow * arc->sign);
}

// ---- Boykov-Kolmogorov -------------------------------------------------------------------------------

// The arcs are kept in a flat list and the graph is built once, in compressed sparse row form, when the flow
// is solved: every vertex lists its out-arcs in the order they were added (the forward arc of an
// add_arc call, then its reverse arc), which is the order the search visits them in.
struct BoykovMaxFlowHelper::Impl
{
    using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                                     boost::no_property, std::uint32_t, std::uint32_t>;
    using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
    using Edge = boost::graph_traits<Graph>::edge_descriptor;

    struct Arc
    {
        int from, to, capacity, reverse_capacity, variable;
    };

    size_t vertex_count = 0; // vertices of the graph (the largest size ever set)
    size_t sink = 0;         // the last vertex of the latest size
    std::vector<Arc> arcs;

    // Filled by solve(), per directed arc in graph order.
    std::vector<long> capacity;
    std::vector<long> residual;
    std::vector<int> variable;
    std::vector<signed char> sign;
};

BoykovMaxFlowHelper::BoykovMaxFlowHelper() : impl_(std::make_unique<Impl>()) {}
BoykovMaxFlowHelper::~BoykovMaxFlowHelper() = default;

void BoykovMaxFlowHelper::set_size(int nodes, int arcs)
{
    // The vertex count never shrinks, while the sink follows the latest size: after sizes 10 and
    // then 6 there are 10 vertices and the sink is vertex 5.
    impl_->vertex_count = std::max(impl_->vertex_count, static_cast<size_t>(nodes));
    impl_->sink = nodes > 0 ? static_cast<size_t>(nodes) - 1 : 0;
    impl_->arcs.reserve(static_cast<size_t>(std::max(arcs, 0)));
}

void BoykovMaxFlowHelper::add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int /*cost*/)
{
    impl_->arcs.push_back({from, to, capacity, reverse_capacity, variable});
}

int BoykovMaxFlowHelper::solve()
{
    Impl& m = *impl_;
    if (m.sink < 1)
        return 0;
    using Vertex = Impl::Vertex;
    using Edge = Impl::Edge;
    const size_t n = m.vertex_count;
    const size_t directed = 2 * m.arcs.size();

    // Position of every directed arc in the source-sorted list, keeping the order of addition per source.
    std::vector<std::uint32_t> next(n + 1, 0);
    // Counting sort by source: a pair adds one outgoing arc at each end, and after the prefix sum
    // next[v] is the first slot of vertex v. Pairs 0-1 and 1-2 give 0, 1, 3, 4, so the first pair
    // takes slots 0 and 1 and the second takes slots 2 and 3.
    for (const Impl::Arc& a : m.arcs) {
        ++next[static_cast<size_t>(a.from) + 1];
        ++next[static_cast<size_t>(a.to) + 1];
    }
    for (size_t v = 0; v < n; ++v)
        next[v + 1] += next[v];
    std::vector<std::pair<Vertex, Vertex>> sorted(directed);
    std::vector<std::uint32_t> reverse_index(directed);
    m.capacity.assign(directed, 0);
    m.variable.assign(directed, -1);
    m.sign.assign(directed, 0);
    for (const Impl::Arc& a : m.arcs) {
        const std::uint32_t forward = next[static_cast<size_t>(a.from)]++;
        const std::uint32_t reverse = next[static_cast<size_t>(a.to)]++;
        sorted[forward] = {static_cast<Vertex>(a.from), static_cast<Vertex>(a.to)};
        sorted[reverse] = {static_cast<Vertex>(a.to), static_cast<Vertex>(a.from)};
        reverse_index[forward] = reverse;
        reverse_index[reverse] = forward;
        m.capacity[forward] = a.capacity;
        m.capacity[reverse] = a.reverse_capacity;
        m.variable[forward] = m.variable[reverse] = a.variable;
        m.sign[forward] = -1;
        m.sign[reverse] = +1;
    }
    std::vector<std::uint32_t>().swap(next);
    // This constructor relies on the list being ordered by source, which the slots ensure. Edge k
    // of the graph is then entry k of the list, the index shared by the capacity, residual,
    // variable and sign arrays.
    Impl::Graph graph(boost::edges_are_sorted, sorted.begin(), sorted.end(), n);
    std::vector<Edge> reverse_edge(directed);
    // A descriptor is made of a source vertex and an edge index, so the reverse edge can be formed
    // directly, without searching the graph.
    for (size_t k = 0; k < directed; ++k)
        reverse_edge[k] = Edge(sorted[reverse_index[k]].first, reverse_index[k]);
    std::vector<std::pair<Vertex, Vertex>>().swap(sorted);
    std::vector<std::uint32_t>().swap(reverse_index);

    m.residual.assign(directed, 0);
    std::vector<Edge> predecessor(n);
    std::vector<boost::default_color_type> color(n, boost::white_color);
    std::vector<long> distance(n, 0);
    const auto edge_index = boost::get(boost::edge_index, graph);
    const auto vertex_index = boost::get(boost::vertex_index, graph);
    return static_cast<int>(boost::boykov_kolmogorov_max_flow(
        graph, boost::make_iterator_property_map(m.capacity.begin(), edge_index),
        boost::make_iterator_property_map(m.residual.begin(), edge_index),
        boost::make_iterator_property_map(reverse_edge.begin(), edge_index),
        boost::make_iterator_property_map(predecessor.begin(), vertex_index),
        boost::make_iterator_property_map(color.begin(), vertex_index),
        boost::make_iterator_property_map(distance.begin(), vertex_index), vertex_index, Vertex(0),
        static_cast<Vertex>(m.sink)));
}

void BoykovMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& edge_differences)
{
    Impl& m = *impl_;
    for (size_t k = 0; k < m.residual.size(); ++k) {
        // When a forward arc carries one unit, its reverse arc of capacity 0 ends with residual 1,
        // which would read as flow -1. Such arcs are skipped here and other negative flows below;
        // the partner's positive flow already records those units.
        if (m.capacity[k] <= 0)
            continue;
        const long flow = m.capacity[k] - m.residual[k];
        if (flow > 0 && m.variable[k] != -1)
            add_to_variable(edge_differences, m.variable[k], static_cast<int>(flow) * m.sign[k]);
    }
}

// ---- minimum-cost flow -------------------------------------------------------------------------------

struct NetworkSimplexFlowHelper::Impl
{
    // The arc maps are attached to this graph, so it must be declared before them: members are
    // constructed in order and destroyed in reverse.
    lemon::SmartDigraph graph;
    std::vector<lemon::SmartDigraph::Node> nodes;
    lemon::SmartDigraph::ArcMap<int> cost{graph};
    lemon::SmartDigraph::ArcMap<int> capacity{graph};
    lemon::SmartDigraph::ArcMap<int> flow{graph};
    lemon::SmartDigraph::ArcMap<int> variable{graph};
    lemon::SmartDigraph::ArcMap<int> sign{graph};
};

NetworkSimplexFlowHelper::NetworkSimplexFlowHelper() : impl_(std::make_unique<Impl>()) {}
NetworkSimplexFlowHelper::~NetworkSimplexFlowHelper() = default;

void NetworkSimplexFlowHelper::set_size(int nodes, int /*arcs*/)
{
    impl_->nodes.reserve(static_cast<size_t>(nodes));
    for (int i = 0; i < nodes; ++i)
        impl_->nodes.push_back(impl_->graph.addNode());
}

void NetworkSimplexFlowHelper::add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int cost)
{
    Impl& m = *impl_;
    // Each direction becomes an independent arc with the same unit cost, and a direction of
    // capacity 0 gets none. The sign is +1 for forward here, which write_back negates.
    auto add = [&](int a, int b, int cap, int sign) {
        const auto arc = m.graph.addArc(m.nodes[static_cast<size_t>(a)], m.nodes[static_cast<size_t>(b)]);
        m.cost[arc] = cost;
        m.capacity[arc] = cap;
        m.flow[arc] = 0;
        m.variable[arc] = variable;
        m.sign[arc] = sign;
    };
    if (capacity != 0)
        add(from, to, capacity, +1);
    if (reverse_capacity != 0)
        add(to, from, reverse_capacity, -1);
}

int NetworkSimplexFlowHelper::solve()
{
    Impl& m = *impl_;
    if (m.nodes.size() < 2)
        return 0;
    const auto source = m.nodes.front(), sink = m.nodes.back();
    lemon::Preflow<lemon::SmartDigraph, lemon::SmartDigraph::ArcMap<int>> preflow(m.graph, m.capacity, source, sink);
    // The first phase of preflow is enough for the flow value, and its arc flows are not used. The
    // simplex then sends exactly that amount from source to sink at least cost, so its demand can
    // be met.
    preflow.runMinCut();
    const int value = preflow.flowValue();
    lemon::NetworkSimplex<lemon::SmartDigraph, int, int> simplex(m.graph);
    simplex.costMap(m.cost).upperMap(m.capacity).stSupply(source, sink, value);
    if (simplex.run() == lemon::NetworkSimplex<lemon::SmartDigraph, int, int>::OPTIMAL)
        simplex.flowMap(m.flow);
    return value;
}

void NetworkSimplexFlowHelper::write_back(std::vector<Eigen::Vector2i>& edge_differences)
{
    Impl& m = *impl_;
    for (lemon::SmartDigraph::ArcIt a(m.graph); a != lemon::INVALID; ++a) {
        // Three units on a forward arc add -3 * 1 = -3 to the variable; three on a reverse arc add
        // -3 * -1 = 3.
        if (m.variable[a] != -1 && m.flow[a] != 0)
            add_to_variable(edge_differences, m.variable[a], -m.flow[a] * m.sign[a]);
    }
}

long long NetworkSimplexFlowHelper::total_cost() const
{
    // The cost is widened before multiplying, so neither a product nor the sum is limited to the
    // range of int.
    long long sum = 0;
    for (lemon::SmartDigraph::ArcIt a(impl_->graph); a != lemon::INVALID; ++a)
        sum += static_cast<long long>(impl_->cost[a]) * impl_->flow[a];
    return sum;
}

} // namespace velcore
