// Quad layouts for the loop search and the quantization tests (patch grids with and without boundary, a
// cylinder of patches, a 3 x 3 layout with T-junctions, a cylinder with a tall patch), an independent
// reading of their patch sides, and the exhaustive search for the cheapest loop through an edge against
// which the graph search is checked.
#pragma once

#include "Layouts.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Layout/TMesh.hh"

#include <array>
#include <cfloat>
#include <functional>
#include <random>
#include <vector>

namespace IGM::test {

inline void add_nodes(TMesh& _t, int _count)
{
    for (int i = 0; i < _count; ++i)
        _t.add_node(-1);
}

// n x m patches whose node indices wrap around in u (`_wrap_u`) and in v (`_wrap_v`); with both a torus,
// with one a cylinder (boundary at the two open ends), with none a grid with boundary. Wrapping needs at
// least three patches in that direction.
inline void wrapped_grid(TMesh& _t, int _n, int _m, bool _wrap_u, bool _wrap_v)
{
    const int nu = _wrap_u ? _n : _n + 1, nv = _wrap_v ? _m : _m + 1;
    add_nodes(_t, nu * nv);
    auto v = [&](int i, int j) { return (j % nv) * nu + (i % nu); };
    std::vector<PatchLoop> patches;
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i)
            patches.push_back({{v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)}});
    build_layout(_t, patches);
}

// A 3 x 3 grid of patches over nodes (i, j) = 4 j + i whose centre patch is split in two by an edge between
// T-junctions A (16, on the centre's bottom side) and B (17, on its top side), and whose bottom-left patch is
// split by an edge from boundary node C (18) to T-junction D (19, on the bottom-middle patch's left side);
// boundary nodes E (20) and F (21) split the outer sides of the top-middle and bottom-middle patches, so a
// loop may leave through either of two boundary edges.
inline void t_junction_layout(TMesh& _t)
{
    add_nodes(_t, 22);
    auto v = [](int i, int j) { return 4 * j + i; };
    const int A = 16, B = 17, C = 18, D = 19, E = 20, F = 21;
    std::vector<PatchLoop> patches = {
        {{v(0, 0), v(1, 0), D, C}},
        {{C, D, v(1, 1), v(0, 1)}},
        {{v(1, 0), F, v(2, 0), v(2, 1), A, v(1, 1), D}, {A, D, F}},
        {{v(2, 0), v(3, 0), v(3, 1), v(2, 1)}},
        {{v(0, 1), v(1, 1), v(1, 2), v(0, 2)}},
        {{v(1, 1), A, B, v(1, 2)}},
        {{A, v(2, 1), v(2, 2), B}},
        {{v(2, 1), v(3, 1), v(3, 2), v(2, 2)}},
        {{v(0, 2), v(1, 2), v(1, 3), v(0, 3)}},
        {{v(1, 2), B, v(2, 2), v(2, 3), E, v(1, 3)}, {B, E}},
        {{v(2, 2), v(3, 2), v(3, 3), v(2, 3)}},
    };
    build_layout(_t, patches);
}

// Two rows of unit patches around a cylinder over nodes (i, j) = 4 j + i, i = 0..3, j = 0..2, except that
// column 0 is one patch two rows tall whose left and right sides are split at the T-junctions 4 (0, 1) and
// 5 (1, 1). A beam around one row spreads in the tall patch over a little of the other row.
inline void tall_patch_cylinder(TMesh& _t)
{
    add_nodes(_t, 12);
    auto v = [](int i, int j) { return 4 * j + i % 4; };
    std::vector<PatchLoop> patches = {{{v(0, 0), v(1, 0), v(1, 1), v(1, 2), v(0, 2), v(0, 1)}, {v(1, 1), v(0, 1)}}};
    for (int j = 0; j < 2; ++j)
        for (int i = 1; i < 4; ++i)
            patches.push_back({{v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)}});
    build_layout(_t, patches);
}

