// The work mesh's triangle mesh type: OpenMesh's array kernel with double points. Status flags on every
// element kind (deleted 1, hidden 8, feature 16) are requested when a work mesh is built.
// Include only where the mesh is used: this header pulls in OpenMesh.
#pragma once

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

namespace Verrix {

using TriMesh = OpenMesh::TriMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

} // namespace Verrix
