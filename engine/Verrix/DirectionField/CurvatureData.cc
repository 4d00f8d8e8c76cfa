#include "Verrix/DirectionField/CurvatureData.hh"

#include "Verrix/Base/WorkMesh.hh"

namespace Verrix::DirectionField::Curvature {

Data::~Data() = default;

OpenMesh::FPropHandleT<TriMesh::Normal> Data::face_property()
{
    if (!face_property_.is_valid())
        mesh_.mesh.add_property(face_property_, "f:curvature_direction");
    return face_property_;
}

void Data::release_properties()
{
    if (face_property_.is_valid())
        mesh_.mesh.remove_property(face_property_);
    face_property_.reset();
}

} // namespace Verrix::DirectionField::Curvature
