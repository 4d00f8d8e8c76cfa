// Integer edge lengths for a motorcycle-graph T-mesh: turns the real (parametric) lengths of the layout's
// edges into integer lengths so that every patch becomes a grid of whole quads. Opposite sides of every
// patch must keep equal integer length, so lengths change only by whole loops found by the loop search
// graph (LoopGraph.hh); the default strategy (type 0) inserts loops greedily, largest relative error first,
// keeps a loop only when it lowers the sum of squared normalized errors, fills edges left at zero, and
// optionally scales the real lengths so that the quad count meets a target. Types 1 (coarse insertion and a
// simplification, QuantizationCoarse.cc), 3 and 4 (wide loops grown from zero and re-derived from the strips
// of quads, QuantizationStrips.cc) are further strategies. The layout repairs that run after the
// simplification (remove_short_cycles, repulse_boundaries) are in LayoutRepairs.cc.
//
// Works in place on the T-mesh (not owned); built on the stack for one call. Failures throw IGM::Error 1
// (unknown or unavailable types, no lengthening loop, a failed zero fill, malformed patches), or, when
// lenient, IGM::QuantizationError 42 with the collapsed singularity pairs. Lengths written before an error
// stay written. Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace IGM {

class IRepulseBoundaries;
class LoopGraph;
class QuantizationProblem;
struct MergeGroup;
class MappedTMesh;
class Splitter;
class TMesh;

class Quantization
{
public:
    // The state that target matching varies: every integer and real length (deleted edges included) and
    // the scale; restore() writes them back (integer lengths through set_integer_length, keeping chains).
    class LengthSnapshot
    {
    public:
        LengthSnapshot(TMesh& _t, double& _scale);
        void restore() const;

    private:
        TMesh* t_mesh_;
        double* scale_address_;
        double scale_;
        std::vector<int> integer_lengths_;
        std::vector<double> lengths_;
    };

    Quantization(MappedTMesh& _t, bool _lenient);

    // One strip of quads: per patch side it crosses, a T-mesh halfedge (low 32 bits) and the unit position
    // along it (high 32 bits, 0 next to its start).
    using Strip = std::vector<std::uint64_t>;
    static std::uint64_t strip_entry(int _h, int _p) { return std::uint64_t(std::uint32_t(_h)) | (std::uint64_t(std::uint32_t(_p)) << 32); }
    static int strip_halfedge(std::uint64_t _x) { return int(std::uint32_t(_x & 0xffffffffu)); }
    static int strip_position(std::uint64_t _x) { return int(std::uint32_t(_x >> 32)); }

    // Runs the strategy of `_type` inside the timing scope "IGM::Quantization::quantize": 0 greedy cycle
    // insertion (with target matching when target_face_number > 0), 1 quantize_coarse, 3
    // quantize_chain_loops, 4 quantize_wide_loops; 5 to 10 build their integer program and raise
    // IGM::Error 1 (no solver; see below). Types 2 and any value outside 0 to 10 raise IGM::Error 1 before
    // the T-mesh is touched. `_time_limit` (seconds) bounds each greedy pass (types 0 and 1); `_grid_unit`
    // is type 10's; the splitter goes to the layout simplification of types 1 and 10 (IGM::Error 1 when it
    // is missing there).
    void quantize(int _type, double _grid_unit, double _time_limit, Splitter* _splitter);

