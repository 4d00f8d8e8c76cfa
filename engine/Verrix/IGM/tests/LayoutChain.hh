// The layout chain after the patch mesh, shared by the real-mesh test, the motorcycle-graph runner and the
// layout benchmark: integer lengths (quantize_for_tests), the layout simplification object (copy_uvs and
// relaxed, over the patch-mesh tests' splitter), update_faces, optionally extend_t_junctions or
// remove_valence_two_nodes, shorten_edge_paths, build_patch_property and the patch parametrization into
// "IGM:uv" with the same splitter. After each step the layout's structure, its equal
// opposite sides, its Euler characteristic and (before the parametrization) the orientation of the working
// UVs are checked; after the parametrization the result must be an integer-grid map of the layout.
#pragma once

#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"

#include "QuantizeForTests.hh"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace IGM::test {

// One step of the chain: its time, the layout it leaves and the checks that failed ("" when all hold).
struct ChainStep
{
    std::string name;
    double seconds = 0.0;
    int triangles_in = 0; // when the step started
    int triangles = 0, nodes = 0, edges = 0, patches = 0;
    double integer_area = 0.0;
    double added_mib = 0.0; // from ChainOptions::after_step
    std::string errors;
};

struct ChainRun
{
    std::vector<ChainStep> steps;
    double unit = 0.0;
    int solves = 0;
    int shorten_passes = 0;
    double path_length_before = 0.0, path_length_after = 0.0; // 3D, over all live edges' paths
    int removed_nodes = 0, merged_patches = 0;
    // The first step whose checks failed, or that threw; the chain stops there.
    std::string failure;
};

// The unit of quantize_for_tests for the chain: half the median real length of the live edges, so that most
// edges get two or more rows.
inline double chain_unit(const TMesh& _t)
{
    std::vector<double> lengths;
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            lengths.push_back(_t.length(e));
    if (lengths.empty())
        return 1.0;
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
    return std::max(0.5 * lengths[lengths.size() / 2], 1e-9);
}

// Live nodes - live edges + patches (update_faces first).
inline int layout_euler(TMesh& _t)
{
    _t.update_faces();
    int nodes = 0, edges = 0;
    for (int n : _t.nodes())
        (void)n, ++nodes;
    for (int e = 0; e < _t.n_edges(); ++e)
        edges += !_t.deleted(e);
    return nodes - edges + _t.n_faces();
}

// The structural checks, the equal opposite sides (checked once the structure holds) and the Euler
// characteristic `_chi`; empty when all hold.
inline std::string layout_errors(const TriMesh& _mesh, TMesh& _t, int _chi)
{
    std::ostringstream out;
    if (!_t.check_links())
        out << " check_links";
    if (!_t.check_out_halfedges())
        out << " check_out_halfedges";
    if (!_t.check_faces(false))
        out << " check_faces";
    if (!_t.check_paths(_mesh, false))
        out << " check_paths";
    if (out.str().empty()) {
        int unequal = 0;
        for (int h : _t.halfedges())
            if (!_t.boundary(h) && _t.corner(_t.prev(h)) && !_t.opposite_sides_equal(h))
                ++unequal;
        if (unequal)
            out << " unequal-sides(" << unequal << " sides)";
    }
    const int euler = layout_euler(_t);
    if (euler != _chi)
        out << " euler(" << euler << " for " << _chi << ")";
    return out.str();
}

// Inverted triangles of a named UV property (the working UVs must stay oriented).
inline std::string orientation_errors(TriMesh& _mesh, const char* _property)
{
    UVAccessor uv(_mesh, _property);
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(uv, degenerate, flipped);
    return flipped ? " inverted(" + std::to_string(flipped) + " in \"" + _property + "\")" : "";
}

