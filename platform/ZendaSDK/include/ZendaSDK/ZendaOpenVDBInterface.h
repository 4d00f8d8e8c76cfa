// The host's volume remesher, a core interface (GetCOREInterface(ZENDA_OPENVDB_INTERFACE_ID)) offered by the
// remesher library libZendaOpenVDB.so, which registers it when it is loaded.
#pragma once

#include "ZendaSDK/CoreInterface.h"

class Mesh;

#define ZENDA_OPENVDB_INTERFACE_ID Interface_ID(0x198b0c3e, 0x6a1b6f15)

class ZendaOpenVDBInterface : public BaseInterface {
public:
    Interface_ID GetID() override { return ZENDA_OPENVDB_INTERFACE_ID; }

    // Opens a remesh session: the narrow band's half width in voxels (3.0 in every call this system makes)
    // for the following remeshes. The voxel size is recorded but each remesh takes its own. False (handle
    // -1) for a band that is not positive and finite.
    virtual bool Setup(int& handle, float voxelSize, float bandWidth) = 0;
    // Turns the closed triangle mesh into a narrow-band level set of the given voxel size (world units) and
    // extracts the iso surface at isoValue (0.0 in every call) as triangles; quads split along their shorter
    // diagonal. relax (false in every call) changes nothing. The band is the open session's (3.0 without
    // one). False, with `out` untouched and nothing allocated beyond a fixed voxel budget, for a mesh without
    // faces, with a non-finite position or a bad corner index, a voxel size that is not positive and finite,
    // or a grid over the mesh's bounds that would exceed the budget.
    virtual bool Remesh(const Mesh& in, float voxelSize, Mesh& out, float isoValue, bool relax) = 0;
    // Closes the session opened by Setup; an unknown handle is ignored.
    virtual void Release(int handle) = 0;
};