    // Type 1: greedy insertion on the real lengths divided by stop_angle (restored bit for bit afterwards,
    // also on an error), the zero-length edge collapse and the T-junction extension of the layout
    // simplification, then a greedy pass on the simplified layout with every edge kept positive in check
    // mode 0 (the mode found is put back on every exit). IGM::Error 1 before any change for a stop_angle
    // that is not finite and positive, a missing splitter or a live halfedge without a mesh path (the
    // collapse re-routes paths; the rounding builds its patch mesh first for this type); IGM::Error 1 when
    // the simplification leaves no live edge, or when the result puts singular or mapped nodes at zero
    // distance (TMesh::nodes_separated).
    void quantize_coarse(double _time_limit, Splitter* _splitter);
    // Type 3: the edge chains between singular nodes (at least chain_length long where they may stop) in
    // check mode 3, wide loops inserted until every chain is positive, then quantize_strips. IGM::Error 1
    // from the searches (cost limit) or when nodes end at zero distance.
    void quantize_chain_loops();
    // Type 4: one chain of every live edge; wide loops inserted, and again for each new chain that
    // add_collapsed_group_chain adds, then quantize_strips. Zero groups whose nodes merge into a regular node
    // lose the FEATURE bit of their singular vertices. IGM::Error 1 for an inconsistent zero group, a round
    // that changes no length, or nodes at zero distance.
    void quantize_wide_loops();

    // Types 5 to 10 (QuantizationProblems.cc): each fills its integer program from the T-mesh, sets it up
    // and raises IGM::Error 1, since no integer-program solver is available; problem_set_up sees the problem
    // first, and a line "IGM::Quantization: quantization type N is not available" goes to stderr. Types 5 to
    // 9 leave every live integer length at 0; type 10 leaves the refined layout, its real lengths in grid
    // units and the integer lengths of its greedy start. IGM::Error 1 earlier for a patch without four sides.
    // Types 5 to 8: MinimalLayoutProblem over the edge classes, with the type's two switches.
    void compute_minimal_quantization(int _type);
    // Type 9: MinimalLayoutSoftProblem over the edge classes.
    void compute_minimal_quantization_soft();
    // Type 10: the sides refined at `_grid_unit`, real lengths from the surface UVs in grid units, and an
    // EvenQuantizationProblem over the edges. IGM::Error 1 without a splitter.
    void compute_even_quantization(double _grid_unit, Splitter* _splitter);
    // Ticks progress, sets the problem up and ends as above.
    void solve_quantization_problem(QuantizationProblem& _problem);

    // Problem assembly. The variable map gives each T-mesh edge its variable (-1 for deleted edges): one
    // per live edge, or one per edge class (its target the real length of the class's last edge).
    std::vector<int> add_variables(QuantizationProblem& _problem, bool _per_class) const;
    // One patch record per patch of the face list (sides from the side after the patch's halfedge).
    void add_patch_sides(QuantizationProblem& _problem, const std::vector<int>& _map) const;
    // Chains of the variables along the straight runs from singular nodes, each edge in one run.
    void add_singular_chains(QuantizationProblem& _problem, const std::vector<int>& _map) const;
    // Per variable the summed edge weights: half the crossing lengths beside the edge. Into the problem's
    // arc_weights (MinimalLayoutProblem or MinimalLayoutSoftProblem; IGM::Error 1 for another).
    void set_arc_weights(QuantizationProblem& _problem, const std::vector<int>& _map) const;
    // The current integer lengths per variable (the last edge of a class wins).
    void set_initial_values(QuantizationProblem& _problem, const std::vector<int>& _map) const;
    // Chains of variables that must keep a positive length: straight runs from singular nodes at least
    // `_min_length` long, and the runs to singular nodes that branch off too steeply.
    std::vector<std::vector<std::int64_t>> chain_loops(double _min_length, const std::vector<int>& _map) const;
    // One merge group per live singular node: the shortest paths (real length up to `_min_length`) to the
    // other singular nodes.
    std::vector<MergeGroup> merge_groups(double _min_length, const std::vector<int>& _map) const;
    // Greedy insertion (100 s) and zero fill from the current integer lengths; the live edges' lengths.
    std::vector<int> greedy_initial_lengths();

