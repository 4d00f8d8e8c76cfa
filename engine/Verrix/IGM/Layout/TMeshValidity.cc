// Structural checks of the T-mesh and the separation tests that the quantization asks while it changes
// integer lengths.
#include "Verrix/IGM/Layout/TMesh.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/QuantizationGraph.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_map>

namespace IGM {

namespace {

// The breadth-first search over (halfedge, lateral offset, motion kind) states shared by the zero-distance
// search and the iso-line sweep: pushing a halfedge overwrites its latest state; a popped halfedge whose
// (halfedge, current offset) pair was met before is skipped.
class OffsetSearch
{
public:
    // One search state: h is the halfedge, o its lateral offset from the line being followed, and
    // k the motion, where 0 runs along the line and 1 and 3 run sideways.
    struct State
    {
        int h, o, k;
    };
    // The queue holds bare halfedges, so a second push before the first pop replaces the state for
    // both entries. After push(7, 2, 1) and push(7, 0, 0), the first pop yields (7, 0, 0), the
    // second is skipped as visited, and offset 2 is never reported.
    void push(int _h, int _o, int _k)
    {
        latest_[_h] = {_o, _k};
        queue_.push_back(_h);
    }
    // The next state not yet visited; false when the queue is exhausted.
    bool pop(State& _s)
    {
        while (!queue_.empty()) {
            const int h = queue_.front();
            queue_.pop_front();
            const auto [o, k] = latest_[h];
            if (!visited_.insert({h, o}).second)
                continue;
            _s = {h, o, k};
            return true;
        }
        return false;
    }

private:
    std::deque<int> queue_;
    std::unordered_map<int, std::pair<int, int>> latest_;
    // The motion kind is not part of the key, so a halfedge is expanded once per offset whichever
    // way it was entered. This is what stops the search from circling through zero-length edges.
    std::set<std::pair<int, int>> visited_;
};

} // namespace

// Dispatches on check_mode_. Modes 1 and 3 examine what hangs on the given edges, mode 2 and the
// default scan the whole mesh and ignore both arguments, and mode 4 accepts any lengths.
bool TMesh::is_valid(const std::vector<int>& _edges, const QuantizationGraph& _graph)
{
    Progress::checkpoint();
    switch (check_mode_) {
    case 1: return !iso_line_conflict(_edges, _graph);
    case 2: return !directed_line_conflict() && !boundary_zero_distance();
    case 3: return edge_chains_nonzero(_edges);
    case 4: return true;
    default: return nodes_separated();
    }
}

bool TMesh::nodes_separated()
{
    // Puts the option back on each way out, including the early return and the Error that
    // boundary_zero_distance can throw.
    struct Restore
    {
        bool saved = Options::report_zero_distance;
        ~Restore() { Options::report_zero_distance = saved; }
    } restore;
    Options::report_zero_distance = true;
    for (int n = 0; n < n_nodes(); ++n)
        if (zero_reach(n))
            return false;
    return !boundary_zero_distance();
}

// Rotates over the outgoing halfedges of a singular or mapped node and starts a search on each
// non-auxiliary one of length zero. It stops at the first hit, so one call adds at most one pair
// to _pairs.
bool TMesh::zero_reach(int _n, std::vector<std::pair<int, int>>* _pairs)
{
    if (node_deleted_[_n] || (!singular_[_n] && !mapped_[_n]))
        return false;
    const int start = out_halfedge_[_n];
    if (start < 0)
        return false;
    int g = start;
    do {
        if (!auxiliary_[g >> 1] && L(g) == 0 && zero_reach_from(g, _pairs))
            return true;
        // The opposite halfedge enters _n and its next leaves it again, which steps to the
        // neighbouring outgoing halfedge. A negative link ends an open fan.
        g = next_[g ^ 1];
    } while (g >= 0 && g != start);
    return false;
}

// Searches for a singular node or a wall at distance zero from the start of _s. Sideways steps
// change the offset by their integer length, and a step along the line needs length zero. A node
// counts as reached at offset 0, and a wall also when a sideways step on it spans offset 0.
bool TMesh::zero_reach_from(int _s, std::vector<std::pair<int, int>>* _pairs)
{
    Progress::checkpoint();
    // A line that starts on a wall may go straight on along it, so a wall straight ahead counts as
    // a hit only when the start was not on one.
    const bool track = !is_wall(_s);
    const int source = to_node_[_s ^ 1];
    OffsetSearch search;
    search.push(_s, 0, 0);
    auto success = [&](int _reached) {
        if (_pairs)
            _pairs->push_back({source, _reached});
        return true;
    };
    OffsetSearch::State st;
    while (search.pop(st)) {
        const int h = st.h, o = st.o, k = st.k;
        const int a = to_node_[h];
        auto zero_step = [&](int _r) {
            if (L(_r) == 0)
                search.push(_r, o, 0);
        };
        // The line lies to the side that motion 1 moves towards, so the walk takes the
        // neighbouring halfedge on that side of the node and tries to bring the offset back to
        // zero.
        if (o < 0) {
            const int p = prev_[h ^ 1];
            const int r = p ^ 1;
            const bool c = corner_[p] != 0;
            if (k == 1 || (k == 0 && c)) {
                // With o = -2 and a wall of length 3 the step would end at 1, so the wall crosses
                // offset 0 and is hit. With length 1 the walk goes on at offset -1.
                if (L(r) >= -o && is_wall(r))
                    return success(a);
                search.push(r, o + L(r), 1);
            } else if (k == 3 && !c) {
                // Without a corner the sideways motion 3 goes straight on, which takes the state
                // further from the line.
                search.push(r, o - L(r), 3);
            } else {
                // Here the halfedge runs along the line, so it may be crossed only at length zero
                // and keeps the offset. A positive length would separate the two ends.
                zero_step(r);
            }
        } else if (o > 0) {
            // Mirror image of the negative case: the other neighbour is used, motion 3 reduces the
            // offset and motion 1 increases it.
            const int r = next_[h];
            const bool c = corner_[h] != 0;
            if (k == 3 || (k == 0 && c)) {
                if (L(r) >= o && is_wall(r))
                    return success(a);
                search.push(r, o - L(r), 3);
            } else if (k == 1 && !c) {
                search.push(r, o + L(r), 1);
            } else {
                zero_step(r);
            }
        } else if (singular_[a]) {
            return success(a);
        } else {
            // On the line itself, x2 is the straight continuation, x1 the sideways one with motion
            // 3 and x3 the one with motion 1. A value of -1 means that no edge leaves the node in
            // that direction.
            int x1 = -1, x2 = -1, x3 = -1;
            if (k == 0) {
                if (corner_[h]) {
                    x1 = next_[h];
                    const int g = x1 ^ 1;
                    if (corner_[g]) {
                        x2 = next_[g];
                        x3 = corner_[x2 ^ 1] ? next_[x2 ^ 1] : -1;
                    } else {
                        // No corner here means that the sector spans a half turn, so the node has
                        // no edge straight ahead and the next halfedge is already the opposite
                        // sideways one.
                        x3 = next_[g];
                    }
                } else {
                    x2 = next_[h];
                    x3 = next_[x2 ^ 1];
                }
            } else if (k == 1) {
                if (corner_[h]) {
                    x2 = next_[h];
                    x3 = corner_[x2 ^ 1] ? next_[x2 ^ 1] : -1;
                } else {
                    x3 = next_[h];
                }
            } else if (k == 3) {
                const int p = prev_[h ^ 1];
                if (corner_[p]) {
                    x2 = p ^ 1;
                    x1 = corner_[prev_[x2]] ? prev_[x2] ^ 1 : -1;
                } else {
                    x1 = p ^ 1;
                }
            }
            if ((track && x2 >= 0 && is_wall(x2)) || (x3 >= 0 && is_wall(x3)) || (x1 >= 0 && is_wall(x1)))
                return success(a);
            // If the line can go straight on at zero length, sideways steps are followed only when
            // they too are zero. Otherwise the search leaves the line and follows it at an offset:
            // with L(x2) = 2 and L(x3) = 3 it continues on x3 at offset 3.
            bool straight_free = false;
            if (x2 >= 0 && L(x2) <= 0) {
                search.push(x2, 0, 0);
                straight_free = true;
            }
            if (x3 >= 0 && (!straight_free || L(x3) == 0))
                search.push(x3, L(x3), 1);
            if (x1 >= 0 && (!straight_free || L(x1) == 0))
                search.push(x1, -L(x1), 3);
        }
    }
    return false;
}

// Without _pairs the scan stops at the first hit. With _pairs it visits each node to collect the
// hits, and the result tells whether the vector is non-empty; it is not cleared here, so entries
// from the caller count too.
bool TMesh::any_zero_reach(std::vector<std::pair<int, int>>* _pairs)
{
    for (int n = 0; n < n_nodes(); ++n) {
        if (!_pairs) {
            if (zero_reach(n))
                return true;
        } else {
            zero_reach(n, _pairs);
        }
    }
    return _pairs && !_pairs->empty();
}

// Collects the singular nodes met from _h, each with its lateral offset, while moving along the
// line only over zero-length edges. _lo and _hi limit how far the sweep spreads sideways.
// _touches_wall is set when a feature or boundary node is met at whatever offset.
std::set<std::pair<int, int>> TMesh::iso_line_sweep(int _h, int _lo, int _hi, bool& _touches_wall) const
{
    Progress::checkpoint();
    std::set<std::pair<int, int>> found;
    _touches_wall = false;
    OffsetSearch search;
    search.push(_h, 0, 0);
    OffsetSearch::State st;
    while (search.pop(st)) {
        const int x = st.h, o = st.o, k = st.k;
        const int d = to_node_[x];
        if (node_feature_[d] || is_boundary_node(d))
            _touches_wall = true;
        if (singular_[d])
            found.insert({d, o});
        int f = -1, l = -1, m = -1;
        if (k == 0) {
            // A singular node has no well-defined straight continuation, so motion ends there in
            // its current direction and only the turns at its corners remain.
            f = singular_[d] ? -1 : halfedge_across_corner(x);
            l = corner_next(x);
            m = find_previous_corner_halfedge(x);
        } else if (k == 1) {
            f = corner_next(x);
            m = singular_[d] ? -1 : halfedge_across_corner(x);
        } else if (k == 3) {
            f = find_previous_corner_halfedge(x);
            l = singular_[d] ? -1 : halfedge_across_corner(x);
        } else {
            continue;
        }
        // Moving along the line keeps the offset and is allowed only at zero length, as in
        // zero_reach_from.
        if (f >= 0 && L(f) == 0)
            search.push(f, o, 0);
        if (k == 0) {
            if (l >= 0 && o >= _lo)
                search.push(l, o - L(l), 3);
            if (m >= 0 && o <= _hi)
                search.push(m, o + L(m), 1);
        } else if (k == 3) {
            // Beyond the limit a sideways step of positive length is dropped only if a turn along
            // the line exists. With _lo = -2 and o = -3 the sweep still passes zero-length edges,
            // and still goes on where nothing leaves along the line.
            if (l >= 0 && !(L(l) != 0 && o < _lo && f >= 0))
                search.push(l, o - L(l), 3);
        } else {
            if (m >= 0 && !(L(m) != 0 && o > _hi && f >= 0))
                search.push(m, o + L(m), 1);
        }
    }
    return found;
}

// Tests only the surroundings of the given edges. It picks zero-length candidate edges, sweeps
// from both directions of each, and runs zero_reach on the singular nodes that the sweeps place on
// a common line or opposite a wall.
bool TMesh::iso_line_conflict(const std::vector<int>& _edges, const QuantizationGraph& _graph)
{
    Progress::checkpoint();
    auto entries = [&](int _e) {
        // An edge index past the end of the table gets (-1, -1), which the callers treat as having
        // no entries.
        return _e < int(_graph.edge_entries.size()) ? _graph.edge_entries[_e] : std::pair<int, int>(-1, -1);
    };
    auto links = [&](int _entry) -> const std::vector<QuantizationGraph::Link>* {
        if (_entry < 0 || _entry >= int(_graph.entry_links.size()))
            return nullptr;
        return &_graph.entry_links[_entry];
    };
    // Sums the integer lengths of the kind 1 links of the partner entry; entries are paired by
    // their lowest bit. The sum becomes the sideways limit of the sweeps.
    auto loop_length = [&](int _i) {
        const int partner = _i ^ 1;
        if (_i < 0 || partner <= 0)
            return 0;
        int sum = 0;
        if (const auto* ls = links(partner))
            for (const auto& l : *ls)
                if (l.kind == 1)
                    sum += integer_length_[l.edge];
        return sum;
    };
    bool flag = true;
    for (int e : _edges) {
        std::vector<int> candidates;
        // flag flips with each edge, so only the edges at positions 0, 2, 4 and so on bring in the
        // links of their entries. An edge at an odd position contributes at most itself.
        if (flag) {
            const auto [first, second] = entries(e);
            for (int entry : {first, second}) {
                if (entry < 0)
                    continue;
                const auto* ls = links(entry ^ 1);
                if (!ls)
                    continue;
                std::vector<int> edges;
                bool nonzero = false;
                for (const auto& l : *ls)
                    if (l.kind == 1) {
                        edges.push_back(l.edge);
                        nonzero |= integer_length_[l.edge] != 0;
                    }
                // The linked edges become candidates only if their lengths are all zero; a single
                // nonzero one drops the whole group.
                if (!nonzero)
                    candidates.insert(candidates.end(), edges.begin(), edges.end());
            }
        }
        if (integer_length_[e] == 0)
            candidates.push_back(e);
        flag = !flag;
        for (int d : candidates) {
            const auto [i1, i2] = entries(d);
            // The larger of the two loop lengths serves as a symmetric window for both sweeps.
            const int m = std::max(loop_length(i1), loop_length(i2));
            bool w1 = false, w2 = false;
            const auto s1 = iso_line_sweep(2 * d, -m, m, w1);
            const auto s2 = iso_line_sweep(2 * d + 1, -m, m, w2);
            std::set<int> test;
            // If one sweep touched a wall, the nodes found by the other may be at zero distance
            // from it, whatever their offsets.
            if (w1)
                for (const auto& p : s2)
                    test.insert(p.first);
            if (w2)
                for (const auto& p : s1)
                    test.insert(p.first);
            for (const auto& p1 : s1)
                for (const auto& p2 : s2)
                    if (p1.second == -p2.second) {
                        test.insert(p1.first);
                        test.insert(p2.first);
                    }
            for (int n : test)
                if (zero_reach(n))
                    return true;
        }
    }
    return false;
}

// Rotates around _n to its first outgoing boundary halfedge and returns -1 when the fan closes or
// ends without one. More than _max_steps rotations throw, which keeps inconsistent links from
// looping forever.
int TMesh::boundary_halfedge_within(int _n, int _max_steps) const
{
    const int start = out_halfedge_[_n];
    int g = start, steps = 0;
    while (g >= 0) {
        if (boundary_[g])
            return g;
        if (++steps > _max_steps)
            throw Error(1);
        g = next_[g ^ 1];
        if (g == start)
            break;
    }
    return -1;
}

// Looks for a boundary loop through a mapped node that has shrunk to a point. The loop is cut into
// runs between nodes that are not free, and the loop is degenerate when each run has zero
// displacement.
bool TMesh::boundary_zero_distance() const
{
    for (int n = 0; n < n_nodes(); ++n) {
        if (!mapped_[n] || singular_[n] || free_[n] || node_deleted_[n])
            continue;
        const int b = boundary_halfedge_within(n, 100);
        if (b < 0)
            throw Error(1);
        // The halfedges of the loop that start at a node other than a free one, from b on.
        std::vector<int> runs;
        int c = b;
        do {
            // The loop starts at _n's own halfedge b, and that node is not free, so runs has at
            // least one entry and all_degenerate cannot hold just because nothing was tested.
            if (!free_[to_node_[c ^ 1]])
                runs.push_back(c);
            c = next_[c];
        } while (c >= 0 && c != b);
        bool all_degenerate = true;
        for (int a : runs) {
            const int s = to_node_[a ^ 1];
            if (!mapped_[s] || free_[s] || !boundary_[a])
                throw Error(1);
            int x = L(a), y = 0, turn = 0, cur = a;
            // Free nodes are passed with a quarter turn each, so the run is summed in the frame of
            // its first halfedge. Lengths 2, 0, 2 give x = 2, y = 0, x = 0: both ends coincide
            // although two edges have length.
            while (free_[to_node_[cur]]) {
                cur = next_[cur];
                turn = (turn + 1) % 4;
                const int l = L(cur);
                switch (turn) {
                case 1: y += l; break;
                case 2: x -= l; break;
                case 3: y -= l; break;
                default: x += l; break;
                }
                // The first turn leads to positive y, so a run that ends up below its first
                // halfedge breaks the expected shape and is an error.
                if (y < 0)
                    throw Error(1);
                if (cur == a)
                    break;
            }
            if (!(x == 0 && y == 0)) {
                all_degenerate = false;
                break;
            }
        }
        if (all_degenerate)
            return true;
    }
    return false;
}

// Tells whether _n2 can be reached from _n1 along the boundary over zero-length edges in exactly
// one direction. The line searches use it to ignore contacts that already follow from the
// boundary. A feature edge next to _n1 closes that direction.
bool TMesh::boundary_zero_link(int _n1, int _n2) const
{
    if (!is_boundary_node(_n1) || !is_boundary_node(_n2))
        return false;
    const int a = boundary_halfedge_within(_n1, 1000);
    if (a < 0)
        throw Error(1);
    bool forward = false;
    if (!feature_[a >> 1]) {
        int c = a, steps = 0;
        // The walk stops at a singular node, but _n2 may itself be singular, because the result is
        // read from the node where the walk ended.
        while (to_node_[c] != _n1 && L(c) == 0 && !singular_[to_node_[c]] && to_node_[c] != _n2) {
            if (++steps > 100000)
                throw Error(1);
            c = next_[c];
        }
        forward = to_node_[c] == _n2 && L(c) == 0;
    }
    int k = prev_[a];
    if (feature_[k >> 1])
        return forward;
    int steps = 0;
    for (;;) {
        const int s = to_node_[k ^ 1];
        if (s == _n2 || s == _n1 || L(k) != 0)
            break;
        k = prev_[k];
        if (singular_[to_node_[k ^ 1]])
            break;
        if (++steps > 100000)
            throw Error(1);
    }
    const bool backward = to_node_[k ^ 1] == _n2 && L(k) == 0;
    if (!backward)
        return forward;
    // Reached both ways, the two nodes lie on a loop that is zero all round, and that does not
    // count as a link.
    return forward != backward;
}

// Starts a line_search from each singular or mapped node in each direction a line can leave it,
// both along its edges and through sectors without an edge.
bool TMesh::directed_line_conflict() const
{
    for (int n = 0; n < n_nodes(); ++n) {
        if (node_deleted_[n] || (!singular_[n] && !mapped_[n]))
            continue;
        const int start = out_halfedge_[n];
        if (start < 0)
            continue;
        int g = start, count = 0;
        do {
            if (++count > 100)
                throw Error(1);
            if (!auxiliary_[g >> 1] && line_search(g, 0))
                return true;
            // A missing corner before g means a half-turn sector, so the perpendicular line
            // leaving through it has no edge to follow. It is searched from both sides instead,
            // along g with direction 1 and along the previous halfedge reversed with direction 3.
            if (!boundary_[g] && !corner_[prev_[g]] && (line_search(g, 1) || line_search(prev_[g] ^ 1, 3)))
                return true;
            g = next_[g ^ 1];
        } while (g >= 0 && g != start);
    }
    return false;
}

namespace {

// State after walking h. x and y are the integer displacement in the start frame, rx and ry the
// same from real lengths, and dir counts quarter turns: 0 ahead, 1 towards +x, 2 back, 3 towards
// -x. The pred fields form the key of the preceding state, valid only if has_pred is set.
struct LineState
{
    int h;
    int x, y;
    double rx, ry;
    int dir;
    int pred_h;
    int pred_x, pred_y;
    bool has_pred;
};

// Unit vectors of the start frame: (lateral x, along y).
constexpr int UX[4] = {0, 1, 0, -1};
constexpr int UY[4] = {1, 0, -1, 0};

} // namespace

// Follows the line that leaves the start of _g, where _k is the direction of _g relative to it. A
// best-first search over states looks for a node at x = 0 or a boundary edge crossing x = 0 before
// the line has advanced by a positive integer length.
bool TMesh::line_search(int _g, int _k) const
{
    // An edge along the line with length 1 or more already separates its ends.
    if (_k == 0 && L(_g) >= 1)
        return false;
    const int start_node = to_node_[_g ^ 1];
    using Key = std::tuple<int, int, int>; // (x, y, halfedge)
    std::map<Key, LineState> states;
    // Heap order: smallest y, then smallest |x|, then smallest halfedge.
    using HeapKey = std::tuple<int, int, int, int, int>; // (y, |x|, h, x, y)
    std::priority_queue<HeapKey, std::vector<HeapKey>, std::greater<HeapKey>> heap;
    auto add = [&](const LineState& _s) {
        const Key key {_s.x, _s.y, _s.h};
        // The first state for a key is kept and later ones are dropped, so predecessors stay fixed
        // and zero-length cycles end.
        if (!states.emplace(key, _s).second)
            return;
        heap.push({_s.y, std::abs(_s.x), _s.h, _s.x, _s.y});
    };
    const double real = length_[_g >> 1];
    add({_g, L(_g) * UX[_k], L(_g) * UY[_k], real * UX[_k], real * UY[_k], _k, -1, 0, 0, false});

    // Follows the predecessors back to the start; a broken chain is an error.
    auto rebuild = [&](const LineState& _s) {
        const LineState* cur = &_s;
        size_t guard = 0;
        while (!(cur->h == _g && !cur->has_pred)) {
            if (!cur->has_pred || ++guard > states.size()) {
                std::cout << "error in path" << std::endl;
                throw Error(1);
            }
            const auto it = states.find(Key {cur->pred_x, cur->pred_y, cur->pred_h});
            if (it == states.end()) {
                std::cout << "error in path" << std::endl;
                throw Error(1);
            }
            cur = &it->second;
        }
        return true;
    };
    // A sector with a corner spans one quarter turn, one without spans two.
    auto turns = [&](int _x) { return corner_[_x] ? 1 : 2; };
    // The halfedge reached by turning q quarter turns from the incoming halfedge, or -1.
    auto turn = [&](int _h, int _q) {
        int sum = 0, x = _h;
        if (_q > 0) {
            for (int guard = 0; guard < 1000; ++guard) {
                sum += turns(x);
                x = next_[x] ^ 1;
                if (sum >= _q)
                    break;
            }
            // The turn must be met exactly. Across a sector without a corner, q = 1 overshoots to
            // 2 and gives -1, while q = 2 finds the edge. The result points into the node, so
            // callers flip it to leave.
            return sum == _q ? x : -1;
        }
        x = prev_[_h ^ 1];
        sum = turns(x);
        for (int guard = 0; sum < -_q && guard < 1000; ++guard) {
            x = prev_[x ^ 1];
            sum += turns(x);
        }
        return sum == -_q ? x : -1;
    };

    int taken = 0;
    while (!heap.empty()) {
        const auto [ky, kax, kh, kx, kyy] = heap.top();
        heap.pop();
        (void)ky;
        (void)kax;
        const LineState s = states.at(Key {kx, kyy, kh});
        Progress::checkpoint();
        // Steps backwards and forward steps of positive length are never queued, so y stays at or
        // below zero; a larger value or a million states signals a broken search.
        if (++taken >= 1000000 || s.y > 0)
            throw Error(1);
        const int h = s.h, n = to_node_[h];
        // At x = 0 the line meets this node. Two singular nodes always conflict, while other pairs
        // are excused when the boundary already links them at zero length.
        if ((singular_[n] || mapped_[n]) && s.x == 0) {
            if (singular_[n] && singular_[start_node])
                return rebuild(s);
            if (!boundary_zero_link(start_node, n))
                return true;
        }
        // A start along a side edge has no real advance yet, so a boundary edge is not counted as
        // hit until ry is nonzero. A start straight ahead needs no such test.
        if ((boundary_[h] || boundary_[h ^ 1]) && (s.dir == 1 || s.dir == 3) && (s.ry != 0.0 || _k == 0)) {
            // x2 is the offset at the start of h. For integers a product below 1 means that the
            // segment contains 0: x = 2 after a step of 3 gives x2 = -1 and a hit, x = 4 gives x2
            // = 1 and none. Doubles keep the product from overflowing.
            const int x2 = s.dir == 3 ? s.x + L(h) : s.x - L(h);
            if (double(s.x) * double(x2) < 1.0 && !boundary_zero_link(start_node, n))
                return rebuild(s);
        }

        // Builds the successor state. A restart drops the advance made so far but keeps x, so the
        // line stays in the same lateral place when it passes a mapped or free node.
        auto make = [&](int _succ, int _dir, bool _restart) {
            const int e = _succ >> 1;
            LineState t;
            t.h = _succ;
            // The remainder keeps the sign of its operand, so the direction is shifted back into 0
            // to 3; -1 becomes 3.
            t.dir = ((_dir % 4) + 4) % 4;
            const int lx = integer_length_[e] * UX[t.dir], ly = integer_length_[e] * UY[t.dir];
            const double rx = length_[e] * UX[t.dir], ry = length_[e] * UY[t.dir];
            t.x = s.x + lx;
            t.y = _restart ? ly : s.y + ly;
            t.rx = _restart ? rx : s.rx + rx;
            t.ry = _restart ? ry : s.ry + ry;
            t.pred_h = h;
            t.pred_x = s.x;
            t.pred_y = s.y;
            t.has_pred = true;
            return t;
        };
        // Keeps only the steps that stay closest to the line. has covers the whole list, including
        // candidates that are dropped below, so a forward edge of positive length still blocks
        // sideways steps of positive length at x = 0.
        auto prune_and_add = [&](std::vector<LineState>& _list) {
            bool has[4] = {false, false, false, false};
            for (const LineState& t : _list)
                has[t.dir] = true;
            for (const LineState& t : _list) {
                const bool nonzero = integer_length_[t.h >> 1] != 0;
                if (t.dir == 2)
                    continue;
                if ((s.dir == 1 && t.dir == 3) || (s.dir == 3 && t.dir == 1))
                    continue;
                if (s.x == 0 && has[0] && (t.dir == 1 || t.dir == 3) && nonzero)
                    continue;
                // Left of the line, the way back has priority: with directions 0, 1 and 3
                // available at x = -2, only 1 survives. The next test mirrors this for the right
                // side.
                if (s.x < 0 && ((t.dir == 3 && (has[0] || has[1])) || (t.dir == 0 && has[1])))
                    continue;
                if (s.x > 0 && ((t.dir == 1 && (has[0] || has[3])) || (t.dir == 0 && has[3])))
                    continue;
                // A forward edge of positive length separates whatever lies beyond it, so the
                // search ends there.
                if (t.dir == 0 && nonzero)
                    continue;
                add(t);
            }
        };

        // A free node has a single continuation, next_[h]. A corner there turns the direction by a
        // quarter, one way on the boundary and the other way elsewhere.
        if (free_[n]) {
            const int succ = next_[h];
            if (succ < 0)
                continue;
            int dir;
            if (boundary_[h])
                dir = s.dir + 1 + (corner_[succ ^ 1] ? 0 : 1);
            else
                dir = s.dir + 3 + (corner_[h] ? 0 : 3);
            std::vector<LineState> list {make(succ, dir, true)};
            prune_and_add(list);
        } else if (mapped_[n]) {
            // Selects the senses of rotation to try. Off the line it is the one that leads back:
            // at x < 0 with direction 0, the negative sense gives direction 1 first, towards +x.
            bool positive = false, negative = false;
            if (auxiliary_[h >> 1]) {
                (boundary_[h] ? negative : positive) = true;
            } else if (s.x != 0) {
                if (s.dir != 2)
                    (s.x > 0 ? positive : negative) = true;
            } else {
                negative = s.dir == 0 || s.dir == 1;
                positive = s.dir == 0 || s.dir == 3;
            }
            for (int sign : {-1, 1}) {
                if ((sign < 0 && !negative) || (sign > 0 && !positive))
                    continue;
                std::vector<LineState> list;
                for (int q = 1; q <= 3; ++q) {
                    const int x = turn(h, sign * q);
                    if (x < 0)
                        continue;
                    const int succ = x ^ 1;
                    // Direction plus 2 points back along h, and q quarter turns are counted from
                    // there. Arriving with direction 0, sign -1 and q = 2 give 0, straight ahead.
                    const int dir = s.dir + 2 + sign * q;
                    if (((dir % 4) + 4) % 4 != 2)
                        list.push_back(make(succ, dir, true));
                    // The fan ends at a boundary edge, so larger turns in this sense would leave
                    // the surface.
                    if (boundary_[succ] || boundary_[succ ^ 1])
                        break;
                }
                prune_and_add(list);
            }
        } else {
            std::vector<LineState> list;
            // At an ordinary node the three turns cover the directions other than back, so one
            // sense is enough, and the advance carries over because no restart is asked for.
            const int sign = s.x < 1 ? -1 : 1;
            for (int q = 1; q <= 3; ++q) {
                const int x = turn(h, sign * q);
                if (x < 0)
                    continue;
                const int dir = s.dir + 2 + sign * q;
                if (((dir % 4) + 4) % 4 != 2)
                    list.push_back(make(x ^ 1, dir, false));
            }
            prune_and_add(list);
        }
    }
    return false;
}

// Checks that next_ and prev_ are inverse to each other on the live halfedges and never lead to a
// deleted edge. The walks in this file that have no step limit rely on this.
bool TMesh::check_links() const
{
    for (int h = 0; h < n_halfedges(); ++h) {
        if (deleted_[h >> 1])
            continue;
        const int n = next_[h], p = prev_[h];
        if (n < 0 || p < 0 || deleted_[n >> 1] || deleted_[p >> 1] || next_[p] != h || prev_[n] != h)
            return false;
    }
    return true;
}

// Checks that the mesh path of _h is connected, meets the paths of its neighbours, mirrors that of
// the opposite halfedge and respects boundary and feature edges. An empty path passes or fails by
// _allow_empty alone.
bool TMesh::check_path(int _h, const TriMesh& _mesh, bool _allow_empty) const
{
    const std::vector<int>& p = path_[_h];
    if (p.empty())
        return _allow_empty;
    const int nh = int(_mesh.n_halfedges());
    for (int g : p)
        if (g < 0 || g >= nh)
            return false;
    auto from = [&](int _g) { return _mesh.from_vertex_handle(HH(_g)); };
    auto to = [&](int _g) { return _mesh.to_vertex_handle(HH(_g)); };
    for (size_t i = 1; i < p.size(); ++i)
        if (to(p[i - 1]) != from(p[i]))
            return false;
    if (next_[_h] >= 0) {
        const std::vector<int>& q = path_[next_[_h]];
        if (q.empty() ? !_allow_empty : (q.front() < 0 || q.front() >= nh || from(q.front()) != to(p.back())))
            return false;
    }
    if (prev_[_h] >= 0) {
        const std::vector<int>& q = path_[prev_[_h]];
        if (q.empty() ? !_allow_empty : (q.back() < 0 || q.back() >= nh || to(q.back()) != from(p.front())))
            return false;
    }
    const std::vector<int>& o = path_[_h ^ 1];
    if (o.size() != p.size())
        return false;
    for (size_t j = 0; j < o.size(); ++j)
        if (o[j] != (p[p.size() - 1 - j] ^ 1))
            return false;
    if (boundary_[_h ^ 1])
        for (int g : p)
            if (_mesh.face_handle(HH(g ^ 1)).is_valid())
                return false;
    if (feature_[_h >> 1])
        for (int g : p)
            if (!is_feature(_mesh, _mesh.edge_handle(HH(g))))
                return false;
    return true;
}

// Boundary halfedges are left out of the first pass because check_path compares each path with its
// opposite anyway.
bool TMesh::check_paths(const TriMesh& _mesh, bool _allow_empty) const
{
    Progress::checkpoint();
    for (int h = 0; h < n_halfedges(); ++h)
        if (!deleted_[h >> 1] && !boundary_[h] && !check_path(h, _mesh, _allow_empty))
            return false;
    std::vector<int> count(_mesh.n_vertices(), 0);
    bool ok = true;
    for (int h = 0; h < n_halfedges(); ++h) {
        if (deleted_[h >> 1])
            continue;
        const std::vector<int>& p = path_[h];
        // The last halfedge is left out because it ends at a node, where several paths may meet.
        // Writing i + 1 keeps an empty path from wrapping the unsigned size.
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            const int g = p[i];
            if (g < 0 || g >= int(_mesh.n_halfedges()))
                continue;
            // A path and its opposite each pass an inner vertex once, so 2 is the normal count; a
            // third visit means that paths touch away from a node.
            if (++count[_mesh.to_vertex_handle(HH(g)).idx()] > 2) {
                Progress::checkpoint();
                ok = false;
            }
        }
    }
    return ok;
}

