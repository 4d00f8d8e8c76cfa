// Per-corner parametrizations: every halfedge with a face carries the UV of its target vertex in the chart
// of its face. ConstUVMeshAccessor is the read interface of all consumers (quality measures, tracing,
// extraction); UVMeshAccessor adds writing. ConstUVAccessor and UVAccessor implement them on a named
// halfedge property of two doubles and compute transitions from the UVs themselves.
// Failures: IGM::Error 1 for the preconditions named below and for a non-integral translation when
// round_translations is set.
#pragma once

#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <string>

namespace IGM {

class ConstUVMeshAccessor
{
public:
    virtual ~ConstUVMeshAccessor();
    // The UV barycentre of face `_f` in its chart.
    virtual void face_uv_center(Vec2& _out, FH _f) const;
    virtual void uv(Vec2& _out, HH _h) const = 0;
    virtual bool has_transition(HH _h) const;
    virtual const TriMesh& mesh() const = 0;
    // Maps the chart of the face of `_h` into the chart of the face of opposite(h).
    virtual void transition(TransitionFunction& _out, HH _h) const = 0;
    // Signed UV angle at the target of `_h` in its face (positive for counter-clockwise triangles).
    virtual double uv_corner_angle(HH _h) const;
    virtual double uv_angle_sum(VH _v) const;
    virtual double uv_abs_angle_sum(VH _v) const;
    // Angle swept in the parameter domain from `_a` (arriving at v) to `_b` (leaving v).
    virtual double uv_angle_between(HH _a, HH _b) const;
    virtual double uv_edge_length(HH _h) const;
    virtual double uv_edge_length_sq(HH _h) const;
    virtual double uv_face_area(FH _f) const;
    virtual void face_uvs(Vec2 _out[3], HH _h) const;
    virtual Vec2 uv_value(HH _h) const;
    virtual double face_center_distance(FH _f, FH _g) const;
    virtual double face_vertex_distance(FH _f, VH _v) const;
    virtual double vertex_distance(VH _v, VH _w) const;
    virtual double vertex_face_distance(VH _v, FH _f) const;
};

class UVMeshAccessor : public ConstUVMeshAccessor
{
public:
    using ConstUVMeshAccessor::mesh;
    virtual Vec2& uv_ref(HH _h) = 0;
    virtual TriMesh& mesh() = 0;
    virtual Vec2& uv_ref_forward(HH _h);
    // Writes the UV `_w` (in the chart of the face of `_h`) of the target vertex of `_h` into all its
    // corners, carried through the transitions.
    virtual void set_vertex_uv(HH _h, Vec2 _w);
};

// Transition computed from the UVs of both sides of the edge of `_h` (shared by the two accessors).
void uv_transition(const ConstUVMeshAccessor& _acc, bool _round_translations, TransitionFunction& _out, HH _h);

class ConstUVAccessor : public ConstUVMeshAccessor
{
public:
    ConstUVAccessor(const TriMesh& _mesh, OpenMesh::HPropHandleT<Vec2> _uv);
    // Looks the property up by name; valid() tells whether it exists. Progress checkpoint.
    ConstUVAccessor(const TriMesh& _mesh, const std::string& _name);
    ~ConstUVAccessor() override;

    void uv(Vec2& _out, HH _h) const override { _out = mesh_->property(uv_, _h); }
    const TriMesh& mesh() const override { return *mesh_; }
    void transition(TransitionFunction& _out, HH _h) const override;
    bool valid() const { return valid_; }

    bool round_translations = false;

private:
    const TriMesh* mesh_;
    OpenMesh::HPropHandleT<Vec2> uv_;
    bool valid_ = true;
};

class UVAccessor : public UVMeshAccessor
{
public:
    // Finds the halfedge property by name or adds it.
    UVAccessor(TriMesh& _mesh, const std::string& _name);
    ~UVAccessor() override;

    void uv(Vec2& _out, HH _h) const override { _out = mesh_->property(uv_, _h); }
    const TriMesh& mesh() const override { return *mesh_; }
    TriMesh& mesh() override { return *mesh_; }
    void transition(TransitionFunction& _out, HH _h) const override;
    Vec2& uv_ref(HH _h) override { return mesh_->property(uv_, _h); }

    bool round_translations = false;

private:
    TriMesh* mesh_;
    OpenMesh::HPropHandleT<Vec2> uv_;
};

} // namespace IGM