    // Shared steps of types 1, 3 and 4.
    // One class per set of live edges that must share an integer length (strips of patches whose crossing
    // sides are single edges); -1 for deleted edges. Returns the number of classes. IGM::Error 1 for a walk
    // longer than the T-mesh's halfedge count.
    int edge_classes(std::vector<int>& _classes) const;
    // Runs one wide-loop search per edge class (boundary starts first), widest beam first, adding one unit
    // along every loop that meets a chain of sum 0 (sums over every chain that lists an edge), until every
    // edge chain is positive or no search has a front left. When a search runs past the cost limit or the
    // searches past the piece budget (wide_loop_piece_budget) first, the lengths are put back and the
    // insertion runs again with searches that drop dominated beam pieces (WideLoopSearch), whose fronts
    // stay finite. IGM::Error 1 from the searches of that second run (cost limit, piece budget).
    void insert_wide_loops();
    // Type 4's growth: insert_wide_loops, again while add_collapsed_group_chain adds a chain; the rounds share
    // their searches (they depend only on the layout and its real lengths) and each adds what a fresh
    // insertion would. IGM::Error 1 for a round that changes no length (the new chain would be chained again
    // and again). When a round's searches outgrow the cost limit or the piece budget, lengths and chains are
    // put back and the rounds run again from the start with searches that drop dominated pieces.
    void insert_wide_loop_rounds();
    // Every unit of every live edge on exactly one strip: strips from the boundary first, then closed ones.
    // IGM::Error 1 for a marked unit outside its edge and from trace_strip.
    std::vector<Strip> layout_strips() const;
    // The strip through unit `_p` of halfedge `_h`, across patches to the boundary or back to the start.
    // IGM::Error 1 when a strip started inside reaches the boundary, or after more steps than the layout has
    // units.
    Strip trace_strip(int _h, int _p) const;
    // The real width the strip should have: the cyclic mean of the positions of the zero-length separatrices
    // that end its units on one side minus that on the other; 0 when none touches it.
    double strip_width(const Strip& _strip) const;
    // Integer lengths from the strips: each strip counts its rounded width (at least 1) on every edge it
    // crosses, so opposite patch sides stay equal.
    void quantize_strips();
    // The zero groups (maximal sets of live zero-length edges joined at nodes, edges ascending; groups by
    // their smallest edge).
    std::vector<std::vector<int>> zero_groups() const;
    // Adds the zero group that merges the most singular nodes into a non-regular one (or fails the collapse
    // test) as a new edge chain; false when none does. The chains are written back either way. IGM::Error 1
    // for a group with index sum but no non-regular node or with a non-zero edge.
    bool add_collapsed_group_chain();
    // Whether the zero group collapses cleanly: as many counted halfedges around it as steps around it.
    bool zero_group_collapses(const std::vector<int>& _group) const;

    // Type 0 with a target: up to three face counts at scaled real lengths, keeping the closest, then
    // refine_target_face_number.
    void match_target_face_number(double _time_limit);
    // Type 0: integer lengths from 0 by greedy insertion, zero fill and a second, validity-checked pass.
    void optimize_cycle_insertion(double _time_limit);
    // optimize_cycle_insertion, after setting up the edge chains in check mode 3.
    void quantize_cycles(double _time_limit);

    // Shared steps.
    // Improves the integer lengths loop by loop (largest relative error first) while a pass keeps a loop;
    // with `_check` a shortening must also pass TMesh::is_valid. IGM::Error 1 for an edge without
    // lengthening loop unless lenient.
    void greedy_cycle_insertion(LoopGraph& _graph, bool _check, double _time_limit);
    // Lengthens the loops of edges left at integer length 0 (or less) and positive real length, longest
    // first. IGM::Error 1 unless lenient when an edge has no loop or stays at 0.
    void fill_zero_edges(LoopGraph& _graph);
    // Sets the keep-positive flag (TMesh::adjustable) of dead ends, boundary closures (auxiliary edges) and
    // edges ending at free or mapped nodes; never clears it.
    void mark_positive_edges();
    // The edge chains that start at singular nodes (one list per halfedge leaving a singular node, empty
    // ones included, in halfedge order): straight runs until a singular node or a branch that turns off
    // too steeply (stop_angle) once the run is at least `_min_length` long. IGM::Error 1 for a node
    // without branch or without straight path to a singular node on either branch.
    std::vector<std::vector<int>> edge_chains(double _min_length, bool _strict);
    std::vector<int> edge_chain_from(int _h, double _min_length, bool _strict);
    // The halfedges going straight on from `_h` until a singular node, a node without straight
    // continuation, or back at `_h` on a closed line.
    std::vector<int> straight_path(int _h) const;
    // straight_path when it ends at a singular node, else empty.
    std::vector<int> straight_path_to_singular(int _h) const;

