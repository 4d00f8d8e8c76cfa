// The map computation's layout clean-up after the patch mesh, shared by the real-mesh test and the layout
// benchmark: coarse integer lengths (quantize_for_tests with zeros allowed), the simplification object
// (copy_uvs and relaxed), new_collapse_zero_edges, trace_from_dead_ends, trace_from_singular_nodes,
// update_faces, shorten_edge_paths, the patch property and the patch parametrization. After the collapse and
// every later step: every live edge has a length, no patch has a zero side, the layout's structure, its equal
// opposite sides and its Euler characteristic; after the parametrization the integer-grid-map checks.
#pragma once

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "LayoutChain.hh"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace IGM::test {

// The layout tests' motorcycle graph (extension mode 0 at 45 degrees) and its halfedge directions; "" or the
// graph's own failure.
inline std::string trace_layout_graph(MotorcycleGraphGenerator& _g)
{
    _g.extension_mode = 0;
    _g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    try {
        _g.generate_motorcycle_graph({}, 0.0, new_sources);
        _g.compute_halfedge_directions();
    } catch (const Error& e) {
        return "the motorcycle graph failed (IGM::Error " + std::to_string(e.code) + ")";
    }
    return "";
}

struct CleanupRun
{
    ChainRun chain;
    double unit = 0.0;
    int zero_edges = 0, zero_side_patches = 0; // after the quantization
    int moved_nodes = 0, refused_nodes = 0;    // of the node relocation
};

// Candidates of the node relocation: live, not singular, no boundary halfedge, not on a feature curve.
inline std::vector<int> relocation_candidates(const TMesh& _t)
{
    std::vector<int> out;
    for (int n : _t.nodes()) {
        if (_t.singular(n) || _t.node_feature(n) || _t.out_halfedge(n) < 0)
            continue;
        bool wall = false;
        const int start = _t.out_halfedge(n);
        int g = start;
        do {
            wall = wall || _t.boundary(g) || _t.boundary(TMesh::opposite(g)) || _t.feature(TMesh::edge_of(g));
            g = _t.next(TMesh::opposite(g));
        } while (g != start);
        if (!wall)
            out.push_back(n);
    }
    return out;
}

// Live nodes, edges and patches.
inline std::array<int, 3> layout_counts(TMesh& _t)
{
    std::array<int, 3> c {0, 0, 0};
    for (int n : _t.nodes())
        (void)n, ++c[0];
    for (int e = 0; e < _t.n_edges(); ++e)
        c[1] += !_t.deleted(e);
    _t.update_faces();
    c[2] = _t.n_faces();
    return c;
}

// Zero-length edges and patches with a zero side under quantize_for_tests(_t, _unit, 0); {-1, -1} when the
// quantization fails. The lengths are left as that quantization set them.
inline std::array<int, 2> coarse_zeros(MappedTMesh& _t, double _unit)
{
    try {
        quantize_for_tests(_t, _unit, 0);
    } catch (const QuantizationFailure&) {
        return {-1, -1};
    }
    std::array<int, 2> z {0, 0};
    for (int e = 0; e < _t.n_edges(); ++e)
        z[0] += !_t.deleted(e) && _t.integer_length(e) == 0;
    _t.update_faces();
    for (int f = 0; f < _t.n_faces(); ++f)
        z[1] += _t.face_has_zero_side(f);
    return z;
}

// The coarse unit of the clean-up: the first of 4, 5, ..., 16 times chain_unit at which the quantization gives
// both zero-length edges and patches with a zero side (a mesh with many short layout edges has them at 4x,
// one with few needs a coarser grid); 0 when no factor does. Deterministic: the factors are tried in order.
inline double coarse_unit(MappedTMesh& _t)
{
    const double base = chain_unit(_t);
    for (int factor = 4; factor <= 16; ++factor) {
        const std::array<int, 2> z = coarse_zeros(_t, factor * base);
        if (z[0] > 0 && z[1] > 0)
            return factor * base;
    }
    return 0.0;
}

// The checks that hold once no zero-length edge is left.
inline std::string cleaned_layout_errors(TriMesh& _mesh, MappedTMesh& _t, int _chi)
{
    std::string e = layout_errors(_mesh, _t, _chi);
    if (!_t.all_edges_have_length())
        e += " zero-length-edges";
    _t.update_faces();
    int zero_sides = 0;
    for (int f = 0; f < _t.n_faces(); ++f)
        zero_sides += _t.face_has_zero_side(f);
    if (zero_sides)
        e += " zero-sides(" + std::to_string(zero_sides) + " patches)";
    return e;
}

// `_before_step` / `_after_step` run around every step's body (a benchmark measures memory there).
// With `_relocate`, the clean-up is followed by the node relocation on every candidate (a simplification object
// of its own), the checks, and a second patch property and parametrization.
inline CleanupRun run_layout_cleanup(TriMesh& _mesh, MappedTMesh& _t, int _chi, double _unit, bool _relocate = false,
                                     const std::function<void()>& _before_step = {},
                                     const std::function<double(const std::string&)>& _after_step = {})
{
    CleanupRun run;
    run.unit = _unit;
    run.chain.unit = _unit;
    UVAccessor igm_uv(_mesh, "IGM:uv");
    BasicSplitter basic(_mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    std::unique_ptr<TMeshSimplification> simplification;

    const auto step = [&](const char* _name, const std::function<void()>& _body, const std::function<std::string()>& _checks) {
        if (!run.chain.failure.empty())
            return;
        ChainStep s;
        s.name = _name;
        s.triangles_in = int(_mesh.n_faces());
        if (_before_step)
            _before_step();
        const auto t0 = std::chrono::steady_clock::now();
        try {
            _body();
        } catch (const Base::Error& e) {
            s.errors = " error " + std::to_string(e.code) + " (" + e.what() + ")";
        } catch (const QuantizationFailure& e) {
            s.errors = std::string(" ") + e.what();
        }
        s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (_after_step)
            s.added_mib = _after_step(s.name);
        if (s.errors.empty())
            s.errors = _checks();
        s.triangles = int(_mesh.n_faces());
        const std::array<int, 3> c = layout_counts(_t);
        s.nodes = c[0], s.edges = c[1], s.patches = c[2];
        s.integer_area = _t.integer_area();
        if (!s.errors.empty())
            run.chain.failure = s.name + ":" + s.errors;
        run.chain.steps.push_back(s);
    };
    const auto cleaned = [&] { return cleaned_layout_errors(_mesh, _t, _chi) + orientation_errors(_mesh, "simplification uvs"); };

    step("quantize (coarse)",
         [&] {
             run.chain.solves = quantize_for_tests(_t, _unit, 0);
             run.zero_edges = 0;
             for (int e = 0; e < _t.n_edges(); ++e)
                 run.zero_edges += !_t.deleted(e) && _t.integer_length(e) == 0;
             _t.update_faces();
             for (int f = 0; f < _t.n_faces(); ++f)
                 run.zero_side_patches += _t.face_has_zero_side(f);
         },
         [&] { return layout_errors(_mesh, _t, _chi); });
    step("simplification", [&] { simplification = std::make_unique<TMeshSimplification>(_mesh, _t, splitter, true, true); },
         [&] { return orientation_errors(_mesh, "simplification uvs"); });
    std::array<int, 3> before {};
    step("new_collapse_zero_edges",
         [&] {
             before = layout_counts(_t);
             simplification->new_collapse_zero_edges();
         },
         [&] {
             std::string e = cleaned();
             const std::array<int, 3> after = layout_counts(_t);
             if (!(after[0] < before[0] && after[1] < before[1] && after[2] < before[2]))
                 e += " not-fewer(" + std::to_string(after[0]) + "/" + std::to_string(before[0]) + " nodes, " +
                      std::to_string(after[1]) + "/" + std::to_string(before[1]) + " edges, " +
                      std::to_string(after[2]) + "/" + std::to_string(before[2]) + " patches)";
             return e;
         });
    step("trace_from_dead_ends", [&] { simplification->trace_from_dead_ends(); }, cleaned);
    step("trace_from_singular_nodes", [&] { simplification->trace_from_singular_nodes(); }, cleaned);
    step("update_faces + shorten",
         [&] {
             _t.update_faces();
             run.chain.shorten_passes = simplification->shorten_edge_paths();
         },
         cleaned);
    step("build_patch_property", [&] { _t.build_patch_property(_mesh); }, cleaned);
    step("parametrize",
         [&] {
             TMeshPatchParametrizer p(_mesh, _t, splitter);
             p.parametrize();
         },
         [&] { return cleaned_layout_errors(_mesh, _t, _chi) + integer_grid_errors(_mesh, _t); });
    if (!_relocate)
        return run;
    step("reparametrize_around_node",
         [&] {
             TMeshSimplification relocation(_mesh, _t, splitter, true, true);
             for (int n : relocation_candidates(_t))
                 ++(relocation.reparametrize_around_node(n) ? run.moved_nodes : run.refused_nodes);
         },
         [&] { return cleaned_layout_errors(_mesh, _t, _chi); });
    step("parametrize again",
         [&] {
             _t.update_faces();
             _t.build_patch_property(_mesh);
             TMeshPatchParametrizer p(_mesh, _t, splitter);
             p.parametrize();
         },
         [&] { return cleaned_layout_errors(_mesh, _t, _chi) + integer_grid_errors(_mesh, _t); });
    return run;
}

// The patch simplification on a layout after the patch mesh: per-edge integer lengths (quantize_for_tests,
// min_length 1, even perimeters) at `_unit`, simplify with the same unit, then the checks (structure, equal
// opposite sides, Euler characteristic, edge lengths, oriented working UVs) and, with `_parametrize`, the
// patch property, the patch parametrization and the integer-grid-map checks.
struct SimplifyRun
{
    double unit = 0.0;
    int parity_units = 0;                            // added by the per-edge quantization
    int one_pair = 0, two_equal = 0, two_unequal = 0; // patches by unequal pairs (and their differences)
    std::array<int, 3> before {}, after {};          // live nodes, edges, patches
    int triangles_in = 0;
    bool changed = false;
    double seconds = 0.0, added_mib = 0.0; // of simplify
    std::map<int, int> new_valences;       // of the new singular nodes
    std::string failure;                   // empty when every check holds
};

inline SimplifyRun run_patch_simplification(TriMesh& _mesh, MappedTMesh& _t, int _chi, double _unit, bool _parametrize,
                                            const std::function<void()>& _before = {},
                                            const std::function<double()>& _after = {})
{
    SimplifyRun run;
    run.unit = _unit;
    try {
        run.parity_units = quantize_for_tests(_t, _unit, 1, QuantizeMode::per_edge);
    } catch (const QuantizationFailure& e) {
        run.failure = e.what();
        return run;
    }
    _t.update_faces();
    for (int f = 0; f < _t.n_faces(); ++f) {
        int h = _t.next_side(_t.face_halfedge(f));
        int L[4];
        for (int& l : L) {
            l = _t.side_integer_length(h);
            h = _t.next_side(h);
        }
        const int d0 = std::abs(L[0] - L[2]), d1 = std::abs(L[1] - L[3]);
        run.one_pair += (d0 == 0) != (d1 == 0);
        run.two_equal += d0 != 0 && d0 == d1;
        run.two_unequal += d0 != 0 && d1 != 0 && d0 != d1;
    }
    run.before = layout_counts(_t);
    run.triangles_in = int(_mesh.n_faces());
    const int first_new = _t.n_nodes();
    UVAccessor igm_uv(_mesh, "IGM:uv");
    BasicSplitter basic(_mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    try {
        TMeshSimplification s(_mesh, _t, splitter, true, true);
        if (_before)
            _before();
        const auto t0 = std::chrono::steady_clock::now();
        run.changed = s.simplify(_unit);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (_after)
            run.added_mib = _after();
    } catch (const Base::Error& e) {
        run.failure = "simplify: error " + std::to_string(e.code) + " (" + e.what() + ")";
        return run;
    }
    run.after = layout_counts(_t);
    for (int n = first_new; n < _t.n_nodes(); ++n)
        if (!_t.node_deleted(n) && _t.singular(n))
            ++run.new_valences[_t.node_valence(n)];
    std::string e = layout_errors(_mesh, _t, _chi) + orientation_errors(_mesh, "simplification uvs");
    if (!_t.all_edges_have_length())
        e += " zero-length-edges";
    if (e.empty() && _parametrize) {
        try {
            _t.build_patch_property(_mesh);
            TMeshPatchParametrizer p(_mesh, _t, splitter);
            p.parametrize();
            e += integer_grid_errors(_mesh, _t);
        } catch (const Base::Error& x) {
            e += " parametrize: error " + std::to_string(x.code);
        }
    }
    run.failure = e;
    return run;
}

// One line of a simplify run's figures.
inline std::string format_simplify_run(const SimplifyRun& _r)
{
    std::string valences;
    for (const auto& [v, count] : _r.new_valences)
        valences += (valences.empty() ? "" : ", ") + std::string("valence ") + std::to_string(v) + ": " + std::to_string(count);
    char line[512];
    std::snprintf(line, sizeof line,
                  "unit %.4g, %d parity units; %d of %d patches not rectangles (%d one pair, %d two pairs with equal and "
                  "%d with unequal differences); simplify %.3f s: %d -> %d nodes, %d -> %d edges, %d -> %d patches; new "
                  "singular nodes by %s",
                  _r.unit, _r.parity_units, _r.one_pair + _r.two_equal + _r.two_unequal, _r.before[2], _r.one_pair,
                  _r.two_equal, _r.two_unequal, _r.seconds, _r.before[0], _r.after[0], _r.before[1], _r.after[1],
                  _r.before[2], _r.after[2], valences.empty() ? "none" : valences.c_str());
    return line;
}

} // namespace IGM::test
