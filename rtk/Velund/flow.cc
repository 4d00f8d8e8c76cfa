#include "Velund/flow.hh"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <lemon/network_simplex.h>
#include <lemon/preflow.h>
#include <lemon/smart_graph.h>

#include <utility>

// Edge properties of the Boykov-Kolmogorov graph that carry the variable of an arc and its sign.
namespace velcore_flow {
enum edge_variable_t { edge_variable };
enum edge_sign_t { edge_sign };
} // namespace velcore_flow
namespace boost {
using velcore_flow::edge_sign_t;
using velcore_flow::edge_variable_t;
BOOST_INSTALL_PROPERTY(edge, variable);
BOOST_INSTALL_PROPERTY(edge, sign);
} // namespace boost

namespace velcore {

namespace {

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
    auto forward = std::make_unique<FlowArc>(FlowArc{to, capacity, 0, variable, -1, nullptr});
    auto reverse = std::make_unique<FlowArc>(FlowArc{from, reverse_capacity, 0, variable, +1, nullptr});
    forward->partner = reverse.get();
    reverse->partner = forward.get();
    arcs_[static_cast<size_t>(from)].push_back(std::move(forward));
    arcs_[static_cast<size_t>(to)].push_back(std::move(reverse));
}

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
    for (const auto& list : arcs_)
        for (const auto& arc : list)
            if (arc->flow > 0 && arc->variable != -1)
                add_to_variable(edge_differences, arc->variable, arc->flow * arc->sign);
}

// ---- Boykov-Kolmogorov -------------------------------------------------------------------------------

struct BoykovMaxFlowHelper::Impl
{
    using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
    using Graph = boost::adjacency_list<
        boost::vecS, boost::vecS, boost::directedS,
        boost::property<boost::vertex_color_t, boost::default_color_type,
                        boost::property<boost::vertex_distance_t, long,
                                        boost::property<boost::vertex_predecessor_t, Traits::edge_descriptor>>>,
        boost::property<
            boost::edge_capacity_t, long,
            boost::property<boost::edge_residual_capacity_t, long,
                            boost::property<boost::edge_reverse_t, Traits::edge_descriptor,
                                            boost::property<velcore_flow::edge_variable_t, int,
                                                            boost::property<velcore_flow::edge_sign_t, int>>>>>>;
    using Vertex = Traits::vertex_descriptor;
    using Edge = Traits::edge_descriptor;

    Graph graph;
    std::vector<Vertex> vertices;
};

BoykovMaxFlowHelper::BoykovMaxFlowHelper() : impl_(std::make_unique<Impl>()) {}
BoykovMaxFlowHelper::~BoykovMaxFlowHelper() = default;

void BoykovMaxFlowHelper::set_size(int nodes, int /*arcs*/)
{
    const size_t old = impl_->vertices.size();
    impl_->vertices.resize(static_cast<size_t>(nodes));
    for (size_t i = old; i < impl_->vertices.size(); ++i)
        impl_->vertices[i] = boost::add_vertex(impl_->graph);
}

void BoykovMaxFlowHelper::add_arc(int from, int to, int capacity, int reverse_capacity, int variable, int /*cost*/)
{
    Impl& m = *impl_;
    const auto forward = boost::add_edge(m.vertices[static_cast<size_t>(from)], m.vertices[static_cast<size_t>(to)], m.graph).first;
    const auto reverse = boost::add_edge(m.vertices[static_cast<size_t>(to)], m.vertices[static_cast<size_t>(from)], m.graph).first;
    auto capacity_map = boost::get(boost::edge_capacity, m.graph);
    auto reverse_map = boost::get(boost::edge_reverse, m.graph);
    capacity_map[forward] = capacity;
    capacity_map[reverse] = reverse_capacity;
    reverse_map[forward] = reverse;
    reverse_map[reverse] = forward;
    auto variable_map = boost::get(velcore_flow::edge_variable, m.graph);
    auto sign_map = boost::get(velcore_flow::edge_sign, m.graph);
    variable_map[forward] = variable_map[reverse] = variable;
    sign_map[forward] = -1;
    sign_map[reverse] = +1;
}

int BoykovMaxFlowHelper::solve()
{
    Impl& m = *impl_;
    if (m.vertices.size() < 2)
        return 0;
    return static_cast<int>(boost::boykov_kolmogorov_max_flow(m.graph, m.vertices.front(), m.vertices.back()));
}

void BoykovMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& edge_differences)
{
    Impl& m = *impl_;
    auto capacity_map = boost::get(boost::edge_capacity, m.graph);
    auto residual_map = boost::get(boost::edge_residual_capacity, m.graph);
    auto variable_map = boost::get(velcore_flow::edge_variable, m.graph);
    auto sign_map = boost::get(velcore_flow::edge_sign, m.graph);
    for (auto [v, vend] = boost::vertices(m.graph); v != vend; ++v)
        for (auto [e, eend] = boost::out_edges(*v, m.graph); e != eend; ++e) {
            if (capacity_map[*e] <= 0)
                continue;
            const long flow = capacity_map[*e] - residual_map[*e];
            if (flow > 0 && variable_map[*e] != -1)
                add_to_variable(edge_differences, variable_map[*e], static_cast<int>(flow) * sign_map[*e]);
        }
}

// ---- minimum-cost flow -------------------------------------------------------------------------------

struct NetworkSimplexFlowHelper::Impl
{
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
        if (m.variable[a] != -1 && m.flow[a] != 0)
            add_to_variable(edge_differences, m.variable[a], -m.flow[a] * m.sign[a]);
    }
}

long long NetworkSimplexFlowHelper::total_cost() const
{
    long long sum = 0;
    for (lemon::SmartDigraph::ArcIt a(impl_->graph); a != lemon::INVALID; ++a)
        sum += static_cast<long long>(impl_->cost[a]) * impl_->flow[a];
    return sum;
}

} // namespace velcore
