// Verrix::DirectionField::Curvature::Data: the curvature directions of a work mesh, kept in its curvature slot.
#pragma once

#include "Verrix/Base/PropertyData.hh"

namespace Verrix::DirectionField::Curvature {

class Data : public PropertyData
{
public:
    explicit Data(WorkMesh& _mesh) : PropertyData(_mesh, "f:curvature_direction") {}
};

} // namespace Verrix::DirectionField::Curvature
