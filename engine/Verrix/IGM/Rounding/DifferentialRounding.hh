// IGM::DifferentialRounding: turns the relaxed parametrization of a triangle mesh (its corner UVs "IGM:uv")
// into an integer-grid map. It never edits the input mesh's connectivity: it works on its own copy, the
// decimated mesh, and keeps for every face of that copy a link to an input face (reference face and the
// transition from the face's "IGM:uv2" chart into that face's "IGM:uv" chart), so that any parametric
// point of the copy evaluates on the input surface.
//
// Here: the settings the parametrization hands over, init (opening closed feature loops), the decimated
// copy with its properties, the vertex and corner measures, the quality report, the way back to the input
// surface, and the splits and traces that keep the links (DifferentialRoundingSplit.cc).
//
// Failures raise IGM::Error 1: a closed loop that is not closed, an input without "IGM:uv", a non-finite
// transition translation, a trace that ends in a UV tracer failure.
#pragma once

#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <cfloat>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace IGM {

class ConstUVMeshAccessor;
class UVMeshAccessor;
class MappedTMesh;
class FrameField;
class IGMProblem;
class TMesh;

// Asked by the rounding whether two boundary edges (of the input mesh) must be kept apart, such as two
// edges of one symmetry cut.
class IRepulseBoundaries
{
public:
    virtual ~IRepulseBoundaries() = default;
    virtual bool repulse(int _edge_a, int _edge_b) const = 0;
};

// T-mesh references of the decimated mesh's elements, filled by the layout stages (-1: none).
struct HalfarcHandle
{
    int idx = -1;
};
struct UVAxis
{
    int idx = -1; // quarter-turn label 0..3 of a halfedge's direction
};
struct NodeHandle
{
    int idx = -1;
};

struct RoundingQuality
{
    int vertices = 0, faces = 0, flipped = 0, degenerate = 0;
    double min_angle = 2.0 * 3.14159265358979323846, max_angle = 0.0;
    double min_edge = DBL_MAX, max_edge = 0.0;
    int sharp_135 = 0, sharp_110 = 0;
};

// A point of the input surface: an input face and a point in its "IGM:uv" chart.
struct ReferencePoint
{
    FH face;
    Vec2 uv;
};

class DifferentialRounding
{
public:
    class Splitter;

    explicit DifferentialRounding(TriMesh& _mesh);
    virtual ~DifferentialRounding();
    DifferentialRounding(const DifferentialRounding&) = delete;
    DifferentialRounding& operator=(const DifferentialRounding&) = delete;

    // Newton iteration limit, the open feature paths, the closed feature loops, the grid unit and the
    // metric weight (the parametrization copies them in before every run).
    void configure_rounding(int _newton_iterations, const std::vector<FeaturePath>& _feature_paths,
                            const std::vector<FeaturePath>& _closed_loops, double _scale, double _metric_weight);
    void set_target_face_number(int _n) { target_face_number = _n; }
    void set_target_face_number_tolerance(int _n) { target_face_number_tolerance = _n; }

    // Opens the closed feature loops at a feature vertex (or the first halfedge's corner), marks their
    // start vertices as features and moves them to the feature paths. IGM::Error 1 for a loop whose closed
    // flag is clear.
    void init();
    // Rebuilds the decimated mesh as a copy of the input mesh with the rounding's properties. The copy
    // carries the input's named properties but the field's and the relaxed stage's inputs; the frame field
    // ("DF_FP_angle" ... "DF_VP_gcurv") and a FrameField over it only when `mode` is 2 or 3, the routes
    // that read it: set the mode first.
    void build_decimated_mesh();
    // UVs ("IGM:uv" of the incoming halfedge opposite to the outgoing one) of the singular feature
    // vertices of the decimated mesh, in vertex order.
    std::vector<Vec2> collect_singularities() const;
    // Removes the FEATURE bits init gave the loop start vertices (on the input mesh).
    void clear_loop_marks();

    // Half the summed signed UV areas of the live faces of the decimated mesh.
    double uv_area() const;
    // Twice the signed UV area of a decimated face.
    double face_uv_area2(FH _f) const;
    // Angle sum test of a decimated vertex against 2 pi (interior) or pi (boundary, by its feature edges).
    bool is_singular_vertex(VH _v) const;
    // The UV angle (radians) of the corner of halfedge `_h` in the decimated mesh; 0 without a face.
    double corner_angle(HH _h) const;
    RoundingQuality quality_report() const;