// The integer-grid-map checks after the parametrization: no flipped or degenerate triangle; on each patch
// side the mesh halfedges of its paths carry the rectangle's fixed coordinate exactly (v = 0, u = L0, v = L1,
// u = 0) and the other within [0, L]; across every interior mesh edge the two ends map onto each other
// through a quarter turn and an integer translation within 1e-6. Sides of auxiliary edges are bent into arcs
// and not checked for the fixed coordinate.
inline std::string integer_grid_errors(TriMesh& _mesh, MappedTMesh& _t)
{
    std::ostringstream out;
    UVAccessor uv(_mesh, "IGM:uv");
    const UVStatistics st = uv_statistics(_mesh, uv);
    if (st.n_flipped || st.n_degenerate)
        out << " uv-defects(" << st.n_flipped << " flipped, " << st.n_degenerate << " degenerate)";

    int off_side = 0;
    _t.update_faces();
    for (int f : _t.faces()) {
        int h = _t.next_side(_t.face_halfedge(f));
        const double L[2] = {double(_t.side_integer_length(h)), double(_t.side_integer_length(_t.next_side(h)))};
        for (int s = 0; s < 4; ++s, h = _t.next_side(h)) {
            const int fixed = s % 2 == 0 ? 1 : 0;
            const double value = s == 1 ? L[0] : s == 2 ? L[1] : 0.0;
            const double length = L[s % 2];
            for (int g : _t.side_path(h)) {
                if (_t.auxiliary(TMesh::edge_of(g)))
                    continue;
                for (int m : _t.path(g))
                    for (HH x : {HH(m), _mesh.prev_halfedge_handle(HH(m))}) {
                        Vec2 w;
                        uv.uv(w, x);
                        off_side += w[fixed] != value || !(w[1 - fixed] >= 0.0 && w[1 - fixed] <= length);
                    }
            }
        }
    }
    if (off_side)
        out << " off-side(" << off_side << " corners)";

    int not_integral = 0;
    for (EH e : _mesh.edges()) {
        if (skipped(_mesh, e) || !has_two_faces(_mesh, e))
            continue;
        const HH h = _mesh.halfedge_handle(e, 0), o = _mesh.halfedge_handle(e, 1);
        Vec2 a1, a0, b1, b0;
        uv.uv(a1, h);
        uv.uv(a0, _mesh.prev_halfedge_handle(h));
        uv.uv(b1, _mesh.prev_halfedge_handle(o));
        uv.uv(b0, o);
        // The quarter turn that carries the edge of one side onto the other's; then the translation.
        double best = 1e300;
        bool ok = false;
        TransitionFunction r;
        for (r.rotation = 0; r.rotation < 4; ++r.rotation) {
            double u1 = a1[0], v1 = a1[1], u0 = a0[0], v0 = a0[1];
            r.rotate(u1, v1);
            r.rotate(u0, v0);
            const double tu = b1[0] - u1, tv = b1[1] - v1;
            const double miss = std::abs(u0 + tu - b0[0]) + std::abs(v0 + tv - b0[1]);
            if (miss < best) {
                best = miss;
                ok = miss < 1e-6 && std::abs(tu - std::round(tu)) < 1e-6 && std::abs(tv - std::round(tv)) < 1e-6;
            }
        }
        not_integral += !ok;
    }
    if (not_integral)
        out << " not-integer-grid(" << not_integral << " edges)";
    return out.str();
}

// What the chain runs after the patch mesh.
struct ChainOptions
{
    double unit = 0.0;            // of quantize_for_tests; <= 0 takes chain_unit
    int min_length = 1;           // of quantize_for_tests
    bool extend_t_junctions = false;
    bool shorten_edge_paths = true;
    bool remove_valence_two_nodes = false;
    bool parametrize = true;      // build_patch_property and the patch parametrization
    // Called around every step's body (a benchmark resets and reads the peak memory there); the second
    // receives the step's name and returns what it measured (ChainStep::added_mib).
    std::function<void()> before_step;
    std::function<double(const std::string&)> after_step;
};

// The layout's topology and lengths, which edge path shortening keeps.
struct LayoutState
{
    std::vector<int> next, corner, lengths;
    std::vector<bool> edges, nodes;
    bool operator==(const LayoutState&) const = default;
};

inline LayoutState layout_state(const TMesh& _t)
{
    LayoutState s;
    for (int h = 0; h < _t.n_halfedges(); ++h) {
        s.next.push_back(_t.next(h));
        s.corner.push_back(_t.corner(h));
    }
    for (int e = 0; e < _t.n_edges(); ++e) {
        s.edges.push_back(_t.deleted(e));
        s.lengths.push_back(_t.integer_length(e));
    }
    for (int n = 0; n < _t.n_nodes(); ++n)
        s.nodes.push_back(_t.node_deleted(n));
    return s;
}

// The 3D length of the path of every edge (0 for deleted edges).
inline std::vector<double> path_lengths(const TriMesh& _mesh, const TMesh& _t)
{
    std::vector<double> out(_t.n_edges(), 0.0);
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            for (int m : _t.path(2 * e))
                out[e] += _mesh.calc_edge_length(HH(m));
    return out;
}

