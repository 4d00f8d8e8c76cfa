// A data object of a work-mesh slot that owns one named per-face property of the mesh, added by the
// computation that fills it and removed by release_properties before the slot drops it.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"

namespace Verrix {

class WorkMesh;

class PropertyData : public IData
{
public:
    PropertyData(WorkMesh& _mesh, const char* _property_name) : mesh_(_mesh), property_name_(_property_name) {}
    ~PropertyData() override;

    // Adds the per-face property (once) and returns it.
    OpenMesh::FPropHandleT<TriMesh::Normal> face_property();
    void release_properties() override;

private:
    WorkMesh& mesh_;
    const char* property_name_;
    OpenMesh::FPropHandleT<TriMesh::Normal> face_property_;
};

} // namespace Verrix