    // A parametric point of a decimated face on the input surface (clamped onto the reference face).
    virtual Vec3 surface_point(double _u, double _v, FH _face) const;
    // The input face and the point in its chart of a UV point of a decimated face.
    ReferencePoint reference_location(FH _face, const Vec2& _p) const;
    FH reference_face(FH _face, const Vec2& _p) const { return reference_location(_face, _p).face; }
    // The point of an input face's "IGM:uv" triangle on the surface; with `_clamp` the barycentric
    // weights are clamped onto the triangle (a negative weight's value shared between the other two).
    Vec3 evaluate(FH _input_face, const Vec2& _p, bool _clamp) const;

    // Appends the input halfedges crossed by the segment from `_start` to `_end`, barycentric pairs (w1, w2)
    // of the corners next(h) and next(next(h)) of the decimated face of `_h` (w0 = 1 - w1 - w2 at h). A
    // start within 1e-5 of a feature corner is traced from the end and the crossings reversed. IGM::Error
    // 1 when the tracer fails (status above 1).
    void trace(HH _h, const Vec2& _start, const Vec2& _end, std::vector<int>& _crossings) const;
    // The centroid of a decimated face's "IGM:uv2" triangle.
    Vec2 face_centroid_uv2(FH _f) const;
    // Traces from `_start` (in the "IGM:uv2" chart of decimated face `_f`) to `_target` (in the chart of
    // f's reference face) over the input mesh: the input face reached and the transition from the
    // reference face's chart into its chart. A trace that leaves the input mesh (tracer status 1) takes
    // the face where it left; any other failure raises IGM::Error 1.
    std::pair<FH, TransitionFunction> trace_to_reference(FH _f, const Vec2& _start, const Vec2& _target) const;
    // A point of the "IGM:uv2" chart of decimated face `_f` as an input face and a point in its chart.
    ReferencePoint map_to_reference(FH _f, const Vec2& _p) const;

    // Edits of the decimated mesh that keep the UVs, reference links, progenitors, cut and feature marks
    // and axis flags exact (DifferentialRoundingSplit.cc). Each returns the new vertex.
    // Splits the edge of `_h` at parameter `_t` from its source (a faceless halfedge splits its opposite at
    // 1 - t). With `_surface_position` the new vertex lies on the input surface, else on the straight edge.
    VH split_edge(HH _h, double _t, bool _surface_position);
    // Splits the face of `_h` at barycentric weights `_b` (of target(h), target(next h), target(next next h))
    // whose UV point in the face's chart is `_p`.
    VH split_face(HH _h, const std::array<double, 3>& _b, const Vec2& _p);
    // Splits every edge between two feature vertices at its middle (exact surface position unless the mode
    // is 2 or 3) and reconnects the working feature paths; IGM::Error 1 when a path cannot be reconnected.
    void split_feature_edges();
    // Re-expresses the face of `_h` in the chart of the face across its edge; the reference link stays.
    void rechart_face(HH _h);
    // The transition of `_h` from the "IGM:uv" corners at its edge (identity on the boundary); with the
    // integer transitions flag its translation is rounded, IGM::Error 1 when it is 1e-4 or more off.
    TransitionFunction transition(HH _h) const;
    // Re-anchors the reference link of `_f` when the point that stands for it moves from `_old` to `_new`
    // (both in its "IGM:uv2" chart).
    void update_reference(FH _f, const Vec2& _old, const Vec2& _new);
    // The reference link of the face of `_h` as it will be once corner `_h` moves to "IGM:uv2" point `_q`.
    std::pair<FH, TransitionFunction> reference_for_corner(HH _h, const Vec2& _q) const;
    void move_corner_reference(HH _h, const Vec2& _q);
    // Squared UV length of the edge of `_h` (measured in the face side: `_h`, or its opposite without face).
    double edge_length_sq_uv(HH _h) const;
    double edge_length_sq_uv2(HH _h) const;