// Runs the chain on a mesh and T-mesh that the patch mesh has left (FaceProgenitor set, layout along mesh
// edges, "IGM:uv" on the refined mesh). `_chi` is the mesh's Euler characteristic.
inline ChainRun run_layout_chain(TriMesh& _mesh, MappedTMesh& _t, int _chi, const ChainOptions& _options = {})
{
    ChainRun run;
    run.unit = _options.unit > 0.0 ? _options.unit : chain_unit(_t);
    UVAccessor igm_uv(_mesh, "IGM:uv");
    BasicSplitter basic(_mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, igm_uv);
    std::unique_ptr<TMeshSimplification> simplification;

    const auto step = [&](const char* _name, const std::function<void()>& _body, const std::function<std::string()>& _checks) {
        if (!run.failure.empty())
            return;
        ChainStep s;
        s.name = _name;
        s.triangles_in = int(_mesh.n_faces());
        if (_options.before_step)
            _options.before_step();
        const auto t0 = std::chrono::steady_clock::now();
        try {
            _body();
        } catch (const Base::Error& e) {
            s.errors = " error " + std::to_string(e.code) + " (" + e.what() + ")";
        } catch (const QuantizationFailure& e) {
            s.errors = std::string(" ") + e.what();
        }
        s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (_options.after_step)
            s.added_mib = _options.after_step(s.name);
        if (s.errors.empty())
            s.errors = _checks();
        s.triangles = int(_mesh.n_faces());
        for (int n : _t.nodes())
            (void)n, ++s.nodes;
        for (int e = 0; e < _t.n_edges(); ++e)
            s.edges += !_t.deleted(e);
        _t.update_faces();
        s.patches = _t.n_faces();
        s.integer_area = _t.integer_area();
        if (!s.errors.empty())
            run.failure = s.name + ":" + s.errors;
        run.steps.push_back(s);
    };
    const auto checks = [&](const char* _uvs) {
        return [&, _uvs]() {
            std::string e = layout_errors(_mesh, _t, _chi);
            if (_uvs)
                e += orientation_errors(_mesh, _uvs);
            return e;
        };
    };

    step("quantize", [&] { run.solves = quantize_for_tests(_t, run.unit, _options.min_length); }, checks("IGM:uv"));
    step("simplification", [&] { simplification = std::make_unique<TMeshSimplification>(_mesh, _t, splitter, true, true); },
         checks("simplification uvs"));
    step("update_faces", [&] { _t.update_faces(); }, checks("simplification uvs"));
    if (_options.extend_t_junctions)
        step("extend_t_junctions",
             [&] {
                 simplification->extend_t_junctions();
                 _t.update_faces();
             },
             checks("simplification uvs"));
    if (_options.remove_valence_two_nodes) {
        int nodes = 0, edges = 0, patches = 0;
        step("remove_valence_two",
             [&] {
                 const ChainStep& last = run.steps.back();
                 nodes = last.nodes, edges = last.edges, patches = last.patches;
                 simplification->remove_valence_two_nodes();
                 _t.update_faces();
             },
             [&] {
                 // Removal sums lengths, so opposite sides stay equal; nothing may be added.
                 std::string e = layout_errors(_mesh, _t, _chi);
                 int n = 0, k = 0;
                 for (int x : _t.nodes())
                     (void)x, ++n;
                 for (int x = 0; x < _t.n_edges(); ++x)
                     k += !_t.deleted(x);
                 if (n > nodes || k > edges || _t.n_faces() > patches)
                     e += " added(" + std::to_string(n - nodes) + " nodes, " + std::to_string(k - edges) + " edges, " +
                          std::to_string(_t.n_faces() - patches) + " patches)";
                 run.removed_nodes = nodes - n;
                 run.merged_patches = patches - _t.n_faces();
                 return e;
             });
    }
    if (_options.shorten_edge_paths) {
        LayoutState before;
        std::vector<double> lengths_before;
        step("shorten_edge_paths",
             [&] {
                 before = layout_state(_t);
                 lengths_before = path_lengths(_mesh, _t);
                 run.shorten_passes = simplification->shorten_edge_paths();
             },
             [&] {
                 std::string e = layout_errors(_mesh, _t, _chi) + orientation_errors(_mesh, "simplification uvs");
                 if (run.shorten_passes > 21)
                     e += " passes(" + std::to_string(run.shorten_passes) + ")";
                 if (!(layout_state(_t) == before))
                     e += " topology-or-lengths-changed";
                 const std::vector<double> after = path_lengths(_mesh, _t);
                 int longer = 0;
                 for (std::size_t k = 0; k < after.size(); ++k) {
                     longer += after[k] > lengths_before[k] * (1.0 + 1e-12);
                     run.path_length_before += lengths_before[k];
                     run.path_length_after += after[k];
                 }
                 if (longer)
                     e += " longer-paths(" + std::to_string(longer) + ")";
                 return e;
             });
    }
    if (_options.parametrize) {
        step("build_patch_property", [&] { _t.build_patch_property(_mesh); }, checks("simplification uvs"));
        step("parametrize",
             [&] {
                 TMeshPatchParametrizer p(_mesh, _t, splitter);
                 p.parametrize();
             },
             [&] { return layout_errors(_mesh, _t, _chi) + integer_grid_errors(_mesh, _t); });
    }
    return run;
}

// One line per step: name, seconds, triangles, nodes, edges, patches, quads and the checks.
inline std::string format_chain(const ChainRun& _run)
{
    std::ostringstream out;
    char line[256];
    for (const ChainStep& s : _run.steps) {
        std::snprintf(line, sizeof line, "    %-22s %8.3f s %9d tri %6d nodes %6d edges %6d patches %9.0f quads  %s\n",
                      s.name.c_str(), s.seconds, s.triangles, s.nodes, s.edges, s.patches, s.integer_area,
                      s.errors.empty() ? "ok" : ("FAILED:" + s.errors).c_str());
        out << line;
    }
    return out.str();
}

} // namespace IGM::test