bool TMesh::all_edges_have_length() const
{
    Progress::checkpoint();
    bool ok = true;
    for (int e = 0; e < n_edges(); ++e)
        if (!deleted_[e] && integer_length_[e] == 0) {
            Progress::checkpoint();
            ok = false;
        }
    return ok;
}

// The rotations around a node start at out_halfedge_, so it must be a live halfedge that really
// leaves that node.
bool TMesh::check_out_halfedges() const
{
    for (int n = 0; n < n_nodes(); ++n) {
        if (node_deleted_[n])
            continue;
        const int h = out_halfedge_[n];
        if (h < 0 || h >= n_halfedges() || deleted_[h >> 1] || to_node_[h ^ 1] != n)
            return false;
    }
    return true;
}

// Walks each face loop once and counts corners, not edges, since a side of a quad may be split by
// further nodes.
bool TMesh::check_faces(bool _allow_non_quads) const
{
    std::vector<char> visited(n_halfedges(), 0);
    for (int h = 0; h < n_halfedges(); ++h) {
        if (deleted_[h >> 1] || boundary_[h] || visited[h])
            continue;
        int corners = 0, steps = 0, g = h;
        do {
            // The limit also catches a loop that runs into a cycle without ever returning to h.
            if (g < 0 || ++steps > 1000)
                return false;
            visited[g] = 1;
            corners += corner_[g] ? 1 : 0;
            g = next_[g];
        } while (g != h);
        if (!_allow_non_quads && corners != 4)
            return false;
    }
    return true;
}