    // --- Decimation, flips, coarsening and the final optimisation of the decimated mesh
    // (DifferentialRoundingCollapse.cc, DifferentialRoundingDecimate.cc, DifferentialRoundingFinal.cc).
    class Collapser;
    // Delaunay flips in both charts ("IGM:uv" and "IGM:uv2") over the interior edges that are neither
    // FEATURE nor arc-marked; 0 in modes 2 and 3. Returns the number of flips; collects garbage.
    int flip_pass();
    bool is_flip_wanted(EH _e) const;
    // Re-charts the odd side into the even side's chart, flips, keeps both charts' corners and re-anchors
    // both faces' reference links; false when the flip is refused.
    bool flip_edge(EH _e);
    // decimate, then flip_pass, repeated while flips happen (at most 20 decimations).
    void decimate_and_flip(int _target_vertices);
    // Collapses, cheapest squared "IGM:uv2" edge first, through the full collapser chain to the target
    // vertex count (a fresh chain every 1024 collapses drops the undo records nothing reads); collects
    // garbage.
    void decimate(int _target_vertices);
    // The collapses of decimate through `_collapser`, without the garbage collection (so that they can be
    // undone).
    void decimate_through(IGM::Collapser& _collapser, int _target_vertices);
    // Collapses (shortest 3D edge first, towards one vertex) that keep the input's vertices and edges,
    // through `_collapser`; collects garbage; records "FFR::decimated-mesh-complexity-increase" in modes 2
    // and 3 above 256 vertices.
    void decimate_preserving_original_mesh(IGM::Collapser& _collapser, const ConstUVMeshAccessor& _uv);
    // One progress tick; false when `_collapser` refuses `_h`; otherwise the one-ring of the removed vertex
    // goes into `_vertices` and `_h` is collapsed.
    bool collapse_and_collect(IGM::Collapser& _collapser, HH _h, std::set<int>& _vertices);
    // Decimates while keeping the T-mesh's node vertices and arc paths, then rebuilds them on the
    // decimated mesh. IGM::Error 1 when an arc cannot be followed from node to node.
    void coarsen_layout_mesh(TMesh& _tmesh);
    // Rebuilds the decimated mesh's element and property arrays at their sizes (after a garbage collection
    // left them mostly unused); the mesh object, its elements and every property handle stay as they were.
    void compact_decimated_mesh();

    // Final optimisation: the adaptive log-barrier route (mode 1) and the frame-field route (modes 2, 3).
    // IGM::Error 1 when five barrier weights in one pass leave the rounding map not positively oriented.
    void final_optimize_adaptive_barrier();
    void final_optimize_barrier_frame_field();
    // One barrier solve with weight `_w` over the current charts; writes "IGM:uv" and returns the value.
    virtual double solve_barrier(double _w);
    void setup_barrier_problem(IGMProblem& _problem, bool _shape_only);
    // Splits (at the middle) the edges around distorted edges whose "IGM:uv2" length exceeds the ratio,
    // while the vertex count is below the limit; returns the number of splits; collects garbage.
    int refine_bad_edges(int _vertex_limit, double _max_angle, double _max_length, double _min_length_ratio);
    // Whether the maps "IGM:uv" -> "IGM:uv2" of the two faces of `_e` differ by more than the angle or the
    // relative length (re-charts the odd side into the even side's chart first).
    bool edge_distortion(EH _e, double _max_angle, double _max_length, double& _angle, double& _length);
    // Re-charts the faces along a spanning tree (unlabelled "uv axis" halfedges first), so that the edges
    // it crosses are continuous, and marks the others in "ep_cutpaths", pruned at non-singular vertices.
    void rechart_along_spanning_tree();
    // Numbers "hp_matidx" by the vertex sectors between "ep_cutpaths" edges (one unknown pair per sector).
    void update_matidx();

    // Removes every property of the rounding from both meshes.
    void release_properties();

    TriMesh& mesh() const { return *input_; }
    TriMesh& decimated_mesh() const { return *decimated_; }
    // The frame field of the decimated mesh, there when the copy was built in mode 2 or 3; IGM::Error 1
    // otherwise.
    FrameField& frame_field() const;

