// The loop search graph of a quad layout: integer edge lengths can only change by whole loops (one unit more
// on one side of a patch forces one unit more on the opposite side, and so on from patch to patch), and this
// graph finds the cheapest such loop through a given T-mesh edge. Its nodes are the two directions of every
// patch (node 2q: sides 0 and 2 of patch q, node 2q + 1: sides 1 and 3), its edges the T-mesh edges; a loop
// is found by a bidirectional Dijkstra search that starts on both sides of the edge. Changing an edge costs
// little while its integer length lags far behind its real length and very much once it would overshoot.
//
// The graph follows the connectivity it was built on, but reads integer and real lengths (and the
// keep-positive flag, TMesh::adjustable) live at every search. Failures throw IGM::Error 1; edges changed
// before an error stay changed. Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Layout/QuantizationGraph.hh"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace IGM {

class TMesh;

// The cost of changing an edge by one unit when it lags `_h` units behind its target: 1 / (h + 1) for
// h >= 1, `_b` / (h + 1) for 0 <= h < 1 and `_b`^2 (1 - h) for h < 0 (an overshoot).
double length_penalty(double _h, double _b);

class LoopGraph
{
public:
    // Builds the graph over the live patches of `_t` (not owned; it must outlive the graph). IGM::Error 1
    // when a patch is not closed by next halfedges, meets a deleted edge or has other than four corners,
    // or when there are more patch directions than edges.
    explicit LoopGraph(TMesh& _t);
    ~LoopGraph();
    LoopGraph(const LoopGraph&) = delete;
    LoopGraph& operator=(const LoopGraph&) = delete;

    // The T-mesh edges of the cheapest loop through edge `_e` (`_e` included): a closed loop or an open one
    // from boundary to boundary; empty when there is none. An edge is listed once per crossing, so a walk
    // that crosses an edge twice (through a patch direction it passes twice) lists it twice, and one unit per
    // listing keeps opposite sides equal. A shortening loop never passes an edge of integer length 0 nor a
    // keep-positive edge of length 1.
    void find_cycle(int _e, bool _shorten, std::vector<int>& _result);

    // The working state of one loop search. Searches with states of their own may run at the same time
    // (one state per thread) while nothing changes the T-mesh: a search reads the graph and the T-mesh only.
    class Search;
    struct SearchDeleter
    {
        void operator()(Search* _s) const;
    };
    using SearchPtr = std::unique_ptr<Search, SearchDeleter>;
    SearchPtr make_search() const;
    // find_cycle with the caller's search state; the same result as find_cycle.
    void find_cycle(Search& _s, int _e, bool _shorten, std::vector<int>& _result) const;
    // Calls `_f(e)` for every T-mesh edge whose lengths or keep-positive flag the last search of `_s` read
    // (an edge may come more than once). The same search repeated after changing none of these edges
    // finds the same loop.
    template <class F> static void for_each_read_edge(const Search& _s, F&& _f);
    // Lengthens by one unit the loop of the listed edge that is cheapest to lengthen (ties: smaller edge
    // index), keeping chain sums. `_edges` must not be empty; IGM::Error 1 when the chosen edge has no loop.
    void lengthen_cheapest(const std::vector<int>& _edges);

    // The weight of changing edge `_e` by one unit in the given direction, and the lengthening weight of edge
    // `_e` after `_a` units more: length_penalty(real length - (a + integer length), 1000).
    double weight(int _e, bool _shorten) const;
    double step_weight(int _e, int _a) const;

    // The graph as the T-mesh's validity test reads it: per edge its graph nodes, per node its edges.
    const QuantizationGraph& quantization_graph() const { return links_; }

    TMesh& t_mesh;
    // Per graph node its (edge, sign) entries sorted by edge: +1 on side 0 (or 1), -1 on side 2 (or 3);
    // an edge on both opposite sides sums to 0 and is dropped.
    std::vector<std::vector<std::pair<int, int>>> incidence;
    // Per T-mesh edge the graph nodes whose sides contain it, -1 when absent.
    std::vector<std::pair<int, int>> edge_nodes;

    class Front;

private:
    // Whether a shortening may pass edge `_e`.
    bool may_shorten(int _e) const;
    int sign_in_row(int _node, int _e) const;
    int slot(int _e, int _node) const { return edge_nodes[_e].first == _node ? 0 : 1; }
    int other_node(int _e, int _node) const
    {
        return edge_nodes[_e].first == _node ? edge_nodes[_e].second : edge_nodes[_e].first;
    }
    void step(Front& _f) const;
    // The edges from `_e` (entered at `_node`) back along the predecessors, the start edge left out.
    void chain(const Front& _f, int _e, int _node, std::vector<int>& _out) const;
    static const std::vector<int>& touched(const Search& _s, bool _forward);

    SearchPtr search_;
    // What a step scans, in one array: for graph node v entered on side s (1: through an edge of sign +1
    // in its row), the edges of the opposite side at [scan_begin_[2v + s], scan_begin_[2v + s + 1]), in the
    // row's order, each with the node on its far side and the slot it is arrived at there. A step reads one
    // contiguous run instead of the whole row, half of it skipped, plus the edge's nodes per entry.
    struct Link
    {
        int edge;
        int other;  // other_node(edge, v), -1 for the boundary
        int arrive; // the slot of `edge` a front arrives at from v
    };
    std::vector<int> scan_begin_;
    std::vector<Link> scan_;
    // Per T-mesh edge and slot (see slot()) the edge's sign in the row of that node: read at every step
    // of a search, where a search in the node's row cost as much as the step itself on long patch sides.
    std::vector<std::array<int, 2>> entry_signs_;
    QuantizationGraph links_;
};

template <class F> void LoopGraph::for_each_read_edge(const Search& _s, F&& _f)
{
    for (bool forward : {true, false})
        for (int e : touched(_s, forward))
            _f(e);
}

} // namespace IGM
