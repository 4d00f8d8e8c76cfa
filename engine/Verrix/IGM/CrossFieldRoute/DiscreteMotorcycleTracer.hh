// The discrete motorcycle tracer: traces the cross field of a triangle mesh edge by edge. Motorcycles start
// at the flagged vertices (status FEATURE; singular vertices and start vertices the caller marks) in the
// field directions of a polar parametrization of each vertex's fan, follow the boundary and the feature
// curves, and cross the interior along the edges that best follow the field, splitting a triangle's far edge
// where no edge points the right way, until they run into another trace.
//
// Direction labels 0..3 name +dir_u, +dir_v, -dir_u, -dir_v of a face's frame ("IGM:dir_u", "IGM:dir_v" of
// the frame field); a label valid in the face of h is label - label_jump(h) in the face of opposite(h).
// The result lives in nine named mesh properties added by the constructor (they stay on the mesh):
//   "Motorcycle index" (halfedge int, 0 = untraced), "Motorcycle index (vertex)" (vertex int),
//   "travel_direction" (halfedge int), "total_travel_distance", "edge_travel_distance" (edge double),
//   "trace order" (edge int), "vp_original" (vertex bool), "ep_original" (edge bool),
//   "Field Alignment" (halfedge double, radians, +inf where unknown).
// Every split goes through the caller's splitter, so data the caller keeps on the mesh follow the splits.
// Failures: IGM::Error 1 from halfedge_direction on an untraced edge, from is_odd_turn when no trace meets
// the end vertex, from the interior run when a motorcycle has no move, when a crossing angle is NaN or when
// the run exceeds its move limit (a stderr line says which). Errors of the splitter, of the frame field and
// progress aborts pass through; the mesh keeps the splits made so far.
#pragma once

#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <utility>
#include <vector>

namespace IGM {

class Splitter;

class DiscreteMotorcycleTracer
{
public:
    struct Motorcycle
    {
        int id = 0;
        int label = 0;
        double total_distance = 0.0;
        double lateral_distance = 0.0;
        bool stopped = false;
        int halfedge = -1; // the halfedge travelled last; the motorcycle stands at its end vertex
    };

    // A motorcycle to start at a vertex: kind 0 leaves along `halfedge`; kind 1 crosses the face of
    // `halfedge` (the sector's first edge) and hits next(halfedge) at parameter t from its start vertex.
    struct StartDirection
    {
        int kind = 0;
        int halfedge = -1;
        int label = 0;
        double t = 0.0;
    };

    // A possible move of a motorcycle at a vertex: kind 0 along the edge of `halfedge`, kind 1 across its
    // face, splitting next(halfedge) at t. Smaller scores are better.
    struct Candidate
    {
        int halfedge = -1;
        int label = 0;
        double score = -123.456;
        bool stop = false;
        int kind = 0;
        double t = 0.5;
    };

    // `_angle_tolerance` (radians) is kept but not consulted. Adds the nine properties (new ones each time).
    DiscreteMotorcycleTracer(TriMesh& _mesh, double _angle_tolerance, Splitter& _splitter);
    ~DiscreteMotorcycleTracer();
    DiscreteMotorcycleTracer(const DiscreteMotorcycleTracer&) = delete;
    DiscreteMotorcycleTracer& operator=(const DiscreteMotorcycleTracer&) = delete;

    // Refinement, starts, boundary and feature runs, then the interior run. Once per tracer.
    void compute();

    // Label of the trace on the edge of `_h`, seen from `_h` in the frame of its face.
    int halfedge_direction(HH _h) const;
    // Whether the trace on the edge of `_h` and the first trace met turning clockwise around its end vertex
    // meet at an odd number of quarter turns (false for a faceless `_h`).
    bool is_odd_turn(HH _h) const;

    // Direction rules.
    int label_jump(HH _h) const;
    std::pair<Vec3, Vec3> label_frame(FH _f, int _label) const;
    // (along, across) of `_x` in the skew frame (d1, d2), measured in the plane of d1 and `_n`.
    static std::pair<double, double> frame_coordinates(const Vec3& _d1, const Vec3& _d2, const Vec3& _x,
                                                       const Vec3& _n);
    // (along, across) advance of a motorcycle of label `_label` over `_h`, in frame-vector units, the mean of
    // the frames on both sides.
    std::pair<double, double> travel_step(HH _h, int _label) const;
    static double signed_angle(const Vec3& _a, const Vec3& _b, const Vec3& _axis);
    // The pair of signed angles between `_h` and the direction of `_label` in the frames of both sides.
    std::pair<double, double> label_angles(HH _h, int _label) const;
    void compute_field_alignment();

