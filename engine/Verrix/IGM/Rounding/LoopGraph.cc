#include "Verrix/IGM/Rounding/LoopGraph.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopSearchQueue.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <map>
#include <tuple>

namespace IGM {

namespace {
constexpr double kRest = DBL_MAX;
} // namespace

double length_penalty(double _h, double _b)
{
    if (_h >= 1.0)
        return 1.0 / (_h + 1.0);
    if (_h >= 0.0)
        return _b / (_h + 1.0);
    return _b * _b * (1.0 - _h);
}

// One direction of the bidirectional search. Labels and predecessors are indexed per graph edge and slot:
// slot 0 for arriving at the edge's first node, slot 1 for its second node (or at the boundary).
class LoopGraph::Front
{
public:
    using Entry = LoopSearchQueue::Entry;
    using Queue = LoopSearchQueue;

    Front(bool _forward, int _n_edges, int _n_nodes)
        : forward(_forward), labels(_n_edges, {{kRest, kRest}, {-1, -1}}), spread(_n_nodes, {kRest, kRest})
    {
    }

    void start(int _s, int _node, int _slot, bool _shorten)
    {
        for (int e : touched)
            labels[e] = {{kRest, kRest}, {-1, -1}};
        touched.clear();
        for (int v : spread_nodes)
            spread[v] = {kRest, kRest};
        spread_nodes.clear();
        heap.clear();
        boundary_edge = -1;
        bound = boundary_key = kRest;
        closing_key = kRest;
        closing_edge = closing_node = -1;
        start_edge = _s;
        start_node = _node;
        shorten = _shorten;
        heap.push({0.0, _node, _s, _slot});
        labels[_s].cost[_slot] = 0.0;
        touched.push_back(_s);
    }

    double top_key() const { return heap.empty() ? kRest : heap.top().key; }

