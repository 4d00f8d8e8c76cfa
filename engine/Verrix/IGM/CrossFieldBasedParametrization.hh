// The cross-field based parametrization route: here the settings that the parametrization hands it (scale,
// quantization limit, target face number and tolerance). The route itself comes with the cross-field
// route of the map computation.
#pragma once

#include "Verrix/IGM/TriMesh.hh"

namespace IGM {

class CrossFieldBasedParametrization
{
public:
    explicit CrossFieldBasedParametrization(TriMesh& _mesh) : mesh_(&_mesh) {}

    TriMesh& mesh() const { return *mesh_; }

    double scale = 1.0;
    double quantization_limit = 0.0;
    int target_face_number = -1;
    int target_face_number_tolerance = -1;

private:
    TriMesh* mesh_;
};

} // namespace IGM