    // Layout repairs (LayoutRepairs.cc), on integer lengths already set. Both only lengthen, set the check
    // mode to 4 while they run and restore it (and every real length they change) on every exit.
    // Lengthens the loops of very short cycles (a loop edge, or two edges between the same nodes, of integer
    // length below 3) until none is left. IGM::Error 1 for an edge without loop or a round that changes no
    // length.
    void remove_short_cycles();
    // With a target face number and a tolerance: when the layout's quads exceed the target by more than the
    // tolerance (remove_short_cycles lengthens whole loops after target matching), shortens loops, the most
    // over-long edges first, while each brings the count closer to the target, leaves every edge at least
    // one unit long and creates no short cycle; stops within the tolerance or when no loop qualifies.
    void trim_to_target();
    // Lengthens unit edges between two boundary pieces that `_callback` says must stay apart. Needs the
    // surface mesh's edge property "EdgeProgenitor" (std::runtime_error from OpenMesh without it).
    void repulse_boundaries(const IRepulseBoundaries& _callback);
    // Lengthens the loop of the first listed edge (cheapest first) whose loop leaves a valid T-mesh; false
    // when none does. IGM::Error 1 for an edge without loop.
    bool lengthen_first_valid(LoopGraph& _graph, const std::vector<int>& _edges);
    // The cost of lengthening edge `_e` after `_step` units more: length_penalty of the lag, with the strong
    // factor 1000 or 1.
    double length_penalty(int _e, int _step, bool _strong) const;

    MappedTMesh* t_mesh;
    TriMesh* surface_mesh;
    bool lenient;
    double even_quantization = 100.0;
    double stop_angle = 15.0; // degrees
    double chain_length = 2.0;
    double length_offset = 0.0;
    int target_face_number = 0;
    int target_face_number_tolerance = -1;
    double scale = 1.0;
    // Beam pieces one wide-loop insertion run may create (a guard on the memory of its searches).
    std::size_t wide_loop_piece_budget = 4000000;
    // Called by greedy_cycle_insertion with every loop it keeps (after the change), so that a caller can
    // follow the passes loop by loop; none by default.
    std::function<void(const std::vector<int>&)> loop_kept;
    // Called by target matching with every probe (quads asked, quads got); none by default.
    std::function<void(int, int)> probed;
    // Called by types 5 to 10 with their problem right after its setup, and the variable map; none by
    // default.
    std::function<void(QuantizationProblem&, const std::vector<int>&)> problem_set_up;

private:
    // Hands the set-up problem to problem_set_up, reports the type as not available and raises IGM::Error 1.
    [[noreturn]] void fail_after_setup(QuantizationProblem& _problem);
    std::vector<int> variable_map_;
    int type_ = 0;

    // After the probes of match_target_face_number ((asked, got) each, the T-mesh holding the closest): when
    // that misses the tolerance, up to eight more probes, each stepping the ask past the outermost probe
    // while all counts lie on one side of the target, else bisecting the narrowest pair of neighbouring asks
    // whose counts straddle it, until two in a row cut the closest miss by less than a quarter; the T-mesh
    // ends with the closest.
    void refine_target_face_number(std::vector<std::pair<int, int>> _probes, const LengthSnapshot& _s0,
                                   double _time_limit);
    // Face count of the integer layout after quantizing the real lengths of `_s0` scaled to `_target`.
    int face_count_for_target(int _target, const LengthSnapshot& _s0, double _time_limit);
    TMesh& t() const;

    // The searches of a wide-loop insertion with the loops they have found, in order, kept between the
    // insertions of type 4's rounds (the searches do not depend on integer lengths or chains).
    struct WideLoopRun;
    void insert_wide_loops(WideLoopRun& _run);
};

} // namespace IGM
