// Verrix::CrossField::Data: the cross field of a work mesh, kept in its cross-field slot.
#pragma once

#include "Verrix/Base/PropertyData.hh"

namespace Verrix::CrossField {

class Data : public PropertyData
{
public:
    explicit Data(WorkMesh& _mesh) : PropertyData(_mesh, "f:cross_field") {}
};

} // namespace Verrix::CrossField