    // Settings.
    double scale = 1.0; // grid unit
    double metric_weight = 0.1;
    int problem_mode = 2;
    int newton_iterations = 100;
    // 1 adaptive barrier route, 2 frame-field route, 3 frame-field route with hierarchical optimisation.
    int mode = 1;
    bool reinit = false;
    bool unmark = false;
    bool remove_short_cycles = true;
    double even_quantization_value = 100.0;
    bool strict_paths = true;
    double max_angle_deviation = 0.3490658503988659;
    double max_length_deviation = 1.0;
    int vertex_limit = 10000;
    int pass_limit = 10;
    double min_length_ratio = 2.0;
    double max_face_area = DBL_MAX;
    bool integer_transitions = false;
    IRepulseBoundaries* repulse = nullptr;
    bool hard_edges = false;
    int quantization_type = 0;
    double stop_angle = 45.0;
    double chain_length = 0.15;
    double length_offset = 0.15;
    int target_face_number = 0;
    int target_face_number_tolerance = -1;
    // Called by quantize_layout with the T-mesh once its integer lengths are set (and before the UVs are
    // scaled), so that a caller can read the layout the rounding quantized; none by default.
    std::function<void(MappedTMesh&)> layout_quantized;
    // Handed to the quantization's target matching: called with every probe (quads asked, quads got).
    std::function<void(int, int)> target_probed;

    // Feature-curve paths: as configured, as they follow the decimated mesh, and the closed loops.
    std::vector<FeaturePath> feature_paths;
    std::vector<FeaturePath> working_feature_paths;
    std::vector<FeaturePath> closed_feature_loops;
    std::vector<FeaturePath> working_loops;
    std::vector<int> loop_start_vertices;
    std::vector<int> anchor_vertices;
    std::vector<int> generator_vertices;

    // Properties (valid after build_decimated_mesh).
    OpenMesh::EPropHandleT<int> cutpaths;
    OpenMesh::HPropHandleT<Vec2> uv, uv2, input_uv;
    OpenMesh::EPropHandleT<TransitionFunction> input_transition; // on the input mesh
    OpenMesh::FPropHandleT<int> ref_face;
    OpenMesh::FPropHandleT<TransitionFunction> ref_transition;
    OpenMesh::HPropHandleT<int> matidx;
    OpenMesh::VPropHandleT<int> orig_vertex;
    OpenMesh::HPropHandleT<HalfarcHandle> halfarc;
    OpenMesh::HPropHandleT<UVAxis> uv_axis;
    OpenMesh::VPropHandleT<NodeHandle> node;
    OpenMesh::VPropHandleT<Progenitor> vertex_progenitor;
    OpenMesh::EPropHandleT<Progenitor> edge_progenitor;
    OpenMesh::FPropHandleT<Progenitor> face_progenitor;
    OpenMesh::VPropHandleT<bool> input_singularity;
    OpenMesh::VPropHandleT<int> new_sing_index;

    // Status bit 512 protects T-mesh nodes (vertices) and arcs (edges) during coarsening.
    static constexpr unsigned int NODE_MARK = 512;
    static constexpr unsigned int ARC_MARK = 512;

private:
    void compute_reference_transitions();
    void set_feature_axis_flags();

