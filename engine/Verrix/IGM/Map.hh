// IGM::Map: an integer-grid map handed to quad extraction: a triangle mesh whose corners carry UVs (one
// per halfedge with a face: the UV of its target vertex in its face's chart), one integer transition per
// edge (for its first halfedge: p -> R^r p + (tu, tv) into the other face's chart, R (u, v) = (-v, u)),
// and the operations that lead from a parameter point back to the surface the map was computed for.
//
// Construction (in the families' constructors) finishes the map exactly: integer transitions from the
// corner UVs, boundary feature curves snapped onto integer lines, and every vertex's corners made to agree
// bit for bit across its edges (rounded to a precision where the integer translations are exact and
// moved to the fixed point of the vertex's holonomy). IGM::Error 1 for a vertex with more than one
// boundary gap (not manifold) or a transition whose translation is not finite.
#pragma once

#include "Verrix/IGM/TransitionFunction.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace IGM {

namespace QuadMesh {
class Extractor;
}

// A UV accessor whose transitions are integer; `transition` gives the integer transition as doubles.
class ConstUVMeshAccessorInt : public ConstUVMeshAccessor
{
public:
    virtual void int_transition(IntegerTransition& _out, HH _h) const = 0;
    void transition(TransitionFunction& _out, HH _h) const override;
};

class Map : public ConstUVMeshAccessorInt
{
public:
    ~Map() override;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    void uv(Vec2& _out, HH _h) const override { _out = uv_[std::size_t(_h.idx())]; }
    const TriMesh& mesh() const override { return *mesh_; }
    // The stored triple for an even halfedge; its inverse for an odd one.
    void int_transition(IntegerTransition& _out, HH _h) const override;

    // A new map of the same kind built again from the same source (and factor), owned by the caller.
    virtual Map* clone() const = 0;
    // The surface point of parameter point (u, v) of a face.
    virtual Vec3 map_point(FH _f, double _u, double _v) const = 0;
    // The input face of a parameter point, and that face with a location `evaluate` takes back.
    virtual FH reference_face(FH _f, double _u, double _v) const = 0;
    virtual std::pair<FH, Vec2> reference_location(FH _f, double _u, double _v) const = 0;
    virtual Vec3 evaluate(FH _input_face, const Vec2& _location) const = 0;
    // Appends the input halfedges crossed by the parameter segment from `_start` to `_end` (barycentric
    // pairs in the face of `_h`).
    virtual void trace(HH _h, const Vec2& _start, const Vec2& _end, std::vector<int>& _crossings) const = 0;
    virtual const TriMesh& source_mesh() const = 0;

    // Every live face's UV triangle strictly counter-clockwise (exact predicate).
    bool is_positively_oriented() const;
    // Some live face's UV triangle not strictly counter-clockwise (exact predicate).
    bool has_flipped_faces() const { return !is_positively_oriented(); }
    // The points that the vertex property `_points` of `_mesh` holds at the three corners of the face of
    // `_h` (which must have one), from the target of `_h` on along next.
    static std::array<Vec3, 3> corner_points(const TriMesh& _mesh, HH _h, OpenMesh::VPropHandleT<Vec3> _points);

    // The integer transitions composed once around an interior vertex, mapping the chart of the corner of
    // the vertex's first incoming halfedge back to itself; identity at a boundary vertex.
    IntegerTransition vertex_holonomy(VH _v) const;

protected:
    explicit Map(const TriMesh& _mesh);
    // Corner UVs of the halfedges with a face, then the finishing step.
    void set_corner(HH _h, const Vec2& _uv) { uv_[std::size_t(_h.idx())] = _uv; }
    void snap_to_integer_lines();

private:
    void compute_transitions();
    void snap_boundary_edge(EH _e);
    void consolidate_vertex(VH _v);

    const TriMesh* mesh_;
    std::vector<Vec2> uv_;
    std::vector<IntegerTransition> transitions_;
};

// Policies of the map families: the UVs as the source has them, or multiplied by an integer factor s.
struct Identity
{
    explicit Identity(int = 1) {}
    double up(double _x) const { return _x; }
    double down(double _x) const { return _x; }
    int factor() const { return 1; }
};

struct Scale
{
    explicit Scale(int _factor) : s(double(_factor)), inv_s(1.0 / double(_factor)) {}
    double up(double _x) const { return s * _x; }
    double down(double _x) const { return inv_s * _x; }
    int factor() const { return int(s); }
    double s, inv_s;
};

// The quad extractor for a map, owned by the caller: the simple extractor when every live face's UV
// triangle is strictly counter-clockwise (exact predicate), the robust one (folds and degenerate triangles)
// otherwise. Include "Verrix/IGM/QuadMeshExtractor.hh" to use the result.
std::unique_ptr<QuadMesh::Extractor> create_quad_extractor(const Map& _map);

} // namespace IGM