// k patches around a cylinder of one row, built by hand (k = 1 and 2 repeat node pairs, which build_layout
// cannot): bottom nodes a_i = i, top nodes b_i = k + i; bottom edges a_i -> a_i+1 are edges 0..k-1, top edges
// b_i -> b_i+1 are k..2k-1, vertical edges a_i -> b_i are 2k..3k-1. With k = 1 the bottom and top edges are
// loop edges and the vertical edge is both sides of the patch; with k = 2 two edges join each node pair.
inline void ring_cylinder(TMesh& _t, int _k)
{
    add_nodes(_t, 2 * _k);
    for (int i = 0; i < _k; ++i)
        _t.add_edge(i, (i + 1) % _k, -1);
    for (int i = 0; i < _k; ++i)
        _t.add_edge(_k + i, _k + (i + 1) % _k, -1);
    for (int i = 0; i < _k; ++i)
        _t.add_edge(i, _k + i, -1);
    auto bottom = [&](int i) { return (i % _k + _k) % _k; };
    auto top = [&](int i) { return _k + (i % _k + _k) % _k; };
    auto vertical = [&](int i) { return 2 * _k + (i % _k + _k) % _k; };
    for (int i = 0; i < _k; ++i) {
        const int loop[] = {2 * bottom(i), 2 * vertical(i + 1), 2 * top(i) + 1, 2 * vertical(i) + 1};
        for (int j = 0; j < 4; ++j) {
            _t.link(loop[j], loop[(j + 1) % 4]);
            _t.set_corner(loop[j], 1);
        }
        _t.link(2 * bottom(i) + 1, 2 * bottom(i - 1) + 1);
        _t.link(2 * top(i), 2 * top(i + 1));
        for (int h : {2 * bottom(i) + 1, 2 * top(i)}) {
            _t.set_boundary(h, true);
            _t.set_corner(h, 1);
        }
        _t.set_out_halfedge(i, 2 * bottom(i));
        _t.set_out_halfedge(_k + i, 2 * top(i));
    }
}

// Integer lengths 0..4, real lengths 0..5 in steps of 0.25 and every third edge keep-positive, from a fixed
// seed, so that loop costs differ from edge to edge.
inline void scramble_lengths(TMesh& _t, unsigned _seed)
{
    std::mt19937 rng(_seed);
    for (int e = 0; e < _t.n_edges(); ++e) {
        _t.set_integer_length(e, int(rng() % 5));
        _t.set_length(e, 0.25 * double(rng() % 21));
        _t.set_adjustable(e, rng() % 3 == 0);
    }
}

// The four sides of every live patch read from its next links and corner flags, counted from the patch's
// first halfedge in index order.
struct PatchSides
{
    std::vector<std::array<std::vector<int>, 4>> sides; // per patch, per side, its edges
    std::vector<std::vector<std::pair<int, int>>> occurrences; // per edge its (patch, side) places
};

inline PatchSides read_patch_sides(const TMesh& _t)
{
    PatchSides p;
    p.occurrences.resize(_t.n_edges());
    std::vector<bool> seen(_t.n_halfedges(), false);
    for (int h = 0; h < _t.n_halfedges(); ++h) {
        if (_t.deleted(h / 2) || _t.boundary(h) || seen[h])
            continue;
        std::vector<int> loop;
        for (int g = h; !seen[g]; g = _t.next(g)) {
            seen[g] = true;
            loop.push_back(g);
        }
        std::array<std::vector<int>, 4> s;
        int k = 0;
        for (int g : loop) {
            s[k % 4].push_back(g / 2);
            p.occurrences[g / 2].push_back({int(p.sides.size()), k % 4});
            k += _t.corner(g) ? 1 : 0;
        }
        p.sides.push_back(s);
    }
    return p;
}

