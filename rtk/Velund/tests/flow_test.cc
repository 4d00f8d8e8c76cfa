#include "Velund/flow.hh"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace velcore;

namespace {

struct Arc
{
    int from, to, capacity, reverse_capacity;
};

std::vector<std::unique_ptr<MaxFlowHelper>> all_helpers()
{
    std::vector<std::unique_ptr<MaxFlowHelper>> helpers;
    helpers.push_back(std::make_unique<ECMaxFlowHelper>());
    helpers.push_back(std::make_unique<BoykovMaxFlowHelper>());
    helpers.push_back(std::make_unique<NetworkSimplexFlowHelper>());
    return helpers;
}

// Solves the network with one variable per arc pair; returns the flow value and the variables' changes.
int run(MaxFlowHelper& helper, int nodes, const std::vector<Arc>& arcs, std::vector<Eigen::Vector2i>& changes)
{
    helper.set_size(nodes, static_cast<int>(arcs.size()));
    for (size_t i = 0; i < arcs.size(); ++i)
        helper.add_arc(arcs[i].from, arcs[i].to, arcs[i].capacity, arcs[i].reverse_capacity, static_cast<int>(i), 1);
    const int value = helper.solve();
    changes.assign((arcs.size() + 1) / 2, Eigen::Vector2i(0, 0));
    helper.write_back(changes);
    return value;
}

int total_change(const std::vector<Eigen::Vector2i>& changes)
{
    int sum = 0;
    for (const auto& c : changes)
        sum += std::abs(c.x()) + std::abs(c.y());
    return sum;
}

// Net outflow of every node implied by the variable changes (a unit on a forward arc lowers its variable).
std::vector<int> node_balance(int nodes, const std::vector<Arc>& arcs, const std::vector<Eigen::Vector2i>& changes)
{
    std::vector<int> balance(static_cast<size_t>(nodes), 0);
    for (size_t i = 0; i < arcs.size(); ++i) {
        const int forward = -changes[i / 2][static_cast<int>(i % 2)];
        balance[static_cast<size_t>(arcs[i].from)] += forward;
        balance[static_cast<size_t>(arcs[i].to)] -= forward;
    }
    return balance;
}

} // namespace

TEST(FlowHelpers, AgreeOnRandomNetworksAndMinimumCostIsCheapest)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 60; ++trial) {
        const int nodes = 4 + static_cast<int>(random() % 20);
        const int arc_count = nodes + static_cast<int>(random() % (3 * nodes));
        std::vector<Arc> arcs;
        for (int i = 0; i < arc_count; ++i) {
            const int a = static_cast<int>(random() % nodes), b = static_cast<int>(random() % nodes);
            if (a == b)
                continue;
            arcs.push_back({a, b, static_cast<int>(random() % 6), static_cast<int>(random() % 3)});
        }
        int values[3];
        int costs[3];
        auto helpers = all_helpers();
        for (int k = 0; k < 3; ++k) {
            std::vector<Eigen::Vector2i> changes;
            values[k] = run(*helpers[static_cast<size_t>(k)], nodes, arcs, changes);
            costs[k] = total_change(changes);
            // The changes form a flow of the returned value from the source to the sink.
            const std::vector<int> balance = node_balance(nodes, arcs, changes);
            EXPECT_EQ(balance.front(), values[k]) << "trial " << trial << " helper " << k;
            EXPECT_EQ(balance.back(), -values[k]) << "trial " << trial << " helper " << k;
            for (int v = 1; v + 1 < nodes; ++v)
                EXPECT_EQ(balance[static_cast<size_t>(v)], 0) << "trial " << trial << " helper " << k;
        }
        EXPECT_EQ(values[0], values[1]) << "trial " << trial;
        EXPECT_EQ(values[0], values[2]) << "trial " << trial;
        EXPECT_LE(costs[2], costs[0]) << "trial " << trial;
        EXPECT_LE(costs[2], costs[1]) << "trial " << trial;
        EXPECT_EQ(static_cast<NetworkSimplexFlowHelper&>(*helpers[2]).total_cost(), costs[2]);
    }
}

TEST(FlowHelpers, EdgeCases)
{
    struct Case
    {
        const char* name;
        int nodes;
        std::vector<Arc> arcs;
        int value;
        std::vector<Eigen::Vector2i> changes;
    };
    const Case cases[] = {
        // The source has no arcs: nothing flows, nothing changes.
        {"isolated source", 3, {{1, 2, 4, 4}}, 0, {{0, 0}}},
        // Unit through a forward arc lowers the variable; the sink cannot be reached through a zero capacity.
        {"forward", 2, {{0, 1, 1, 0}}, 1, {{-1, 0}}},
        {"zero capacity", 2, {{0, 1, 0, 3}}, 0, {{0, 0}}},
        // Unit through a reverse arc raises the variable.
        {"reverse", 2, {{1, 0, 0, 1}}, 1, {{1, 0}}},
        // A path of residual capacity 5.
        {"path of five", 3, {{0, 1, 5, 0}, {1, 2, 7, 0}}, 5, {{-5, -5}}},
    };
    for (const Case& c : cases) {
        auto helpers = all_helpers();
        for (size_t k = 0; k < helpers.size(); ++k) {
            std::vector<Eigen::Vector2i> changes;
            EXPECT_EQ(run(*helpers[k], c.nodes, c.arcs, changes), c.value) << c.name << " helper " << k;
            EXPECT_TRUE(changes == c.changes) << c.name << " helper " << k;
        }
    }
}

TEST(FlowHelpers, OwnHelperTakesTheFirstShortestPath)
{
    // Two shortest paths 0 -> 1 -> 3 and 0 -> 2 -> 3; one unit of supply goes the first inserted way.
    ECMaxFlowHelper helper;
    helper.set_size(4, 4);
    helper.add_arc(0, 1, 1, 0, 0, 1);
    helper.add_arc(0, 2, 1, 0, 1, 1);
    helper.add_arc(1, 3, 1, 0, 2, 1);
    helper.add_arc(2, 3, 1, 0, 3, 1);
    std::vector<Eigen::Vector2i> changes(2, Eigen::Vector2i(0, 0));
    EXPECT_EQ(helper.solve(), 2);
    helper.write_back(changes);
    EXPECT_EQ(changes[0], Eigen::Vector2i(-1, -1));
    EXPECT_EQ(changes[1], Eigen::Vector2i(-1, -1));

    // Capacity only for one unit at the source: the first path in breadth-first order carries it.
    ECMaxFlowHelper single;
    single.set_size(5, 5);
    single.add_arc(0, 4, 0, 0, -1, 1);
    single.add_arc(0, 1, 1, 0, -1, 1);
    single.add_arc(1, 2, 1, 0, 0, 1);
    single.add_arc(1, 3, 1, 0, 1, 1);
    single.add_arc(2, 4, 1, 0, 2, 1);
    single.add_arc(3, 4, 1, 0, 3, 1);
    std::vector<Eigen::Vector2i> single_changes(2, Eigen::Vector2i(0, 0));
    EXPECT_EQ(single.solve(), 1);
    single.write_back(single_changes);
    EXPECT_EQ(single_changes[0], Eigen::Vector2i(-1, 0));
    EXPECT_EQ(single_changes[1], Eigen::Vector2i(-1, 0));
}
