// Verrix::Map::Data: the parametrization of a work mesh, kept in its map slot.
#pragma once

#include "Verrix/Base/PropertyData.hh"

namespace Verrix::Map {

class Data : public PropertyData
{
public:
    explicit Data(WorkMesh& _mesh) : PropertyData(_mesh, "f:map_parameters") {}
};

} // namespace Verrix::Map