// Per patch the differences of its opposite sides' integer lengths, (side 0 - side 2, side 1 - side 3).
inline std::vector<std::pair<int, int>> side_differences(const TMesh& _t, const PatchSides& _p)
{
    std::vector<std::pair<int, int>> d;
    for (const auto& s : _p.sides) {
        int sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            for (int e : s[k])
                sum[k] += _t.integer_length(e);
        d.push_back({sum[0] - sum[2], sum[1] - sum[3]});
    }
    return d;
}

// The number of patches whose opposite sides differ in integer length.
inline int unequal_patches(const TMesh& _t)
{
    int n = 0;
    for (const auto& [a, b] : side_differences(_t, read_patch_sides(_t)))
        n += a != 0 || b != 0;
    return n;
}

// Traces the motorcycle graph as the layout tests do (extension mode 0, 45 degrees) and measures its real
// lengths; the IGM error code, 0 on success.
inline int trace_layout(MotorcycleGraphGenerator& _g)
{
    _g.extension_mode = 0;
    _g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    try {
        _g.generate_motorcycle_graph({}, 0.0, new_sources);
        _g.compute_halfedge_directions();
    } catch (const Error& e) {
        return e.code;
    }
    return 0;
}

// The cost of the cheapest loop through edge `_t` found by trying every loop that uses each edge at most
// once: a closed loop that crosses the patches side to opposite side and comes back across `_t`, or an open
// one from boundary to boundary. `_allowed` says which edges may be part of a loop (the start included);
// DBL_MAX when there is none.
inline double exhaustive_loop_cost(const PatchSides& _p, int _t, const std::function<double(int)>& _w,
                                   const std::function<bool(int)>& _allowed)
{
    if (!_allowed(_t))
        return DBL_MAX;
    const auto& occ = _p.occurrences[_t];
    std::vector<char> used(_p.occurrences.size(), 0);
    used[_t] = 1;
    double best = DBL_MAX;
    // Walks into patch place `_at`, collecting open ends (their costs) in `_ends`; with `_close` a walk that
    // leaves across `_t` at place `_close` closes the loop.
    std::function<void(std::pair<int, int>, double, const std::pair<int, int>*, std::vector<std::pair<double, std::vector<int>>>*, std::vector<int>&)> walk;
    walk = [&](std::pair<int, int> _at, double _cost, const std::pair<int, int>* _close,
               std::vector<std::pair<double, std::vector<int>>>* _ends, std::vector<int>& _path) {
        const std::pair<int, int> exit {_at.first, (_at.second + 2) % 4};
        for (int x : _p.sides[_at.first][exit.second]) {
            if (x == _t) {
                if (_close && exit == *_close)
                    best = std::min(best, _cost);
                continue;
            }
            if (used[x] || !_allowed(x))
                continue;
            const auto& xo = _p.occurrences[x];
            std::pair<int, int> next {-1, -1};
            for (const auto& o : xo)
                if (o != exit)
                    next = o;
            used[x] = 1;
            _path.push_back(x);
            if (next.first < 0) {
                if (_ends)
                    _ends->push_back({_cost + _w(x), _path});
            } else {
                walk(next, _cost + _w(x), _close, _ends, _path);
            }
            _path.pop_back();
            used[x] = 0;
        }
    };
    std::vector<int> path;
    std::vector<std::pair<double, std::vector<int>>> ends1, ends2;
    walk(occ[0], _w(_t), occ.size() > 1 ? &occ[1] : nullptr, &ends1, path);
    if (occ.size() == 1) {
        for (const auto& e : ends1)
            best = std::min(best, e.first);
        return best;
    }
    walk(occ[1], 0.0, nullptr, &ends2, path);
    for (const auto& [c1, p1] : ends1)
        for (const auto& [c2, p2] : ends2) {
            bool disjoint = true;
            for (int a : p1)
                for (int b : p2)
                    disjoint &= a != b;
            if (disjoint)
                best = std::min(best, c1 + c2);
        }
    return best;
}

} // namespace IGM::test
