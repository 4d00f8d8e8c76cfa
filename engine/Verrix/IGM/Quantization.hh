// Integer edge lengths for a motorcycle-graph T-mesh: turns the real (parametric) lengths of the layout's
// edges into integer lengths so that every patch becomes a grid of whole quads. Opposite sides of every
// patch must keep equal integer length, so lengths change only by whole loops found by the loop search
// graph (LoopGraph.hh); the default strategy (type 0) inserts loops greedily, largest relative error first,
// keeps a loop only when it lowers the sum of squared normalized errors, fills edges left at zero, and
// optionally scales the real lengths so that the quad count meets a target. The layout repairs that run
// after the simplification (remove_short_cycles, repulse_boundaries) are in LayoutRepairs.cc.
//
// Works in place on the T-mesh (not owned); built on the stack for one call. Failures throw IGM::Error 1
// (unknown or unavailable types, no lengthening loop, a failed zero fill, malformed patches), or, when
// lenient, IGM::QuantizationError 42 with the collapsed singularity pairs. Lengths written before an error
// stay written. Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/TriMesh.hh"

#include <functional>
#include <utility>
#include <vector>

namespace IGM {

class IRepulseBoundaries;
class LoopGraph;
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

    // Runs the strategy of `_type` inside the timing scope "IGM::Quantization::quantize": 0 greedy cycle
    // insertion (with target matching when target_face_number > 0). Types 1 and 3 to 10 are not available
    // and raise IGM::Error 1 with a line on stderr, type 2 and any other value IGM::Error 1, all before the
    // T-mesh is touched. `_time_limit` (seconds) bounds each greedy pass; `_grid_unit` and `_splitter`
    // belong to the other strategies.
    void quantize(int _type, double _grid_unit, double _time_limit, Splitter* _splitter);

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
    // Called by greedy_cycle_insertion with every loop it keeps (after the change), so that a caller can
    // follow the passes loop by loop; none by default.
    std::function<void(const std::vector<int>&)> loop_kept;
    // Called by target matching with every probe (quads asked, quads got); none by default.
    std::function<void(int, int)> probed;

private:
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
};

} // namespace IGM