// Compares sums over whole sides, so a side split into 1 and 2 matches an unsplit side of length
// 3.
bool TMesh::opposite_sides_equal(int _h) const
{
    Progress::checkpoint();
    return side_integer_length(_h) == side_integer_length(opposite_side(_h));
}

// A side begins after a corner, so only those halfedges are measured. The loop has no step limit
// and needs a closed face; a negative face index gives false.
bool TMesh::face_has_zero_side(int _f) const
{
    if (_f < 0)
        return false;
    const int start = face_halfedge_[_f];
    int h = start;
    do {
        if (corner_[prev_[h]] && side_integer_length(h) == 0)
            return true;
        h = next_[h];
    } while (h != start);
    return false;
}

bool TMesh::edge_chains_positive() const
{
    Progress::checkpoint();
    for (int l : chain_integer_length_)
        if (l < 1)
            return false;
    return true;
}

// Rejects only chains of length exactly zero, while edge_chains_positive demands at least 1 of
// each chain. Edges without a chain are skipped, and a chain index past the table throws.
bool TMesh::edge_chains_nonzero(const std::vector<int>& _edges) const
{
    for (int e : _edges) {
        const int c = edge_chain_[e];
        if (c < 0)
            continue;
        if (c >= int(chain_integer_length_.size()))
            throw Error(1);
        if (chain_integer_length_[c] == 0)
            return false;
    }
    return true;
}

