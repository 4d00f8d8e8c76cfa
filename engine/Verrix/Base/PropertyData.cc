/*
 * Adds the per-face property on first request and removes it on release; the handle's validity
 * records whether it exists.
 */
#include "Verrix/Base/PropertyData.hh"

#include "Verrix/Base/WorkMesh.hh"

namespace Verrix {

PropertyData::~PropertyData() = default;

OpenMesh::FPropHandleT<TriMesh::Normal> PropertyData::face_property()
{
    if (!face_property_.is_valid())
        mesh_.mesh.add_property(face_property_, property_name_);
    return face_property_;
}

void PropertyData::release_properties()
{
    if (face_property_.is_valid())
        mesh_.mesh.remove_property(face_property_);
    // With the handle invalid, a later face_property call adds the property again.
    face_property_.reset();
}

} // namespace Verrix