    // Splits the edge of `_h` at `_t` (clamped to [0.1, 0.9]; a faceless `_h` splits its opposite at 1 - t)
    // keeping the properties and the motorcycles consistent. Returns the new vertex.
    VH split_edge(HH _h, double _t);
    VH split_edge_at_midpoint(HH _h) { return split_edge(_h, 0.5); }

    // Steps of compute, public for tests.
    void refine_around_singularites();
    std::vector<StartDirection> start_directions(VH _v);
    void initialize_motorcycles();
    void run_boundary_motorcycles(const std::vector<int>& _ids);
    void run_feature_motorcycles(const std::vector<int>& _ids);
    void trace_interior();
    void advance_motorcycle(int _id);
    bool may_pass_vertex(Motorcycle& _r);
    std::vector<Candidate> candidate_moves(HH _h, int _label);
    int classify_corner(HH _h, HH _g, bool& _stop);

    // Starts a motorcycle on `_h` with `_label`; its id goes to the list its first edge selects.
    int start_motorcycle(HH _h, int _label, std::vector<int>& _boundary, std::vector<int>& _feature);

    // Settings of the interior run.
    double crossing_max_angle = M_PI;
    double crossing_min_distance = 0.0;
    bool crossing_enabled = true;

    // Results.
    TriMesh& mesh() const { return *mesh_; }
    FrameField& frame_field() { return field_; }
    const std::vector<Motorcycle>& motorcycles() const { return motorcycles_; }
    Motorcycle& motorcycle(int _id) { return motorcycles_[size_t(_id - 1)]; }
    const std::vector<int>& interior_motorcycles() const { return interior_; }
    int trace_counter() const { return trace_counter_; }
    double angle_tolerance() const { return angle_tolerance_; }

    int& motorcycle_index(HH _h) const { return mesh_->property(mi_, _h); }
    int& vertex_motorcycle_index(VH _v) const { return mesh_->property(miv_, _v); }
    int& travel_direction(HH _h) const { return mesh_->property(dir_, _h); }
    double& total_travel_distance(EH _e) const { return mesh_->property(total_, _e); }
    double& edge_travel_distance(EH _e) const { return mesh_->property(edge_dist_, _e); }
    int& trace_order(EH _e) const { return mesh_->property(order_, _e); }
    bool vp_original(VH _v) const { return mesh_->property(vp_orig_, _v); }
    void set_vp_original(VH _v, bool _b) const { mesh_->property(vp_orig_, _v) = _b; }
    bool ep_original(EH _e) const { return mesh_->property(ep_orig_, _e); }
    void set_ep_original(EH _e, bool _b) const { mesh_->property(ep_orig_, _e) = _b; }
    double& field_alignment(HH _h) const { return mesh_->property(align_, _h); }

    bool is_traced(EH _e) const
    {
        return motorcycle_index(mesh_->halfedge_handle(_e, 0)) != 0 || motorcycle_index(mesh_->halfedge_handle(_e, 1)) != 0;
    }

private:
    enum class Curve
    {
        Boundary,
        Feature
    };
    void advance_along(int _id, Curve _curve);
    template <typename Step> void run(const std::vector<int>& _ids, Step _step);
    void record_move(Motorcycle& _r, HH _g, int _label, VH _from);

    TriMesh* mesh_;
    FrameField field_;
    double angle_tolerance_;
    Splitter* splitter_;
    std::vector<int> interior_;
    std::vector<Motorcycle> motorcycles_;
    int next_motorcycle_id_ = 1;
    OpenMesh::HPropHandleT<int> mi_;
    OpenMesh::VPropHandleT<int> miv_;
    OpenMesh::HPropHandleT<int> dir_;
    OpenMesh::EPropHandleT<double> total_;
    OpenMesh::EPropHandleT<double> edge_dist_;
    OpenMesh::EPropHandleT<int> order_;
    OpenMesh::VPropHandleT<bool> vp_orig_;
    OpenMesh::EPropHandleT<bool> ep_orig_;
    OpenMesh::HPropHandleT<double> align_;
    std::vector<std::pair<double, double>> side_angles_;
    int trace_counter_ = 0;
    long move_budget_ = 0;
};

// Label arithmetic modulo 4 into 0..3.
inline int label_mod4(int _k) { return ((_k % 4) + 4) % 4; }

} // namespace IGM
