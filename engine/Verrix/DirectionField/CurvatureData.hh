// Verrix::DirectionField::Curvature::Data: the curvature directions of a work mesh, kept in its curvature slot.
// Its mesh properties are added by the computation that fills it and removed by release_properties
// before its slot drops it.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"

namespace Verrix {
class WorkMesh;
}

namespace Verrix::DirectionField::Curvature {

class Data : public IData
{
public:
    explicit Data(WorkMesh& _mesh) : mesh_(_mesh) {}
    ~Data() override;

    // Adds the per-face property the computation writes (once) and returns it.
    OpenMesh::FPropHandleT<TriMesh::Normal> face_property();
    void release_properties() override;

private:
    WorkMesh& mesh_;
    OpenMesh::FPropHandleT<TriMesh::Normal> face_property_;
};

} // namespace Verrix::DirectionField::Curvature
