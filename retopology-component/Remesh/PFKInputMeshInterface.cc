// The input mesh view for the mesh-repair library.
#include "PFKInputMeshInterface.h"

#include "RemeshHelpers.h"

// Serves the library's index queries straight from the caller's mesh, holding no data of its own
// but the face group table. A triangle is resolved through its face and face corner to a mesh
// vertex, and its group is that face's entry in the table. The constructor fills the table at
// once, because group queries index it directly; a later SetConstrainedEdges call rebuilds it in
// full.
PFKInputMeshInterface::PFKInputMeshInterface(const Tab<int>* triangleFaces_, const Tab<int>* triangleCorners_,
                                             const MNMesh* mesh_)
    : triangleFaces(triangleFaces_), triangleCorners(triangleCorners_), mesh(mesh_)
{
    SetConstrainedEdges(nullptr, nullptr, 0);
}

PFKInputMeshInterface::~PFKInputMeshInterface() { zfree(faceGroups); }

int PFKInputMeshInterface::get_vertex_count() const { return mesh->VNum(); }

void PFKInputMeshInterface::get_vertex(int index, float position[3]) const
{
    const Point3& p = mesh->P(index);
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
}

int PFKInputMeshInterface::get_triangle_count() const { return triangleFaces ? triangleFaces->Count() : 0; }

int PFKInputMeshInterface::get_triangle_vertex(int triangle, int corner) const
{
    const int face = (*triangleFaces)[triangle];
    // Holds a position within the face, not a mesh vertex: triangle 2, corner 1 reads entry 7.
    const int faceCorner = (*triangleCorners)[3 * triangle + corner];
    return mesh->f[face].vtx[faceCorner];
}

int PFKInputMeshInterface::get_triangle_group(int triangle) const { return faceGroups[(*triangleFaces)[triangle]]; }

void PFKInputMeshInterface::SetConstrainedEdges(const int* const* arrays, const int* lengths, int count)
{
    const int numEdges = mesh->ENum();
    BitArray marked(numEdges);
    for (int a = 0; a < count; ++a) {
        if (!arrays || !lengths || !arrays[a])
            continue;
        for (int i = 0; i < lengths[a]; ++i) {
            const int x = arrays[a][i];
            if (x >= 0 && x < numEdges)
                marked.Set(x);
        }
    }
    // Filled because the call demands them, then dropped.
    Tab<int> borderEdges, borderOffsets;
    RemeshHelpers::BuildMeshSubdomains(faceGroups, borderEdges, borderOffsets, marked, *mesh);
}