// Finds a closed cycle of one or two edges with total integer length below 3 and puts its edge
// indices into _out, which stays empty if there is none.
bool TMesh::find_short_cycle(std::vector<int>& _out) const
{
    Progress::checkpoint();
    _out.clear();
    for (int n = 0; n < n_nodes(); ++n)
        if (!node_deleted_[n] && short_cycle_at(n, _out))
            return true;
    return false;
}

bool TMesh::short_cycle_at(int _n, std::vector<int>& _out) const
{
    Progress::checkpoint();
    const int start = out_halfedge_[_n];
    if (start < 0)
        return false;
    int g = start;
    do {
        if (L(g) < 3) {
            if (to_node_[g] == _n) {
                _out.push_back(g >> 1);
                return true;
            }
            // The other edges around _n are tried as a second connection to the same node: lengths
            // 1 and 1 form a short cycle, 1 and 2 do not.
            for (int k = next_[g ^ 1]; k >= 0 && k != g; k = next_[k ^ 1])
                if (to_node_[k] == to_node_[g] && L(g) + L(k) < 3) {
                    _out.push_back(g >> 1);
                    _out.push_back(k >> 1);
                    return true;
                }
        }
        g = next_[g ^ 1];
    } while (g >= 0 && g != start);
    return false;
}

// Lists the interior edges of length 1 that join two boundary nodes. Each entry holds a boundary
// edge at the start node, one at the end node, and the edge itself.
void TMesh::unit_edges_between_boundaries(std::vector<std::array<int, 3>>& _out) const
{
    Progress::checkpoint();
    _out.clear();
    for (int e = 0; e < n_edges(); ++e) {
        if (deleted_[e] || boundary_[2 * e] || boundary_[2 * e + 1] || integer_length_[e] != 1)
            continue;
        int bs = -1, be = -1;
        if (find_boundary_halfedge(to_node_[2 * e + 1], bs) && find_boundary_halfedge(to_node_[2 * e], be))
            _out.push_back({bs >> 1, be >> 1, e});
    }
    Progress::checkpoint();
}

} // namespace IGM
