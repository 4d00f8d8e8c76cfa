// The cross-field based parametrization route: here the settings that the parametrization hands it (scale,
// quantization limit, target face number and tolerance) and what its map reads: its mesh, the reference
// (input) mesh, its UV accessor, the face progenitors (input faces) and the mapping of a parameter point
// to the surface. The route itself comes with the cross-field route of the map computation.
#pragma once

#include "Verrix/IGM/Progenitor.hh"
#include "Verrix/IGM/TriMesh.hh"

namespace IGM {

class ConstUVMeshAccessor;
class IRepulseBoundaries;

class CrossFieldBasedParametrization
{
public:
    explicit CrossFieldBasedParametrization(TriMesh& _mesh) : mesh_(&_mesh) {}

    TriMesh& mesh() const { return *mesh_; }
    // The input mesh its faces come from (its own mesh unless set).
    const TriMesh& reference_mesh() const { return reference_mesh_ != nullptr ? *reference_mesh_ : *mesh_; }
    void set_reference_mesh(const TriMesh* _mesh) { reference_mesh_ = _mesh; }
    // The surface point of parameter point (u, v) of face `_f`: barycentric in the face's UV triangle of
    // the accessor (clamped onto it), applied to the face's corners. IGM::Error 1 without an accessor.
    Vec3 map_point(FH _f, double _u, double _v) const;

    double scale = 1.0;
    double quantization_limit = 0.0;
    int target_face_number = -1;
    int target_face_number_tolerance = -1;
    // The route's corner UVs (not owned); null until the route has run.
    const ConstUVMeshAccessor* uv_accessor = nullptr;
    // Face property "FaceProgenitor" of its mesh: the input face each face lies in (kind 3).
    OpenMesh::FPropHandleT<Progenitor> face_progenitor;
    // Boundaries that must be kept apart (not owned), set for the duration of a run.
    IRepulseBoundaries* repulse = nullptr;

private:
    TriMesh* mesh_;
    const TriMesh* reference_mesh_ = nullptr;
};

} // namespace IGM
