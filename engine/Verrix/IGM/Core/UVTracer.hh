// The UV-space tracer: follows a straight segment of a parameter chart across the triangles of a mesh whose
// faces carry their own charts. Each entered face's corners are carried into the start chart by composing
// the transitions of the crossed edges, so the traced path stays one straight line. Inside/outside, exit
// edge, through-vertex and along-edge decisions use exact 2D predicates (CGAL's filtered kernel), so the
// walk neither skips nor repeats triangles on degenerate input.
//
// Status of trace and step: 0 arrived (step: moved into the next face); 1 left the mesh through a boundary
// edge or past a boundary vertex (the out face is the last face inside); 2 no start face, or the start lies
// farther than 1e-4 outside the start triangle; 3 the start triangle is not counter-clockwise; 4 no exit
// edge found (also when a trace has crossed more halfedges than the mesh has). No exception is raised but
// the progress abort (Base::Error 2) of the checkpoints.
#pragma once

#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <vector>

namespace IGM {

class ConstUVMeshAccessor;

// The point of a set of segments closest to `p`: offer each segment; `d` is the best squared distance so
// far (the caller gives its start value) and `q` the point reaching it.
struct ClosestSegmentPoint
{
    Vec2 p;
    Vec2 q {0.0, 0.0};
    double d;

    ClosestSegmentPoint(const Vec2& _p, double _d) : p(_p), d(_d) {}
    // The point of segment [a, b] closest to p (a itself for a = b); when it is strictly closer than d it
    // becomes q, d its squared distance, and the result is true.
    bool offer(const Vec2& _a, const Vec2& _b);
};

class UVTracer
{
public:
    enum Status
    {
        ARRIVED = 0,
        LEFT_MESH = 1,
        BAD_START = 2,
        START_NOT_CCW = 3,
        NO_EXIT = 4
    };

    // The accessor is not owned and must outlive the tracer.
    explicit UVTracer(const ConstUVMeshAccessor* _accessor);

    // Traces from `_start` towards `_target`, both in the chart of face `_face`. On return `_out_face` is the
    // face where the walk stopped (-1 when the start face has no halfedge) and `_out_transition` maps the
    // start chart into that face's chart. With `_init_only` only the set-up runs (the caller then steps).
    // With a record list, every piece of the segment inside a face is appended as two face records (kind
    // 3, weights of the face's corners 1 and 2) for its near and far end.
    int trace(int _face, const Vec2& _start, const Vec2& _target, int& _out_face, TransitionFunction& _out_transition,
              bool _init_only = false, std::vector<Progenitor>* _records = nullptr);
    // One crossing: `_out_halfedge` is the new current halfedge (status 0: the entered halfedge of the next
    // face; 1: the inner halfedge of the exit edge, or the halfedge ending at the boundary vertex passed);
    // `_out_transition` maps the start chart into the chart of that halfedge's face.
    int step(int& _out_halfedge, TransitionFunction& _out_transition);

    // Where the walk stands: the current halfedge (the entry halfedge after a crossing), the halfedges
    // crossed (each the halfedge of the face entered, or the boundary halfedge that stopped the trace),
    // the current face's corners in the start chart (corner k is the UV of the k-th halfedge after the
    // current one), the transition from the current face's chart into the start chart.
    int current_halfedge() const { return current_; }
    const std::vector<int>& crossed_halfedges() const { return crossed_; }
    const std::array<Vec2, 3>& triangle() const { return triangle_; }
    const TransitionFunction& accumulated_transition() const { return accumulated_; }
    const std::array<Vec2, 2>& segment() const { return segment_; }
    // Target minus the point where the walk stopped, in the start chart: exactly (0, 0) after status 0; the
    // far end of the segment's piece in the last face reached for 1 and 4; target minus start for 2 and 3.
    Vec2 remaining_offset() const { return remaining_; }

private:
    int exit_in_start_face();
    int exit_in_entered_face();
    // The exit chosen for a segment passing through corner `_i`: the corner rule shared by both faces.
    int corner_exit(int _i);
    // Turning around the boundary vertex of corner `_a`: 1 the segment leaves across the edge ending at the
    // corner, 0 across the edge starting there, 2 neither (it leaves the mesh).
    int boundary_vertex_walk(int _a) const;
    bool vertex_is_interior(int _corner) const;
    int halfedge_at(int _k) const; // the current halfedge advanced k times
    void record_piece();
    void set_remaining_from_piece();

    const ConstUVMeshAccessor* acc_;
    const TriMesh* mesh_;
    std::vector<int> crossed_;
    std::array<Vec2, 3> triangle_ {Vec2(0, 0), Vec2(0, 0), Vec2(0, 0)};
    bool first_step_ = true;
    int current_ = -1;
    int stop_corner_ = 1; // the boundary vertex corner passed towards the outside (exit code 3)
    TransitionFunction accumulated_;
    std::array<Vec2, 2> segment_ {Vec2(0, 0), Vec2(0, 0)};
    Vec2 remaining_ {0.0, 0.0};
    std::vector<Progenitor>* records_ = nullptr;
};

} // namespace IGM