    TriMesh* input_;
    std::unique_ptr<TriMesh> decimated_;
    std::unique_ptr<FrameField> frame_field_;

public:
    // --- The rounding's stages from the relaxed map to the integer-grid map (DifferentialRoundingCore.cc,
    // DifferentialRoundingPatches.cc, DifferentialRoundingFinalize.cc). Every failed check raises
    // IGM::Error 1; the errors of the called stages pass through.
    // The whole rounding on its own (the engine's quantization test): init when `reinit`, the decimated
    // copy, the stages below, and refine_large_faces with max_face_area. Records the singularity counts in
    // the decimated mesh's int properties "n_sings_input" and "n_sings_output"; returns the decimated mesh.
    TriMesh& quantize();
    // Sanitized UVs, the motorcycle graph's T-mesh and its integer lengths; `_n_singularities` is the
    // number of singular points of the relaxed map.
    void quantize_core(int _n_singularities);
    // One FEATURE vertex from the input per feature-edge component (or one interior vertex when the map
    // has neither singularities nor features); the vertices it flags are listed in anchor_vertices (one
    // already FEATURE serves as it is, unlisted).
    void anchor_feature_curves(int _n_singularities);
    // Clears the FEATURE flags of the anchors and the graph generator's vertices that quantize_core set,
    // and the lists.
    void clear_quantization_marks();
    // The feature paths the UV sanitizer receives after split_feature_edges: those collected from
    // `_uv` (the rounding's UV accessor), then the working paths that start and end at FEATURE vertices.
    // Recomputes the cut flags from the accessor's seams.
    std::vector<FeaturePath> sanitizer_paths(UVMeshAccessor& _uv);
    // Integer lengths of the T-mesh (IGM::Quantization) and, with a target face number, the UVs scaled.
    void quantize_layout();
    // The patch mesh over the T-mesh, built and initialised (it binds the T-mesh to mesh vertices), then
    // dropped.
    void build_patch_mesh();
    // The decimated side of clear_loop_marks: the FEATURE bit of the copies of the loop start vertices.
    void clear_decimated_loop_marks();
    // Layout simplification, patch property, axis labels, (mode 1) coarsening, per-patch parametrization
    // and the quarter turn that brings the labels back; integer transitions from then on.
    void map_patches();
    // Zero-length edges collapsed, dead ends and (closed layouts) singular nodes traced, then the repairs:
    // short cycles removed, the quads trimmed back within the target's tolerance, boundaries repulsed.
    void simplify_layout();
    // Fixes the end-node vertex of every boundary loop of the layout whose unrolled "IGM:uv2" box spans at
    // most 2 x 2.
    void mark_small_boundary_nodes();
    // "uv axis" of every halfedge of every layout arc path: the arc's direction carried along the path.
    void label_uv_axes();
    void per_patch_parametrization();
    // Decimation and final optimisation, then integer singular corners and feature edges on integer lines.
    void finalize(const std::vector<Vec2>& _singularities);
    // IGM::Error 1 when a point lies 1e-4 or farther from its nearest integer point.
    static void check_singularities_integral(const std::vector<Vec2>& _points);
    // Puts the constant coordinate of every feature edge on an integer at its non-singular ends.
    void snap_feature_edges();
    // Splits the longest UV edge of every face with face_uv_area2 above `_max_area2` until none is left.
    void refine_large_faces(double _max_area2);
    // The layout of the last quantize_core (none before).
    MappedTMesh* t_mesh() const;

private:
    // The collapses of decimate_through, each attempt through the collapser `_collapser` returns then.
    void decimate_with(int _target_vertices, const std::function<IGM::Collapser&()>& _collapser);

    // The UV accessor, sanitizer and motorcycle graph generator (with its T-mesh) of the last quantize_core.
    struct Stages;
    static void delete_stages(Stages* _s);
    std::unique_ptr<Stages, void (*)(Stages*)> stages_ {nullptr, nullptr};
};

// The rounding's splitter: edge splits on the straight edge, face splits at the coordinate's UV point.
class DifferentialRounding::Splitter : public IGM::Splitter
{
public:
    explicit Splitter(DifferentialRounding& _rounding) : rounding_(&_rounding) {}
    void split_edge(VH& _out, HH _h, double _t) override;
    void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
    void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
    TriMesh& mesh() override { return rounding_->decimated_mesh(); }
    const TriMesh& mesh() const override { return rounding_->decimated_mesh(); }

private:
    DifferentialRounding* rounding_;
};

// The rounding's collapser: refuses collapses that remove a FEATURE or node-marked vertex (or that the
// delegate refuses) and carries, across each collapse, the edge status, the "Halfarc" handles and the
// "uv axis" labels of the two edges that merge on each side into the surviving edge (labels read from the
// vanishing triangle are turned into the surviving face's chart). Undo is the delegate's; the labels it
// wrote stay.
class DifferentialRounding::Collapser : public IGM::Collapser
{
public:
    Collapser(DifferentialRounding& _rounding, IGM::Collapser& _delegate) : rounding_(&_rounding), delegate_(&_delegate) {}
    ~Collapser() override;
    void collapse(HH _h) override;
    bool is_collapse_ok(HH _h) override;
    bool undo() override;

private:
    DifferentialRounding* rounding_;
    IGM::Collapser* delegate_;
};

// (u, v) of `_p` mapped by `_t`.
Vec2 applied(const TransitionFunction& _t, const Vec2& _p);

// The transition from the chart of the even halfedge of `_e` to that of the odd one, derived from the
// corner UVs `_uv` of the edge's ends on both sides: the nearest quarter turn of the ratio of the edge
// vectors (0 when none can be derived from a zero or non-finite vector) and the translation that maps the
// edge's end. Boundary edges get the identity. IGM::Error 1 for a non-finite translation.
TransitionFunction edge_uv_transition(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv, EH _e);

} // namespace IGM
