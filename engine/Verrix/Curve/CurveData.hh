// Verrix::Curve::Data: the curves on a work mesh, kept in its curve slot. Every edge has a Segment that
// ties one of its halfedges to a curve definition and to the curve parameters at that halfedge's two
// ends; an edge without a definition is a straight edge. The segments are an edge property added with the
// first assigned curve (32 bytes an edge, 3.6 MB on a 113k-edge mesh that most runs never give a curve);
// until then every edge reads as straight. The data owns the curve definitions made for its mesh.
#pragma once

#include "Verrix/Base/CurveDefine.hh"
#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"

#include <memory>
#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Curve {

struct Segment
{
    int halfedge = -1;
    const IDefine* definition = nullptr; // not owned
    double t0 = -1.0;                    // parameter at the from-vertex of `halfedge`
    double t1 = -1.0;                    // parameter at its to-vertex

    // The segment as seen from halfedge `_h` of its edge (parameters exchanged for the opposite one).
    Segment oriented(int _h) const;
    // Point at local position `_x` (0 at the from-vertex, 1 at the to-vertex), work-mesh coordinates.
    TriMesh::Point point(const WorkMesh& _mesh, double _x) const;
    // Unit tangent at `_x`; the zero vector where the tangent has zero length.
    TriMesh::Point tangent(const WorkMesh& _mesh, double _x) const;
    // Projection onto a segment with a definition: the point, and in `_x_out` the local position clamped
    // to [0, 1]; `_hint` is a local position or null.
    TriMesh::Point project(const TriMesh::Point& _point, const double* _hint, double* _x_out) const;
};

class Data : public IData
{
public:
    // Segment value of an edge that lies on no curve.
    static constexpr int NO_CURVE = -1;

    // Assign tolerance = the mesh's metric ratio; one straight segment per edge.
    explicit Data(WorkMesh& _mesh);
    ~Data() override;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // Fits `_definition` onto the chain of imported vertices `_vertex_indices` (with curve parameters, or
    // null to project), moves the vertices onto it and writes the chain's segments, appending their
    // edges to `_edges`. Errors 51, 77, 78 (also for null `_vertex_indices`), 79, 81, 82; a negative count
    // throws std::length_error. A failure changes nothing.
    void assign(std::vector<int>& _edges, const IDefine* _definition, int _count, const int* _vertex_indices,
                const double* _parameters);
    // Takes ownership of a definition.
    void add_definition(IDefine* _definition);
    // Deletes the last `_count` definitions and unlinks their segments; error 1 for a bad count.
    void drop_last_definitions(int _count);
    // Error 83 outside [0, 1]; otherwise the larger of `_value` and the metric ratio.
    void set_assign_tolerance(double _value);
    // Puts back segments copied from segments() (the first edges when the mesh has gained edges since);
    // an empty copy puts back a mesh without curves.
    void restore_segments(const std::vector<Segment>& _segments);
    // After the mesh gained edges: straight segments from `_first_edge` on.
    void init_segments(int _first_edge);

    // The turning angle (radians) of the curve from incoming halfedge `_a` to outgoing halfedge `_b` at
    // their shared vertex, from the segments' tangents; false when it cannot be measured.
    bool turning_angle(int _a, int _b, double& _angle) const;

    double assign_tolerance() const { return assign_tolerance_; }
    // The edge's segment; a straight one ({2 * _edge, null, -1, -1}) while no curve is assigned.
    Segment segment(int _edge) const;
    // Every edge's segment, by edge index; empty while no curve is assigned.
    const std::vector<Segment>& segments() const;
    int definition_number() const { return int(definitions_.size()); }

private:
    // Adds the segment property, every edge straight, when it is not there yet.
    void add_segments();

    WorkMesh& mesh_;
    double assign_tolerance_;
    std::vector<std::unique_ptr<IDefine>> definitions_;
    OpenMesh::EPropHandleT<Segment> segments_; // invalid until the first assigned curve
};

} // namespace Verrix::Curve