    bool forward;
    // Checkpoints passed and not yet counted on the progress node.
    std::uint64_t ticks = 0;
    // Per edge and slot the tentative cost of arriving there and the edge arrived from (-1: none), side by
    // side: a step that improves one writes both.
    struct Label
    {
        std::array<double, 2> cost;
        std::array<int, 2> predecessor;
    };
    std::vector<Label> labels;
    std::vector<int> touched;
    // Per graph node and side of entry the smallest cost this front has spread from there to the edges of
    // the opposite side (the key, plus for the backward front the weight of the edge it leaves). A step
    // adds to it a term that depends only on the edge reached, so a later entry into the same node side
    // at no smaller cost can improve no label and is skipped: a node with k edges per side is scanned
    // once per improvement instead of once per entering edge.
    std::vector<std::array<double, 2>> spread;
    std::vector<int> spread_nodes;
    Queue heap;
    int start_edge = -1;
    int start_node = -1;
    bool shorten = false;
    double boundary_key = kRest;
    int boundary_edge = -1;
    double bound = kRest;
    // The cheapest loop this front closed alone by crossing the start edge again into its start state: the
    // cost and the state (edge, node arrived at) it crossed from.
    double closing_key = kRest;
    int closing_edge = -1;
    int closing_node = -1;
};

class LoopGraph::Search
{
public:
    Search(int _n_edges, int _n_nodes) : forward(true, _n_edges, _n_nodes), backward(false, _n_edges, _n_nodes) {}
    Front forward, backward;
};

void LoopGraph::SearchDeleter::operator()(Search* _s) const { delete _s; }

LoopGraph::SearchPtr LoopGraph::make_search() const
{
    return SearchPtr(new Search(int(edge_nodes.size()), int(incidence.size())));
}

const std::vector<int>& LoopGraph::touched(const Search& _s, bool _forward)
{
    return _forward ? _s.forward.touched : _s.backward.touched;
}

LoopGraph::LoopGraph(TMesh& _t) : t_mesh(_t)
{
    const int E = _t.n_halfedges() / 2;
    std::vector<std::map<int, int>> rows;
    edge_nodes.assign(E, {-1, -1});
    std::vector<char> visited(2 * E, 0);
    Progress::checkpoint();
    auto record = [&](int _e, int _node) {
        auto& slots = edge_nodes[_e];
        if (slots.first < 0)
            slots.first = _node;
        else if (slots.second < 0)
            slots.second = _node;
    };
    int q = 0;
    for (int h = 0; h < 2 * E; ++h) {
        if (_t.deleted(h >> 1) || _t.boundary(h) || visited[h])
            continue;
        std::array<std::vector<int>, 4> sides;
        int k = 0, g = h, steps = 0;
        do {
            sides[k % 4].push_back(g >> 1);
            visited[g] = 1;
            if (_t.corner(g))
                ++k;
            g = _t.next(g);
            if (g < 0 || _t.deleted(g >> 1) || ++steps > 2 * E)
                throw Error(1);
        } while (g != h);
        if (k != 4)
            throw Error(1);
        rows.resize(2 * q + 2);
        for (int d = 0; d < 2; ++d) {
            const int node = 2 * q + d;
            for (int s : {d, d + 2})
                for (int e : sides[s]) {
                    Progress::checkpoint();
                    rows[node][e] += s == d ? 1 : -1;
                    record(e, node);
                }
        }
        ++q;
    }
    if (2 * q > E)
        throw Error(1);
    incidence.resize(2 * q);
    links_.edge_entries = edge_nodes;
    links_.entry_links.resize(2 * q);
    for (int n = 0; n < 2 * q; ++n)
        for (const auto& [e, sign] : rows[n])
            if (sign != 0) {
                incidence[n].push_back({e, sign});
                links_.entry_links[n].push_back({e, 1});
            }
    scan_begin_.assign(4 * q + 1, 0);
    for (int n = 0; n < 2 * q; ++n)
        for (int side = 0; side < 2; ++side) {
            for (const auto& [e, sign] : incidence[n])
                if ((sign > 0) != (side == 1))
                    scan_.push_back({e, other_node(e, n), edge_nodes[e].first == n ? 1 : 0});
            scan_begin_[2 * n + side + 1] = int(scan_.size());
        }
    entry_signs_.assign(E, {0, 0});
    for (int e = 0; e < E; ++e)
        for (int k = 0; k < 2; ++k) {
            const int node = k == 0 ? edge_nodes[e].first : edge_nodes[e].second;
            if (node >= 0)
                entry_signs_[e][slot(e, node)] = sign_in_row(node, e);
        }
}

LoopGraph::~LoopGraph() = default;

double LoopGraph::weight(int _e, bool _shorten) const
{
    const double d = t_mesh.length(_e) - t_mesh.integer_length(_e);
    return length_penalty(_shorten ? -d : d, 1000.0);
}

double LoopGraph::step_weight(int _e, int _a) const
{
    return length_penalty(t_mesh.length(_e) - (_a + t_mesh.integer_length(_e)), 1000.0);
}

bool LoopGraph::may_shorten(int _e) const
{
    const int l = t_mesh.integer_length(_e);
    return l >= 2 || (l == 1 && !t_mesh.adjustable(_e));
}

int LoopGraph::sign_in_row(int _node, int _e) const
{
    const auto& row = incidence[_node];
    const auto it = std::lower_bound(row.begin(), row.end(), std::pair<int, int>(_e, INT_MIN));
    return it != row.end() && it->first == _e ? it->second : 0;
}

namespace {

// Counts `_n` checkpoints' ticks on the current progress node in one store.
void add_ticks(std::uint64_t _n)
{
    if (_n == 0)
        return;
    Progress::Node* node = Progress::detail::the_context.current.load(std::memory_order_relaxed);
    node->ticks.store(node->ticks.load(std::memory_order_relaxed) + _n, std::memory_order_relaxed);
}

// The abort test of a checkpoint without its tick.
void check_abort_request()
{
    Progress::Context& c = Progress::detail::the_context;
    if (c.state.load(std::memory_order_relaxed) == Progress::ABORT_REQUESTED)
        c.abort();
}

} // namespace

void LoopGraph::step(Front& _f) const
{
    const Front::Entry x = _f.heap.top();
    _f.heap.pop();
    const int v = x.node, e = x.edge;
    if (v == -1) {
        if (_f.shorten && !may_shorten(e))
            return;
        _f.boundary_key = _f.bound = x.key;
        _f.boundary_edge = e;
        _f.heap.clear();
        return;
    }
    if (_f.labels[e].cost[x.slot] < x.key)
        return;
    const int side = entry_signs_[e][x.slot] > 0 ? 1 : 0;
    // The backward front charges the edge it leaves: an edge it may not shorten leads nowhere.
    if (_f.shorten && !_f.forward && !may_shorten(e))
        return;
    const double cost = _f.forward ? x.key : x.key + weight(e, _f.shorten);
    double& spread = _f.spread[v][side];
    if (cost >= spread)
        return;
    if (spread == kRest)
        _f.spread_nodes.push_back(v);
    spread = cost;
    // One checkpoint per edge scanned (the shortening front's blocked edges aside): the abort test once per
    // step, the ticks counted in the front and added to the progress node when the search ends. The searches
    // of several threads tick the same node; a store per scanned edge made them fight over its cache line.
    std::uint64_t passed = 0;
    const Link* const end = scan_.data() + scan_begin_[2 * v + side + 1];
    for (const Link* l = scan_.data() + scan_begin_[2 * v + side]; l != end; ++l) {
        const int n = l->edge;
        if (_f.forward && _f.shorten && !may_shorten(n)) {
            _f.touched.push_back(n); // read: a change of its length may open this way
            continue;
        }
        ++passed;
        const int u = l->other;
        // The backward front charges an edge when it leaves it; an edge that leads out to the boundary is
        // left for the outside at once, so its own weight belongs to this end of the loop too and orders the
        // boundary entries by the whole cost of the open end.
        const double B = _f.forward ? cost + weight(n, _f.shorten) : cost + (u < 0 ? weight(n, _f.shorten) : 0.0);
        const int arrive = l->arrive;
        // Crossing the start edge into the front's own start state closes a loop that this front walked
        // alone; the start state itself keeps its label and its missing predecessor, so every chain ends there.
        const bool closes = n == _f.start_edge && (_f.forward ? edge_nodes[n].second == v : edge_nodes[n].first == v);
        if (closes) {
            if (B < _f.closing_key) {
                _f.closing_key = B;
                _f.closing_edge = e;
                _f.closing_node = v;
            }
            continue;
        }
        Front::Label& label = _f.labels[n];
        if (B < label.cost[arrive]) {
            label.cost[arrive] = B;
            label.predecessor[arrive] = e;
            _f.touched.push_back(n);
            _f.heap.push({B, u, n, arrive});
        }
    }
    _f.ticks += passed;
    check_abort_request();
}

void LoopGraph::chain(const Front& _f, int _e, int _node, std::vector<int>& _out) const
{
    // Back along the predecessors to the start state (the only one without predecessor); a walk may cross
    // the start edge on its way, which is listed like any other crossing.
    int cur = _e, node = _node;
    const size_t first = _out.size();
    for (int steps = 0;; ++steps) {
        Progress::checkpoint();
        const int p = _f.labels[cur].predecessor[slot(cur, node)];
        if (p < 0)
            break;
        if (steps > 2 * int(edge_nodes.size()))
            throw Error(1);
        node = other_node(cur, node);
        cur = p;
        _out.push_back(cur);
    }
    if (cur != _f.start_edge || node != _f.start_node)
        throw Error(1);
    if (_out.size() > first)
        _out.pop_back(); // the start edge, listed by the caller
}

void LoopGraph::find_cycle(int _t, bool _shorten, std::vector<int>& _result)
{
    if (!search_)
        search_ = make_search();
    find_cycle(*search_, _t, _shorten, _result);
}

void LoopGraph::find_cycle(Search& _s, int _t, bool _shorten, std::vector<int>& _result) const
{
    // The search's checkpoints are counted on the progress node when it ends, however it ends.
    struct CountTicks
    {
        Search& s;
        ~CountTicks()
        {
            add_ticks(s.forward.ticks + s.backward.ticks);
            s.forward.ticks = s.backward.ticks = 0;
        }
    } count_ticks {_s};
    _result.clear();
    Front& F = _s.forward;
    Front& B = _s.backward;
    if (edge_nodes[_t].first == edge_nodes[_t].second) {
        // No search: the edge alone is the loop, and its own lengths are all it reads.
        F.start(_t, edge_nodes[_t].first, 0, _shorten);
        B.start(_t, edge_nodes[_t].second, 1, _shorten);
        _result.push_back(_t);
        return;
    }
    F.start(_t, edge_nodes[_t].first, 0, _shorten);
    B.start(_t, edge_nodes[_t].second, 1, _shorten);

    double best = kRest;
    int meet_edge = -1, meet_forward = -1, meet_backward = -1;
    // A meeting: a front is about to pop `_x` = (k, v, n) and the other front `_o` has arrived at n's other
    // node through n (so the two halves cover n once).
    auto meet = [&](const Front::Entry& _x, const Front& _o) {
        if (_x.node == -1)
            return false;
        const double l = _o.labels[_x.edge].cost[1 - _x.slot];
        if (!(l > 0.0 && l < double(FLT_MAX) && _x.key + l < best))
            return false;
        best = _x.key + l;
        meet_edge = _x.edge;
        return true;
    };
    // A front that ran out without reaching the boundary has final labels but no lower bound left: it counts
    // 0, so the other front goes on meeting its labels until its own keys pass the best loop.
    auto lower = [](const Front& _f, double _top_key) {
        return _f.heap.empty() && _f.boundary_edge < 0 ? 0.0 : std::min(_f.bound, _top_key);
    };
    while (!F.heap.empty() || !B.heap.empty()) {
        // Each front's smallest key, read once per round.
        const double top_f = F.top_key(), top_b = B.top_key();
        const double a = lower(F, top_f), b = lower(B, top_b);
        if (best <= a + b)
            break;
        if (top_b < top_f) {
            const Front::Entry x = B.heap.top();
            if (meet(x, F)) {
                meet_forward = other_node(x.edge, x.node);
                meet_backward = x.node;
            }
            step(B);
            if (B.closing_key < best) {
                best = B.closing_key;
                meet_edge = -2; // closed by the backward front
            }
        } else {
            const Front::Entry x = F.heap.top();
            if (meet(x, B)) {
                meet_forward = x.node;
                meet_backward = other_node(x.edge, x.node);
            }
            step(F);
            if (F.closing_key < best) {
                best = F.closing_key;
                meet_edge = -3; // closed by the forward front
            }
        }
    }

    if (F.boundary_edge >= 0 && B.boundary_edge >= 0 && best > F.boundary_key + B.boundary_key) {
        _result.push_back(F.boundary_edge);
        chain(F, F.boundary_edge, -1, _result);
        _result.push_back(_t);
        // A start edge on the boundary: the backward front starts outside and adds nothing.
        if (!(B.start_node == -1 && B.boundary_edge == _t)) {
            std::vector<int> back {B.boundary_edge};
            chain(B, B.boundary_edge, -1, back);
            _result.insert(_result.end(), back.rbegin(), back.rend());
        }
    } else if (meet_edge >= 0) {
        std::vector<int> back;
        chain(B, meet_edge, meet_backward, back);
        _result.assign(back.rbegin(), back.rend());
        _result.push_back(meet_edge);
        chain(F, meet_edge, meet_forward, _result);
        _result.push_back(_t);
    } else if (meet_edge < -1) {
        const Front& f = meet_edge == -3 ? F : B;
        _result.push_back(f.closing_edge);
        chain(f, f.closing_edge, f.closing_node, _result);
        _result.push_back(_t);
    }
}

void LoopGraph::lengthen_cheapest(const std::vector<int>& _edges)
{
    Progress::checkpoint();
    int best = -1;
    double best_cost = 0.0;
    for (int e : _edges) {
        const double c = step_weight(e, 1) - step_weight(e, 0);
        if (best < 0 || c < best_cost || (c == best_cost && e < best)) {
            best = e;
            best_cost = c;
        }
    }
    Progress::checkpoint();
    std::vector<int> loop;
    find_cycle(best, false, loop);
    if (loop.empty())
        throw Error(1);
    for (int e : loop)
        t_mesh.set_integer_length(e, t_mesh.integer_length(e) + 1);
}

} // namespace IGM
